// SNMPv1 and SNMPv2c messages (RFC 1157, RFC 3416): decoding into a packet, exact sizes and
// encoding; the memory of values, var-binds and packets.
#include <string.h>

#include "snmpV3Internal.h"

// ---- memory

void snmpValueClear(SnmpValue *value)
{
    // The tag alone decides which union member holds memory, so it must never be changed while the
    // value still owns a string or an OID.
    switch (value->tag) {
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE: snmpdMemoryFree(value->v.str.bytes); break;
    case SNMP_TAG_OBJECT_ID: snmpdMemoryFree(value->v.oid.arcs); break;
    default: break;
    }
    memset(value, 0, sizeof *value);
    // Leaves a valid NULL value, so that clearing it again frees nothing.
    value->tag = SNMP_TAG_NULL;
}

// Replaces the arcs of oid by a copy. oid->arcs must be null or engine memory, since it is freed
// here. On failure the old contents stay.
int snmpOidSet(SnmpOid *oid, uint32_t count, const SnmpArc *arcs)
{
    // Even an empty OID gets room for one arc, so a null result means failure and nothing else.
    SnmpArc *a = (SnmpArc *)snmpdMemoryAlloc(count ? count * sizeof(SnmpArc) : sizeof(SnmpArc));
    if (a == nullptr)
        return -1;
    if (count)
        memcpy(a, arcs, count * sizeof(SnmpArc));
    // Freed only after copying, so arcs may point into the OID being replaced.
    snmpdMemoryFree(oid->arcs);
    oid->arcs = a;
    oid->count = count;
    return 0;
}

// Writes over *to without releasing it, so the target must own nothing. On failure the target is
// untouched.
int snmpValueCopy(SnmpValue *to, const SnmpValue *from)
{
    SnmpValue v = *from;
    if (from->tag == SNMP_TAG_OCTET_STRING || from->tag == SNMP_TAG_OPAQUE) {
        v.v.str.bytes = (uint8_t *)snmpdMemoryAlloc(from->v.str.length + 1);
        if (v.v.str.bytes == nullptr)
            return -1;
        if (from->v.str.length)
            memcpy(v.v.str.bytes, from->v.str.bytes, from->v.str.length);
        v.v.str.bytes[from->v.str.length] = 0;
    } else if (from->tag == SNMP_TAG_OBJECT_ID) {
        // v began as a plain copy and still points at the source's arcs; without this line
        // snmpOidSet would free them under the source.
        v.v.oid.arcs = nullptr;
        if (snmpOidSet(&v.v.oid, from->v.oid.count, from->v.oid.arcs) != 0)
            return -1;
    }
    *to = v;
    return 0;
}

void snmpVbClear(SnmpVb *vb)
{
    // The release routine runs first, while the name, instance and value are still there for it to
    // read.
    if (vb->priv != nullptr && vb->privRelease != nullptr)
        vb->privRelease(vb);
    snmpdMemoryFree(vb->name.arcs);
    snmpdMemoryFree(vb->inst);
    snmpValueClear(&vb->value);
    // Also resets state, so the var-bind counts as unbound again.
    memset(vb, 0, sizeof *vb);
    vb->value.tag = SNMP_TAG_NULL;
}

// Sets up the list without looking at its old contents, so anything it held must have been cleared
// before. The count is set last: after a failure the list is empty and can still go through
// snmpVbListClear.
int snmpVbListAlloc(SnmpVbList *list, uint32_t count)
{
    list->count = 0;
    list->vbs = nullptr;
    if (count == 0)
        return 0;
    list->vbs = (SnmpVb *)snmpdMemoryAlloc(count * sizeof(SnmpVb));
    if (list->vbs == nullptr)
        return -1;
    memset(list->vbs, 0, count * sizeof(SnmpVb));
    for (uint32_t i = 0; i < count; i++)
        list->vbs[i].value.tag = SNMP_TAG_NULL;
    list->count = count;
    return 0;
}

void snmpVbListClear(SnmpVbList *list)
{
    for (uint32_t i = 0; i < list->count; i++)
        snmpVbClear(&list->vbs[i]);
    snmpdMemoryFree(list->vbs);
    list->vbs = nullptr;
    list->count = 0;
}

