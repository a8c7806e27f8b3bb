// BER of the SNMP types (X.690 definite form, RFC 2578 application types, RFC 3416
// exceptions): bounded readers and exact-size writers.
#include <string.h>

#include "snmpInternal.h"

// Turns SNMP values into BER bytes and back, working within fixed bounds in both directions.
// Reading moves a cursor over a buffer: a header is parsed and its length checked against what
// remains, then the content goes to a decoder chosen by tag. Writing depends on sizes, because a
// length precedes its content, so the size functions and the writers must agree byte for byte.
// Readers report failure with -1, while a writer clears a flag that stays cleared, so a caller can
// write a whole message and test ok once at the end.
int berReadHeader(BerReader *r, uint8_t *tag, uint32_t *length)
{
    if (r->p >= r->end)
        return -1;
    uint8_t t = *r->p++;
    if ((t & 0x1F) == 0x1F) // high tag numbers: no SNMP type uses them
        return -1;
    if (r->p >= r->end)
        return -1;
    uint8_t first = *r->p++;
    uint32_t len;
    if (first < 0x80) {
        len = first;
    } else {
        uint32_t n = first & 0x7F;
        if (n == 0 || n > 4) // indefinite, or more than four length bytes
            return -1;
        // Compared as a remaining count, so the check never forms a pointer beyond the buffer.
        if ((uint32_t)(r->end - r->p) < n)
            return -1;
        len = 0;
        for (uint32_t i = 0; i < n; i++)
            len = (len << 8) | *r->p++;
    }
    // Callers rely on this: after success they may use length bytes from r->p without checking
    // again.
    if (len > (uint32_t)(r->end - r->p))
        return -1;
    *tag = t;
    *length = len;
    return 0;
}

int berEnter(BerReader *r, uint8_t tag, BerReader *inner)
{
    uint8_t t;
    uint32_t len;
    if (berReadHeader(r, &t, &len) != 0 || t != tag)
        return -1;
    // The inner reader ends exactly at the element's content, and the outer one moves past it at
    // once, so the outer can go on to the next sibling however much of the inner is consumed. On a
    // tag mismatch the header is already consumed.
    inner->p = r->p;
    inner->end = r->p + len;
    r->p += len;
    return 0;
}

int berDecodeInt32(const uint8_t *p, uint32_t length, int32_t *value)
{
    if (length < 1 || length > 4)
        return -1;
    // Seeding with the sign bit extends short encodings: FF gives -1, while 00 80 gives 128.
    // Redundant leading bytes are accepted up to four in total.
    uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < length; i++)
        v = (v << 8) | p[i];
    *value = (int32_t)v;
    return 0;
}

int berDecodeUint32(const uint8_t *p, uint32_t length, uint32_t *value)
{
    // A set top bit would mean a negative number, so it is refused. Large values therefore need a
    // fifth byte, which must be zero: 00 FF FF FF FF is 4294967295.
    if (length < 1 || length > 5 || (p[0] & 0x80))
        return -1;
    if (length == 5 && p[0] != 0)
        return -1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; i++)
        v = (v << 8) | p[i];
    *value = v;
    return 0;
}

int berDecodeUint64(const uint8_t *p, uint32_t length, uint64_t *value)
{
    if (length < 1 || length > 9 || (p[0] & 0x80))
        return -1;
    if (length == 9 && p[0] != 0)
        return -1;
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; i++)
        v = (v << 8) | p[i];
    *value = v;
    return 0;
}

