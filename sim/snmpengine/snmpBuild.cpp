// Builders of the messages the agent sends itself (traps, informs), var-bind lists, and the
// trap sender.
#include <string.h>

#include "snmpInternal.h"

namespace {

// Builds a packet in steps: allocate it with a fixed number of empty var-binds, bind each place by
// index, encode into a buffer, then release packet and buffer separately. The SNMP_Bind_ and
// VBL_Bind_ calls end in the same bind helpers, which check the arguments, make the engine's own
// copy of the value and hand it to bindValue. Encoding refuses a packet with an unbound var-bind,
// so no index may be left out. snmpdTrapSend walks this path itself: it adds the var-binds of the
// SNMPv2 form, lets the caller's routine bind the others and writes the encoded bytes to the
// destinations.
const SnmpArc kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const SnmpArc kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const SnmpArc kSnmpTrapEnterprise[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const SnmpArc kSnmpTraps[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};

// Shared by all senders and advanced atomically, so that tasks sending at the same time draw
// different request ids.
int32_t g_trapRequestId;

// Stricter than berOidSize, which also accepts fewer than two arcs by filling up with zeros: a
// var-bind name or an enterprise must bring at least two arcs of its own.
bool nameOk(int count, const SnmpArc *name)
{
    return count >= 2 && count <= SNMP_MAX_OID_ARCS && name != nullptr && berOidSize((uint32_t)count, name) != 0;
}

// Binds var-bind index of list with a value whose memory is already the engine's.
int bindValue(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, SnmpValue *value)
{
    // The value belongs to this routine from the call on, whatever the result: each refusal clears
    // it, so the helpers above it need no cleanup after a failed bind.
    if (list == nullptr || index < 0 || (uint32_t)index >= list->count || !nameOk(nameCount, name)) {
        snmpValueClear(value);
        return -1;
    }
    SnmpVb *vb = &list->vbs[index];
    if (snmpOidSet(&vb->name, (uint32_t)nameCount, name) != 0) {
        snmpValueClear(value);
        return -1;
    }
    // The name is set first because only that step can fail; the old value is given up once
    // nothing can go wrong any more. Binding an index twice therefore replaces the earlier value
    // without leaking it.
    snmpValueClear(&vb->value);
    // A shallow move: the string or OID memory now hangs on the var-bind, and the caller's
    // SnmpValue must not be cleared afterwards.
    vb->value = *value;
    vb->place = (uint32_t)index + 1;
    vb->state = 1; // bound
    return 0;
}

int bindInt(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int32_t value)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_INTEGER;
    v.v.i32 = value;
    return bindValue(list, index, nameCount, name, &v);
}

int bindUint(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t value)
{
    // These four tags share the unsigned 32-bit member of the value. Counter64 is refused here
    // because it uses the 64-bit member and has its own helper.
    if (tag != SNMP_TAG_COUNTER32 && tag != SNMP_TAG_GAUGE32 && tag != SNMP_TAG_TIMETICKS && tag != SNMP_TAG_UINTEGER32)
        return -1;
    SnmpValue v = {};
    v.tag = tag;
    v.v.u32 = value;
    return bindValue(list, index, nameCount, name, &v);
}

int bindUint64(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint64_t value)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_COUNTER64;
    v.v.u64 = value;
    return bindValue(list, index, nameCount, name, &v);
}

