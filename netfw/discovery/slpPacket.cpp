// SLP version 1 attribute requests and replies over bounded buffers.
#include "slpPacket.h"

#include <stdio.h>
#include <string.h>

#include "vslBytes.h"

namespace {

constexpr size_t kUrlLength = sizeof SLP_SERVICE_URL - 1;

int verdict(SlpVerdict v) { return (int)v; }

} // namespace

extern "C" {

int slpIPInList(const char *list, size_t n, const uint8_t address[4])
{
    // From the end: each address octet by octet from its last, addresses split at commas.
    size_t at = n;
    while (at > 0) {
        uint8_t octets[4];
        for (int k = 3; k >= 0; k--) {
            size_t digits = 0;
            unsigned value = 0, scale = 1;
            while (at > 0 && list[at - 1] >= '0' && list[at - 1] <= '9') {
                if (++digits > 3)
                    return 1;
                value += (unsigned)(list[at - 1] - '0') * scale;
                scale *= 10;
                at--;
            }
            if (digits == 0 || value > 255)
                return 1;
            octets[k] = (uint8_t)value;
            if (k > 0) {
                if (at == 0 || list[at - 1] != '.')
                    return 1;
                at--;
            }
        }
        if (memcmp(octets, address, 4) == 0)
            return 1;
        if (at > 0) {
            if (list[at - 1] != ',' || at == 1)
                return 1;
            at--;
        }
    }
    return 0;
}

int slpCheckRequest(const uint8_t *packet, size_t length, const uint8_t ownAddress[4], uint16_t *xid)
{
    if (packet == nullptr || length < SLP_HEADER || length > SLP_MAX_DATAGRAM)
        return verdict(SlpVerdict::BadLength);
    if (packet[0] != 1 || packet[1] != 6 || packet[5] != 0 || packet[6] != 'e' || packet[7] != 'n' ||
        getBe16(packet + 8) != 3)
        return verdict(SlpVerdict::NotAttrRequest);
    size_t total = getBe16(packet + 2);
    if (total >= 1459 || total > length || total < SLP_HEADER + 8)
        return verdict(SlpVerdict::BadLength);
    size_t pr = getBe16(packet + 12);
    if (pr > total - 12 || 14 + pr + 2 > total)
        return verdict(SlpVerdict::BadResponderList);
    size_t urlAt = 14 + pr;
    size_t url = getBe16(packet + urlAt);
    if (url != kUrlLength || urlAt + 2 + url > total || memcmp(packet + urlAt + 2, SLP_SERVICE_URL, url) != 0)
        return verdict(SlpVerdict::OtherUrl);
    size_t scopeAt = urlAt + 2 + url;
    if (scopeAt + 4 > total || getBe16(packet + scopeAt) != 0 || getBe16(packet + scopeAt + 2) != 0 ||
        20 + pr + url != total)
        return verdict(SlpVerdict::NotEmpty);
    if (pr > 0 && slpIPInList((const char *)packet + 14, pr, ownAddress) != 0)
        return verdict(SlpVerdict::ListsUs);
    if (xid != nullptr)
        *xid = getBe16(packet + 10);
    return verdict(SlpVerdict::Accepted);
}

int slpBuildAttributes(const SlpFacts *f, char *out, size_t size)
{
    if (f == nullptr || out == nullptr || f->ports < 1 || f->ports > 3)
        return -1;
    auto mac = [](const uint8_t *m, char *text) {
        snprintf(text, 13, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    };
    char guid[13], current[13];
    mac(f->defaultMac, guid);
    mac(f->currentMac, current);
    const char *host = f->hostName != nullptr && f->hostName[0] != 0 ? f->hostName : "0";
    size_t idLength = f->deviceId != nullptr ? strlen(f->deviceId) : 0;
    const char *id = idLength >= 1 && idLength <= 1024 ? f->deviceId : "0";
    size_t limit = size < SLP_MAX_LIST + 1 ? size : SLP_MAX_LIST + 1;
    int n = snprintf(out, limit,
                     "(x-qv-ver=01)(x-qv-prod_id=%s)(x-qv-guid=%s)(x-qv-mac=%s)(x-qv-num_port=0%u)"
                     "(x-qv-ip=%03u.%03u.%03u.%03u)(x-qv-hn=%s)(x-qv-p1=%s)",
                     f->partNumber != nullptr ? f->partNumber : "", guid, current, f->ports, f->ipv4[0], f->ipv4[1],
                     f->ipv4[2], f->ipv4[3], host, id);
    if (n < 0 || (size_t)n >= limit)
        return -1;
    return n;
}

size_t slpBuildReply(uint16_t xid, const char *list, size_t n, uint8_t *out, size_t size)
{
    if (list == nullptr || out == nullptr || n > SLP_MAX_LIST || n + 16 > size)
        return 0;
    out[0] = 1;
    out[1] = 7;
    putBe16(out + 2, (uint32_t)(n + 16));
    out[4] = 0;
    out[5] = 0;
    out[6] = 'e';
    out[7] = 'n';
    putBe16(out + 8, 3);
    putBe16(out + 10, xid);
    putBe16(out + 12, 0);
    putBe16(out + 14, (uint32_t)n);
    memcpy(out + 16, list, n);
    return n + 16;
}

} // extern "C"