// Returns the number of arcs, or -1. The caller's array must hold SNMP_MAX_OID_ARCS entries; on
// failure it may be partly filled.
int berDecodeOid(const uint8_t *p, uint32_t length, SnmpArc *arcs)
{
    if (length == 0)
        return -1;
    int count = 0;
    uint32_t i = 0;
    while (i < length) {
        if (p[i] == 0x80) // a sub-identifier with a leading zero group
            return -1;
        uint64_t v = 0;
        for (;;) {
            if (i >= length)
                return -1; // the last byte still says "more"
            uint8_t b = p[i++];
            v = (v << 7) | (b & 0x7F);
            // Tested after each group of seven bits, so v stays within 32 bits before the next
            // shift and the 64-bit accumulator cannot overflow.
            if (v > 0xFFFFFFFFull)
                return -1;
            if (!(b & 0x80))
                break;
        }
        // The first sub-identifier packs two arcs as 40 * first + second. 2B is 43, giving 1.3;
        // from 80 upward the first arc is 2, so 120 gives 2.40.
        if (count == 0) {
            if (v < 40) {
                arcs[0] = 0;
                arcs[1] = (SnmpArc)v;
            } else if (v < 80) {
                arcs[0] = 1;
                arcs[1] = (SnmpArc)(v - 40);
            } else {
                arcs[0] = 2;
                arcs[1] = (SnmpArc)(v - 80);
            }
            count = 2;
        } else {
            if (count >= SNMP_MAX_OID_ARCS)
                return -1;
            arcs[count++] = (SnmpArc)v;
        }
    }
    return count;
}

static void *copyBytes(const uint8_t *p, uint32_t length)
{
    // The extra byte holds a terminating zero that the stored length does not count. It also means
    // an empty string still asks for one byte, so null signals only a failed allocation.
    uint8_t *b = (uint8_t *)snmpdMemoryAlloc(length + 1);
    if (b == nullptr)
        return nullptr;
    if (length)
        memcpy(b, p, length);
    b[length] = 0;
    return b;
}

int berReadValue(BerReader *r, SnmpValue *value)
{
    uint8_t tag;
    uint32_t len;
    memset(value, 0, sizeof *value);
    if (berReadHeader(r, &tag, &len) != 0)
        return -1;
    const uint8_t *c = r->p;
    // The reader steps over the content before decoding, so the decoders work on c and len alone.
    r->p += len;
    switch (tag) {
    case SNMP_TAG_INTEGER:
        if (berDecodeInt32(c, len, &value->v.i32) != 0)
            return -1;
        break;
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32:
        if (berDecodeUint32(c, len, &value->v.u32) != 0)
            return -1;
        break;
    case SNMP_TAG_COUNTER64:
        if (berDecodeUint64(c, len, &value->v.u64) != 0)
            return -1;
        break;
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE:
        value->v.str.bytes = (uint8_t *)copyBytes(c, len);
        if (value->v.str.bytes == nullptr)
            return -1;
        value->v.str.length = len;
        break;
    case SNMP_TAG_IPADDRESS:
        if (len != 4)
            return -1;
        memcpy(value->v.ip, c, 4);
        break;
    case SNMP_TAG_OBJECT_ID: {
        SnmpArc arcs[SNMP_MAX_OID_ARCS];
        int n = berDecodeOid(c, len, arcs);
        if (n < 0 || snmpOidSet(&value->v.oid, (uint32_t)n, arcs) != 0)
            return -1;
        break;
    }
    case SNMP_TAG_NULL:
    case SNMP_TAG_NO_SUCH_OBJECT:
    case SNMP_TAG_NO_SUCH_INSTANCE:
    case SNMP_TAG_END_OF_MIB_VIEW:
        if (len != 0)
            return -1;
        break;
    default: return -1;
    }
    // Set only after the content decoded, so a failed read leaves the tag at the zero written by
    // memset.
    value->tag = tag;
    return 0;
}

// ---- sizes

uint32_t berLengthSize(uint32_t length)
{
    if (length < 0x80)
        return 1;
    if (length < 0x100)
        return 2;
    if (length < 0x10000)
        return 3;
    if (length < 0x1000000)
        return 4;
    return 5;
}

uint32_t berTlvSize(uint32_t content) { return 1 + berLengthSize(content) + content; }

