// The system-information request's bounds, arguments and lookup answers (plain code; see
// xip2SysInfo.h).
#include <string.h>

#include "vslBytes.h"
#include "xip2SysInfo.h"

namespace {

uint32_t host32(const uint8_t *msg, size_t at)
{
    uint32_t v;
    memcpy(&v, msg + at, 4);
    return v;
}

// Copies a name of up to length bytes (ending at its zero or at length) into out; false when
// it does not fit out with its zero.
bool copyName(const uint8_t *from, uint32_t length, char *out, size_t size)
{
    size_t n = strnlen((const char *)from, length);
    if (n >= size)
        return false;
    memcpy(out, from, n);
    out[n] = '\0';
    return true;
}

uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

} // namespace

uint32_t Xip2SysInfoView::Decode(uint8_t *msg, size_t size, size_t capacity)
{
    if (size < kSysInfoHeader || capacity < size)
        return kSysInfoFailed;
    operation = host32(msg, 12);
    id = host32(msg, 20);
    uint32_t asked = host32(msg, 24);
    data = msg + kSysInfoHeader;
    room = (uint32_t)((capacity > kSysInfoCopy ? kSysInfoCopy : capacity) - kSysInfoHeader);
    if (asked > size - kSysInfoHeader) {
        length = 0;
        return kSysInfoFailed;
    }
    length = asked;
    return kSysInfoOk;
}

void Xip2SysInfoAnswer(uint8_t *msg, uint32_t status, uint32_t length)
{
    memcpy(msg + 16, &status, 4);
    memcpy(msg + 24, &length, 4);
}

uint32_t Xip2ParseAddrInfo(const uint8_t *data, uint32_t length, Xip2AddrInfoArgs *out)
{
    constexpr uint32_t kNamesAt = 56;
    memset(out, 0, sizeof *out);
    if (length < kNamesAt)
        return kSysInfoFailed;
    uint32_t nodeLength = getBe32(data), serviceLength = getBe32(data + 4);
    out->flags = (int32_t)getBe32(data + 8);
    out->family = (int32_t)getBe32(data + 12);
    out->socktype = (int32_t)getBe32(data + 16);
    out->protocol = (int32_t)getBe32(data + 20);
    out->canonLength = getBe32(data + 24);
    if (out->canonLength != 0 && ((out->flags & 2) == 0 || out->canonLength > 255))
        return kSysInfoBadArgument;
    uint64_t end = (uint64_t)kNamesAt + out->canonLength + nodeLength + serviceLength;
    if (end > length)
        return kSysInfoFailed;
    const uint8_t *node = data + kNamesAt + out->canonLength;
    const uint8_t *service = node + nodeLength;
    out->hasNode = nodeLength != 0;
    out->hasService = serviceLength != 0;
    if ((out->hasNode && !copyName(node, nodeLength, out->node, sizeof out->node)) ||
        (out->hasService && !copyName(service, serviceLength, out->service, sizeof out->service)))
        return kSysInfoFailed;
    return kSysInfoOk;
}

uint32_t Xip2ParseNameInfo(const uint8_t *data, uint32_t length, Xip2NameInfoArgs *out)
{
    constexpr uint32_t kAddressAt = 8;
    memset(out, 0, sizeof *out);
    if (length < kAddressAt + 16)
        return kSysInfoFailed;
    out->hostLength = getBe16(data);
    out->serviceLength = getBe16(data + 2);
    out->flags = getBe32(data + 4);
    const uint8_t *a = data + kAddressAt;
    out->inet6 = getBe16(a) == 28;
    out->port = getBe16(a + 2);
    if (out->inet6) {
        if (length < kAddressAt + 28)
            return kSysInfoFailed;
        memcpy(out->address, a + 8, 16);
        out->scope = getBe32(a + 24);
    } else {
        memcpy(out->address, a + 4, 4);
    }
    if (out->hostLength == 0 && out->serviceLength == 0)
        return kSysInfoFailed;
    return kSysInfoOk;
}

uint32_t Xip2ParseResQuery(const uint8_t *data, uint32_t length, uint32_t room, Xip2ResQueryArgs *out)
{
    memset(out, 0, sizeof *out);
    if (length < kResQueryAnswerAt || room < kResQueryAnswerAt)
        return kSysInfoFailed;
    if (!copyName(data, 256, out->name, sizeof out->name))
        return kSysInfoFailed;
    out->cls = getBe32(data + 256);
    out->type = getBe32(data + 260);
    out->size = getBe32(data + 264);
    if (out->size > room - kResQueryAnswerAt)
        out->size = room - kResQueryAnswerAt;
    return kSysInfoOk;
}

uint32_t Xip2ParseName(const uint8_t *data, uint32_t length, char *name, size_t size)
{
    if (length == 0 || !copyName(data, length, name, size) || name[0] == '\0')
        return kSysInfoFailed;
    return kSysInfoOk;
}

uint32_t Xip2ParsePortStatus(const uint8_t *data, uint32_t length, uint16_t *port)
{
    if (length < 4)
        return kSysInfoFailed;
    *port = getBe16(data + 2);
    return kSysInfoOk;
}

