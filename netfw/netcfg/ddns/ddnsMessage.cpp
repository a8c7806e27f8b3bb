// DNS UPDATE messages of the card's A and PTR records, the reverse zone, and the header of a
// response: bounded writes and reads, no platform calls.
#include <stdio.h>
#include <string.h>

#include "ddnsLib.h"

namespace {

constexpr size_t kLabelMax = 63, kNameMax = 255, kHeader = 12;
constexpr uint16_t kFlagsUpdate = 0x2800, kTypeA = 1, kTypePtr = 12, kTypeSoa = 6, kClassIn = 1;
constexpr uint32_t kTtl = 15;

struct Writer {
    uint8_t *out;
    size_t size, at;
    bool ok;
    void bytes(const void *p, size_t n)
    {
        if (!ok || n > size - at) {
            ok = false;
            return;
        }
        memcpy(out + at, p, n);
        at += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint32_t v)
    {
        uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void label(const char *text, size_t n)
    {
        u8((uint8_t)n);
        bytes(text, n);
    }
    // A dotted name's labels (a final "." ignored), without the root.
    void labels(const char *name)
    {
        for (const char *p = name; *p != '\0';) {
            const char *dot = strchr(p, '.');
            size_t n = dot != nullptr ? (size_t)(dot - p) : strlen(p);
            label(p, n);
            p += n;
            if (*p == '.')
                p++;
        }
    }
    void header(uint16_t id)
    {
        u16(id);
        u16(kFlagsUpdate);
        u16(1); // ZOCOUNT
        u16(0); // PRCOUNT
        u16(1); // UPCOUNT
        u16(0); // ADCOUNT
    }
};

// The labels of a dotted name: its wire length without the root, or 0 when a label is empty
// or longer than 63.
size_t wireLength(const char *name)
{
    size_t length = 0;
    for (const char *p = name; *p != '\0';) {
        const char *dot = strchr(p, '.');
        size_t n = dot != nullptr ? (size_t)(dot - p) : strlen(p);
        if (n == 0 || n > kLabelMax)
            return 0;
        length += 1 + n;
        p += n;
        if (*p == '.')
            p++;
    }
    return length;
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
    if (h == 0 || h > kLabelMax || strchr(host, '.') != nullptr)
        return 0;
    size_t d = wireLength(domain);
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
    Writer w{out, size, 0, true};
    w.header(id);
    w.labels(domain);
    w.u8(0);
    w.u16(kTypeSoa);
    w.u16(kClassIn);
    w.label(host, strlen(host));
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
    Writer w{out, size, 0, true};
    w.header(id);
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
    size_t rdata = 1 + strlen(host) + wireLength(domain) + 1;
    w.u16((uint32_t)rdata);
    w.label(host, strlen(host));
    w.labels(domain);
    w.u8(0);
    return w.ok ? w.at : 0;
}

int ddnsResponseRead(const uint8_t *message, size_t n, uint16_t *id, uint16_t *flags)
{
    if (message == nullptr || n < kHeader || id == nullptr || flags == nullptr)
        return -1;
    *id = (uint16_t)(message[0] << 8 | message[1]);
    *flags = (uint16_t)(message[2] << 8 | message[3]);
    return 0;
}

} // extern "C"