uint32_t berInt32Size(int32_t value)
{
    uint32_t n = 4;
    uint32_t v = (uint32_t)value;
    // drop leading bytes that only repeat the sign of the next
    while (n > 1) {
        // Nine bits are the top byte plus the sign bit of the next one; the byte can go only if
        // they are all equal. 128 stops at two bytes (00 80), while -128 shrinks to one (80).
        uint32_t top9 = (v >> ((n - 1) * 8 - 1)) & 0x1FF;
        if (top9 != 0 && top9 != 0x1FF)
            break;
        n--;
    }
    return n;
}

uint32_t berUint32Size(uint32_t value)
{
    uint32_t n = 1;
    while (n < 4 && (value >> (n * 8)) != 0)
        n++;
    // 127 takes one byte, 128 takes two, and values from 0x80000000 take five.
    if ((value >> (n * 8 - 1)) & 1)
        n++; // a leading zero keeps it positive
    return n;
}

uint32_t berUint64Size(uint64_t value)
{
    uint32_t n = 1;
    while (n < 8 && (value >> (n * 8)) != 0)
        n++;
    if ((value >> (n * 8 - 1)) & 1)
        n++;
    return n;
}

static uint32_t subidSize(uint32_t v)
{
    uint32_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}

// The first sub-identifier of an OID and the arcs behind it; false when it cannot be encoded.
static bool oidFirst(uint32_t count, const SnmpArc *arcs, uint32_t *first)
{
    if (count > SNMP_MAX_OID_ARCS)
        return false;
    // Missing arcs count as zero, so an empty OID is encoded as 0.0.
    SnmpArc a0 = count > 0 ? arcs[0] : 0;
    SnmpArc a1 = count > 1 ? arcs[1] : 0;
    // With a first arc of 0 or 1 the second must stay below 40, or it would read back as another
    // OID: 1.40 would pack to 80, which is 2.0.
    if (a0 > 2 || (a0 < 2 && a1 >= 40))
        return false;
    uint64_t f = (uint64_t)a0 * 40 + a1;
    if (f > 0xFFFFFFFFull)
        return false;
    *first = (uint32_t)f;
    return true;
}

// Zero means the OID cannot be encoded; a valid one takes at least one byte.
uint32_t berOidSize(uint32_t count, const SnmpArc *arcs)
{
    uint32_t first;
    if (!oidFirst(count, arcs, &first))
        return 0;
    uint32_t n = subidSize(first);
    for (uint32_t i = 2; i < count; i++)
        n += subidSize(arcs[i]);
    return n;
}

uint32_t berValueSize(const SnmpValue *value)
{
    switch (value->tag) {
    case SNMP_TAG_INTEGER: return berTlvSize(berInt32Size(value->v.i32));
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32: return berTlvSize(berUint32Size(value->v.u32));
    case SNMP_TAG_COUNTER64: return berTlvSize(berUint64Size(value->v.u64));
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE: return berTlvSize(value->v.str.length);
    case SNMP_TAG_IPADDRESS: return berTlvSize(4);
    case SNMP_TAG_OBJECT_ID: {
        uint32_t n = berOidSize(value->v.oid.count, value->v.oid.arcs);
        // Zero is passed on as the failure mark, since berTlvSize(0) would return 2 and look
        // valid.
        return n == 0 ? 0 : berTlvSize(n);
    }
    case SNMP_TAG_NULL:
    case SNMP_TAG_NO_SUCH_OBJECT:
    case SNMP_TAG_NO_SUCH_INSTANCE:
    case SNMP_TAG_END_OF_MIB_VIEW: return 2;
    default: return 0;
    }
}

// ---- writers

static void put(BerWriter *w, uint8_t b)
{
    // Once one byte fails to fit, later ones are dropped too, even if there is room.
    if (!w->ok || w->p >= w->end) {
        w->ok = false;
        return;
    }
    *w->p++ = b;
}

