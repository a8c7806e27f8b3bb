// Fuzz target: request bodies as the web server's endpoints hand them to certificate
// management and to device management (each input to both), through the bridge's service side: the body in data pipe messages, the end of the
// body on the control pipe, then the service's serve step (the envelope and header, the body
// element's dispatch and reader, the sessions' StartSession and EndSession, the access check,
// the faults). The printer's security service is not there (every login but the card's
// administrator password is refused). After every input the reply is complete (a state-6
// record) and the pipes are empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "bsiLib.h"
#include "cardCalls.h"
#include "cmService.h"
#include "ixaService.h"
#include "dmKeys01.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "msgQLib.h"
#include "platformUp.h"
#include "vslTaskLib.h"
#include "wsBridge.h"

namespace {

struct Pipes {
    int ctrlOut, ctrlIn, data;
};
Pipes g_cm, g_ixa;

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
    if (cmEwsFsCreate() != 0 || ixaEwsFsCreate() != 0)
        abort();
    for (auto [p, member] : {std::make_pair(&g_cm, "cm"), std::make_pair(&g_ixa, "ixa")}) {
        std::string base = std::string("/pipe/") + member + "/";
        p->ctrlOut = zvk_open((base + "ctrloutput").c_str(), PIPE_O_RDWR, 0);
        p->ctrlIn = zvk_open((base + "ctrlinput").c_str(), PIPE_O_RDWR, 0);
        p->data = zvk_open((base + "data").c_str(), PIPE_O_RDWR, 0);
        if (p->ctrlOut < 0 || p->ctrlIn < 0 || p->data < 0)
            abort();
    }
}

void serveOne(const Pipes &p, const uint8_t *data, size_t size, const struct Namespace *namespaces,
              int (*serve)(struct soap *))
{
    // what the data pipe holds before the service reads
    if (size > 9 * kWsBridgeMessage)
        size = 9 * kWsBridgeMessage;
    WsBridgeRecord record;
    memset(&record, 0, sizeof record);
    record.ctrlOut = p.ctrlOut;
    record.ctrlIn = p.ctrlIn;
    record.data = p.data;
    record.busy = 1;
    record.state = WsBridgeState::Body;
    for (size_t at = 0; at < size; at += kWsBridgeMessage) {
        size_t n = size - at < kWsBridgeMessage ? size - at : kWsBridgeMessage;
        if (zvk_write(p.data, data + at, n) != (ssize_t)n)
            abort();
    }
    WsBridgeRecord end = record;
    end.state = WsBridgeState::ReplyWanted;
    if (zvk_write(p.ctrlOut, &end, sizeof end) != (ssize_t)sizeof end)
        abort();
    wsBridgeServeRecord(p.ctrlOut, record, namespaces, serve);
    WsBridgeState last = WsBridgeState::None;
    while (waiting(p.ctrlIn) > 0) {
        WsBridgeRecord answer;
        if (zvk_read(p.ctrlIn, &answer, sizeof answer) != (ssize_t)sizeof answer)
            abort();
        last = answer.state;
    }
    if (last != WsBridgeState::ReplyComplete || waiting(p.ctrlOut) != 0)
        abort();
    zvk_ioctl(p.data, PIPE_FIOFLUSH, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    bsiLibInit();
    bsiRegisterService("fuzz", taskIdSelf());
    serveOne(g_cm, data, size, cmServerNamespaces(), cmServerSoapServe);
    serveOne(g_ixa, data, size, ixaServerNamespaces(), ixaServerSoapServe);
    return 0;
}
