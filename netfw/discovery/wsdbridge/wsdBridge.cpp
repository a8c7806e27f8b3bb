// WS-Discovery's member of the web server's pipe bridge: Probes posted to the web server reach
// the task "wsdiscovery" through "/pipe/wsd/ctrloutput", "ctrlinput" and "data", one at a time.
// The task answers the status: "200 OK" with a ProbeMatch, "202 Accepted" for no reply, "400 Bad
// Request" for a body that is no WS-Discovery request.
#include <string.h>
#include <sys/ioctl.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "soapH.h"
#include "wsBridge.h"
#include "wsDiscovery.h"

// A Probe is a few kilobytes.
constexpr uint32_t kWsdBodyLimit = 65536;
// The web server waits this long for the task's answer at the end of a body.
constexpr uint32_t kWsdVerdictMs = 5000;
// A body that stalls this long is refused, so that the task goes on serving.
constexpr uint32_t kWsdBodyStallMs = 5000;

WsBridgeRecord rWsdIO;

namespace {

WsBridgeMember g_wsd = {
    WSD_HTTP_PATH,
    "/pipe/wsd/ctrloutput",
    "/pipe/wsd/ctrlinput",
    "/pipe/wsd/data",
    10,
    "application/soap+xml",
    nullptr,
    false,
    kWsdBodyLimit,
    &rWsdIO,
    wsdEwsFsHook,
    wsdEwsFileGet,
    wsdEwsFilePut,
    wsdEwsFileRead,
    wsdEwsFileWrite,
    wsdEwsFileClose,
    wsdEwsSetFds,
    wsdEwsCheckFds,
    nullptr,
    0,
    false,
};

int refuse(struct soap *soap) { return soap->error = SOAP_EOM; }

} // namespace

extern "C" {

const char *wsdEwsFsHook(EwsContext_s *context, const char *url) { return wsBridgeHook(&g_wsd, context, url); }
void *wsdEwsFilePut(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    return wsBridgeFilePut(&g_wsd, context);
}
int wsdEwsFileWrite(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count)
{
    return wsBridgeFileWrite(context, handle, bytes, count);
}
int wsdEwsFileClose(void *handle, int status) { return wsBridgeFileClose(handle, status); }
void *wsdEwsFileGet(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    return wsBridgeFileGet(&g_wsd, context);
}
int wsdEwsFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size)
{
    return wsBridgeFileRead(context, handle, bytes, size);
}
void wsdEwsSetFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    wsBridgeSetFds(&g_wsd, connection, reads, writes);
}
void wsdEwsCheckFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    wsBridgeCheckFds(&g_wsd, connection, reads, writes);
}
int wsdEwsFsCreate(void) { return wsBridgeCreate(&g_wsd); }
int wsdEwsFsInit(void)
{
    wsBridgeAnswerStatus(&g_wsd, kWsdVerdictMs);
    return wsBridgeInit(&g_wsd);
}
void wsdEwsFsShutdown(void) { wsBridgeShutdown(&g_wsd); }

int handleHTTPProbe(int ctrlOut)
{
    WsBridgeRecord record;
    if (wsBridgeReadRecord(ctrlOut, &record) != 0)
        return -1;
    if (record.state == WsBridgeState::ReplyWanted)
        return 0; // the end of a body given up when it stalled: its answer went then
    if (record.state != WsBridgeState::Body) {
        wsBridgeServeRecord(ctrlOut, record, my_ws_discovery_namespaces, refuse);
        return 0;
    }
    WsBridgeRequest q;
    memset(&q, 0, sizeof q);
    q.ctrlOut = ctrlOut;
    q.record = record;
    q.bodyMs = kWsdBodyStallMs;
    struct soap *soap = wsBridgeSoapSetup(&q, my_ws_discovery_namespaces);
    int served = soap != nullptr ? wsdServeHttp(soap) : 0;
    wsBridgeSoapDestroy(soap);
    if (q.aborted)
        return 0;
    if (served == 1) {
        wsBridgeAnswer(&q.record, WsBridgeState::ReplyComplete);
        return 0;
    }
    if (q.replyStarted) {
        // the web server reads a reply already: what the runtime wrote of a failure is dropped
        // and the reply ends empty, or the request would hang until the client gives up
        ioctl(q.record.data, PIPE_FIOFLUSH, 0);
        wsBridgeAnswer(&q.record, WsBridgeState::ReplyComplete);
        return 0;
    }
    if (!wsBridgeDropBody(&q))
        return 0;
    wsBridgeAnswer(&q.record, served < 0 || q.stalled ? WsBridgeState::Refused : WsBridgeState::ReplyComplete);
    return 0;
}

} // extern "C"

namespace {

const WsdBridgeOps kOps = {wsdEwsFsCreate, wsdEwsFsInit, wsdEwsFsShutdown, handleHTTPProbe};
// Loaded, the bridge hands itself to the task.
const bool g_handed = (wsdSetBridge(&kOps), true);

} // namespace
