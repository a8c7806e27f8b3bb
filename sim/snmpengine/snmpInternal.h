// The engine's parts among themselves: BER, the message codec, var-bind memory, the tree
// lookups and the lock that guards the tree.
#ifndef SNMP_INTERNAL_H
#define SNMP_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "snmpEngine.h"
#include "snmpIo.h"

// ---- BER (bounded reads: nothing is read outside [p, end))
struct BerReader {
    const uint8_t *p;
    const uint8_t *end;
};

// One header: the tag (low-tag-number form only) and a definite length of at most four
// length bytes whose content lies inside the reader. On success the reader stands at the
// content. 0 or -1.
int berReadHeader(BerReader *r, uint8_t *tag, uint32_t *length);
// A header of the given tag; the content becomes *inner and the reader moves behind it.
int berEnter(BerReader *r, uint8_t tag, BerReader *inner);
// INTEGER contents of 1 to 4 bytes.
int berDecodeInt32(const uint8_t *p, uint32_t length, int32_t *value);
// Unsigned contents of 1 to 5 bytes, not negative, below 2^32.
int berDecodeUint32(const uint8_t *p, uint32_t length, uint32_t *value);
// Counter64 contents of 1 to 9 bytes, not negative, below 2^64.
int berDecodeUint64(const uint8_t *p, uint32_t length, uint64_t *value);
// OID contents into arcs (room for SNMP_MAX_OID_ARCS): the arc count or -1 (empty, an arc
// that does not end, a sub-identifier of 2^32 or more or with a leading 0x80, too many arcs).
int berDecodeOid(const uint8_t *p, uint32_t length, SnmpArc *arcs);
// One value of a var-bind into engine memory. 0 or -1.
int berReadValue(BerReader *r, SnmpValue *value);

uint32_t berLengthSize(uint32_t length);
uint32_t berTlvSize(uint32_t content);
uint32_t berInt32Size(int32_t value);
uint32_t berUint32Size(uint32_t value);
uint32_t berUint64Size(uint64_t value);
// Contents of an OID; 0 when it cannot be encoded (more than 128 arcs, first arc above 2,
// second arc of 40 or more under 0 and 1, a first sub-identifier of 2^32 or more). OIDs of
// fewer than two arcs are completed with zeros.
uint32_t berOidSize(uint32_t count, const SnmpArc *arcs);
// TLV of a value; 0 when it cannot be encoded.
uint32_t berValueSize(const SnmpValue *value);

struct BerWriter {
    uint8_t *p;
    uint8_t *end;
    bool ok;
};
void berWriteHeader(BerWriter *w, uint8_t tag, uint32_t length);
void berWriteInt32(BerWriter *w, uint8_t tag, int32_t value);
void berWriteUint32(BerWriter *w, uint8_t tag, uint32_t value);
void berWriteUint64(BerWriter *w, uint8_t tag, uint64_t value);
void berWriteBytes(BerWriter *w, uint8_t tag, const uint8_t *bytes, uint32_t length);
void berWriteOid(BerWriter *w, uint8_t tag, uint32_t count, const SnmpArc *arcs);
void berWriteValue(BerWriter *w, const SnmpValue *value);

// ---- messages
enum { SNMP_DECODE_OK = 0, SNMP_DECODE_BAD = -1, SNMP_DECODE_VERSION = -2 };
// A whole SNMPv1/v2c message into pkt (engine memory; snmpPktClear releases it).
int snmpMsgDecode(const uint8_t *bytes, uint32_t length, SnmpPkt *pkt);
// The var-bind list of a message again (error replies carry the request's var-binds).
int snmpMsgDecodeVbs(const uint8_t *bytes, uint32_t length, SnmpVbList *list);
// The message's version field, or -1 when the message does not begin as one.
int snmpMsgVersion(const uint8_t *bytes, uint32_t length);
// Serves the decoded request pkt (Get, GetNext, GetBulk, Set; Responses to the inform-reply
// routine) and sends its reply: the result of snmpdPktProcess.
int snmpServe(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length);
// Answers the request with the error status (the request's var-binds) and no routine run.
int snmpReplyError(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length, int status);
// The PDU at the reader (the message's version in pkt) into pkt, and a PDU's var-binds again.
int snmpPduDecode(BerReader *msg, SnmpPkt *pkt);
int snmpPduDecodeVbs(const uint8_t *bytes, uint32_t length, SnmpVbList *list);
// A PDU's encoded size around var-binds of vbBytes, and the PDU alone into buffer (the length or 0).
uint32_t snmpPduSize(const SnmpPkt *pkt, uint32_t vbBytes);
uint32_t snmpPduEncode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size);
// Encoded size of one var-bind and of a message around var-binds of vbBytes bytes.
uint32_t snmpVbSize(const SnmpVb *vb);
uint32_t snmpMsgSize(const SnmpPkt *pkt, uint32_t vbBytes);
// Encodes pkt with its var-binds into buffer: the length, or 0 when it does not fit or a
// var-bind cannot be encoded.
uint32_t snmpMsgEncode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size);

// ---- memory of values, var-binds and packets
void snmpValueClear(SnmpValue *value);
int snmpValueCopy(SnmpValue *to, const SnmpValue *from);
int snmpOidSet(SnmpOid *oid, uint32_t count, const SnmpArc *arcs);
void snmpVbClear(SnmpVb *vb);
int snmpVbListAlloc(SnmpVbList *list, uint32_t count);
void snmpVbListClear(SnmpVbList *list);
void snmpPktClear(SnmpPkt *pkt);

// ---- tree
struct SnmpTreeHit {
    SnmpMibLeaf leaf;
    uint32_t oidCount; // the leaf's OID
    SnmpArc oid[SNMP_MAX_OID_ARCS];
    int inside; // the asked name lies at or below the leaf's OID
};
// The leaf whose OID begins the name (Get, Set): 1 found, 0 none.
int snmpTreeFind(uint32_t count, const SnmpArc *name, SnmpTreeHit *hit);
// The first leaf that holds the name or follows it, passing over leaves that accept()
// refuses; with skipAt the leaf at exactly the name's OID and every leaf inside it is
// passed over. 1 found, 0 none.
typedef int (*SnmpLeafAccept)(const SnmpMibLeaf *leaf, void *arg);
int snmpTreeNext(uint32_t count, const SnmpArc *name, int skipAt, SnmpLeafAccept accept, void *arg, SnmpTreeHit *hit);

// ---- locks: a host mutex held with the thread stop signals blocked, so that no task is
// stopped or ended while it holds one
struct SnmpLock;
void snmpLockTake(int which);
void snmpLockGive(int which);
enum {
    SNMP_LOCK_TREE = 0,
    SNMP_LOCK_HOOKS = 1,
    SNMP_LOCK_TIMERS = 2,
    SNMP_LOCK_V3 = 3,
    SNMP_LOCK_INFORMS = 4,
    SNMP_LOCK_COUNT = 5
};

// ---- the clock: snmpdUpTime counts from here (snmpdInit)
void snmpClockStart(void);

// ---- hooks as installed
SnmpCommunityValidate snmpHookCommunity(void);
SnmpAddressValidate snmpHookAddress(void);
SnmpPostSetHook snmpHookPostSet(void);
SnmpInformReply snmpHookInformReply(void);
SnmpPrivRelease snmpHookPrivRelease(void);

#endif
