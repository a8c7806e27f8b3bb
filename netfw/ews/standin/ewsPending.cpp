// The web server's later parts, pending (ewsRuntime.h, ewsContext.h, ewsPage.h, ewsForm.h):
// nothing is forwarded to the printer's web server (the IPP bridge's side is ewsIppBridge.cpp),
// uploads are refused. Each entry leaves with the part that builds it.
#include "ewsForm.h"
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

// The document fault always leaves the request waiting for its archive.
int ewaDocumentFault(EwsContext_s *, void *) { return 0; }

int ewsContextForwardingGone(EwsContext_s *) { return 0; }

void setUpSecondaryServer(void) {}
void ewaSecondaryFdSet(fd_set *) {}
void processSecondaryData(fd_set *) {}
int EwaFindNetHandle(EwaNetHandle_s *, EwaNetHandle_s *) { return -1; }
int ewGetNetHandle(int, EwaNetHandle_s *) { return -1; }
int ewaSecondaryConnected(int) { return 0; }
void ewaSecondaryUnFlowControl(int) {}

void xmlPwdInit(void) {}
void certSyncInit(void) {}
int postCaCert(void) { return 0; }

} // extern "C"