// Releases what the packet owns through its var-binds, community and enterprise, but not the
// packet itself; SNMP_Free does that for packets from the heap.
void snmpPktClear(SnmpPkt *pkt)
{
    snmpVbListClear(&pkt->vbl);
    snmpdMemoryFree(pkt->community);
    pkt->community = nullptr;
    snmpdMemoryFree(pkt->enterprise.arcs);
    pkt->enterprise.arcs = nullptr;
    pkt->enterprise.count = 0;
}

// ---- decoding

static int readInt(BerReader *r, int32_t *value)
{
    // The reader moves past the INTEGER once its header is accepted, even if the contents turn out
    // to be too long for 32 bits.
    BerReader c;
    if (berEnter(r, SNMP_TAG_INTEGER, &c) != 0)
        return -1;
    return berDecodeInt32(c.p, (uint32_t)(c.end - c.p), value);
}

// Reads the list in two passes, so that the array is allocated once at its exact size. On failure
// after the allocation the list keeps what was decoded so far, and its owner has to clear it.
static int decodeVbs(BerReader *r, SnmpVbList *list)
{
    BerReader seq;
    if (berEnter(r, 0x30, &seq) != 0)
        return -1;
    // count first, then fill
    uint32_t n = 0;
    // scan is a copy, so seq still stands at the first var-bind for the second pass.
    for (BerReader scan = seq; scan.p < scan.end; n++) {
        BerReader one;
        if (berEnter(&scan, 0x30, &one) != 0)
            return -1;
    }
    if (snmpVbListAlloc(list, n) != 0)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        SnmpVb *vb = &list->vbs[i];
        // Places count from 1, as bindValue does.
        vb->place = i + 1;
        BerReader one, name;
        if (berEnter(&seq, 0x30, &one) != 0 || berEnter(&one, SNMP_TAG_OBJECT_ID, &name) != 0)
            return -1;
        SnmpArc arcs[SNMP_MAX_OID_ARCS];
        int count = berDecodeOid(name.p, (uint32_t)(name.end - name.p), arcs);
        if (count < 0 || snmpOidSet(&vb->name, (uint32_t)count, arcs) != 0)
            return -1;
        // A var-bind is exactly one name and one value; bytes left over inside its sequence make
        // the message bad.
        if (berReadValue(&one, &vb->value) != 0 || one.p != one.end)
            return -1;
    }
    return 0;
}

// Version and community of the message; the reader then stands at the PDU.
static int decodeHead(const uint8_t *bytes, uint32_t length, BerReader *pdu, int32_t *version, BerReader *community)
{
    BerReader all = {bytes, bytes + length}, msg;
    // The outer sequence must fill the datagram exactly; trailing bytes are refused.
    if (berEnter(&all, 0x30, &msg) != 0 || all.p != all.end)
        return SNMP_DECODE_BAD;
    if (readInt(&msg, version) != 0)
        return SNMP_DECODE_BAD;
    // A separate result, so that a caller can tell a well-formed beginning with another version
    // from a broken message.
    if (*version != SNMP_VERSION_1 && *version != SNMP_VERSION_2C)
        return SNMP_DECODE_VERSION;
    if (berEnter(&msg, SNMP_TAG_OCTET_STRING, community) != 0)
        return SNMP_DECODE_BAD;
    *pdu = msg;
    return SNMP_DECODE_OK;
}

// Looks at the first two fields only, so it also reports versions that decodeHead refuses, such as
// the 3 of an SNMPv3 message.
int snmpMsgVersion(const uint8_t *bytes, uint32_t length)
{
    BerReader all = {bytes, bytes + length}, msg;
    int32_t version;
    if (berEnter(&all, 0x30, &msg) != 0 || readInt(&msg, &version) != 0)
        return -1;
    return version;
}

