// The capture's frame filter: link layer, then port, then address; every header offset read is
// checked against the frame's length first.
#include "pcapFilter.h"

#include <string.h>

namespace {

enum class Net { other, ipv4, ipv6 };

constexpr uint16_t kTypeIpv4 = 0x0800, kTypeIpv6 = 0x86DD;
constexpr uint32_t kFamilyIpv6 = 28;
constexpr int kEthernetHeader = 14, kFamilyWord = 4, kIpv6Header = 40;

bool allZero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The port at offset at of the network header: the source or destination port.
bool portAt(const uint8_t *net, int left, int at, uint16_t port)
{
    // The two ports are the first four bytes of the transport header, hence at + 4: after an IPv6
    // header of 40 bytes, left must be at least 44.
    return at >= 0 && left >= at + 4 && (be16(net + at) == port || be16(net + at + 2) == port);
}

} // namespace

extern "C" {

int pcapFilterMatch(const PcapFilter *f, const uint8_t *frame, int length, int family, int *ieee8023)
{
    if (f == nullptr || !f->on)
        return 1;
    if (frame == nullptr || length <= 0)
        return 0;
    Net net = Net::other;
    int start;
    if (family != 0) {
        if (length < kFamilyWord)
            return 0;
        uint32_t word;
        memcpy(&word, frame, 4);
        // A word other than 28 is taken as IPv4. The word in the frame decides; the family
        // argument only says that it is there.
        net = word == kFamilyIpv6 ? Net::ipv6 : Net::ipv4;
        start = kFamilyWord;
    } else {
        if (length < kEthernetHeader)
            return 0;
        // A MAC match as destination or source accepts the frame at once; a miss only moves on to
        // the port and address tests.
        if (!allZero(f->mac, 6) && (memcmp(frame, f->mac, 6) == 0 || memcmp(frame + 6, f->mac, 6) == 0))
            return 1;
        uint16_t type = be16(frame + 12);
        if (type < 1501 && ieee8023 != nullptr)
            ++*ieee8023;
        net = type == kTypeIpv4 ? Net::ipv4 : type == kTypeIpv6 ? Net::ipv6 : Net::other;
        start = kEthernetHeader;
    }
    const uint8_t *p = frame + start;
    int left = length - start;
    if (f->port != 0) {
        if (net == Net::ipv6 && portAt(p, left, kIpv6Header, f->port))
            return 1;
        if (net == Net::ipv4 && left >= 20) {
            // The low nibble counts 32-bit words, so 0x45 gives 5 * 4 = 20. A value under 5 is
            // malformed and skips the port test.
            int header = (p[0] & 0x0F) * 4;
            if (header >= 20 && portAt(p, left, header, f->port))
                return 1;
        }
    }
    // A set IPv4 address settles the result here, so the IPv6 one is not looked at.
    if (!allZero(f->ipv4, 4))
        return net == Net::ipv4 && left >= 20 && (memcmp(p + 12, f->ipv4, 4) == 0 || memcmp(p + 16, f->ipv4, 4) == 0);
    if (!allZero(f->ipv6, 16))
        return net == Net::ipv6 && left >= kIpv6Header &&
               (memcmp(p + 8, f->ipv6, 16) == 0 || memcmp(p + 24, f->ipv6, 16) == 0);
    return 0;
}

int pcapRingPackets(int requested, int packetSize, uint32_t freeBytes)
{
    if (requested <= 0 || packetSize <= 0)
        return requested < 0 ? 0 : requested;
    uint64_t slot = (uint64_t)packetSize + 16;
    uint64_t limit = (uint64_t)(freeBytes / 10) * 6;
    // Each slot adds 16 bytes for the record header. With 1000000 bytes free and packets of 1540
    // bytes, the limit is 600000 and the slot 1556, so a request for 3300 becomes 385.
    if ((uint64_t)requested * slot <= limit)
        return requested;
    return (int)(limit / slot);
}

} // extern "C"
