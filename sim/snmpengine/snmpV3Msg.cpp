// SNMPv3 messages (RFC 3412 message processing, RFC 3414 USM, RFC 3415 VACM's access check):
// the authoritative side of requests, its Reports, and the encoding of its replies.
#include <string.h>

#include <openssl/crypto.h>

#include "snmpV3Internal.h"

namespace {

// Bits of the one-octet msgFlags: 3 is authentication with privacy, 7 the same with a Report
// allowed. Privacy alone (2 or 6) is refused by snmpV3PktProcess.
enum { FLAG_AUTH = 1, FLAG_PRIV = 2, FLAG_REPORTABLE = 4 };
constexpr uint32_t kWindow = 150; // seconds, RFC 3414 2.2.3
// The smallest msgMaxSize a sender may state; parse refuses a message that gives less.
constexpr uint32_t kMinMaxSize = 484;
// The highest value boots can reach. An engine stuck there treats every authenticated message as
// outside the time window.
constexpr uint32_t kBootsLatched = 0x7FFFFFFFu;

// The BerReader members are spans into the received buffer, not copies, so a Header is good only
// while those bytes are. For a security model other than USM, parse leaves engineId, user, auth,
// priv, boots and time as the caller set them.
struct Header {
    int32_t msgId;
    int32_t maxSize;
    uint8_t flags;
    int32_t model;
    BerReader engineId, user, auth, priv;
    int32_t boots, time;
    BerReader data; // the msgData TLV
};

// Takes one INTEGER off the reader, so successive calls read successive fields. -1 means another
// tag, or a value that does not decode to 32 bits.
int readInt(BerReader *r, int32_t *value)
{
    BerReader c;
    if (berEnter(r, SNMP_TAG_INTEGER, &c) != 0)
        return -1;
    return berDecodeInt32(c.p, (uint32_t)(c.end - c.p), value);
}

uint32_t len(const BerReader &r) { return (uint32_t)(r.end - r.p); }
// The lengths are compared first, so memcmp runs only over bytes that both sides have.
bool sameBytes(const BerReader &r, const uint8_t *b, uint32_t n) { return len(r) == n && memcmp(r.p, b, n) == 0; }

// Walks the message in wire order: version, header data, security parameters, msgData. Each
// SEQUENCE must be used up exactly, so stray bytes at its end fail the message with -1.
int parse(const uint8_t *bytes, uint32_t length, Header *h)
{
    BerReader all = {bytes, bytes + length}, msg, head, flags, secOuter, sec;
    int32_t version;
    if (berEnter(&all, 0x30, &msg) != 0 || all.p != all.end || readInt(&msg, &version) != 0 ||
        version != SNMP_VERSION_3)
        return -1;
    if (berEnter(&msg, 0x30, &head) != 0 || readInt(&head, &h->msgId) != 0 || readInt(&head, &h->maxSize) != 0 ||
        berEnter(&head, SNMP_TAG_OCTET_STRING, &flags) != 0 || readInt(&head, &h->model) != 0 || head.p != head.end)
        return -1;
    // The compare is signed, so a negative maxSize fails the lower bound too. The flags field must
    // be one byte long because flags.p[0] is read next.
    if (h->msgId < 0 || h->maxSize < (int32_t)kMinMaxSize || len(flags) != 1 || h->model < 0)
        return -1;
    h->flags = flags.p[0];
    if (berEnter(&msg, SNMP_TAG_OCTET_STRING, &secOuter) != 0)
        return -1;
    // What remains of msg is the msgData TLV with its header. The check below holds it to one TLV
    // that ends where the message ends: a SEQUENCE when plain, an OCTET STRING when encrypted.
    h->data = msg;
    uint8_t tag;
    uint32_t n;
    // The header is read through a copy, so h->data still starts at the TLV's tag, where the later
    // berEnter calls need it.
    BerReader peek = msg;
    if (berReadHeader(&peek, &tag, &n) != 0 || peek.p + n != msg.end || (tag != 0x30 && tag != SNMP_TAG_OCTET_STRING))
        return -1;
    if (h->model != SNMP_SEC_MODEL_USM)
        return 0; // the rest belongs to a model this engine does not have
    // The USM fields are a SEQUENCE of their own, wrapped in the OCTET STRING opened above; both
    // layers must end together.
    if (berEnter(&secOuter, 0x30, &sec) != 0 || secOuter.p != secOuter.end ||
        berEnter(&sec, SNMP_TAG_OCTET_STRING, &h->engineId) != 0 || readInt(&sec, &h->boots) != 0 ||
        readInt(&sec, &h->time) != 0 || berEnter(&sec, SNMP_TAG_OCTET_STRING, &h->user) != 0 ||
        berEnter(&sec, SNMP_TAG_OCTET_STRING, &h->auth) != 0 || berEnter(&sec, SNMP_TAG_OCTET_STRING, &h->priv) != 0 ||
        sec.p != sec.end)
        return -1;
    // An empty engine ID is let through, since a sender that does not know this engine yet sends
    // one; it fails the match later and draws a Report. Any other must have 5 to
    // SNMP_V3_ENGINE_ID_MAX bytes.
    uint32_t e = len(h->engineId);
    if (h->boots < 0 || h->time < 0 || (e != 0 && (e < 5 || e > SNMP_V3_ENGINE_ID_MAX)) ||
        len(h->user) > SNMP_V3_NAME_MAX)
        return -1;
    return 0;
}

// Copies with no bound of its own, so the length must already be checked against SNMP_V3_NAME_MAX:
// parse does that for the user, snmpV3PktProcess for the context name.
void setName(SnmpV3Name *name, const BerReader &r)
{
    name->length = (uint8_t)len(r);
    memcpy(name->text, r.p, name->length);
}

// The request id of a plain-text scoped PDU, or 0.
int32_t peekRequestId(BerReader data)
{
    BerReader scoped, skip, pdu;
    int32_t id = 0;
    uint8_t tag;
    uint32_t n;
    // Steps over the context engine ID and context name to the PDU, whatever its type; the request
    // id is the first INTEGER inside it.
    if (berEnter(&data, 0x30, &scoped) != 0 || berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 ||
        berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 || berReadHeader(&scoped, &tag, &n) != 0)
        return 0;
    pdu = {scoped.p, scoped.p + n};
    return readInt(&pdu, &id) == 0 ? id : 0;
}

// The message's digest is the user's HMAC-96 of it with the digest's place zeroed (compared in
// constant time).
bool digestHolds(const Header &h, const uint8_t *bytes, uint32_t length, const SnmpUsmUser &user)
{
    // The zeroing and the compare below both cover kV3DigestBytes, so a field of any other length
    // has to fail here.
    if (len(h.auth) != kV3DigestBytes)
        return false;
    // The zeros go into a copy because the received bytes are still needed: the Header's spans
    // point into them.
    uint8_t *copy = (uint8_t *)snmpdMemoryAlloc(length);
    if (copy == nullptr)
        return false;
    memcpy(copy, bytes, length);
    // The difference is the digest's offset in the message, which holds in the copy as well. It
    // needs a Header parsed from this same buffer.
    memset(copy + (h.auth.p - bytes), 0, kV3DigestBytes);
    uint8_t digest[kV3DigestBytes];
    bool good = v3Hmac96(user.authProtocol, user.authKey, user.authKeyLength, copy, length, digest) == 0 &&
                v3SameBytes(digest, h.auth.p, kV3DigestBytes);
    snmpdMemoryFree(copy);
    return good;
}

// Sends a Report of the counter (RFC 3412 7.1 3b) at the level, under the user (its keys at
// levels above noAuthNoPriv).
int sendReport(SnmpPkt *pkt, const Header &h, SnmpV3Msg *m, int level, uint32_t *counter, const SnmpArc *oid,
               uint32_t oidCount)
{
    // Counted before the reportable test, so the counter grows even when no Report may be sent.
    snmpdStatInc(counter);
    if (!(h.flags & FLAG_REPORTABLE))
        return -1;
    V3Engine e;
    if (!v3Engine(&e))
        return -1;
    // The caller's message state becomes the Report's: level and context are overwritten here, so
    // after this call it no longer describes the request.
    m->level = level;
    memcpy(m->contextEngineId, e.id, e.idLength);
    m->contextEngineIdLength = e.idLength;
    SnmpPkt report;
    memset(&report, 0, sizeof report);
    report.version = SNMP_VERSION_3;
    report.pduType = SNMP_PDU_REPORT;
    report.requestId = pkt->pduType == SNMP_PDU_REPORT ? 0 : pkt->requestId;
    report.v3 = m;
    int rc = -1;
    // The value bound is read after the increment above, so the Report's count includes the
    // message it answers.
    if (snmpVbListAlloc(&report.vbl, 1) != 0 ||
        SNMP_Bind_Unsigned_Integer(&report, 0, (int)oidCount, oid, SNMP_TAG_COUNTER32,
                                   __atomic_load_n(counter, __ATOMIC_RELAXED)) != 0) {
        snmpPktClear(&report);
        return -1;
    }
    // snmpV3PktProcess has already cut replyLimit to the sender's msgMaxSize, so a buffer of this
    // size keeps the Report within what the sender accepts. An encoding of 0 bytes counts as a
    // failure.
    uint8_t *out = (uint8_t *)snmpdMemoryAlloc(pkt->replyLimit);
    uint32_t n = out != nullptr ? snmpV3Encode(&report, out, pkt->replyLimit) : 0;
    if (n > 0 && snmpIoWrite(pkt->cookie, out, (int)n, pkt->sender, pkt->local) >= 0) {
        snmpdStatInc(&snmpStats.snmpOutPkts);
        rc = 0;
    }
    snmpdMemoryFree(out);
    report.v3 = nullptr;
    snmpPktClear(&report);
    if (rc != 0)
        snmpdLog(2, "Report not sent\n");
    return -1; // the message itself was dropped
}

// Counter OIDs of the Reports.
const SnmpArc kUsmStats[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 0, 0};
// In these templates the last-but-one arc is filled in with the counter's number and the last is
// the instance. Here 3 at index 9 gives the OID of snmpUnknownPDUHandlers.0.
const SnmpArc kMpdStats[] = {1, 3, 6, 1, 6, 3, 11, 2, 1, 0, 0};
// One arc shorter than the two above, so the counter's number goes to index 8: 5 there gives
// snmpUnknownContexts.0.
const SnmpArc kTargetStats[] = {1, 3, 6, 1, 6, 3, 12, 1, 0, 0};

// The counter and its arc are passed separately and must belong together, as 4 does with
// usmStatsUnknownEngineIDs; registerScalars shows the pairs.
int usmReport(SnmpPkt *pkt, const Header &h, SnmpV3Msg *m, int level, uint32_t *counter, SnmpArc which)
{
    SnmpArc oid[11];
    memcpy(oid, kUsmStats, sizeof oid);
    oid[9] = which;
    return sendReport(pkt, h, m, level, counter, oid, 11);
}

// An answer to an inform of this engine's (the receiver authoritative): the discovery's
// Report, the Response, or an authenticated Report. 0 when taken, -1 when dropped.
int informAnswer(SnmpPkt *pkt, const Header &h, const uint8_t *bytes, uint32_t length, const V3InformPeer &peer)
{
    // Testing privacy alone is enough for the highest level, because snmpV3PktProcess has dropped
    // messages with privacy but no authentication.
    int level = (h.flags & FLAG_PRIV)   ? SNMP_SEC_LEVEL_PRIV
                : (h.flags & FLAG_AUTH) ? SNMP_SEC_LEVEL_AUTH
                                        : SNMP_SEC_LEVEL_NOAUTH;
    BerReader scoped, skip;
    uint8_t *plain = nullptr;
    uint32_t plainLength = 0;
    int result = -1;
    if (level == SNMP_SEC_LEVEL_NOAUTH) {
        // unauthenticated: only the discovery's Report is believed
        BerReader data = h.data;
        // snmpPduDecode fills pkt inside this condition, so the type test must come after it. The
        // engine ID has to be a real one here; parse has already held it to the upper limit that
        // v3InformDiscovered's copy relies on.
        if (!peer.discovering || len(h.engineId) < 5 || berEnter(&data, 0x30, &scoped) != 0 ||
            berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 ||
            berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 || snmpPduDecode(&scoped, pkt) != SNMP_DECODE_OK ||
            pkt->pduType != SNMP_PDU_REPORT) {
            snmpdLog(2, "unauthenticated answer to an SNMPv3 inform passed over\n");
            return -1;
        }
        // This sends the inform itself before it returns, since the receiver's identity was all it
        // waited for.
        v3InformDiscovered(peer.id, h.engineId.p, len(h.engineId), (uint32_t)h.boots, (uint32_t)h.time);
        return 0;
    }
    // An authenticated answer must name the engine and user the inform was sent under. While
    // discovery is still on there is no user with keys to check it against.
    if (peer.discovering || len(h.engineId) != peer.remote.idLength ||
        memcmp(h.engineId.p, peer.remote.id, peer.remote.idLength) != 0 ||
        !sameBytes(h.user, peer.user.name.text, peer.user.name.length)) {
        snmpdStatInc(&snmpV3Stats.usmStatsUnknownEngineIDs);
        return -1;
    }
    // The digest comes before the clock: v3InformClock may move the stored boots and time forward,
    // which only an authenticated header may do.
    bool good = digestHolds(h, bytes, length, peer.user);
    if (!good) {
        snmpdStatInc(&snmpV3Stats.usmStatsWrongDigests);
        return -1;
    }
    if (!v3InformClock(peer.id, (uint32_t)h.boots, (uint32_t)h.time)) {
        snmpdStatInc(&snmpV3Stats.usmStatsNotInTimeWindows);
        return -1;
    }
    if (level == SNMP_SEC_LEVEL_PRIV) {
        BerReader sealed = h.data, c;
        // The privacy parameters are the 8-byte salt that v3Cipher takes along with the header's
        // boots and time, so another length cannot be decrypted.
        good = len(h.priv) == 8 && berEnter(&sealed, SNMP_TAG_OCTET_STRING, &c) == 0 && len(c) > 0;
        if (good) {
            plainLength = len(c);
            plain = (uint8_t *)snmpdMemoryAlloc(plainLength);
            good = plain != nullptr && v3Cipher(peer.user.privProtocol, false, peer.user.privKey, h.priv.p,
                                                (uint32_t)h.boots, (uint32_t)h.time, c.p, plainLength, plain) == 0;
        }
        BerReader all = {plain, plain + plainLength};
        // Plain text that does not open as a SEQUENCE counts as a decryption error, as a wrong key
        // usually shows up this way.
        if (!good || berEnter(&all, 0x30, &scoped) != 0) {
            snmpdStatInc(&snmpV3Stats.usmStatsDecryptionErrors);
            goto done;
        }
    } else {
        BerReader data = h.data;
        if (berEnter(&data, 0x30, &scoped) != 0)
            goto done;
    }
    if (berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 || berEnter(&scoped, SNMP_TAG_OCTET_STRING, &skip) != 0 ||
        snmpPduDecode(&scoped, pkt) != SNMP_DECODE_OK) {
        snmpdStatInc(&snmpStats.snmpInASNParseErrs);
        goto done;
    }
    // The request id must match as well as the message id, so a Response to some other request
    // does not end the inform.
    if (pkt->pduType == SNMP_PDU_RESPONSE && pkt->requestId == peer.requestId) {
        snmpdStatInc(&snmpStats.snmpInGetResponses);
        v3InformAcknowledged(peer.id);
        result = 0;
    } else if (pkt->pduType == SNMP_PDU_REPORT && pkt->vbl.count == 1 && pkt->vbl.vbs[0].name.count == 11 &&
               memcmp(pkt->vbl.vbs[0].name.arcs, kUsmStats, 9 * sizeof(SnmpArc)) == 0 &&
               pkt->vbl.vbs[0].name.arcs[9] == 2) {
        v3InformResendForTime(peer.id); // the clock was set from this Report's header
        result = 0;
    } else {
        snmpdLog(2, "answer to an SNMPv3 inform passed over (PDU type %d)\n", pkt->pduType);
    }
// Every exit after the decryption step comes through here, so the plain text is wiped before it is
// freed. The result stays -1 unless a branch above took the answer.
done:
    if (plain != nullptr) {
        OPENSSL_cleanse(plain, plainLength);
        snmpdMemoryFree(plain);
    }
    return result;
}

} // namespace