// Expects a cleared packet: the community pointer is overwritten unfreed, and the enterprise arcs
// are freed when a trap is decoded. After a failure the packet may hold part of the message, so
// snmpPktClear is due either way.
int snmpMsgDecode(const uint8_t *bytes, uint32_t length, SnmpPkt *pkt)
{
    BerReader msg, community;
    int32_t version;
    int rc = decodeHead(bytes, length, &msg, &version, &community);
    if (rc != SNMP_DECODE_OK)
        return rc;
    pkt->version = version;
    uint32_t clen = (uint32_t)(community.end - community.p);
    pkt->community = (uint8_t *)snmpdMemoryAlloc(clen + 1);
    if (pkt->community == nullptr)
        return SNMP_DECODE_BAD;
    memcpy(pkt->community, community.p, clen);
    pkt->community[clen] = 0;
    pkt->communityLength = clen;

    return snmpPduDecode(&msg, pkt);
}

// pkt->version must be set beforehand, since it decides which PDU types are allowed.
int snmpPduDecode(BerReader *msg, SnmpPkt *pkt)
{
    int version = pkt->version;
    uint8_t tag;
    uint32_t len;
    // The PDU has to be the last thing in the reader.
    if (berReadHeader(msg, &tag, &len) != 0 || msg->p + len != msg->end)
        return SNMP_DECODE_BAD;
    if (tag < 0xA0 || tag > 0xA8)
        return SNMP_DECODE_BAD;
    // The PDU type is the tag's distance from 0xA0, so 0xA5 is type 5, GetBulk; writePdu adds the
    // 0xA0 back.
    int type = tag - 0xA0;
    if (version == SNMP_VERSION_1 && type > SNMP_PDU_TRAP)
        return SNMP_DECODE_BAD; // GetBulk, Inform, SNMPv2-Trap and Report are not SNMPv1 PDUs
    if (version != SNMP_VERSION_1 && type == SNMP_PDU_TRAP)
        return SNMP_DECODE_BAD; // the SNMPv1 Trap-PDU is not an SNMPv2 PDU
    pkt->pduType = type;
    BerReader pdu = {msg->p, msg->p + len};
    // The SNMPv1 trap has its own header of enterprise, address, two trap numbers and time stamp;
    // the other types share three integers. Both end in the same var-bind list.
    if (type == SNMP_PDU_TRAP) {
        BerReader ent, addr, ts;
        if (berEnter(&pdu, SNMP_TAG_OBJECT_ID, &ent) != 0)
            return SNMP_DECODE_BAD;
        SnmpArc arcs[SNMP_MAX_OID_ARCS];
        int count = berDecodeOid(ent.p, (uint32_t)(ent.end - ent.p), arcs);
        if (count < 0 || snmpOidSet(&pkt->enterprise, (uint32_t)count, arcs) != 0)
            return SNMP_DECODE_BAD;
        if (berEnter(&pdu, SNMP_TAG_IPADDRESS, &addr) != 0 || addr.end - addr.p != 4)
            return SNMP_DECODE_BAD;
        memcpy(pkt->agentAddress, addr.p, 4);
        if (readInt(&pdu, &pkt->genericTrap) != 0 || readInt(&pdu, &pkt->specificTrap) != 0)
            return SNMP_DECODE_BAD;
        if (berEnter(&pdu, SNMP_TAG_TIMETICKS, &ts) != 0 ||
            berDecodeUint32(ts.p, (uint32_t)(ts.end - ts.p), &pkt->timeStamp) != 0)
            return SNMP_DECODE_BAD;
    } else {
        int32_t a, b;
        if (readInt(&pdu, &pkt->requestId) != 0 || readInt(&pdu, &a) != 0 || readInt(&pdu, &b) != 0)
            return SNMP_DECODE_BAD;
        if (type == SNMP_PDU_GETBULK) {
            // Negative counts are taken as 0, so the code that serves the request never meets one.
            pkt->nonRepeaters = a < 0 ? 0 : a;
            pkt->maxRepetitions = b < 0 ? 0 : b;
        } else {
            pkt->errorStatus = a;
            pkt->errorIndex = b;
        }
    }
    if (decodeVbs(&pdu, &pkt->vbl) != 0 || pdu.p != pdu.end)
        return SNMP_DECODE_BAD;
    if (type == SNMP_PDU_GETBULK) {
        // the received error fields were counts; the reply starts without an error
        pkt->errorStatus = 0;
        pkt->errorIndex = 0;
    }
    return SNMP_DECODE_OK;
}

