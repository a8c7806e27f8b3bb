// The web server's later parts, pending (ewsRuntime.h, ewsContext.h): no document is found (every
// lookup answers 404, as an empty document table does), there are no forms, CGI handlers,
// archives, realms, sessions or URL hooks, nothing is forwarded to the printer's web server,
// and the IPP bridge has no channel. Each entry leaves with the part that builds it.
#include "ewsContext.h"

extern "C" {

// ---- serving (the lookup is ewsPendingLookup.cpp)
int ewsServeSetup(EwsContext_s *context, EwsDocument *)
{
    ewsSendHeaderAndEnd(context, ews_http_status_404, ews_http_string_404);
    return 0;
}
int ewsServeSubmitForm(EwsContext_s *context) { return ewsServeSetup(context, nullptr); }
int ewsServeDocument(EwsContext_s *context) { return ewsServeSetup(context, nullptr); }
int ewsServeCGIData(EwsContext_s *context) { return ewsServeSetup(context, nullptr); }
int ewsParseFormBody(EwsContext_s *context) { return ewsServeSetup(context, nullptr); }
void ewsServeCleanup(EwsContext_s *) {}
int ewsServeArchiveHeader(EwsContext_s *, EwsDocument *, int) { return 0; }

// ---- forwarding to the printer's web server: never bound
int ewsDistRun(EwsContext_s *context)
{
    ewsNetHTTPAbort(context);
    return 0;
}
int ewsDistClientAbort(EwsContext_s *) { return 0; }
void ewsDistFinish(void *, int) {}
void ewsDistShutdown(void) {}
int ewsDistAnswerHeader(EwsContext_s *context)
{
    ewsNetHTTPAbort(context);
    return 0;
}
int ewaSecondaryData(void *, EwsContext_s *, const uint8_t *, uint32_t) { return -1; }

// ---- URL hooks, realms, sessions
void ewsUrlHookShutdown(void) {}
void ewsAuthShutdown(void) {}
EwsAuthRealm *ewsAuthRealmGet(const char *) { return nullptr; }
// The peer address only: a request header never makes a request local.
int isLoopbackRequest(EwsContext_s *context)
{
    return context != nullptr && context->connection != nullptr &&
           ewaIsPeerLoopBack((const struct rtos_sockaddr *)&context->connection->peer);
}
uint32_t getDefaultPermissionSet(void) { return 1; }
int32_t getAccountPermissionIndexByRole(const char *) { return -1; }
void ewaSessionDelete(const char *) {}
int ewaGenerateSessionIdCookie(EwsContext_s *, int, char *, uint32_t) { return -1; }

int ewsContextForwardingGone(EwsContext_s *) { return 0; }
int ewsDocumentInstallArchive(const void *, const void *) { return 0; }
int ewsAuthRegister(const char *, const EwsAuthRealmParams *) { return 0; }
int ewsAuthRealmDisable(const char *) { return 0; }
int ewsAuthRealmEnable(const char *) { return 0; }
int ewsUrlHookRegisterPosition(EwsUrlHook, int, EwsUrlHook) { return 0; }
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

void InitializeIppPipes(void) {}
void SelectOnIppPipes(fd_set *, fd_set *) {}
void CheckIppPipes(fd_set *, fd_set *) {}
int ippWaitToClose(EwaNetHandle_s *) { return 0; }
int ippDataCtlClosing(uint32_t) { return 0; }
void ippReadFlush(uint32_t) {}
void CloseIppDataChannel(uint32_t) {}
int ippCtlReadFd(void) { return -1; }
int ippStateForWeb(void) { return 0; }

} // extern "C"