// Takes one received message through fixed steps: header, answers to this engine's informs, engine
// ID, user, level, digest, time, decryption, context, access, then snmpServe. Each step relies on
// those before it, and a failure ends the message there, some with a Report, others with a counter
// or a log line.
int snmpV3PktProcess(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length)
{
    Header h;
    memset(&h, 0, sizeof h);
    if (parse(bytes, length, &h) != 0) {
        snmpdStatInc(&snmpStats.snmpInASNParseErrs);
        snmpdLog(2, "malformed SNMPv3 message dropped\n");
        return -1;
    }
    if ((h.flags & FLAG_PRIV) && !(h.flags & FLAG_AUTH)) {
        snmpdStatInc(&snmpStats.snmpInvalidMsgs);
        return -1;
    }
    if (h.model != SNMP_SEC_MODEL_USM) {
        snmpdStatInc(&snmpV3Stats.snmpUnknownSecurityModels);
        return -1;
    }
    // Responses and Reports are sent without the reportable flag, so only such a message can
    // answer an inform. If no pending inform matches, it goes on as an ordinary message.
    if (!(h.flags & FLAG_REPORTABLE)) {
        V3InformPeer peer;
        if (v3InformFind(h.msgId, pkt->sender, &peer)) {
            int taken = informAnswer(pkt, h, bytes, length, peer);
            // The peer is a copy that includes the user's keys.
            OPENSSL_cleanse(&peer, sizeof peer);
            return taken;
        }
    }
    V3Engine e;
    if (!v3Engine(&e)) {
        snmpdLog(2, "SNMPv3 message dropped: no engine ID yet\n");
        return -1;
    }
    int level = (h.flags & FLAG_PRIV)   ? SNMP_SEC_LEVEL_PRIV
                : (h.flags & FLAG_AUTH) ? SNMP_SEC_LEVEL_AUTH
                                        : SNMP_SEC_LEVEL_NOAUTH;
    SnmpV3Msg m;
    memset(&m, 0, sizeof m);
    m.msgId = h.msgId;
    m.maxSize = (uint32_t)h.maxSize;
    setName(&m.user.name, h.user);
    // Points at a local, so each path from here on must leave through done, which sets it back to
    // null before m is gone.
    pkt->v3 = &m;
    // A reply must suit both sides: with a limit of 1500 and a sender that takes 484, replies are
    // held to 484.
    if ((uint32_t)h.maxSize < pkt->replyLimit)
        pkt->replyLimit = (uint32_t)h.maxSize;
    // Read ahead so that a Report from the checks below, which run before the PDU is decoded, can
    // carry the request's id. An encrypted PDU cannot be read yet.
    if (level < SNMP_SEC_LEVEL_PRIV)
        pkt->requestId = peekRequestId(h.data);
    int result = -1;
    uint8_t *plain = nullptr;
    uint32_t plainLength = 0;
    // Declared ahead of the first goto, because C++ forbids a jump into the scope of an
    // initialised variable; the later ones sit in blocks of their own.
    BerReader scoped, ctxEngine, ctxName;
    SnmpUsmUser user;
    V3Access a;
    SnmpAddressValidate address;

    // RFC 3414 3.2, in its order
    if (len(h.engineId) != e.idLength || memcmp(h.engineId.p, e.id, e.idLength) != 0) {
        // A discovery request, with its empty engine ID, ends here as well, and the Report tells
        // the sender which engine this is.
        result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_NOAUTH, &snmpV3Stats.usmStatsUnknownEngineIDs, 4);
        goto done;
    }
    if (!v3FindUser(e.id, e.idLength, h.user.p, len(h.user), &user)) {
        result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_NOAUTH, &snmpV3Stats.usmStatsUnknownUserNames, 3);
        goto done;
    }
    // A user with authentication but no privacy protocol fails an encrypted request here, before
    // any of its keys are used.
    if ((level >= SNMP_SEC_LEVEL_AUTH && user.authProtocol == SNMP_USM_AUTH_NONE) ||
        (level == SNMP_SEC_LEVEL_PRIV && user.privProtocol == SNMP_USM_PRIV_NONE)) {
        result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_NOAUTH, &snmpV3Stats.usmStatsUnsupportedSecLevels, 1);
        goto done;
    }
    if (level >= SNMP_SEC_LEVEL_AUTH) {
        if (!digestHolds(h, bytes, length, user)) {
            result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_NOAUTH, &snmpV3Stats.usmStatsWrongDigests, 5);
            goto done;
        }
        uint32_t t = (uint32_t)h.time;
        // The times are unsigned, so the smaller is taken from the larger: with the engine at
        // 1000, 850 to 1150 pass and 849 fails. Boots must be equal. The header's clock can be
        // believed only because the digest held.
        if (e.boots == kBootsLatched || (uint32_t)h.boots != e.boots ||
            (t > e.time ? t - e.time : e.time - t) > kWindow) {
            m.user = user; // this Report is authenticated
            result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_AUTH, &snmpV3Stats.usmStatsNotInTimeWindows, 2);
            goto done;
        }
    }
    // Replies are protected with this user's keys, so it goes into m only after the checks its
    // level calls for.
    m.user = user;
    if (level == SNMP_SEC_LEVEL_PRIV) {
        BerReader sealed = h.data;
        BerReader c;
        bool good = len(h.priv) == 8 && berEnter(&sealed, SNMP_TAG_OCTET_STRING, &c) == 0 && len(c) > 0;
        if (good) {
            plainLength = len(c);
            plain = (uint8_t *)snmpdMemoryAlloc(plainLength);
            good = plain != nullptr && v3Cipher(user.privProtocol, false, user.privKey, h.priv.p, (uint32_t)h.boots,
                                                (uint32_t)h.time, c.p, plainLength, plain) == 0;
        }
        BerReader all = {plain, plain + plainLength};
        if (good)
            good = berEnter(&all, 0x30, &scoped) == 0; // DES padding may follow
        if (!good) {
            m.user.authProtocol = SNMP_USM_AUTH_NONE;
            result = usmReport(pkt, h, &m, SNMP_SEC_LEVEL_NOAUTH, &snmpV3Stats.usmStatsDecryptionErrors, 6);
            goto done;
        }
    } else {
        BerReader data = h.data;
        if (berEnter(&data, 0x30, &scoped) != 0) {
            snmpdStatInc(&snmpStats.snmpInASNParseErrs);
            goto done;
        }
    }
    // the scoped PDU
    if (berEnter(&scoped, SNMP_TAG_OCTET_STRING, &ctxEngine) != 0 ||
        berEnter(&scoped, SNMP_TAG_OCTET_STRING, &ctxName) != 0 || len(ctxEngine) > SNMP_V3_ENGINE_ID_MAX ||
        len(ctxName) > SNMP_V3_NAME_MAX) {
        snmpdStatInc(&snmpStats.snmpInASNParseErrs);
        goto done;
    }
    memcpy(m.contextEngineId, ctxEngine.p, len(ctxEngine));
    m.contextEngineIdLength = len(ctxEngine);
    setName(&m.contextName, ctxName);
    // A span into the received message or the decrypted buffer, which is why plain is kept until
    // done.
    m.pdu = scoped.p;
    m.pduLength = len(scoped);
    if (snmpPduDecode(&scoped, pkt) != SNMP_DECODE_OK) {
        snmpdStatInc(&snmpStats.snmpInASNParseErrs);
        snmpdLog(2, "malformed SNMPv3 PDU dropped\n");
        goto done;
    }
    // Only these four types need a context and an access view; any other type is left to
    // snmpServe.
    if (pkt->pduType != SNMP_PDU_GET && pkt->pduType != SNMP_PDU_GETNEXT && pkt->pduType != SNMP_PDU_GETBULK &&
        pkt->pduType != SNMP_PDU_SET) {
        result = snmpServe(pkt, bytes, length); // counted, handed on or dropped
        goto done;
    }
    // The sender has passed the checks for its level by now, so this Report and the next go out at
    // the request's own level, under its user.
    if (m.contextEngineIdLength != e.idLength || memcmp(m.contextEngineId, e.id, e.idLength) != 0) {
        SnmpArc oid[11];
        memcpy(oid, kMpdStats, sizeof oid);
        oid[9] = 3;
        result = sendReport(pkt, h, &m, level, &snmpV3Stats.snmpUnknownPDUHandlers, oid, 11);
        goto done;
    }
    if (!v3ContextKnown(m.contextName.text, m.contextName.length)) {
        SnmpArc oid[10];
        memcpy(oid, kTargetStats, sizeof oid);
        oid[8] = 5;
        result = sendReport(pkt, h, &m, level, &snmpV3Stats.snmpUnknownContexts, oid, 10);
        goto done;
    }
    // The hook is optional. When set, a result other than 0 drops the message without a Report.
    address = snmpHookAddress();
    if (address != nullptr && address(pkt, pkt->sender, pkt->local) != 0) {
        snmpdLog(3, "SNMPv3 message refused by the sender check\n");
        goto done;
    }
    // sendReport sets the level itself; the replies made below need it set here.
    m.level = level;
    // The type must be decoded by now, as a SET asks for a different view from the three reading
    // requests. The view found is left in m for serving the request.
    a = v3ViewFor(user.name, level, m.contextName.text, m.contextName.length, pkt->pduType == SNMP_PDU_SET, &m.view);
    if (a != V3_ACCESS_OK) {
        snmpdLog(3, "SNMPv3 request not authorized (%d)\n", (int)a);
        result = snmpReplyError(pkt, bytes, length, SNMP_ERR_AUTHORIZATIONERROR);
        goto done;
    }
    // In a GETBULK these two places hold non-repeaters and max-repetitions, so they are cleared
    // for the other types only.
    if (pkt->pduType != SNMP_PDU_GETBULK) {
        pkt->errorStatus = 0;
        pkt->errorIndex = 0;
    }
    result = snmpServe(pkt, bytes, length);
done:
    if (plain != nullptr) {
        // OPENSSL_cleanse is used here and below because a plain memset of memory that is about to
        // go away may be dropped by the compiler.
        OPENSSL_cleanse(plain, plainLength);
        snmpdMemoryFree(plain);
    }
    OPENSSL_cleanse(&m, sizeof m);
    OPENSSL_cleanse(&user, sizeof user);
    pkt->v3 = nullptr;
    return result;
}