// Decodes from the raw bytes, as serving a request may have changed the var-binds in its packet.
int snmpMsgDecodeVbs(const uint8_t *bytes, uint32_t length, SnmpVbList *list)
{
    BerReader msg, community;
    int32_t version;
    if (decodeHead(bytes, length, &msg, &version, &community) != SNMP_DECODE_OK)
        return -1;
    return snmpPduDecodeVbs(msg.p, (uint32_t)(msg.end - msg.p), list);
}

int snmpPduDecodeVbs(const uint8_t *bytes, uint32_t length, SnmpVbList *list)
{
    BerReader msg = {bytes, bytes + length};
    uint8_t tag;
    uint32_t len;
    if (berReadHeader(&msg, &tag, &len) != 0)
        return -1;
    BerReader pdu = {msg.p, msg.p + len};
    int32_t skip;
    // Passes over request id and the two integers behind it. An SNMPv1 trap begins with an OID
    // instead and fails here with -1.
    for (int i = 0; i < 3; i++)
        if (readInt(&pdu, &skip) != 0)
            return -1;
    return decodeVbs(&pdu, list);
}

// ---- sizes and encoding

uint32_t snmpVbSize(const SnmpVb *vb)
{
    // A name size of 0 means not encodable, and berValueSize reports the same way, so 0 from here
    // tells the callers to give up on the packet.
    uint32_t name = berOidSize(vb->name.count, vb->name.arcs);
    uint32_t value = berValueSize(&vb->value);
    if (name == 0 || value == 0)
        return 0;
    // berOidSize counts contents only, while berValueSize already includes the value's header. For
    // 1.3.6.1.2.1.1.3.0 with INTEGER 5 the name has 8 bytes, 10 with its header; the value adds 3
    // and the outer header 2, which makes 15.
    return berTlvSize(berTlvSize(name) + value);
}

// Has to add up the same fields that writePdu writes, because BER puts lengths before contents.
// With request id 1, two zeros and no var-binds it gives 2 + 3 + 3 + 3 = 11.
static uint32_t pduContentSize(const SnmpPkt *pkt, uint32_t vbBytes)
{
    uint32_t n = berTlvSize(vbBytes);
    if (pkt->pduType == SNMP_PDU_TRAP) {
        uint32_t ent = berOidSize(pkt->enterprise.count, pkt->enterprise.arcs);
        n += berTlvSize(ent) + berTlvSize(4) + berTlvSize(berInt32Size(pkt->genericTrap)) +
             berTlvSize(berInt32Size(pkt->specificTrap)) + berTlvSize(berUint32Size(pkt->timeStamp));
    } else if (pkt->pduType == SNMP_PDU_GETBULK) {
        n += berTlvSize(berInt32Size(pkt->requestId)) + berTlvSize(berInt32Size(pkt->nonRepeaters)) +
             berTlvSize(berInt32Size(pkt->maxRepetitions));
    } else {
        n += berTlvSize(berInt32Size(pkt->requestId)) + berTlvSize(berInt32Size(pkt->errorStatus)) +
             berTlvSize(berInt32Size(pkt->errorIndex));
    }
    return n;
}

uint32_t snmpPduSize(const SnmpPkt *pkt, uint32_t vbBytes) { return berTlvSize(pduContentSize(pkt, vbBytes)); }

static uint32_t msgContentSize(const SnmpPkt *pkt, uint32_t vbBytes)
{
    // Continuing with a PDU of 11 content bytes, 13 in all, and a 6-byte community: 3 + 8 + 13 =
    // 24, and 26 once snmpMsgSize adds the outer header.
    return berTlvSize(berInt32Size(pkt->version)) + berTlvSize(pkt->communityLength) + snmpPduSize(pkt, vbBytes);
}

uint32_t snmpMsgSize(const SnmpPkt *pkt, uint32_t vbBytes)
{
    if (pkt->v3 != nullptr) {
        // A PDU that was encoded earlier counts with its stored length, and vbBytes is then not
        // used.
        uint32_t pdu = pkt->v3->encodedPdu != nullptr ? pkt->v3->encodedPduLength : snmpPduSize(pkt, vbBytes);
        return pdu + snmpV3Overhead(pkt, pdu);
    }
    return berTlvSize(msgContentSize(pkt, vbBytes));
}

