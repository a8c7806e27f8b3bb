// Fuzz target: one system-information request from the formatter through the message intake
// and the request's bounds, then the arguments of the id it names read from its data, and the
// answers built from them into the answer's room. The request lies in a buffer of its own
// size, so a read past the message is caught; nothing past the room may be written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xip2Log.h"
#include "xip2Msg.h"
#include "xip2SysInfo.h"

void xip2MsgLog(const char *format, ...) { (void)format; }
void xip2Log(int, int, const char *format, ...) { (void)format; }

namespace {

void arguments(const Xip2SysInfoView &v, uint8_t *room)
{
    switch (v.id) {
    case 43: {
        Xip2AddrInfoArgs a;
        if (Xip2ParseAddrInfo(v.data, v.length, &a) != 0)
            return;
        if (strnlen(a.node, sizeof a.node) >= sizeof a.node || strnlen(a.service, sizeof a.service) >= sizeof a.service)
            abort();
        // Answer records from what was asked, into the id's largest length.
        uint8_t address[28] = {0, (uint8_t)(a.family == 28 ? 28 : 2)};
        Xip2AddrResult r[3] = {{a.flags, 28, a.socktype, a.protocol, address, 28, a.node},
                               {a.flags, 2, a.socktype, a.protocol, address, 16, a.service},
                               {a.flags, a.family, a.socktype, a.protocol, address, 28, nullptr}};
        if (Xip2WriteAddrInfo(r, 3, a.canonLength, room, 992) > 992)
            abort();
        break;
    }
    case 44: {
        Xip2NameInfoArgs n;
        if (Xip2ParseNameInfo(v.data, v.length, &n) != 0)
            return;
        char host[128], service[128];
        memset(host, 'h', sizeof host - 1);
        host[sizeof host - 1] = 0;
        memset(service, 's', sizeof service - 1);
        service[sizeof service - 1] = 0;
        if (Xip2WriteNameInfo(host, service, n, room, 292) > 292)
            abort();
        break;
    }
    case 51: {
        Xip2ResQueryArgs q;
        if (Xip2ParseResQuery(v.data, v.length, 4064, &q) == 0 && kResQueryAnswerAt + q.size > 4064)
            abort();
        break;
    }
    case 33: {
        char name[256];
        Xip2ParseName(v.data, v.length, name, sizeof name);
        break;
    }
    case 32: {
        uint16_t port;
        Xip2ParsePortStatus(v.data, v.length, &port);
        break;
    }
    case 46:
    case 50: {
        Xip2ServiceRecord s;
        if (Xip2ParseServiceRecord(v.data, v.length, &s) == 0) {
            uint16_t lows[3], highs[3];
            int n = Xip2SplitServiceRange(s.localLow, s.localHigh, lows, highs);
            if (n < 1 || n > 3)
                abort();
        }
        break;
    }
    default: Xip2ConvertToOldConfigType(Xip2ConvertToNewConfigType((int32_t)v.id)); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kSysInfoCopy)
        return 0;
    // The datagram as the channel delivers it, code 0x27 in front.
    std::vector<uint8_t> msg(data, data + size);
    if (!msg.empty())
        msg[0] = kXip2SysInfoReq;
    const Xip2MsgEntry *entry = nullptr;
    if (Xip2MsgIntake(msg.data(), msg.size(), &entry) != 0 || entry == nullptr || entry->code != kXip2SysInfoReq)
        return 0;
    Xip2SysInfoView v;
    if (v.Decode(msg.data(), msg.size(), msg.size()) != 0)
        return 0;
    if (v.data + v.length > msg.data() + msg.size())
        abort();
    std::vector<uint8_t> room(4096);
    arguments(v, room.data());
    // The same arguments read for every id the data could be meant for.
    for (uint32_t id : {32u, 33u, 43u, 44u, 46u, 51u}) {
        v.id = id;
        arguments(v, room.data());
    }
    return 0;
}
