// Fuzz target: request bodies as the web server's endpoint hands them to certificate
// management, through the bridge's service side: the body in data pipe messages, the end of the
// body on the control pipe, then the service's serve step (the envelope and header, the body
// element's dispatch and reader, the sessions' StartSession and EndSession, the access check,
// the faults). The printer's security service is not there (every login but the card's
// administrator password is refused). After every input the reply is complete (a state-6
// record) and the pipes are empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bsiLib.h"
#include "cardCalls.h"
#include "cmService.h"
#include "dmKeys01.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "msgQLib.h"
#include "platformUp.h"
#include "vslTaskLib.h"
#include "wsBridge.h"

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
    static char admin[17];
    dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "fuzz-admin", 16, admin, 1);
    if (cmEwsFsCreate() != 0)
        abort();
    g_ctrlOut = zvk_open("/pipe/cm/ctrloutput", PIPE_O_RDWR, 0);
    g_ctrlIn = zvk_open("/pipe/cm/ctrlinput", PIPE_O_RDWR, 0);
    g_data = zvk_open("/pipe/cm/data", PIPE_O_RDWR, 0);
    if (g_ctrlOut < 0 || g_ctrlIn < 0 || g_data < 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    bsiLibInit();
    bsiRegisterService("fuzz", taskIdSelf());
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
    wsBridgeServeRecord(g_ctrlOut, record, cmServerNamespaces(), cmServerSoapServe);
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