int bindString(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t length,
               const uint8_t *bytes)
{
    // An address is kept inside the value itself, so this branch allocates nothing; any length
    // other than 4 is refused.
    if (tag == SNMP_TAG_IPADDRESS) {
        if (length != 4 || bytes == nullptr)
            return -1;
        SnmpValue v = {};
        v.tag = tag;
        memcpy(v.v.ip, bytes, 4);
        return bindValue(list, index, nameCount, name, &v);
    }
    // A null pointer is accepted for an empty string only.
    if ((tag != SNMP_TAG_OCTET_STRING && tag != SNMP_TAG_OPAQUE) || (length > 0 && bytes == nullptr) ||
        length > SNMP_MAX_REPLY)
        return -1;
    SnmpValue v = {};
    v.tag = tag;
    // One byte more than the length, for the zero written behind the data; it also keeps the
    // request above zero bytes for an empty string. The stored length leaves the zero out: 5 bytes
    // of data take 6 bytes of memory and have length 5.
    v.v.str.bytes = (uint8_t *)snmpdMemoryAlloc(length + 1);
    if (v.v.str.bytes == nullptr)
        return -1;
    if (length)
        memcpy(v.v.str.bytes, bytes, length);
    v.v.str.bytes[length] = 0;
    v.v.str.length = length;
    return bindValue(list, index, nameCount, name, &v);
}

int bindOid(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int valueCount, const SnmpArc *value)
{
    // The value may be shorter than a name: zero arcs with a null pointer pass, since berOidSize
    // completes short OIDs with zeros.
    if (valueCount < 0 || valueCount > SNMP_MAX_OID_ARCS || (valueCount > 0 && value == nullptr) ||
        berOidSize((uint32_t)valueCount, value) == 0)
        return -1;
    SnmpValue v = {};
    v.tag = SNMP_TAG_OBJECT_ID;
    if (snmpOidSet(&v.v.oid, (uint32_t)valueCount, value) != 0)
        return -1;
    return bindValue(list, index, nameCount, name, &v);
}

int bindIp(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, const uint8_t *address)
{
    return bindString(list, index, nameCount, name, SNMP_TAG_IPADDRESS, 4, address);
}

int bindNull(SnmpVbList *list, int index, int nameCount, const SnmpArc *name)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_NULL;
    return bindValue(list, index, nameCount, name, &v);
}

// Turns a null packet into a null list, which bindValue refuses, so the SNMP_Bind_ calls need no
// check of their own.
SnmpVbList *listOf(SnmpPkt *pkt) { return pkt != nullptr ? &pkt->vbl : nullptr; }

} // namespace

SnmpPkt *SNMP_Create_Request2(int pduType, int version, int communityLength, const uint8_t *community,
                              int32_t requestId, int vbCount, int32_t nonRepOrStatus, int32_t maxRepOrIndex)
{
    if (pduType < SNMP_PDU_GET || pduType > SNMP_PDU_REPORT || vbCount < 0 || vbCount > SNMP_MAX_REPLY / 4 ||
        communityLength < 0 || communityLength > 255 || (communityLength > 0 && community == nullptr))
        return nullptr;
    if (version != SNMP_VERSION_1 && version != SNMP_VERSION_2C)
        return nullptr;
    // SNMPv1 ends at its Trap-PDU, so GetBulk, Inform, SNMPv2-Trap and Report are refused there;
    // SNMPv2c has all of them but not that Trap-PDU. snmpPduDecode applies the same split to
    // received messages.
    if (version == SNMP_VERSION_1 ? pduType > SNMP_PDU_TRAP : pduType == SNMP_PDU_TRAP)
        return nullptr; // a PDU the version does not have
    SnmpPkt *pkt = (SnmpPkt *)snmpdMemoryAlloc(sizeof(SnmpPkt));
    if (pkt == nullptr)
        return nullptr;
    // The zeroed packet is what lets SNMP_Free run on a half-built one: pointers not yet set are
    // null and the list count is 0.
    memset(pkt, 0, sizeof *pkt);
    pkt->version = version;
    pkt->pduType = pduType;
    pkt->requestId = requestId;
    // The last two arguments change meaning with the PDU type: for GetBulk they are the two
    // counts, otherwise error status and index. On the wire both pairs take the same two places.
    if (pduType == SNMP_PDU_GETBULK) {
        pkt->nonRepeaters = nonRepOrStatus;
        pkt->maxRepetitions = maxRepOrIndex;
    } else {
        pkt->errorStatus = nonRepOrStatus;
        pkt->errorIndex = maxRepOrIndex;
    }
    pkt->community = (uint8_t *)snmpdMemoryAlloc((uint32_t)communityLength + 1);
    if (pkt->community == nullptr || snmpVbListAlloc(&pkt->vbl, (uint32_t)vbCount) != 0) {
        SNMP_Free(pkt);
        return nullptr;
    }
    if (communityLength)
        memcpy(pkt->community, community, (uint32_t)communityLength);
    pkt->community[communityLength] = 0;
    pkt->communityLength = (uint32_t)communityLength;
    return pkt;
}

