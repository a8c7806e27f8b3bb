// Fuzz target: a request read from the input through a dispatcher context (head, header,
// dispatch, the fault, WS-Eventing's serve step with its operations), or an expiry duration or
// a sink address on its own. The first byte chooses; after every input the pool is full.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dmLib.h"
#include "platformUp.h"
#include "soapH.h"
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"
#include "wsEventing.h"
#include "wsPrintOps.h"
#include "wseParse.h"

namespace {

const char kWse[] = "http://schemas.xmlsoap.org/ws/2004/08/eventing";

// The serve step of the WS-Eventing task, run at once in place of the hand-over.
int serveNow(struct soap *context)
{
    ws_dispatch_ServeRequest(context, ws_eventing_serve_request);
    return 0;
}

void upOnce()
{
    static bool up;
    if (up)
        return;
    up = true;
    vslTestPlatformUp();
    dmInit(DM_START_COLD, 4);
    static uint8_t mac[12];
    const uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    dmCreateStruct(0x104B000E, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1);
    wseventing_init();
    dispatcherInit();
    wsDispatchPoolInit();
    for (const char *suffix : {"/Subscribe", "/GetStatus", "/Renew", "/Unsubscribe"})
        ws_dispatch_RegisterDispatchInterface(serveNow, (std::string(kWse) + suffix).c_str());
    wseventing_Register("urn:fuzz:event");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    if (size == 0)
        return 0;
    std::string text((const char *)data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: wsDispatchServeBytes(data + 1, size - 1, "127.0.0.1"); break;
    case 1:
        wseDurationSeconds(text.c_str());
        wseExpiryFormOk(text.c_str());
        break;
    default: {
        WseSink sink;
        wseSplitSink(text.c_str(), &sink);
        break;
    }
    }
    if (ws_dispatch_FreeContexts() != WS_DISPATCH_POOL_SIZE)
        abort();
    return 0;
}