// Adds up the var-binds and at the same time proves that they, and the enterprise of a trap, can
// be encoded, because writePdu has no way to report a size of 0. An empty list gives 0 bytes and
// true.
static bool vbBytesOf(const SnmpPkt *pkt, uint32_t *vbBytes)
{
    *vbBytes = 0;
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        uint32_t n = snmpVbSize(&pkt->vbl.vbs[i]);
        if (n == 0)
            return false;
        *vbBytes += n;
    }
    return !(pkt->pduType == SNMP_PDU_TRAP && berOidSize(pkt->enterprise.count, pkt->enterprise.arcs) == 0);
}

static void writePdu(BerWriter *w, const SnmpPkt *pkt, uint32_t vbBytes)
{
    berWriteHeader(w, (uint8_t)(0xA0 + pkt->pduType), pduContentSize(pkt, vbBytes));
    if (pkt->pduType == SNMP_PDU_TRAP) {
        berWriteOid(w, SNMP_TAG_OBJECT_ID, pkt->enterprise.count, pkt->enterprise.arcs);
        berWriteBytes(w, SNMP_TAG_IPADDRESS, pkt->agentAddress, 4);
        berWriteInt32(w, SNMP_TAG_INTEGER, pkt->genericTrap);
        berWriteInt32(w, SNMP_TAG_INTEGER, pkt->specificTrap);
        berWriteUint32(w, SNMP_TAG_TIMETICKS, pkt->timeStamp);
    } else {
        berWriteInt32(w, SNMP_TAG_INTEGER, pkt->requestId);
        bool bulk = pkt->pduType == SNMP_PDU_GETBULK;
        // GetBulk sends its two counts where other PDUs carry error status and index.
        berWriteInt32(w, SNMP_TAG_INTEGER, bulk ? pkt->nonRepeaters : pkt->errorStatus);
        berWriteInt32(w, SNMP_TAG_INTEGER, bulk ? pkt->maxRepetitions : pkt->errorIndex);
    }
    // Written for an empty list too, as a sequence of length 0.
    berWriteHeader(w, 0x30, vbBytes);
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        const SnmpVb *vb = &pkt->vbl.vbs[i];
        uint32_t name = berOidSize(vb->name.count, vb->name.arcs);
        berWriteHeader(w, 0x30, berTlvSize(name) + berValueSize(&vb->value));
        berWriteOid(w, SNMP_TAG_OBJECT_ID, vb->name.count, vb->name.arcs);
        berWriteValue(w, &vb->value);
    }
}

uint32_t snmpPduEncode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size)
{
    uint32_t vbBytes;
    if (!vbBytesOf(pkt, &vbBytes))
        return 0;
    uint32_t total = snmpPduSize(pkt, vbBytes);
    // Tested before the first write, so a buffer that is too small is not touched.
    if (total > size)
        return 0;
    BerWriter w = {buffer, buffer + size, true};
    writePdu(&w, pkt, vbBytes);
    // Catches any disagreement between the size routines and the writer: the lengths already
    // written would then be wrong, so the result is dropped.
    if (!w.ok || (uint32_t)(w.p - buffer) != total)
        return 0;
    return total;
}

uint32_t snmpMsgEncode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size)
{
    // SNMPv3 packets are laid out elsewhere; what follows is the version, community, PDU form of
    // SNMPv1 and SNMPv2c.
    if (pkt->v3 != nullptr)
        return snmpV3Encode(pkt, buffer, size);
    uint32_t vbBytes;
    if (!vbBytesOf(pkt, &vbBytes))
        return 0;
    uint32_t total = snmpMsgSize(pkt, vbBytes);
    if (total > size)
        return 0;
    BerWriter w = {buffer, buffer + size, true};
    // The outer length excludes its own header, hence msgContentSize here and snmpMsgSize for the
    // total.
    berWriteHeader(&w, 0x30, msgContentSize(pkt, vbBytes));
    berWriteInt32(&w, SNMP_TAG_INTEGER, pkt->version);
    berWriteBytes(&w, SNMP_TAG_OCTET_STRING, pkt->community, pkt->communityLength);
    writePdu(&w, pkt, vbBytes);
    if (!w.ok || (uint32_t)(w.p - buffer) != total)
        return 0;
    return total;
}
