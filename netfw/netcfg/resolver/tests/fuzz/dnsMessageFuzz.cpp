// Fuzz target: a DNS message from outside. Every name is read within the message and its
// limits; a name read is written again compressed and reads back the same; the answer parser
// fails or gives an entry within the caller's buffer; the address answers stay within their
// counts; an SRV or TXT answer kept in its cache gives back a message that reads as one; the TCP
// framing keeps within its buffer whatever the pieces.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "dnsWire.h"
#include "resolvLib.h"

namespace {

void checkName(const uint8_t *data, size_t size, size_t at)
{
    char text[dnsw::kNameMax + 1];
    int used = dnsw::expandName(data, size, at, text, sizeof text);
    if (used < 0)
        return;
    if ((size_t)used > size - at || strlen(text) > 253)
        abort();
    uint8_t out[600];
    dnsw::Writer w(out, sizeof out);
    w.name("example.com");
    w.name(text[0] != '\0' ? text : ".");
    char back[dnsw::kNameMax + 1];
    dnsw::Reader r(out, w.at);
    if (w.ok && (!r.name(nullptr, 0) || !r.name(back, sizeof back) || strcasecmp(back, text) != 0))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *d = (uint8_t *)malloc(size + 1);
    memcpy(d, data, size);
    dnsw::Reader r(d, size);
    dnsw::Header h;
    if (r.header(h) != (size >= dnsw::kHeader))
        abort();
    for (unsigned q = 0; q < h.qd && r.ok; q++) {
        checkName(d, size, r.at);
        r.name(nullptr, 0);
        r.u16();
        r.u16();
    }
    for (unsigned i = 0; i < (unsigned)h.an + h.ns + h.ar && r.ok; i++) {
        checkName(d, size, r.at);
        r.name(nullptr, 0);
        r.u16();
        r.u16();
        r.u32();
        uint16_t length = r.u16();
        r.bytes(length);
    }
    if (r.at > size)
        abort();
    for (int pointer = 0; pointer < 2; pointer++) {
        static char space[1024];
        resolvHostent h;
        int error = 0;
        resolvHostent *e = dnsParseAnswer(d, size, pointer, &h, space, sizeof space, &error);
        if (e == nullptr && (error < RESOLV_NO_RECOVERY || error > RESOLV_INVALID_ADDRESS))
            abort();
        if (e != nullptr) {
            auto inside = [](const void *p) {
                return (const char *)p >= space && (const char *)p < space + sizeof space;
            };
            if (!inside(e->h_name) || strlen(e->h_name) > 253 || e->h_ttl > RESOLV_LIFETIME_MAX)
                abort();
            int count = 0;
            for (char **a = e->h_addr_list; !pointer && *a != nullptr; a++, count++)
                if (!inside(*a) || count >= RESOLV_MAX_ADDRESSES)
                    abort();
            for (char **a = e->h_aliases; *a != nullptr; a++)
                if (!inside(*a))
                    abort();
        }
    }
    for (int type : {1, 28}) {
        uint8_t addresses[4][16];
        char canonical[256];
        uint32_t ttl;
        int n = dnsAddressAnswer(d, size, type, addresses, 4, canonical, sizeof canonical, &ttl);
        if (n > 4 || (n >= 0 && (strlen(canonical) > 253 || !res_hnok(canonical))))
            abort();
    }
    for (int type : {33, 16}) {
        srvTxtCacheFlush();
        if (dnsSrvTxtCacheStore(d, (int)size, "q", type) != 0)
            continue;
        // The entry's name is the question's: look it up by it.
        char name[dnsw::kNameMax + 1];
        if (dnsw::expandName(d, size, dnsw::kHeader, name, sizeof name) < 0)
            abort();
        static uint8_t built[2048];
        int length = 0;
        if (dnsCacheAnswer(name, built, type, sizeof built, &length) != 1)
            continue;
        dnsw::Reader b(built, (size_t)length);
        dnsw::Header bh;
        if (length <= 0 || length > (int)sizeof built || !b.header(bh) || bh.id != 0xCACE || bh.qd != 1)
            abort();
        for (unsigned i = 0; i < 1u + bh.an + bh.ar; i++) {
            if (!b.name(nullptr, 0))
                abort();
            b.bytes(i == 0 ? 4 : 8);
            if (i > 0)
                b.bytes(b.u16());
        }
        if (!b.ok || b.at != (size_t)length)
            abort();
    }
    uint8_t query[300];
    int q = dnsMkQuery("h.example.com", 1, 1, 7, 1, query, sizeof query);
    if (q < 0 || res_queriesmatch(query, query + q, d, d + size) > 1)
        abort();
    uint8_t buffer[64];
    dnsw::TcpReader t(buffer, sizeof buffer);
    size_t at = 0;
    while (at < size && !t.done()) {
        size_t piece = 1 + d[at] % 17;
        if (piece > size - at)
            piece = size - at;
        size_t took = t.feed(d + at, piece);
        if (took > piece)
            abort();
        at += took;
    }
    if (t.kept() > sizeof buffer || (t.done() && t.truncated() != (t.length > sizeof buffer)))
        abort();
    free(d);
    return 0;
}
