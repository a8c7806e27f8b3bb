// The web server's side of the cloud web service: the pipe bridge member "wse" at "/pellor",
// whose requests the web server authenticates in the realm "Pellor Authentication".
#include <string.h>

#include "pellorWs.h"
#include "wsBridge.h"

WsBridgeRecord rWseIO;

namespace {

// A request is a few hundred bytes; the service keeps at most this much of it.
constexpr uint32_t kWseBodyLimit = 8192;

extern WsBridgeMember g_wse;
using Entries = WsBridgeEntries<&g_wse>;

// The endpoint answers at "/Pellor" too.
const char *wseEwsFsHook(EwsContext_s *context, const char *url)
{
    if (url != nullptr && strcmp(url, "/Pellor") == 0)
        url = "/pellor";
    return Entries::hook(context, url);
}

WsBridgeMember g_wse = {"/pellor",
                        "/pipe/wse/ctrloutput",
                        "/pipe/wse/ctrlinput",
                        "/pipe/wse/data",
                        10,
                        "application/soap+xml",
                        "Pellor Authentication",
                        false,
                        kWseBodyLimit,
                        &rWseIO,
                        wseEwsFsHook,
                        Entries::get,
                        Entries::put,
                        wsBridgeFileRead,
                        wsBridgeFileWrite,
                        wsBridgeFileClose,
                        Entries::setFds,
                        Entries::checkFds,
                        nullptr,
                        0,
                        false};

} // namespace

int wseEwsFsCreate(void) { return wsBridgeCreate(&g_wse); }
int wseEwsFsInit(void) { return wsBridgeInit(&g_wse); }
void wseEwsFsShutdown(void) { wsBridgeShutdown(&g_wse); }
