// The web server's later parts, pending (ewsRuntime.h, ewsContext.h, ewsPage.h): there are no
// forms, sessions or roles, and nothing is forwarded to the printer's web server (the IPP
// bridge's side is ewsIppBridge.cpp). Each entry leaves with the part that builds it.
#include <string.h>

#include "dmKeys30.h"
#include "dmLib.h"
#include "ewsPage.h"

extern "C" {

// ---- forwarding to the printer's web server: never bound
// Both run inside the request's step, which ends a request marked for its abort.
int ewsDistRun(EwsContext_s *context)
{
    context->flags |= EWS_FLAG_ABORT_REQUESTED;
    return 0;
}
int ewsDistClientAbort(EwsContext_s *) { return 0; }
void ewsDistFinish(void *, int) {}
void ewsDistShutdown(void) {}
int ewsDistAnswerHeader(EwsContext_s *context)
{
    context->flags |= EWS_FLAG_ABORT_REQUESTED;
    return 0;
}
int ewaSecondaryData(void *, EwsContext_s *, const uint8_t *, uint32_t) { return -1; }

// ---- sessions and roles: no session is ever made
uint32_t getDefaultPermissionSet(void) { return 1; }
int32_t getAccountPermissionIndexByRole(const char *) { return -1; }
void ewaSessionDelete(const char *) {}
int ewaGenerateSessionIdCookie(EwsContext_s *, int, char *, uint32_t) { return -1; }
// 4: the request carries no session cookie the card knows.
uint32_t ewaValidateSession(EwsContext_s *) { return 4; }
uint32_t getAccountPermissionSet(const char *) { return 0; }
uint32_t getPermissionByContext(EwsContext_s *context) { return context != nullptr ? context->permissionSet : 0; }

// Pages served under their Basic authentication without a session.
int allowURLThroughBasicAuthentication(EwsContext_s *context, uint32_t sessionResult)
{
    static const char *const kPages[] = {"/snmp_creds.html",
                                         "/dot1x_config.htm",
                                         "/application_param.htm",
                                         "/websecurity/cert_status1.html",
                                         "/websecurity/cert_option.html",
                                         "/websecurity/cert_install.html",
                                         "/websecurity/cert_import.htm",
                                         "/websecurity/cert_results.html",
                                         "/websecurity/cert_info.html",
                                         "/websecurity/cert_finish.html"};
    if (sessionResult != 4 || context == nullptr || context->url == nullptr)
        return 0;
    for (const char *page : kPages)
        if (strstr(context->url, page) != nullptr)
            return 1;
    return 0;
}

// Role-protected pages go to "/" unless the printer's web server manages sessions.
int redirectToZVKLandingPage(EwsContext_s *context)
{
    uint32_t status = 0;
    dmGetUint32(cKeyVoraWebPepriperalPrivateWSStatus, &status, 0);
    if (status == 2 || context == nullptr || context->url == nullptr)
        return 0;
    return strcmp(context->url, "/") != 0 && strcmp(context->url, "/index.html") != 0 ? 1 : 0;
}

// The document fault always leaves the request waiting for its archive.
int ewaDocumentFault(EwsContext_s *, void *) { return 0; }

int ewsContextForwardingGone(EwsContext_s *) { return 0; }
const char *ewaURLHook(EwsContext_s *, const char *) { return nullptr; }
void ewaBlockUrlsInArchive(void) {}

void setUpSecondaryServer(void) {}
void ewaSecondaryFdSet(fd_set *) {}
void processSecondaryData(fd_set *) {}
int EwaFindNetHandle(EwaNetHandle_s *, EwaNetHandle_s *) { return -1; }
int ewGetNetHandle(int, EwaNetHandle_s *) { return -1; }
int ewaSecondaryConnected(int) { return 0; }
void ewaSecondaryUnFlowControl(int) {}

void accountLockOutInit(void) {}
void accountLockoutUrlHookInit(void) {}
void ewaAccLockoutFdSet(fd_set *, fd_set *) {}
void ewaAccLockoutFdCheck(fd_set *, fd_set *) {}
void getUserRolePermissionFromPeriperal(void) {}
void xmlPwdInit(void) {}
void certSyncInit(void) {}
int postCaCert(void) { return 0; }

} // extern "C"
