// DNS messages: bounded reads (labels to 63 bytes, names to 255, compression pointers only
// backwards and counted, every length inside the message) and compressed writes.
#include "mdnsWire.h"

#include <string.h>

namespace mdns {

bool Reader::nameAt(uint16_t *at, MdnsName *out)
{
    // end: where the bytes of the name may go; a pointer's name lies wholly before the name
    // that points to it (so a name read from a section never runs into the next).
    uint16_t p = *at, total = 0, jumps = 0, limitBefore = p, end = len;
    bool jumped = false;
    while (true) {
        if (p >= end)
            return false;
        uint8_t l = msg[p];
        if ((l & 0xC0) == 0xC0) {
            if (p + 1 >= end)
                return false;
            uint16_t target = (uint16_t)(((l & 0x3F) << 8) | msg[p + 1]);
            // Only backwards, before the label that points, never into the header, and a
            // bounded number of times.
            if (target >= limitBefore || target < 12 || ++jumps > 64)
                return false;
            if (!jumped)
                *at = (uint16_t)(p + 2);
            jumped = true;
            end = limitBefore;
            limitBefore = target;
            p = target;
            continue;
        }
        if ((l & 0xC0) != 0)
            return false;
        if (l == 0) {
            out->c[total] = 0;
            if (!jumped)
                *at = (uint16_t)(p + 1);
            return true;
        }
        if (p + 1 + l >= end || total + 1 + l + 1 > MDNS_MAX_NAME)
            return false;
        memcpy(out->c + total, msg + p, 1 + l);
        total = (uint16_t)(total + 1 + l);
        p = (uint16_t)(p + 1 + l);
    }
}

bool Reader::name(MdnsName *out) { return nameAt(&pos, out); }

bool Reader::u16(uint16_t *v)
{
    if (pos + 2 > len)
        return false;
    *v = (uint16_t)((msg[pos] << 8) | msg[pos + 1]);
    pos = (uint16_t)(pos + 2);
    return true;
}

bool Reader::u32(uint32_t *v)
{
    uint16_t a, b;
    if (!u16(&a) || !u16(&b))
        return false;
    *v = ((uint32_t)a << 16) | b;
    return true;
}

bool Reader::question(MdnsName *n, uint16_t *type, uint16_t *rrclass) { return name(n) && u16(type) && u16(rrclass); }

bool Reader::record(WireRecord *r)
{
    if (!name(&r->name) || !u16(&r->type) || !u16(&r->rrclass) || !u32(&r->ttl) || !u16(&r->rdlength))
        return false;
    if (pos + r->rdlength > len)
        return false;
    uint16_t start = pos, end = (uint16_t)(pos + r->rdlength);
    r->tooLong = false;
    MdnsName n;
    if (r->type == MDNS_TYPE_PTR || r->type == MDNS_TYPE_SRV || r->type == MDNS_TYPE_NSEC) {
        uint16_t at = start, fixed = r->type == MDNS_TYPE_SRV ? 6 : 0;
        if (r->rdlength < fixed)
            return false;
        memcpy(r->rdata, msg + at, fixed);
        at = (uint16_t)(at + fixed);
        if (!nameAt(&at, &n) || at > end)
            return false;
        uint16_t nl = DomainNameLength(&n);
        uint16_t rest = (uint16_t)(end - at);
        if (fixed + nl + rest > MDNS_RDATA_MAX)
            return false;
        memcpy(r->rdata + fixed, n.c, nl);
        memcpy(r->rdata + fixed + nl, msg + at, rest);
        r->rdlength = (uint16_t)(fixed + nl + rest);
    } else if (r->rdlength > MDNS_RDATA_MAX) {
        r->tooLong = true;
        memcpy(r->rdata, msg + start, MDNS_RDATA_MAX);
    } else
        memcpy(r->rdata, msg + start, r->rdlength);
    pos = end;
    return true;
}

Writer::Writer(uint8_t *buffer, uint16_t l) : buf(buffer), limit(l), pos(12), knownCount(0)
{
    memset(counts, 0, sizeof counts);
    memset(buf, 0, 12);
}

void Writer::header(uint16_t id, uint16_t flags)
{
    buf[0] = (uint8_t)(id >> 8);
    buf[1] = (uint8_t)id;
    buf[2] = (uint8_t)(flags >> 8);
    buf[3] = (uint8_t)flags;
}

void Writer::finish()
{
    for (int i = 0; i < 4; i++) {
        buf[4 + 2 * i] = (uint8_t)(counts[i] >> 8);
        buf[5 + 2 * i] = (uint8_t)counts[i];
    }
}

bool Writer::put(const void *bytes, uint16_t n)
{
    if (pos + n > limit)
        return false;
    memcpy(buf + pos, bytes, n);
    pos = (uint16_t)(pos + n);
    return true;
}

bool Writer::put16(uint16_t v)
{
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    return put(b, 2);
}

bool Writer::matchAt(uint16_t offset, const uint8_t *p) const
{
    int hops = 0;
    while (offset < pos) {
        uint8_t l = buf[offset];
        if ((l & 0xC0) == 0xC0) {
            if (++hops > 32 || offset + 1 >= pos)
                return false;
            offset = (uint16_t)(((l & 0x3F) << 8) | buf[offset + 1]);
            continue;
        }
        if (!SameDomainLabel(buf + offset, p))
            return false;
        if (l == 0)
            return true;
        offset = (uint16_t)(offset + 1 + l);
        p += 1 + *p;
    }
    return false;
}

bool Writer::putName(const MdnsName *name)
{
    const uint8_t *p = name->c;
    while (*p != 0) {
        for (int i = 0; i < knownCount; i++)
            if (matchAt(known[i], p))
                return put16((uint16_t)(0xC000 | known[i]));
        if (knownCount < (int)(sizeof known / sizeof known[0]) && pos < 0x3FFF)
            known[knownCount++] = pos;
        if (!put(p, (uint16_t)(1 + *p)))
            return false;
        p += 1 + *p;
    }
    uint8_t zero = 0;
    return put(&zero, 1);
}

bool Writer::question(const MdnsName *name, uint16_t type, uint16_t rrclass)
{
    uint16_t mark = pos;
    int kc = knownCount;
    if (!putName(name) || !put16(type) || !put16(rrclass)) {
        pos = mark, knownCount = kc;
        return false;
    }
    counts[0]++;
    finish();
    return true;
}

bool Writer::raw(const uint8_t *bytes, uint16_t length, uint16_t questions)
{
    // The question section of a query, copied at the same offset so its pointers hold.
    if (pos != 12 || !put(bytes, length))
        return false;
    counts[0] = questions;
    finish();
    return true;
}

bool Writer::record(const MdnsRecord *r, uint32_t ttl, uint16_t rrclass, int section)
{
    uint16_t mark = pos;
    int kc = knownCount;
    bool ok =
        putName(&r->name) && put16(r->type) && put16(rrclass) && put16((uint16_t)(ttl >> 16)) && put16((uint16_t)ttl);
    uint16_t lengthAt = pos;
    ok = ok && put16(0);
    if (ok) {
        uint16_t start = pos;
        if (r->type == MDNS_TYPE_PTR) {
            MdnsName n;
            memcpy(n.c, r->rdata, r->rdlength < sizeof n.c ? r->rdlength : sizeof n.c);
            ok = putName(&n);
        } else if (r->type == MDNS_TYPE_SRV && r->rdlength > 6) {
            // The target is written uncompressed, as the service record's peers expect.
            ok = put(r->rdata, r->rdlength);
        } else
            ok = put(r->rdata, r->rdlength);
        uint16_t n = (uint16_t)(pos - start);
        buf[lengthAt] = (uint8_t)(n >> 8);
        buf[lengthAt + 1] = (uint8_t)n;
    }
    if (!ok) {
        pos = mark, knownCount = kc;
        return false;
    }
    counts[section]++;
    finish();
    return true;
}

bool Writer::nsec(const MdnsName *name, const uint16_t *types, int count, uint32_t ttl, uint16_t rrclass, int section)
{
    MdnsRecord r;
    r.name = *name;
    r.type = MDNS_TYPE_NSEC;
    uint16_t nl = DomainNameLength(name);
    memcpy(r.rdata, name->c, nl);
    uint16_t n = nl;
    // One window (types below 256): its number, its length, the bits.
    uint8_t bits[32];
    memset(bits, 0, sizeof bits);
    int top = -1;
    for (int i = 0; i < count; i++)
        if (types[i] < 256) {
            bits[types[i] / 8] |= (uint8_t)(0x80 >> (types[i] % 8));
            if (types[i] / 8 > top)
                top = types[i] / 8;
        }
    if (top >= 0) {
        r.rdata[n++] = 0;
        r.rdata[n++] = (uint8_t)(top + 1);
        memcpy(r.rdata + n, bits, (size_t)top + 1);
        n = (uint16_t)(n + top + 1);
    }
    r.rdlength = n;
    return record(&r, ttl, rrclass, section);
}

} // namespace mdns