int SNMP_Bind_Integer(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, int32_t value)
{
    return bindInt(listOf(pkt), index, nameCount, name, value);
}
int SNMP_Bind_Unsigned_Integer(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t value)
{
    return bindUint(listOf(pkt), index, nameCount, name, tag, value);
}
int SNMP_Bind_Unsigned_Integer64(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint64_t value)
{
    return bindUint64(listOf(pkt), index, nameCount, name, value);
}
int SNMP_Bind_String(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t length,
                     const uint8_t *bytes)
{
    return bindString(listOf(pkt), index, nameCount, name, tag, length, bytes);
}
int SNMP_Bind_Object_ID(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, int valueCount,
                        const SnmpArc *value)
{
    return bindOid(listOf(pkt), index, nameCount, name, valueCount, value);
}
int SNMP_Bind_IP_Address(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, const uint8_t *address)
{
    return bindIp(listOf(pkt), index, nameCount, name, address);
}
int SNMP_Bind_Null(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name)
{
    return bindNull(listOf(pkt), index, nameCount, name);
}

// Sizes the var-binds first, then either allocates a buffer of exactly the message's size or uses
// the one the caller supplied, which must be large enough. After a failed encoding an allocated
// buffer stays attached to *buffer, so EBufferClean is due on failure too.
int SNMP_Encode_Packet(SnmpPkt *pkt, SnmpEBuffer *buffer)
{
    if (pkt == nullptr || buffer == nullptr)
        return -1;
    uint32_t vbBytes = 0;
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        const SnmpVb *vb = &pkt->vbl.vbs[i];
        // The state has to be looked at before the size: an unbound var-bind holds an empty name
        // and a NULL value, and both have a valid encoding, so the size alone would let it
        // through.
        uint32_t n = vb->state ? snmpVbSize(vb) : 0;
        if (n == 0)
            return -1; // unbound or not encodable
        vbBytes += n;
    }
    uint32_t size = snmpMsgSize(pkt, vbBytes);
    if (buffer->start == nullptr) {
        buffer->start = (uint8_t *)snmpdMemoryAlloc(size);
        if (buffer->start == nullptr)
            return -1;
        buffer->size = size;
        // Marks the memory as the engine's, so that EBufferClean frees it; storage the caller put
        // into start keeps owned at 0 and is left alone.
        buffer->owned = 1;
    }
    uint32_t n = snmpMsgEncode(pkt, buffer->start, buffer->size);
    if (n == 0)
        return -1;
    buffer->length = n;
    return 0;
}

void EBufferClean(SnmpEBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    if (buffer->owned)
        snmpdMemoryFree(buffer->start);
    // With the fields zeroed a second call frees nothing, and the next SNMP_Encode_Packet on this
    // buffer allocates afresh.
    memset(buffer, 0, sizeof *buffer);
}

void SNMP_Free(SnmpPkt *pkt)
{
    if (pkt == nullptr)
        return;
    snmpPktClear(pkt);
    snmpdMemoryFree(pkt);
}

