// DNS message names, header and TCP framing, read and written within their buffers.
#include "dnsWire.h"

#include <ctype.h>
#include <string.h>

namespace dnsw {

int expandWire(const uint8_t *msg, size_t n, size_t at, uint8_t *out, size_t size, size_t *length)
{
    if (msg == nullptr || at >= n)
        return -1;
    size_t p = at, written = 0, hops = 0;
    int used = -1; // bytes in place, fixed at the first pointer
    for (;;) {
        if (p >= n)
            return -1;
        uint8_t b = msg[p];
        if ((b & 0xC0) == 0xC0) {
            if (p + 1 >= n || ++hops > kHopsMax)
                return -1;
            size_t target = (size_t)(b & 0x3F) << 8 | msg[p + 1];
            if (target >= p) // only backwards: no loops
                return -1;
            if (used < 0)
                used = (int)(p + 2 - at);
            p = target;
            continue;
        }
        if ((b & 0xC0) != 0) // the reserved label kinds
            return -1;
        if (written + 1 + b > kNameMax)
            return -1;
        if (p + 1 + b > n)
            return -1;
        if (out != nullptr) {
            if (written + 1 + b > size)
                return -1;
            memcpy(out + written, msg + p, 1 + (size_t)b);
        }
        written += 1 + (size_t)b;
        p += 1 + (size_t)b;
        if (b == 0)
            break;
    }
    if (used < 0)
        used = (int)(p - at);
    if (length != nullptr)
        *length = written;
    return used;
}

int expandName(const uint8_t *msg, size_t n, size_t at, char *out, size_t size)
{
    uint8_t wire[kNameMax];
    size_t length = 0;
    int used = expandWire(msg, n, at, wire, sizeof wire, &length);
    if (used < 0)
        return -1;
    if (out == nullptr)
        return used;
    if (size == 0)
        return -1;
    size_t o = 0;
    for (size_t p = 0; wire[p] != 0; p += 1 + wire[p]) {
        size_t k = wire[p];
        if (o + (o != 0) + k >= size) {
            out[0] = '\0';
            return -1;
        }
        // A "." or a zero byte inside a label has no plain text form.
        if (memchr(wire + p + 1, '.', k) != nullptr || memchr(wire + p + 1, 0, k) != nullptr) {
            out[0] = '\0';
            return -1;
        }
        if (o != 0)
            out[o++] = '.';
        memcpy(out + o, wire + p + 1, k);
        o += k;
    }
    out[o] = '\0';
    return used;
}

int encodeName(const char *name, uint8_t *out, size_t size)
{
    if (name == nullptr || out == nullptr)
        return -1;
    size_t at = 0, total = strlen(name);
    if (total > 0 && name[total - 1] == '.')
        total--;
    for (size_t p = 0; p < total;) {
        const char *dot = (const char *)memchr(name + p, '.', total - p);
        size_t k = dot != nullptr ? (size_t)(dot - (name + p)) : total - p;
        if (k == 0 || k > kLabelMax || at + 1 + k + 1 > kNameMax || at + 1 + k >= size)
            return -1;
        out[at] = (uint8_t)k;
        memcpy(out + at + 1, name + p, k);
        at += 1 + k;
        p += k + (dot != nullptr ? 1 : 0);
        if (dot != nullptr && p == total) // "a.." ends in an empty label
            return -1;
    }
    if (at >= size)
        return -1;
    out[at++] = 0;
    return (int)at;
}

namespace {

bool sameWire(const uint8_t *a, const uint8_t *b, size_t n, bool ignoreCase)
{
    if (!ignoreCase)
        return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (tolower(a[i]) != tolower(b[i]))
            return false;
    return true;
}

// The offset below limit of a name equal to the tail, among the label starts of the names at
// starts[] within the first n bytes, or -1.
long findTail(const uint8_t *msg, size_t n, const uint8_t *tail, size_t tailLength, const size_t *starts, size_t count,
              size_t limit, bool ignoreCase)
{
    uint8_t wire[kNameMax];
    for (size_t s = 0; s < count; s++) {
        for (size_t p = starts[s]; p < n && p < limit && msg[p] != 0 && (msg[p] & 0xC0) == 0; p += 1 + msg[p]) {
            size_t length = 0;
            if (expandWire(msg, n, p, wire, sizeof wire, &length) >= 0 && length == tailLength &&
                sameWire(wire, tail, length, ignoreCase))
                return (long)p;
        }
    }
    return -1;
}

} // namespace

int compressWire(const uint8_t *wire, size_t wireLength, uint8_t *msg, size_t size, size_t at, const size_t *starts,
                 size_t count, size_t limit, bool ignoreCase)
{
    if (wire == nullptr || msg == nullptr || wireLength == 0 || at > size)
        return -1;
    if (limit > 0x4000)
        limit = 0x4000;
    size_t p = 0;
    while (p < wireLength && wire[p] != 0) {
        long found = findTail(msg, at, wire + p, wireLength - p, starts, count, limit, ignoreCase);
        if (found >= 0) {
            if (at + 2 > size)
                return -1;
            msg[at++] = (uint8_t)(0xC0 | (found >> 8));
            msg[at++] = (uint8_t)found;
            return (int)at;
        }
        size_t k = 1 + (size_t)wire[p];
        if (p + k > wireLength || at + k > size)
            return -1;
        memcpy(msg + at, wire + p, k);
        at += k;
        p += k;
    }
    if (at + 1 > size)
        return -1;
    msg[at++] = 0;
    return (int)at;
}

uint8_t Reader::u8()
{
    const uint8_t *b = bytes(1);
    return b != nullptr ? b[0] : 0;
}

uint16_t Reader::u16()
{
    const uint8_t *b = bytes(2);
    return b != nullptr ? (uint16_t)(b[0] << 8 | b[1]) : 0;
}

uint32_t Reader::u32()
{
    uint32_t high = u16();
    return high << 16 | u16();
}

const uint8_t *Reader::bytes(size_t k)
{
    if (!ok || k > n - at) {
        ok = false;
        return nullptr;
    }
    const uint8_t *p = msg + at;
    at += k;
    return p;
}

bool Reader::header(Header &h)
{
    h.id = u16();
    h.flags = u16();
    h.qd = u16();
    h.an = u16();
    h.ns = u16();
    h.ar = u16();
    return ok;
}

bool Reader::name(char *out, size_t size)
{
    if (!ok)
        return false;
    int used = expandName(msg, n, at, out, size);
    if (used < 0) {
        ok = false;
        return false;
    }
    at += (size_t)used;
    return true;
}

void Writer::bytes(const void *p, size_t k)
{
    if (!ok || k > size - at) {
        ok = false;
        return;
    }
    if (k != 0)
        memcpy(out + at, p, k);
    at += k;
}

void Writer::u8(uint8_t v) { bytes(&v, 1); }

void Writer::u16(uint32_t v)
{
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    bytes(b, 2);
}

void Writer::u32(uint32_t v)
{
    u16(v >> 16);
    u16(v & 0xFFFF);
}

void Writer::label(const char *text, size_t k)
{
    u8((uint8_t)k);
    bytes(text, k);
}

void Writer::labels(const char *name)
{
    for (const char *p = name; *p != '\0';) {
        const char *dot = strchr(p, '.');
        size_t k = dot != nullptr ? (size_t)(dot - p) : strlen(p);
        label(p, k);
        p += k;
        if (*p == '.')
            p++;
    }
}

void Writer::name(const char *dotted)
{
    uint8_t wire[kNameMax];
    int length = encodeName(dotted, wire, sizeof wire);
    if (!ok || length < 0) {
        ok = false;
        return;
    }
    size_t start = at;
    int end = compressWire(wire, (size_t)length, out, size, at, names, nameCount, 0x4000, true);
    if (end < 0) {
        ok = false;
        return;
    }
    at = (size_t)end;
    if (nameCount < sizeof names / sizeof names[0])
        names[nameCount++] = start;
}

void Writer::header(const Header &h)
{
    u16(h.id);
    u16(h.flags);
    u16(h.qd);
    u16(h.an);
    u16(h.ns);
    u16(h.ar);
}

size_t TcpReader::feed(const uint8_t *data, size_t k)
{
    size_t taken = 0;
    while (taken < k && prefix < 2) {
        length = length << 8 | data[taken++];
        prefix++;
    }
    if (prefix < 2)
        return taken;
    size_t want = length - seen;
    size_t take = k - taken < want ? k - taken : want;
    if (seen < size) {
        size_t room = size - seen;
        memcpy(buffer + seen, data + taken, take < room ? take : room);
    }
    seen += take;
    taken += take;
    if (done() && truncated() && size >= 4)
        buffer[2] |= (uint8_t)(kFlagTc >> 8);
    return taken;
}

} // namespace dnsw
