// The DHCPv6 message codec (dhcp6cLib.h): options walked within the message, IA_NA and its
// addresses within the IA's own length, names within their option.
#include <string.h>

#include "dhcp6cLib.h"

namespace {

enum : uint16_t {
    kClientId = 1,
    kServerId = 2,
    kIaNa = 3,
    kIaAddr = 5,
    kOro = 6,
    kPreference = 7,
    kElapsed = 8,
    kStatus = 13,
    kDns = 23,
    kDomains = 24,
    kFqdn = 39,
};

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Walks the options of [at, end): each option to f(code, data, length); false on a bad one.
template <typename F> bool options(const uint8_t *at, const uint8_t *end, F f)
{
    while (at < end) {
        if (end - at < 4)
            return false;
        uint16_t code = be16(at), length = be16(at + 2);
        if (length > end - at - 4)
            return false;
        if (!f(code, at + 4, length))
            return false;
        at += 4 + length;
    }
    return true;
}

// A name in labels, uncompressed, into dotted text; the bytes it took, or -1.
int name(const uint8_t *p, int length, char *out, int size)
{
    int at = 0, written = 0;
    while (at < length) {
        int n = p[at++];
        if (n == 0) {
            out[written] = '\0';
            return at;
        }
        if (n > 63 || n > length - at || written + n + 1 >= size)
            return -1;
        if (written > 0)
            out[written++] = '.';
        for (int i = 0; i < n; i++) {
            char c = (char)p[at + i];
            if (c == '\0' || c == '.')
                return -1;
            out[written++] = c;
        }
        at += n;
    }
    return -1; // no root label
}

bool status(const uint8_t *d, int length, int *out)
{
    if (length < 2)
        return false;
    *out = be16(d);
    return true;
}

struct Writer {
    uint8_t *out;
    size_t size, at;
    bool ok = true;
    void bytes(const void *p, size_t n)
    {
        if (at + n > size) {
            ok = false;
            return;
        }
        memcpy(out + at, p, n);
        at += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v)
    {
        uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 4);
    }
    void option(uint16_t code, const void *p, size_t n)
    {
        u16(code);
        u16((uint16_t)n);
        bytes(p, n);
    }
};

} // namespace

extern "C" {

int dh6Parse(const uint8_t *m, size_t length, Dh6Message *out)
{
    if (m == nullptr || out == nullptr || length < 4)
        return -1;
    Dh6Message r;
    memset(&r, 0, sizeof r);
    r.type = m[0];
    r.xid = (uint32_t)m[1] << 16 | (uint32_t)m[2] << 8 | m[3];
    bool ok = options(m + 4, m + length, [&](uint16_t code, const uint8_t *d, uint16_t n) {
        switch (code) {
        case kClientId:
        case kServerId: {
            if (n == 0 || n > DH6_MAX_ID)
                return false;
            memcpy(code == kClientId ? r.clientId : r.serverId, d, n);
            (code == kClientId ? r.clientIdLength : r.serverIdLength) = n;
            return true;
        }
        case kStatus: return status(d, n, &r.status);
        case kPreference:
            if (n != 1)
                return false;
            r.preference = d[0];
            return true;
        case kIaNa: {
            if (n < 12)
                return false;
            if (r.hasIa) // the first association only
                return true;
            r.hasIa = 1;
            r.iaid = be32(d);
            r.t1 = be32(d + 4);
            r.t2 = be32(d + 8);
            return options(d + 12, d + n, [&](uint16_t c, const uint8_t *a, uint16_t an) {
                if (c == kStatus)
                    return status(a, an, &r.iaStatus);
                if (c != kIaAddr)
                    return true;
                if (an < 24)
                    return false;
                int addressStatus = 0;
                if (!options(a + 24, a + an, [&](uint16_t s, const uint8_t *sd, uint16_t sn) {
                        return s != kStatus || status(sd, sn, &addressStatus);
                    }))
                    return false;
                if (addressStatus != 0 || r.addrCount == DH6_MAX_ADDRS)
                    return true;
                Dh6Addr &x = r.addrs[r.addrCount++];
                memcpy(x.address, a, 16);
                x.preferred = be32(a + 16);
                x.valid = be32(a + 20);
                return true;
            });
        }
        case kDns:
            if (n % 16 != 0)
                return false;
            for (int i = 0; i < n / 16 && r.dnsCount < DH6_MAX_DNS; i++)
                memcpy(r.dns[r.dnsCount++], d + 16 * i, 16);
            return true;
        case kDomains:
            for (int at = 0; at < n;) {
                char text[256];
                int used = name(d + at, n - at, text, sizeof text);
                if (used < 0)
                    return false;
                if (r.nameCount < DH6_MAX_NAMES && text[0] != '\0')
                    memcpy(r.names[r.nameCount++], text, strlen(text) + 1);
                at += used;
            }
            return true;
        case kFqdn:
            if (n < 1 || n > (int)sizeof r.fqdn)
                return false;
            memcpy(r.fqdn, d, n);
            r.fqdnLength = n;
            return true;
        default: return true;
        }
    });
    if (!ok)
        return -1;
    *out = r;
    return 0;
}

int dh6Build(const Dh6Request *q, uint8_t *out, size_t size)
{
    if (q == nullptr || out == nullptr)
        return -1;
    Writer w{out, size, 0};
    w.u8((uint8_t)q->type);
    w.u8((uint8_t)(q->xid >> 16));
    w.u8((uint8_t)(q->xid >> 8));
    w.u8((uint8_t)q->xid);
    w.option(kClientId, q->clientId, (size_t)q->clientIdLength);
    if (q->serverId != nullptr)
        w.option(kServerId, q->serverId, (size_t)q->serverIdLength);
    w.u16(kElapsed);
    w.u16(2);
    w.u16(q->elapsed);
    if (q->type != DH6_RELEASE && q->type != DH6_DECLINE) {
        const uint8_t oro[] = {0, kDns, 0, kDomains, 0, kFqdn};
        w.option(kOro, oro, sizeof oro);
    }
    if (q->withIa) {
        w.u16(kIaNa);
        w.u16((uint16_t)(12 + 28 * q->addrCount));
        w.u32(q->iaid);
        w.u32(0); // T1 and T2 left to the server
        w.u32(0);
        for (int i = 0; i < q->addrCount; i++) {
            w.u16(kIaAddr);
            w.u16(24);
            w.bytes(q->addrs[i].address, 16);
            w.u32(q->addrs[i].preferred);
            w.u32(q->addrs[i].valid);
        }
    }
    if (q->fqdn != nullptr && q->fqdnLength > 0)
        w.option(kFqdn, q->fqdn, (size_t)q->fqdnLength);
    return w.ok ? (int)w.at : -1;
}

} // extern "C"