SnmpVbList *VBList_Allocate(int count)
{
    if (count < 0 || count > SNMP_MAX_REPLY / 4)
        return nullptr;
    SnmpVbList *list = (SnmpVbList *)snmpdMemoryAlloc(sizeof(SnmpVbList));
    if (list == nullptr)
        return nullptr;
    // A failed snmpVbListAlloc leaves no array behind, so only the list header has to be freed.
    if (snmpVbListAlloc(list, (uint32_t)count) != 0) {
        snmpdMemoryFree(list);
        return nullptr;
    }
    return list;
}

int VBL_Bind_Integer(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int32_t value)
{
    return bindInt(list, index, nameCount, name, value);
}
int VBL_Bind_Unsigned_Integer(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag,
                              uint32_t value)
{
    return bindUint(list, index, nameCount, name, tag, value);
}
int VBL_Bind_Unsigned_Integer64(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint64_t value)
{
    return bindUint64(list, index, nameCount, name, value);
}
int VBL_Bind_String(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t length,
                    const uint8_t *bytes)
{
    return bindString(list, index, nameCount, name, tag, length, bytes);
}
int VBL_Bind_Object_ID(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int valueCount,
                       const SnmpArc *value)
{
    return bindOid(list, index, nameCount, name, valueCount, value);
}
int VBL_Bind_IP_Address(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, const uint8_t *address)
{
    return bindIp(list, index, nameCount, name, address);
}
int VBL_Bind_Null(SnmpVbList *list, int index, int nameCount, const SnmpArc *name)
{
    return bindNull(list, index, nameCount, name);
}

void VBList_Free(SnmpVbList *list)
{
    if (list == nullptr)
        return;
    snmpVbListClear(list);
    snmpdMemoryFree(list);
}

