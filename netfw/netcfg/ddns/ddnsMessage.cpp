// DNS UPDATE messages of the card's A and PTR records, the reverse zone, and the header of a
// response, over the resolver's bounded message code; no platform calls.
#include <stdio.h>
#include <string.h>

#include "ddnsLib.h"
#include "dnsWire.h"

namespace {

using dnsw::kHeader;
using dnsw::kLabelMax;
using dnsw::kNameMax;
// Builds the two update messages by writing their fields in wire order through a bounded writer,
// whose ok flag is checked once at the end, so a message that does not fit comes back as length 0.
// Both builders first pass the names through ddnsNamesValid, and the reverse one derives its zone
// from the whole 255 bytes of the mask. Addresses and masks are read byte by byte in network
// order. The flags 0x2800 are opcode 5, UPDATE, shifted left by 11.
constexpr uint16_t kFlagsUpdate = 0x2800, kTypeA = 1, kTypePtr = 12, kTypeSoa = 6, kClassIn = 1;
constexpr uint32_t kTtl = 15;

using Writer = dnsw::Writer;

void header(Writer &w, uint16_t id) { w.header(dnsw::Header{id, kFlagsUpdate, 1, 0, 1, 0}); } // one zone, one update

// The labels of a dotted name: its wire length without the root, or 0 when a label is empty
// or longer than 63.
size_t wireLength(const char *name)
{
    // For example.com the wire form is 1+7+1+3 and the root byte, 13 in all, so 12 is returned.
    uint8_t wire[dnsw::kNameMax];
    int n = dnsw::encodeName(name, wire, sizeof wire);
    return n > 1 ? (size_t)n - 1 : 0;
}

void octetLabels(Writer &w, const uint8_t *octets, int count)
{
    char text[4];
    for (int i = count - 1; i >= 0; i--) {
        int n = snprintf(text, sizeof text, "%u", octets[i]);
        w.label(text, (size_t)n);
    }
}

} // namespace

extern "C" {

int ddnsNamesValid(const char *host, const char *domain)
{
    if (host == nullptr || domain == nullptr)
        return 0;
    size_t h = strlen(host);
    // The host is written as a single label, so it may not contain a dot.
    if (h == 0 || h > kLabelMax || strchr(host, '.') != nullptr)
        return 0;
    size_t d = wireLength(domain);
    // Length byte, host, domain and root must fit one name: card in example.com takes 1+4+12+1 =
    // 18.
    return d != 0 && 1 + h + d + 1 <= kNameMax ? 1 : 0;
}

int ddnsReverseZone(char *out, size_t size, uint32_t address, uint32_t mask)
{
    const uint8_t *a = (const uint8_t *)&address, *m = (const uint8_t *)&mask;
    int whole = 0;
    while (whole < 4 && m[whole] == 0xFF)
        whole++;
    if (out == nullptr || whole == 0)
        return -1;
    size_t at = 0;
    for (int i = whole - 1; i >= 0; i--) {
        int n = snprintf(out + at, size - at, "%u.", a[i]);
        // snprintf returns the length it wanted, so a value reaching the space left means the text
        // was cut.
        if (n < 0 || (size_t)n >= size - at)
            return -1;
        at += (size_t)n;
    }
    int n = snprintf(out + at, size - at, "in-addr.arpa");
    return n >= 0 && (size_t)n < size - at ? 0 : -1;
}

size_t ddnsForwardBuild(uint8_t *out, size_t size, uint16_t id, const char *host, const char *domain, uint32_t address)
{
    if (out == nullptr || !ddnsNamesValid(host, domain))
        return 0;
    Writer w(out, size);
    header(w, id);
    w.labels(domain);
    w.u8(0);
    w.u16(kTypeSoa);
    w.u16(kClassIn);
    w.label(host, strlen(host));
    // A compression pointer to the byte right after the header; it holds only because the zone
    // name is written there first.
    w.u16(0xC000 | kHeader); // the zone's name
    w.u16(kTypeA);
    w.u16(kClassIn);
    w.u32(kTtl);
    w.u16(4);
    w.bytes(&address, 4);
    return w.ok ? w.at : 0;
}

size_t ddnsReverseBuild(uint8_t *out, size_t size, uint16_t id, const char *host, const char *domain, uint32_t address,
                        uint32_t mask)
{
    if (out == nullptr || !ddnsNamesValid(host, domain))
        return 0;
    const uint8_t *a = (const uint8_t *)&address, *m = (const uint8_t *)&mask;
    int whole = 0;
    while (whole < 4 && m[whole] == 0xFF)
        whole++;
    if (whole == 0)
        return 0;
    Writer w(out, size);
    header(w, id);
    // The zone takes the network octets, while the record's own name below takes all four.
    octetLabels(w, a, whole);
    w.labels("in-addr.arpa");
    w.u8(0);
    w.u16(kTypeSoa);
    w.u16(kClassIn);
    octetLabels(w, a, 4);
    w.labels("in-addr.arpa");
    w.u8(0);
    w.u16(kTypePtr);
    w.u16(kClassIn);
    w.u32(kTtl);
    // The length precedes the data, so it is worked out beforehand: card in example.com gives
    // 1+4+12+1 = 18, which must match the three writes that follow.
    size_t rdata = 1 + strlen(host) + wireLength(domain) + 1;
    w.u16((uint32_t)rdata);
    w.label(host, strlen(host));
    w.labels(domain);
    w.u8(0);
    return w.ok ? w.at : 0;
}

// Fills id and flags only on success; the caller matches them against what it sent.
int ddnsResponseRead(const uint8_t *message, size_t n, uint16_t *id, uint16_t *flags)
{
    if (message == nullptr || n < kHeader || id == nullptr || flags == nullptr)
        return -1;
    dnsw::Reader r(message, n);
    dnsw::Header h;
    if (!r.header(h))
        return -1;
    *id = h.id;
    *flags = h.flags;
    return 0;
}

} // extern "C"
