// The SNMPv3 parts of the engine among themselves: the ciphers and digests, the tables'
// lookups for USM and VACM, and the message processor's entry.
#ifndef SNMP_V3_INTERNAL_H
#define SNMP_V3_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "snmpInternal.h"

// ---- digests and ciphers (OpenSSL in the engine's own library context)
constexpr uint32_t kV3DigestBytes = 12; // HMAC-*-96
// HMAC-MD5-96 or HMAC-SHA-96 of data with the localized key: 0 or -1.
int v3Hmac96(int authProtocol, const uint8_t *key, uint32_t keyLength, const uint8_t *data, uint32_t length,
             uint8_t digest[kV3DigestBytes]);
// CBC-DES (key: 8 bytes, then the 8 of the pre-IV) or CFB128-AES-128 with the 8-byte salt
// and, for AES, the authoritative boots and time. in and out may not overlap; DES needs a
// multiple of 8 bytes. 0 or -1.
int v3Cipher(int privProtocol, bool encrypt, const uint8_t key[16], const uint8_t salt[8], uint32_t boots,
             uint32_t time, const uint8_t *in, uint32_t length, uint8_t *out);
// The protocol's digest of a then b (out: room for 20): its length, or -1.
int v3Hash(int authProtocol, const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn, uint8_t *out);
// Constant-time comparison: true when equal.
bool v3SameBytes(const uint8_t *a, const uint8_t *b, uint32_t length);
// 8 bytes of the engine's salt counter (a random start, then counting).
void v3NextSalt(uint8_t salt[8]);

// ---- tables (the engine's lock is held inside each call)
// The user of (engine ID, name): true and a copy.
bool v3FindUser(const uint8_t *engineId, uint32_t engineIdLength, const uint8_t *name, uint32_t nameLength,
                SnmpUsmUser *user);
// The same for a row of any status (the MIB table's view).
bool v3FindUserAny(const uint8_t *engineId, uint32_t engineIdLength, const uint8_t *name, uint32_t nameLength,
                   SnmpUsmUser *user);
// The routine snmpdV3TableChangeInstall installed, or null.
SnmpV3TableChange v3TableChangeRoutine(void);
// The routine snmpdV3RowFitsInstall installed, or null.
SnmpV3RowFits v3RowFitsRoutine(void);
// usmUserTable and usmUserSpinLock into the tree, and the three VACM tables.
void snmpV3UsmMibRegister(void);
void snmpV3VacmMibRegister(void);
bool v3ContextKnown(const uint8_t *name, uint32_t length);
enum V3Access { V3_ACCESS_OK = 0, V3_NO_GROUP, V3_NO_ACCESS_ENTRY, V3_NO_VIEW };
// The view a request of the security name at the level may use in the context: read (false)
// or write (true) view.
V3Access v3ViewFor(const SnmpV3Name &securityName, int level, const uint8_t *context, uint32_t contextLength,
                   bool write, SnmpV3Name *view);
// Whether the OID lies in the view (RFC 3415 view tree families).
bool v3InView(const SnmpV3Name &view, uint32_t count, const SnmpArc *arcs);
// Whether the filter of the target parameters lets the OID through (RFC 3413 6): true without
// a profile for the parameters; else the longest matching filter subtree decides, none excludes.
bool v3NotifyPasses(const SnmpV3Name &params, uint32_t count, const SnmpArc *arcs);

// ---- engine identity
struct V3Engine {
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    uint32_t idLength;
    uint32_t boots;
    uint32_t time;
};
// A copy of the engine's identity with the time now: false while it is not set.
bool v3Engine(V3Engine *engine);

// ---- the message's security and scope (pkt->v3)
struct SnmpV3Msg {
    int32_t msgId;
    uint32_t maxSize;
    int level;
    bool reportable; // a request of this engine's own (flags bit 2)
    SnmpUsmUser user;
    uint8_t contextEngineId[SNMP_V3_ENGINE_ID_MAX];
    uint32_t contextEngineIdLength;
    SnmpV3Name contextName;
    SnmpV3Name view; // of the operation
    const uint8_t *pdu; // the request's PDU (plain text), for error replies
    uint32_t pduLength;
    const V3Engine *authoritative; // a message to another engine: its identity (null: this engine)
    const uint8_t *encodedPdu; // a PDU encoded before, sent as it stands (null: pkt's own)
    uint32_t encodedPduLength;
};

// ---- informs this engine sent, as the non-authoritative side (snmpV3Notify.cpp)
struct V3InformPeer {
    int id;
    bool discovering; // no engine ID of the receiver yet
    int level;
    int32_t requestId;
    SnmpUsmUser user; // under the receiver's engine ID
    V3Engine remote; // the receiver's identity, its time now
};
// The pending inform of the msgID sent to that address (16 bytes, family 2): true and a copy.
bool v3InformFind(int32_t msgId, const uint8_t *sender, V3InformPeer *peer);
// The receiver's answer to a discovery: its identity; the inform follows.
void v3InformDiscovered(int id, const uint8_t *engineId, uint32_t length, uint32_t boots, uint32_t time);
// An authenticated message of the receiver: its clock. False when the message is outside the
// time window of what the engine knows of that clock.
bool v3InformClock(int id, uint32_t boots, uint32_t time);
// The Response came: the inform is done.
void v3InformAcknowledged(int id);
// An authenticated Report usmStatsNotInTimeWindows: sent again at once, once.
void v3InformResendForTime(int id);
// Every pending inform and remembered receiver dropped (engine shutdown).
void v3InformsClear(void);

// Processes one SNMPv3 message (pkt has the sender, local address and cookie): the result of
// snmpdPktProcess.
int snmpV3PktProcess(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length);
// Encodes the reply pkt (its PDU with var-binds) as an SNMPv3 message into buffer: the length
// or 0 when it does not fit.
uint32_t snmpV3Encode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size);
// Bytes an SNMPv3 message adds around a PDU of pduBytes (at most).
uint32_t snmpV3Overhead(const SnmpPkt *pkt, uint32_t pduBytes);

#endif
