// The wire form of SNMPv3 messages this engine sends (RFC 3412 6, RFC 3414 3.1): the scoped
// PDU, its encryption under a fresh salt, the USM parameters and the digest over the whole.
#include <string.h>

#include <openssl/crypto.h>

#include "snmpV3Internal.h"

namespace {

struct Sizes {
    uint32_t scopedContent, scoped, padded, data, headContent, secContent, msgContent, total;
};

Sizes sizesOf(const SnmpV3Msg &m, const V3Engine &e, uint32_t pduBytes)
{
    Sizes z;
    z.scopedContent = berTlvSize(m.contextEngineIdLength) + berTlvSize(m.contextName.length) + pduBytes;
    z.scoped = berTlvSize(z.scopedContent);
    z.padded =
        m.level == SNMP_SEC_LEVEL_PRIV && m.user.privProtocol == SNMP_USM_PRIV_DES ? (z.scoped + 7) / 8 * 8 : z.scoped;
    z.data = m.level == SNMP_SEC_LEVEL_PRIV ? berTlvSize(z.padded) : z.scoped;
    z.headContent =
        berTlvSize(berInt32Size(m.msgId)) + berTlvSize(berInt32Size(SNMP_MAX_PACKET)) + berTlvSize(1) + berTlvSize(1);
    z.secContent = berTlvSize(e.idLength) + berTlvSize(berInt32Size((int32_t)e.boots)) +
                   berTlvSize(berInt32Size((int32_t)e.time)) + berTlvSize(m.user.name.length) +
                   berTlvSize(m.level >= SNMP_SEC_LEVEL_AUTH ? kV3DigestBytes : 0) +
                   berTlvSize(m.level == SNMP_SEC_LEVEL_PRIV ? 8 : 0);
    z.msgContent = berTlvSize(1) + berTlvSize(z.headContent) + berTlvSize(berTlvSize(z.secContent)) + z.data;
    z.total = berTlvSize(z.msgContent);
    return z;
}

// The message around an encoded PDU: the length written, or 0.
uint32_t wrap(const SnmpV3Msg &m, const uint8_t *pdu, uint32_t pduBytes, uint8_t *buffer, uint32_t size)
{
    V3Engine e;
    if (m.authoritative != nullptr)
        e = *m.authoritative;
    else if (!v3Engine(&e))
        return 0;
    Sizes z = sizesOf(m, e, pduBytes);
    if (z.total > size)
        return 0;
    uint8_t salt[8] = {};
    uint8_t *plain = nullptr, *sealed = nullptr;
    if (m.level == SNMP_SEC_LEVEL_PRIV) {
        plain = (uint8_t *)snmpdMemoryAlloc(z.padded);
        sealed = (uint8_t *)snmpdMemoryAlloc(z.padded);
        if (plain == nullptr || sealed == nullptr) {
            snmpdMemoryFree(plain);
            snmpdMemoryFree(sealed);
            return 0;
        }
        memset(plain, 0, z.padded);
        BerWriter p = {plain, plain + z.padded, true};
        berWriteHeader(&p, 0x30, z.scopedContent);
        berWriteBytes(&p, SNMP_TAG_OCTET_STRING, m.contextEngineId, m.contextEngineIdLength);
        berWriteBytes(&p, SNMP_TAG_OCTET_STRING, m.contextName.text, m.contextName.length);
        memcpy(p.p, pdu, pduBytes);
        v3NextSalt(salt);
        if (m.user.privProtocol == SNMP_USM_PRIV_DES) // RFC 3414 8.1.1.1: the boots lead the salt
            for (int i = 0; i < 4; i++)
                salt[i] = (uint8_t)(e.boots >> (24 - 8 * i));
        bool ok = p.ok && v3Cipher(m.user.privProtocol, true, m.user.privKey, salt, e.boots, e.time, plain, z.padded,
                                   sealed) == 0;
        OPENSSL_cleanse(plain, z.padded);
        snmpdMemoryFree(plain);
        if (!ok) {
            snmpdMemoryFree(sealed);
            return 0;
        }
    }
    BerWriter w = {buffer, buffer + size, true};
    berWriteHeader(&w, 0x30, z.msgContent);
    berWriteInt32(&w, SNMP_TAG_INTEGER, SNMP_VERSION_3);
    berWriteHeader(&w, 0x30, z.headContent);
    berWriteInt32(&w, SNMP_TAG_INTEGER, m.msgId);
    berWriteInt32(&w, SNMP_TAG_INTEGER, SNMP_MAX_PACKET);
    uint8_t flags = (uint8_t)((m.level == SNMP_SEC_LEVEL_PRIV   ? 3
                               : m.level == SNMP_SEC_LEVEL_AUTH ? 1
                                                                : 0) |
                              (m.reportable ? 4 : 0));
    berWriteBytes(&w, SNMP_TAG_OCTET_STRING, &flags, 1);
    berWriteInt32(&w, SNMP_TAG_INTEGER, SNMP_SEC_MODEL_USM);
    berWriteHeader(&w, SNMP_TAG_OCTET_STRING, berTlvSize(z.secContent));
    berWriteHeader(&w, 0x30, z.secContent);
    berWriteBytes(&w, SNMP_TAG_OCTET_STRING, e.id, e.idLength);
    berWriteInt32(&w, SNMP_TAG_INTEGER, (int32_t)e.boots);
    berWriteInt32(&w, SNMP_TAG_INTEGER, (int32_t)e.time);
    berWriteBytes(&w, SNMP_TAG_OCTET_STRING, m.user.name.text, m.user.name.length);
    uint8_t *digestAt = nullptr;
    if (m.level >= SNMP_SEC_LEVEL_AUTH) {
        berWriteHeader(&w, SNMP_TAG_OCTET_STRING, kV3DigestBytes);
        if (w.ok && (uint32_t)(w.end - w.p) >= kV3DigestBytes) {
            digestAt = w.p; // zeros while the digest is computed
            memset(w.p, 0, kV3DigestBytes);
            w.p += kV3DigestBytes;
        } else {
            w.ok = false;
        }
    } else {
        berWriteHeader(&w, SNMP_TAG_OCTET_STRING, 0);
    }
    berWriteBytes(&w, SNMP_TAG_OCTET_STRING, salt, m.level == SNMP_SEC_LEVEL_PRIV ? 8 : 0);
    if (m.level == SNMP_SEC_LEVEL_PRIV) {
        berWriteBytes(&w, SNMP_TAG_OCTET_STRING, sealed, z.padded);
        snmpdMemoryFree(sealed);
    } else {
        berWriteHeader(&w, 0x30, z.scopedContent);
        berWriteBytes(&w, SNMP_TAG_OCTET_STRING, m.contextEngineId, m.contextEngineIdLength);
        berWriteBytes(&w, SNMP_TAG_OCTET_STRING, m.contextName.text, m.contextName.length);
        if (w.ok && (uint32_t)(w.end - w.p) >= pduBytes) {
            memcpy(w.p, pdu, pduBytes);
            w.p += pduBytes;
        } else {
            w.ok = false;
        }
    }
    if (!w.ok || (uint32_t)(w.p - buffer) != z.total)
        return 0;
    if (digestAt != nullptr) {
        uint8_t digest[kV3DigestBytes];
        if (v3Hmac96(m.user.authProtocol, m.user.authKey, m.user.authKeyLength, buffer, z.total, digest) != 0)
            return 0;
        memcpy(digestAt, digest, kV3DigestBytes);
    }
    return z.total;
}

} // namespace

uint32_t snmpV3Overhead(const SnmpPkt *pkt, uint32_t pduBytes)
{
    V3Engine e = {};
    e.idLength = SNMP_V3_ENGINE_ID_MAX;
    e.boots = e.time = 0x7FFFFFFFu; // the largest fields: the bound holds whatever the clock says
    Sizes z = sizesOf(*pkt->v3, e, pduBytes);
    return z.total - pduBytes;
}

uint32_t snmpV3Encode(const SnmpPkt *pkt, uint8_t *buffer, uint32_t size)
{
    if (pkt->v3->encodedPdu != nullptr)
        return wrap(*pkt->v3, pkt->v3->encodedPdu, pkt->v3->encodedPduLength, buffer, size);
    uint8_t *pdu = (uint8_t *)snmpdMemoryAlloc(size);
    if (pdu == nullptr)
        return 0;
    uint32_t n = snmpPduEncode(pkt, pdu, size);
    uint32_t total = n > 0 ? wrap(*pkt->v3, pdu, n, buffer, size) : 0;
    snmpdMemoryFree(pdu);
    return total;
}
