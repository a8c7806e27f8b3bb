// The printer's management datagrams: requests built, replies and traps read. Every read of a
// datagram is checked against its length; nothing is kept between calls.
#include <errno.h>
#include <string.h>

#include "pmlCodec.h"

const uint32_t pmlProxyOid[12] = {1, 3, 6, 1, 4, 1, PML_ENTERPRISE, 2, 3, 9, 4, 2};
const uint32_t spmProxyOid[7] = {1, 3, 6, 1, 2, 1, 43};
const uint32_t hrProxyOid[7] = {1, 3, 6, 1, 2, 1, 25};
const uint32_t scanProxyOid[11] = {1, 3, 6, 1, 4, 1, PML_ENTERPRISE, 2, 3, 9, 5};

namespace {

constexpr int kPmlPrefix = 12;
constexpr int kSpmPrefix = 7;
constexpr int kHrPrefix = 7;
constexpr int kScanPrefix = 11;
constexpr int kTrapWork = 1023;

// SNMP error statuses the mappings answer.
constexpr int kNoError = 0;
constexpr int kNoSuchName = 2;
constexpr int kGenErr = 5;
constexpr int kNotAnInstance = 255;

int fail()
{
    errno = -1;
    return -1;
}

bool isRequestCommand(uint8_t command)
{
    return command == PML_GET || command == PML_GET_NEXT || command == PML_SET || command == PML_ENABLE_TRAP ||
           command == PML_DISABLE_TRAP;
}

bool isReplyOrTrap(uint8_t first)
{
    switch (first) {
    case 0x80:
    case 0x81:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
    case 0xFF:
    case PML_TRAP: return true;
    default: return false;
    }
}

bool carriesNoObject(uint8_t outcome)
{
    return outcome == 0x80 || outcome == 0x81 || outcome == 0x83 || outcome == 0x88;
}

int itemLength(const uint8_t *header) { return ((header[0] & 0x03) << 8) | header[1]; }

int componentSize(uint32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x100)
        return 2;
    if (c < 0x10000)
        return 3;
    if (c < 0x1000000)
        return 4;
    return 5;
}

// Components of [p, end) into out (room for max 32-bit words, any alignment; null to count
// only); the count, or -1.
int decodeComponents(const uint8_t *p, const uint8_t *end, void *out, int max)
{
    int count = 0;
    while (p < end) {
        uint32_t c;
        uint8_t lead = *p++;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0x81 && lead <= 0x84) {
            int n = lead - 0x80;
            if (end - p < n)
                return -1;
            c = 0;
            for (int i = 0; i < n; i++)
                c = (c << 8) | *p++;
        } else {
            return -1;
        }
        if (count >= max)
            return -1;
        if (out != nullptr)
            memcpy((uint8_t *)out + 4 * count, &c, 4);
        count++;
    }
    return count;
}

// The header of an item of `type` and `length` at buffer[position]; the next position.
int typeAndLengthAdd(uint8_t *buffer, int position, uint8_t type, int length)
{
    buffer[position] = (uint8_t)((type & 0xFC) | ((length >> 8) & 0x03));
    buffer[position + 1] = (uint8_t)(length & 0xFF);
    return position + 2;
}

void putWord(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

} // namespace

int cmpOidWithLength(const uint32_t *a, const uint32_t *b, int n)
{
    if (n <= 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    return memcmp(a, b, (size_t)n * sizeof(uint32_t)) == 0 ? 0 : 1;
}

int pmlOidEncode(const uint32_t *components, int count, uint8_t *buffer, int size)
{
    if (count < 0 || count > PML_MAX_ARCS || (count > 0 && components == nullptr))
        return fail();
    int position = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = components[i];
        int n = componentSize(c);
        if (n > size - position)
            return fail();
        if (n == 1) {
            buffer[position++] = (uint8_t)c;
            continue;
        }
        buffer[position++] = (uint8_t)(0x80 + n - 1);
        for (int k = n - 2; k >= 0; k--)
            buffer[position++] = (uint8_t)(c >> (8 * k));
    }
    return position;
}

namespace {
// An object id into a working area of `space` bytes: at most 64 components, 5 bytes each must
// fit, and the last byte written stays two short of the end.
int oidIntoArea(const uint32_t *components, int count, uint8_t *buffer, int space)
{
    if (count < 0 || count > PML_MAX_ARCS || 5 * count > space)
        return fail();
    return pmlOidEncode(components, count, buffer, space - 2);
}
} // namespace