void berWriteHeader(BerWriter *w, uint8_t tag, uint32_t length)
{
    put(w, tag);
    uint32_t n = berLengthSize(length);
    if (n == 1) {
        put(w, (uint8_t)length);
        return;
    }
    // Long form: 300 is written as 82 01 2C, the low bits of the first byte counting the length
    // bytes.
    put(w, (uint8_t)(0x80 | (n - 1)));
    for (uint32_t i = n - 1; i > 0; i--)
        put(w, (uint8_t)(length >> ((i - 1) * 8)));
}

void berWriteInt32(BerWriter *w, uint8_t tag, int32_t value)
{
    uint32_t n = berInt32Size(value);
    berWriteHeader(w, tag, n);
    for (uint32_t i = n; i > 0; i--)
        put(w, (uint8_t)((uint32_t)value >> ((i - 1) * 8)));
}

void berWriteUint32(BerWriter *w, uint8_t tag, uint32_t value)
{
    uint32_t n = berUint32Size(value);
    berWriteHeader(w, tag, n);
    // The fifth byte is written as a literal zero because shifting a 32-bit value by 32 is
    // undefined.
    for (uint32_t i = n; i > 0; i--)
        put(w, i > 4 ? 0 : (uint8_t)(value >> ((i - 1) * 8)));
}

void berWriteUint64(BerWriter *w, uint8_t tag, uint64_t value)
{
    uint32_t n = berUint64Size(value);
    berWriteHeader(w, tag, n);
    for (uint32_t i = n; i > 0; i--)
        put(w, i > 8 ? 0 : (uint8_t)(value >> ((i - 1) * 8)));
}

void berWriteBytes(BerWriter *w, uint8_t tag, const uint8_t *bytes, uint32_t length)
{
    berWriteHeader(w, tag, length);
    // The content is copied whole or not at all, though its header may already be in the buffer.
    if (!w->ok || (uint32_t)(w->end - w->p) < length) {
        w->ok = false;
        return;
    }
    if (length)
        memcpy(w->p, bytes, length);
    w->p += length;
}

static void putSubid(BerWriter *w, uint32_t v)
{
    uint32_t n = subidSize(v);
    for (uint32_t i = n; i > 0; i--) {
        uint8_t b = (uint8_t)((v >> ((i - 1) * 7)) & 0x7F);
        // Every group but the last carries the continuation bit: 311 becomes 82 37.
        put(w, i > 1 ? (uint8_t)(b | 0x80) : b);
    }
}

void berWriteOid(BerWriter *w, uint8_t tag, uint32_t count, const SnmpArc *arcs)
{
    uint32_t first;
    uint32_t n = berOidSize(count, arcs);
    // Checked before the header, so an OID that cannot be encoded writes nothing.
    if (n == 0 || !oidFirst(count, arcs, &first)) {
        w->ok = false;
        return;
    }
    berWriteHeader(w, tag, n);
    putSubid(w, first);
    for (uint32_t i = 2; i < count; i++)
        putSubid(w, arcs[i]);
}

// The cases must match berValueSize, or lengths computed from it would not fit the bytes written
// here.
void berWriteValue(BerWriter *w, const SnmpValue *value)
{
    switch (value->tag) {
    case SNMP_TAG_INTEGER: berWriteInt32(w, value->tag, value->v.i32); break;
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32: berWriteUint32(w, value->tag, value->v.u32); break;
    case SNMP_TAG_COUNTER64: berWriteUint64(w, value->tag, value->v.u64); break;
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE: berWriteBytes(w, value->tag, value->v.str.bytes, value->v.str.length); break;
    case SNMP_TAG_IPADDRESS: berWriteBytes(w, value->tag, value->v.ip, 4); break;
    case SNMP_TAG_OBJECT_ID: berWriteOid(w, value->tag, value->v.oid.count, value->v.oid.arcs); break;
    case SNMP_TAG_NULL:
    case SNMP_TAG_NO_SUCH_OBJECT:
    case SNMP_TAG_NO_SUCH_INSTANCE:
    case SNMP_TAG_END_OF_MIB_VIEW: berWriteHeader(w, value->tag, 0); break;
    default: w->ok = false; break;
    }
}