// Builds one trap or inform, encodes it once and writes the same bytes to each non-null
// destination. Returns how many writes succeeded, or -1 when there were none or the message could
// not be built. A buffer passed in keeps the encoded message after the call and is the caller's to
// clean.
int snmpdTrapSend(int kind, int destinationCount, const void *const *destinations, const void *local, int version,
                  int communityLength, const uint8_t *community, const SnmpArc *enterprise, int enterpriseCount,
                  const uint8_t *agentAddress, int generic, int specific, int vbCount, SnmpTrapBind bind, void *cookie,
                  SnmpEBuffer *buffer)
{
    // These numbers select a form: 0 is an SNMPv1 trap, 1 an SNMPv2c trap and 3 an inform, which
    // also travels in an SNMPv2c message.
    if (version != 0 && version != 1 && version != 3) {
        snmpdLog(1, "Invalid SNMP version for trap creation\n");
        return -1;
    }
    if (destinationCount <= 0 || destinations == nullptr || !nameOk(enterpriseCount, enterprise) || vbCount < 0 ||
        (vbCount > 0 && bind == nullptr))
        return -1;
    uint32_t upTime = snmpdUpTime();
    bool v1 = version == 0;
    // SNMPv2 form (RFC 3584 3.1): sysUpTime.0, snmpTrapOID.0, the var-binds, snmpTrapEnterprise.0
    int extra = v1 ? 0 : 3;
    // Where the caller's var-binds begin. With vbCount 2 the SNMPv2 form has 5 places: 0 and 1 for
    // up time and trap OID, 2 and 3 for the caller, 4 (vbCount + 2) for the enterprise.
    int offset = v1 ? 0 : 2;
    // The mask keeps the id from 0 to 2^31 - 1 even after the counter has wrapped into negative
    // numbers. The SNMPv1 Trap-PDU has no request id.
    int32_t requestId = v1 ? 0 : __atomic_add_fetch(&g_trapRequestId, 1, __ATOMIC_RELAXED) & 0x7FFFFFFF;
    SnmpPkt *pkt = SNMP_Create_Request2(v1             ? SNMP_PDU_TRAP
                                        : version == 1 ? SNMP_PDU_TRAP2
                                                       : SNMP_PDU_INFORM,
                                        v1 ? SNMP_VERSION_1 : SNMP_VERSION_2C, communityLength, community, requestId,
                                        vbCount + extra, 0, 0);
    if (pkt == nullptr)
        return -1;
    int rc = 0;
    if (v1) {
        if (snmpOidSet(&pkt->enterprise, (uint32_t)enterpriseCount, enterprise) != 0)
            rc = -1;
        // Without an address the zeroed packet sends 0.0.0.0.
        if (agentAddress != nullptr)
            memcpy(pkt->agentAddress, agentAddress, 4);
        pkt->genericTrap = generic;
        pkt->specificTrap = specific;
        pkt->timeStamp = upTime;
    } else {
        SnmpArc trapOid[SNMP_MAX_OID_ARCS];
        int trapCount;
        // Generic traps 0 to 5 have fixed OIDs ending in generic + 1, so generic 3 becomes
        // 1.3.6.1.6.3.1.1.5.4. Any other generic value takes the enterprise, a 0 and the specific
        // number: enterprise E with specific 7 becomes E.0.7. That needs two free arcs, hence the
        // length test.
        if (generic >= 0 && generic <= 5) {
            memcpy(trapOid, kSnmpTraps, sizeof kSnmpTraps);
            trapCount = (int)(sizeof kSnmpTraps / sizeof kSnmpTraps[0]);
            trapOid[trapCount++] = (SnmpArc)generic + 1;
        } else if (enterpriseCount + 2 <= SNMP_MAX_OID_ARCS) {
            memcpy(trapOid, enterprise, (uint32_t)enterpriseCount * sizeof(SnmpArc));
            trapCount = enterpriseCount;
            trapOid[trapCount++] = 0;
            trapOid[trapCount++] = (SnmpArc)specific;
        } else {
            trapCount = 0;
        }
        if (trapCount == 0 || SNMP_Bind_Unsigned_Integer(pkt, 0, 9, kSysUpTime, SNMP_TAG_TIMETICKS, upTime) != 0 ||
            SNMP_Bind_Object_ID(pkt, 1, 11, kSnmpTrapOid, trapCount, trapOid) != 0 ||
            SNMP_Bind_Object_ID(pkt, vbCount + 2, 11, kSnmpTrapEnterprise, enterpriseCount, enterprise) != 0)
            rc = -1;
    }
    if (rc == 0 && vbCount > 0) {
        // the routine binds at 0 ... vbCount-1: give it a packet whose list starts at its part
        SnmpVbList whole = pkt->vbl;
        // Only the pointer and the count are shifted; the var-binds stay where they are. With
        // offset 2 the routine's index 0 writes whole.vbs[2], and the smaller count stops it from
        // reaching the enterprise var-bind at the end.
        pkt->vbl.vbs = whole.vbs + offset;
        pkt->vbl.count = (uint32_t)vbCount;
        rc = bind(pkt, cookie);
        // Must happen on failure as well: SNMP_Free would otherwise pass a pointer into the middle
        // of the array to the allocator, and the encoder would miss the fixed var-binds.
        pkt->vbl = whole;
    }
    SnmpEBuffer own = {};
    SnmpEBuffer *eb = buffer != nullptr ? buffer : &own;
    int reached = 0;
    if (rc == 0 && SNMP_Encode_Packet(pkt, eb) == 0) {
        for (int i = 0; i < destinationCount; i++) {
            // A null destination is skipped and not counted; if all are null the result is -1.
            if (destinations[i] == nullptr)
                continue;
            // snmpIoWrite takes the kind by address, so each destination gets a fresh copy.
            int k = kind;
            if (snmpIoWrite(&k, eb->start, (int)eb->length, destinations[i], local) >= 0) {
                snmpdStatInc(&snmpStats.snmpOutTraps);
                snmpdStatInc(&snmpStats.snmpOutPkts);
                reached++;
            }
        }
    } else {
        snmpdLog(2, "trap not built\n");
    }
    if (buffer == nullptr)
        EBufferClean(&own);
    SNMP_Free(pkt);
    return reached > 0 ? reached : -1;
}