int snmpToPmlValueEncode(PmlRequest *record, uint8_t *buffer, int space)
{
    if (space < 0)
        return fail();
    switch (record->type) {
    case PML_OBJECT_IDENTIFIER: return oidIntoArea((const uint32_t *)record->value, record->valueLength, buffer, space);
    case PML_ENUMERATION:
    case PML_SIGNED_INTEGER: {
        if (space < 4 || record->value == nullptr)
            return fail();
        uint32_t v;
        memcpy(&v, record->value, 4);
        putWord(buffer, v);
        return 4;
    }
    case PML_REAL:
    case PML_STRING:
    case PML_BINARY:
    case PML_COLLECTION:
        if (record->valueLength < 0 || record->valueLength > space ||
            (record->valueLength > 0 && record->value == nullptr))
            return fail();
        if (record->valueLength > 0)
            memcpy(buffer, record->value, (size_t)record->valueLength);
        return record->valueLength;
    case PML_NULL_VALUE: record->valueLength = 0; return 0;
    default: return fail();
    }
}

int pmlEncode(const PmlRequest *request, uint8_t *buffer, int size)
{
    if (buffer == nullptr || size < 3 || !isRequestCommand(request->command))
        return fail();
    buffer[0] = request->command;
    int space = size - 3;
    int n = oidIntoArea(request->oid, request->oidLength, buffer + 3, space);
    if (n < 0)
        return -1;
    int position = typeAndLengthAdd(buffer, 1, PML_OBJECT_IDENTIFIER, n) + n;
    if (request->command != PML_SET)
        return position;
    int area = size - position - 4;
    if (area < 0)
        return fail();
    PmlRequest copy = *request;
    int m = snmpToPmlValueEncode(&copy, buffer + position + 2, area);
    if (m < 0)
        return -1;
    if (m > PML_MAX_ITEM)
        return fail();
    position = typeAndLengthAdd(buffer, position, request->type, m);
    return position + m;
}

int pmlOidDecode(const uint8_t *datagram, int length, int position, PmlRequest *record)
{
    if (position < 0 || length - position < 2)
        return fail();
    int n = itemLength(datagram + position);
    int start = position + 2;
    if (length - start < n)
        return fail();
    int count = decodeComponents(datagram + start, datagram + start + n, record->oid, PML_MAX_ARCS);
    if (count < 0)
        return fail();
    record->oidLength = count;
    return start + n;
}

int pmlToSnmpTypeAndValueDecode(const uint8_t *datagram, int length, int position, PmlRequest *record)
{
    if (position < 0 || length - position < 2)
        return fail();
    uint8_t type = datagram[position] & 0xFC;
    int m = itemLength(datagram + position);
    int start = position + 2;
    if (length - start < m)
        return fail();
    const uint8_t *p = datagram + start;
    record->type = type;
    if (m == 0) {
        record->valueLength = 0;
        return start;
    }
    switch (type) {
    case PML_OBJECT_IDENTIFIER: {
        int count = decodeComponents(p, p + m, nullptr, PML_MAX_ITEM);
        if (count < 0 || (long)count * 4 > record->valueCapacity || record->value == nullptr)
            return fail();
        decodeComponents(p, p + m, record->value, count);
        record->valueLength = count;
        break;
    }
    case PML_ENUMERATION:
    case PML_SIGNED_INTEGER: {
        if (m > 4 || record->valueCapacity < 4 || record->value == nullptr)
            return fail();
        uint32_t v = (type == PML_SIGNED_INTEGER && (p[0] & 0x80)) ? 0xFFFFFFFFu : 0;
        for (int i = 0; i < m; i++)
            v = (v << 8) | p[i];
        memcpy(record->value, &v, 4);
        record->valueLength = 4;
        break;
    }
    case PML_REAL:
    case PML_STRING:
    case PML_BINARY:
    case PML_COLLECTION:
        if (m > record->valueCapacity || record->value == nullptr)
            return fail();
        memcpy(record->value, p, (size_t)m);
        record->valueLength = m;
        break;
    case PML_NULL_VALUE: record->valueLength = 0; break;
    default: return fail();
    }
    return start + m;
}

