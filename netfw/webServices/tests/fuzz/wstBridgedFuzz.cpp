// Fuzz target: request bodies as the web server's endpoint hands them to WS-Transfer, through
// the bridge's service side: the body in data pipe messages, the end of the body on the
// control pipe, then the bridged Get's serve step (its body, the bridged header checks, the
// faults, the longer ThisDevice). The printer answers no PML object. After every input the
// reply is complete (a state-6 record) and the pipes are empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cardCalls.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "msgQLib.h"
#include "platformUp.h"
#include "webServicesLib.h"
#include "wsBridge.h"
#include "wsDispatcher.h"
#include "wsTransfer.h"

extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

namespace {

int g_ctrlOut, g_ctrlIn, g_data;

int waiting(int fd)
{
    int n = 0;
    zvk_ioctl(fd, PIPE_FIONMSGS, &n);
    return n;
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
    static char texts[3][1024];
    dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, dmValDefault,
                   "urn:uuid:1e4bcd00-0000-4000-8000-00000000a001", 64, texts[0], 1);
    dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, dmValDefault, "npi&1", 32, texts[1], 1);
    dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, dmValDefault, "MFG:QV;MCT:MF;MCL:DI;MCV:2.0;", 1023,
                   texts[2], 1);
    vantor_dispatcherInit();
    if (wstEwsFsCreate() != 0)
        abort();
    g_ctrlOut = zvk_open("/pipe/wst/ctrloutput", PIPE_O_RDWR, 0);
    g_ctrlIn = zvk_open("/pipe/wst/ctrlinput", PIPE_O_RDWR, 0);
    g_data = zvk_open("/pipe/wst/data", PIPE_O_RDWR, 0);
    if (g_ctrlOut < 0 || g_ctrlIn < 0 || g_data < 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    // what the data pipe holds before the service reads
    if (size > 9 * kWsBridgeMessage)
        size = 9 * kWsBridgeMessage;
    WsBridgeRecord record;
    memset(&record, 0, sizeof record);
    record.ctrlOut = g_ctrlOut;
    record.ctrlIn = g_ctrlIn;
    record.data = g_data;
    record.busy = 1;
    record.state = WsBridgeState::Body;
    for (size_t at = 0; at < size; at += kWsBridgeMessage) {
        size_t n = size - at < kWsBridgeMessage ? size - at : kWsBridgeMessage;
        if (zvk_write(g_data, data + at, n) != (ssize_t)n)
            abort();
    }
    WsBridgeRecord end = record;
    end.state = WsBridgeState::ReplyWanted;
    if (zvk_write(g_ctrlOut, &end, sizeof end) != (ssize_t)sizeof end)
        abort();
    wsBridgeServeRecord(g_ctrlOut, record, ws_dispatch_Namespaces(), wst_serve_bridged);
    WsBridgeState last = WsBridgeState::None;
    while (waiting(g_ctrlIn) > 0) {
        WsBridgeRecord answer;
        if (zvk_read(g_ctrlIn, &answer, sizeof answer) != (ssize_t)sizeof answer)
            abort();
        last = answer.state;
    }
    if (last != WsBridgeState::ReplyComplete || waiting(g_ctrlOut) != 0)
        abort();
    zvk_ioctl(g_data, PIPE_FIOFLUSH, 0);
    return 0;
}
