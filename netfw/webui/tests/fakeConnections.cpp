// The connection side of the web server that its engine calls: the helpers never send, so
// nothing here is reached but the lock.
#include <stdlib.h>

#include "ewaNet.h"
#include "ewsLib.h"
#include "ewsServer.h"

extern "C" {

void ewaTaskLock(void) {}
void ewaTaskUnlock(void) {}
void ewaResumeWakeup(void) {}
EwaNetBuffer_s *ewaNetBufferAlloc(void) { return nullptr; }
uint32_t ewaNetBufferCapacity(const EwaNetBuffer_s *) { return 0; }
void ewaNetBufferFree(EwaNetBuffer_s *chain)
{
    if (chain != nullptr)
        abort(); // the helpers own no buffers
}
int ewaNetHTTPSend(EwaNetHandle_s *, EwaNetBuffer_s *) { abort(); }
int ewaNetHTTPEnd(EwaNetHandle_s *) { abort(); }
void ewaNetHTTPCleanup(EwaNetHandle_s *) { abort(); }
void ewaNetHTTPRequestEnd(EwaNetHandle_s *, EwsContext_s *) {}
int ewaNetLoginWait(EwaNetHandle_s *, EwsContext_s *) { return 0; }
int ewaNetLoginFailed(EwaNetHandle_s *, EwsContext_s *) { return 0; }
int ewaUpgradeConnection(EwaNetHandle_s *, char *) { abort(); }
int ewaIsPeerLoopBack(const struct rtos_sockaddr *) { return 1; }

} // extern "C"