int pmlDecode(const uint8_t *datagram, int length, PmlRequest *record)
{
    if (datagram == nullptr || length <= 1 || (length == 2 && datagram[1] == 0))
        return fail();
    uint8_t command = datagram[0];
    if (!isReplyOrTrap(command))
        return fail();
    record->command = command;
    int position;
    bool trap = command == PML_TRAP;
    if (trap) {
        if (datagram[1] != 0x00)
            return fail();
        record->outcome = 0;
        position = 1;
    } else {
        record->outcome = datagram[1];
        position = 2;
        if (position < length && datagram[position] == PML_ERROR_CODE) {
            if (length - position < 3)
                return fail();
            position += 3;
        }
        if (carriesNoObject(record->outcome)) {
            record->oidLength = 0;
            record->valueLength = 0;
            return 0;
        }
    }
    position = pmlOidDecode(datagram, length, position, record);
    if (position < 0)
        return -1;
    position = pmlToSnmpTypeAndValueDecode(datagram, length, position, record);
    if (position < 0)
        return -1;
    if (position == length)
        return 0;
    if (!trap)
        return fail();
    return length - position;
}

const uint8_t *pmlDiscardError(const uint8_t *start, int length)
{
    const uint8_t *p = start;
    const uint8_t *end = start + (length > 0 ? length : 0);
    while (end - p >= 1 && (p[0] & 0xFC) == PML_ERROR_CODE) {
        // error-code item of length 1 and its code byte
        if (end - p < 3 || itemLength(p) != 1)
            return end;
        const uint8_t *q = p + 3;
        // the failed object's id
        if (end - q < 2)
            return end;
        int n = itemLength(q);
        q += 2;
        if (end - q < n)
            return end;
        q += n;
        // and its null item
        if (end - q < 2 || (q[0] & 0xFC) != PML_NULL_VALUE || itemLength(q) != 0)
            return end;
        p = q + 2;
    }
    return p;
}

int pmlTrapRequestDecode(const uint8_t *datagram, int length, PmlRequest *record)
{
    if (datagram == nullptr || length < 0)
        return fail();
    uint32_t cursor = record->timeout;
    if (cursor > (uint32_t)length || length - (int)cursor < 3)
        return fail();
    const uint8_t *from = datagram + cursor;
    int left = length - (int)cursor;
    uint8_t work[kTrapWork];
    int workLength;
    int lead; // bytes of the working copy before `from`'s first byte
    if (from[0] == PML_TRAP) {
        if (left > kTrapWork)
            return fail();
        memcpy(work, from, (size_t)left);
        workLength = left;
        lead = 0;
    } else if (cursor > 0 && (from[0] == 0x00 || (from[0] & 0xFC) == PML_ERROR_CODE)) {
        // a further object of the trap, or a further run of failed objects
        if (left + 1 > kTrapWork)
            return fail();
        work[0] = PML_TRAP;
        memcpy(work + 1, from, (size_t)left);
        workLength = left + 1;
        lead = 1;
    } else {
        return fail();
    }
    const uint8_t *list = work + 1;
    const uint8_t *rest = pmlDiscardError(list, workLength - 1);
    if (rest != list) {
        record->command = PML_TRAP;
        record->outcome = 0;
        record->type = PML_ERROR_CODE;
        record->oidLength = 0;
        record->valueLength = 0;
        if (rest == work + workLength)
            record->timeout = 0;
        else
            record->timeout = cursor + (uint32_t)(rest - work - lead);
        return 0;
    }
    int remaining = pmlDecode(work, workLength, record);
    if (remaining < 0)
        return -1;
    record->timeout = remaining == 0 ? 0 : (uint32_t)(length - remaining);
    return 0;
}

int pmlNamespaceOf(const uint32_t *snmpOid, int count)
{
    if (snmpOid == nullptr)
        return 0;
    if (count >= kPmlPrefix + 1 && cmpOidWithLength(snmpOid, pmlProxyOid, kPmlPrefix) == 0)
        return 1;
    if (count >= kScanPrefix + 1 && cmpOidWithLength(snmpOid, scanProxyOid, kScanPrefix) == 0)
        return 4;
    if (count >= kSpmPrefix + 1 && cmpOidWithLength(snmpOid, spmProxyOid, kSpmPrefix) == 0)
        return 2;
    if (count >= kHrPrefix + 1 && cmpOidWithLength(snmpOid, hrProxyOid, kHrPrefix) == 0)
        return 3;
    return 0;
}

