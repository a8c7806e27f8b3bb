// Fuzz target: WS-Transfer requests read from the input through a dispatcher context (head,
// header, dispatch) and served at once by the Get's serve step: its body, the header checks and
// their faults, the metadata. The printer answers no PML object. After every input the pool is
// full.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "dmKeys01.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "platformUp.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"
#include "wsTransfer.h"

extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

namespace {

int serveGet(struct soap *context)
{
    ws_dispatch_ServeRequest(context, wst_serve_request);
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
    dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1);
    static char texts[2][80];
    dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, dmValDefault,
                   "urn:uuid:1e4bcd00-0000-4000-8000-00000000a001", 64, texts[0], 1);
    dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, dmValDefault, "npi&1", 32, texts[1], 1);
    vantor_dispatcherInit();
    wsDispatchPoolInit();
    ws_dispatch_RegisterDispatchInterface(serveGet, "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    wsDispatchServeBytes(data, size, "10.0.0.9");
    if (ws_dispatch_FreeContexts() != WS_DISPATCH_POOL_SIZE)
        abort();
    return 0;
}