uint32_t Xip2WriteAddrInfo(const Xip2AddrResult *results, size_t count, uint32_t canonRoom, uint8_t *out, uint32_t room)
{
    constexpr uint32_t kAddressAt = 20, kNameAt = 48, kAddressRoom = kNameAt - kAddressAt;
    uint32_t used = 0;
    for (size_t i = 0; i < count; i++) {
        const Xip2AddrResult &r = results[i];
        // Room is kept for IPv4 results.
        if (r.family == 28 && (uint64_t)(room - used) * 10 < (uint64_t)room * 3)
            continue;
        uint32_t name = 0;
        if (r.canonName != nullptr && canonRoom > 0) {
            name = (uint32_t)strnlen(r.canonName, canonRoom - 1) + 1;
        }
        uint32_t size = kNameAt + round4(name);
        if (size > room - used)
            break;
        uint8_t *p = out + used;
        memset(p, 0, size);
        putBe32(p, (uint32_t)r.flags);
        putBe32(p + 4, (uint32_t)r.family);
        putBe32(p + 8, (uint32_t)r.socktype);
        putBe32(p + 12, (uint32_t)r.protocol);
        putBe32(p + 16, name);
        memcpy(p + kAddressAt, r.address, r.addressLength < kAddressRoom ? r.addressLength : kAddressRoom);
        if (name > 0)
            memcpy(p + kNameAt, r.canonName, name - 1);
        used += size;
    }
    return used;
}

uint32_t Xip2WriteNameInfo(const char *host, const char *service, const Xip2NameInfoArgs &args, uint8_t *out,
                           uint32_t room)
{
    constexpr size_t kMost = 127;
    size_t h = args.hostLength != 0 && host != nullptr ? strnlen(host, kMost) + 1 : 0;
    size_t s = args.serviceLength != 0 && service != nullptr ? strnlen(service, kMost) + 1 : 0;
    if (8 + h + s > room)
        return 0;
    putBe32(out, (uint32_t)h);
    putBe32(out + 4, (uint32_t)s);
    if (h > 0) {
        memcpy(out + 8, host, h - 1);
        out[8 + h - 1] = 0;
    }
    if (s > 0) {
        memcpy(out + 8 + h, service, s - 1);
        out[8 + h + s - 1] = 0;
    }
    return (uint32_t)(8 + h + s);
}

uint32_t Xip2NameInfoStatus(int eai)
{
    switch (eai) {
    case 4: return 10;
    case 5: return 11;
    case 6: return 12;
    case 8: return 14;
    case 11: return 17;
    default: return kSysInfoFailed;
    }
}

uint32_t Xip2ParseServiceRecord(const uint8_t *data, uint32_t length, Xip2ServiceRecord *out)
{
    static const uint32_t kFlags[] = {1, 17, 33, 65, 129, 257};
    memset(out, 0, sizeof *out);
    if (length < 84 || getBe32(data) != 1)
        return kSysInfoFailed;
    uint32_t direction = getBe32(data + 68);
    if (direction >= sizeof kFlags / sizeof kFlags[0])
        return kSysInfoFailed;
    size_t n = strnlen((const char *)data + 4, 64);
    memcpy(out->name, data + 4, n);
    out->name[n] = '\0';
    out->flags = kFlags[direction];
    out->localLow = getBe16(data + 72);
    out->localHigh = getBe16(data + 74);
    out->remote = getBe16(data + 76);
    out->protocol = getBe16(data + 78);
    out->word80 = getBe32(data + 80);
    return kSysInfoOk;
}

int Xip2SplitServiceRange(uint16_t low, uint16_t high, uint16_t *lows, uint16_t *highs)
{
    constexpr uint16_t kNetbios = 137, kMoved = 11137;
    uint16_t top = high < low ? low : high;
    if (low > kNetbios || top < kNetbios) {
        lows[0] = low;
        highs[0] = high;
        return 1;
    }
    int n = 0;
    if (low < kNetbios) {
        lows[n] = low;
        highs[n++] = kNetbios - 1;
    }
    if (top > kNetbios) {
        lows[n] = kNetbios + 1;
        highs[n++] = top;
    }
    lows[n] = kMoved;
    highs[n++] = kMoved;
    return n;
}

uint32_t Xip2ConvertToNewConfigType(int32_t message)
{
    switch (message) {
    case -1: return 0;
    case 3: return 0x8000;
    case 4: return 8;
    case 5: return 16;
    case 7: return 32;
    case 8: return 64;
    case 9: return 4;
    case 10: return 128;
    default: return 1;
    }
}

int32_t Xip2ConvertToOldConfigType(uint32_t store)
{
    switch (store) {
    case 0: return -1;
    case 2:
    case 4: return 9;
    case 8:
    case 256: return 4;
    case 16:
    case 0x20000: return 5;
    case 32: return 7;
    case 64:
    case 0x10000: return 8;
    case 128: return 10;
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192:
    case 16384:
    case 32768: return 3;
    default: return 6;
    }
}