namespace {

// The PML id of namespace `ns`: the namespace number, then the SNMP components after `prefix`
// (namespace 1 has its number as the first of them).
int mapped(const uint32_t *snmpOid, int count, int ns, int prefix, uint32_t *out)
{
    int n = 0;
    if (ns != 1 || count == prefix)
        out[n++] = (uint32_t)ns;
    for (int i = prefix; i < count; i++)
        out[n++] = snmpOid[i];
    return n;
}

bool isHrMemorySize(const uint32_t *snmpOid, int count, int extra)
{
    return count == kHrPrefix + 2 + extra && snmpOid[kHrPrefix] == 2 && snmpOid[kHrPrefix + 1] == 2 &&
           (extra == 0 || snmpOid[kHrPrefix + 2] == 0);
}

int prefixOf(int ns)
{
    switch (ns) {
    case 1: return kPmlPrefix;
    case 2: return kSpmPrefix;
    case 3: return kHrPrefix;
    case 4: return kScanPrefix;
    default: return -1;
    }
}

} // namespace

int pmlStripObjectIdAndAddToRequest(const uint32_t *snmpOid, int count, PmlRequest *request, int ns)
{
    int prefix = prefixOf(ns);
    if (prefix < 0 || snmpOid == nullptr || count > PML_MAX_ARCS || count < prefix)
        return kGenErr;
    bool getOrSet = request->command == PML_GET || request->command == PML_SET;
    int n = mapped(snmpOid, count, ns, prefix, request->oid);
    request->oidLength = n;
    uint32_t last = request->oid[n - 1];
    switch (ns) {
    case 1:
        if (count > prefix && request->oid[0] != 1)
            return kNoSuchName;
        if (count > prefix && last == 0) {
            request->oidLength = n - 1;
            return kNoError;
        }
        return getOrSet ? kNoSuchName : kNotAnInstance;
    case 2:
        if (count > prefix && last == 0 && getOrSet)
            return kNoSuchName;
        return kNoError;
    case 3:
        if (isHrMemorySize(snmpOid, count, 0))
            return request->command == PML_GET_NEXT ? kNotAnInstance : kNoSuchName;
        if (isHrMemorySize(snmpOid, count, 1))
            request->oidLength = n - 1;
        return kNoError;
    default: return kNoError;
    }
}

int pmlStripObjectIdAndAddToStorage(PmlStoredOid *stored, const uint32_t *snmpOid, int count, int ns)
{
    static const int kMost[5] = {0, 20, 15, 15, 18};
    int prefix = prefixOf(ns);
    if (prefix < 0 || stored == nullptr || snmpOid == nullptr || count < prefix || count > kMost[ns])
        return kGenErr;
    int n = mapped(snmpOid, count, ns, prefix, stored->oid);
    if ((ns == 1 && count > prefix && stored->oid[n - 1] == 0) || (ns == 3 && isHrMemorySize(snmpOid, count, 1)))
        n--;
    stored->length = n;
    return kNoError;
}

int proxyToPeripheralTrapId(PmlStoredOid *stored, const uint32_t *snmpOid, int count)
{
    int ns = pmlNamespaceOf(snmpOid, count);
    if (ns == 0 || pmlStripObjectIdAndAddToStorage(stored, snmpOid, count, ns) != kNoError)
        return fail();
    return 0;
}

int pmlAddSnmpPrefix(uint32_t *oid, int *count)
{
    if (oid == nullptr || count == nullptr || *count < 2)
        return fail();
    int n = *count;
    uint32_t out[PML_MAX_ARCS];
    int length;
    switch (oid[0]) {
    case 1:
        if (n > 51)
            return fail();
        memcpy(out, pmlProxyOid, sizeof pmlProxyOid);
        memcpy(out + kPmlPrefix, oid, (size_t)n * 4);
        length = kPmlPrefix + n;
        out[length++] = 0;
        break;
    case 2:
    case 3:
    case 4: {
        const uint32_t *prefix = oid[0] == 2 ? spmProxyOid : oid[0] == 3 ? hrProxyOid : scanProxyOid;
        int p = oid[0] == 4 ? kScanPrefix : kSpmPrefix;
        if (n > (oid[0] == 4 ? 53 : 57))
            return fail();
        memcpy(out, prefix, (size_t)p * 4);
        memcpy(out + p, oid + 1, (size_t)(n - 1) * 4);
        length = p + n - 1;
        if (oid[0] == 3 && n >= 3 && oid[1] == 2 && oid[2] == 2)
            out[length++] = 0;
        break;
    }
    default: return fail();
    }
    memcpy(oid, out, (size_t)length * 4);
    *count = length;
    return 0;
}
