// The router advertisement reader (ipv6Lib.h): every length from the message itself, bounded
// by the bytes received.
#include <string.h>

#include "ipv6Lib.h"

namespace {

constexpr uint8_t kRouterAdvertisement = 134;
constexpr size_t kHeader = 16;
constexpr uint8_t kPrefixOption = 3;

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

} // namespace

extern "C" int ra6Parse(const uint8_t *m, size_t length, Ra6Info *out)
{
    if (m == nullptr || out == nullptr || length < kHeader || m[0] != kRouterAdvertisement || m[1] != 0)
        return -1;
    Ra6Info info;
    memset(&info, 0, sizeof info);
    info.managed = (m[5] & 0x80) != 0;
    info.other = (m[5] & 0x40) != 0;
    info.routerLifetime = (uint16_t)(m[6] << 8 | m[7]);
    for (size_t at = kHeader; at < length;) {
        if (length - at < 2)
            return -1;
        size_t size = (size_t)m[at + 1] * 8;
        if (size == 0 || size > length - at)
            return -1;
        if (m[at] == kPrefixOption) {
            if (size != 32 || m[at + 2] > 128)
                return -1;
            if (info.prefixCount < RA6_MAX_PREFIXES) {
                Ra6Prefix &p = info.prefixes[info.prefixCount++];
                p.prefixLen = m[at + 2];
                p.onLink = (m[at + 3] & 0x80) != 0;
                p.autonomous = (m[at + 3] & 0x40) != 0;
                p.valid = be32(m + at + 4);
                p.preferred = be32(m + at + 8);
                memcpy(p.prefix, m + at + 16, 16);
            }
        }
        at += size;
    }
    *out = info;
    return 0;
}
