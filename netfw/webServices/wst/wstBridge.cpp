// WS-Transfer's member of the web server's pipe bridge: the endpoint "/qv/xdm/netvora/wst.qvs",
// its named entries for the web server and the service side in the task "tWSTransfer".
#include "wsBridge.h"
#include "wsDispatcher.h"
#include "wsTransfer.h"

// A body past this is refused: a Get is a few hundred bytes.
constexpr uint32_t kWstBodyLimit = 262144;

WsBridgeRecord rWstIO;

namespace {

WsBridgeMember g_wst = {
    "/qv/xdm/netvora/wst.qvs",
    "/pipe/wst/ctrloutput",
    "/pipe/wst/ctrlinput",
    "/pipe/wst/data",
    10,
    "application/soap+xml",
    nullptr,
    false,
    kWstBodyLimit,
    &rWstIO,
    wstEwsFsHook,
    wstEwsFileGet,
    wstEwsFilePut,
    wstEwsFileRead,
    wstEwsFileWrite,
    wstEwsFileClose,
    wstEwsSetFds,
    wstEwsCheckFds,
    nullptr,
    0,
    false,
};

} // namespace

const char *wstEwsFsHook(EwsContext_s *context, const char *url) { return wsBridgeHook(&g_wst, context, url); }
void *wstEwsFilePut(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    return wsBridgeFilePut(&g_wst, context);
}
int wstEwsFileWrite(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count)
{
    return wsBridgeFileWrite(context, handle, bytes, count);
}
int wstEwsFileClose(void *handle, int status) { return wsBridgeFileClose(handle, status); }
void *wstEwsFileGet(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    return wsBridgeFileGet(&g_wst, context);
}
int wstEwsFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size)
{
    return wsBridgeFileRead(context, handle, bytes, size);
}
void wstEwsSetFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    wsBridgeSetFds(&g_wst, connection, reads, writes);
}
void wstEwsCheckFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
{
    wsBridgeCheckFds(&g_wst, connection, reads, writes);
}
void wstEwsFsSuspend(EwsContext_s *context) { wsBridgeSuspend(&g_wst, context); }
void wstEwsFsResume(EwsContext_s *context) { wsBridgeResume(&g_wst, context); }
int wstEwsFsCreate(void) { return wsBridgeCreate(&g_wst); }
int wstEwsFsInit(void) { return wsBridgeInit(&g_wst); }
void wstEwsFsShutdown(void) { wsBridgeShutdown(&g_wst); }

int handleWstGet(int ctrlOut)
{
    WsBridgeRecord record;
    if (wsBridgeReadRecord(ctrlOut, &record) != 0)
        return -1;
    wsBridgeServeRecord(ctrlOut, record, ws_dispatch_Namespaces(), wst_serve_bridged);
    return 0;
}
