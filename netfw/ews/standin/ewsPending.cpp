// The web server's later parts, pending (ewsRuntime.h): the runtime accepts every connection
// and drops its data, an abort ends the connection, nothing is forwarded or served, and the
// IPP bridge has no channel. Each entry leaves with the part that builds it.
//
// A connection's request context is the connection itself until the runtime has contexts.
#include "ewsRuntime.h"

namespace {
EwaNetHandle_s *connectionOf(EwsContext_s *context) { return (EwaNetHandle_s *)context; }

void endConnection(EwsContext_s *context)
{
    EwaNetHandle_s *c = connectionOf(context);
    if (c == nullptr)
        return;
    c->context = nullptr;
    ewaNetHTTPEnd(c);
}
} // namespace

extern "C" {

int ewsInit(void) { return 0; }
int ewsRun(void) { return 0; }
int ewsShutdown(void) { return 0; }
EwsContext_s *ewsNetHTTPStart(EwaNetHandle_s *connection) { return (EwsContext_s *)connection; }
EwsContext_s *ewsNetSSLStart(EwaNetHandle_s *connection) { return (EwsContext_s *)connection; }
void ewsContextSetSSL(EwsContext_s *) {}
int ewsNetHTTPReceive(EwsContext_s *, EwaNetBuffer_s *buffer)
{
    ewaNetBufferFree(buffer);
    return EWS_STATUS_OK;
}
void ewsNetHTTPAbort(EwsContext_s *context) { endConnection(context); }
void ewsInternalAbort(EwsContext_s *context, uint32_t) { endConnection(context); }
void ewsNetFlowControl(EwsContext_s *) {}
void ewsNetUnFlowControl(EwsContext_s *) {}
void ewsResume(EwsContext_s *, int) {}
int ewsParseAwaitingRequest(EwsContext_s *) { return 1; }
int ewsContextUpgrade(EwsContext_s *, char *, int) { return -1; }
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
