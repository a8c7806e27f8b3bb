// The web server's later parts, pending (ewsRuntime.h, ewsContext.h, ewsPage.h, ewsForm.h):
// nothing is forwarded to the printer's web server (the IPP bridge's side is ewsIppBridge.cpp),
// uploads are refused. Each entry leaves with the part that builds it.
#include "ewsForm.h"
#include "ewsPage.h"

extern "C" {

// The document fault always leaves the request waiting for its archive.
int ewaDocumentFault(EwsContext_s *, void *) { return 0; }

void xmlPwdInit(void) {}
void certSyncInit(void) {}
int postCaCert(void) { return 0; }

} // extern "C"
