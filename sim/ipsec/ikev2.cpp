// The IKEv2 initiator (ikev2.h) over the shared primitives of ikeCrypto.h: the MODP key exchange,
// HMAC-SHA2-256 and AES-CBC.
#include "ikev2.h"

#include <openssl/crypto.h>
#include <string.h>

#include "ikeCrypto.h"
#include "ikeMessage.h"
#include "vslBytes.h"

namespace ike {

namespace {

// Transform ids are numbered within their type, so 12 stands both for AES-CBC among the ciphers
// and for HMAC-SHA2-256-128 among the integrity algorithms; transform() always takes the type
// beside the id.
constexpr uint16_t ENCR_AES_CBC = 12;
constexpr uint16_t PRF_HMAC_SHA2_256 = 5;
constexpr uint16_t AUTH_HMAC_SHA2_256_128 = 12;
constexpr uint16_t MODP_2048 = 14;
constexpr size_t NONCE_BYTES = 32;
constexpr size_t BLOCK = AES_BLOCK;
// The integrity value is the first 16 bytes of a 32-byte HMAC-SHA2-256.
constexpr size_t ICV = 16;
constexpr uint16_t N_USE_TRANSPORT_MODE = 16391;
constexpr uint16_t N_AUTHENTICATION_FAILED = 24;

// Encodes one transform substructure. The first byte is 3 when another transform follows and 0 for
// the last, so exactly the final call of a list passes last as true. A negative keyBits leaves the
// key length attribute out. AES-CBC with 128 bits gives a body of 2 + 2 + 4 = 8 bytes and a length
// field of 12.
std::string transform(bool last, uint8_t type, uint16_t id, int keyBits = -1)
{
    // The braces build a string from the listed bytes, so the zero is a real byte of the encoding
    // and not a terminator.
    std::string body{(char)type, 0};
    body += be16(id);
    if (keyBits >= 0)
        body += be16(0x800e) + be16((uint16_t)keyBits);
    return std::string{(char)(last ? 0 : 3), 0} + be16((uint16_t)(body.size() + 4)) + body;
}

// Wraps the transforms in a single proposal, number 1 and the last in its payload. count must
// equal the transforms in the string, and spi is empty for the IKE SA, whose SPIs travel in the
// message header. The child's proposal has a body of 4 + 4 + 28 = 36 bytes and a length field of
// 40.
std::string proposal(uint8_t protocol, const std::string &spi, const std::string &transforms, uint8_t count)
{
    std::string body{1, (char)protocol, (char)spi.size(), (char)count};
    body += spi + transforms;
    return std::string{0, 0} + be16((uint16_t)(body.size() + 4)) + body;
}

// One selector of a single address, every protocol and port.
std::string selector(const SshIpAddrStruct &a)
{
    size_t n = a.family == 4 ? 4 : 16;
    std::string addr((const char *)a.bytes, n);
    std::string body{(char)(a.family == 4 ? 7 : 8), 0};
    // The same address is both start and end of the range. The selector's length is 8 + 2 * 4 = 16
    // for IPv4 and 8 + 2 * 16 = 40 for IPv6.
    body += be16((uint16_t)(8 + 2 * n)) + be16(0) + be16(0xffff) + addr + addr;
    return std::string{1, 0, 0, 0} + body;
}

// A null spiR leaves the responder's SPI unchecked, for the first reply, which is where that SPI
// is learned.
bool sameHeaderSpis(const Message &m, const uint8_t *spiI, const uint8_t *spiR)
{
    return memcmp(m.header.spiI, spiI, 8) == 0 && (spiR == nullptr || memcmp(m.header.spiR, spiR, 8) == 0);
}

} // namespace

// Chains HMAC blocks, each over the previous block, the seed and a counter byte starting at 1. The
// counter must fit one byte, so at most 255 * 32 = 8160 bytes can be made; a longer request, or a
// failing HMAC, returns an empty string and never a short key.
std::string prfPlus(const std::string &key, const std::string &seed, size_t length)
{
    std::string out, t;
    for (unsigned counter = 1; out.size() < length && counter < 256; counter++) {
        t = prfSha256(key, t + seed + std::string(1, (char)counter));
        if (t.empty())
            return std::string();
        out += t;
    }
    if (out.size() < length)
        return std::string();
    out.resize(length);
    return out;
}

Ikev2Initiator::Ikev2Initiator(const Ikev2Config &config) : config_(config) {}

// Wipes the pre-shared key and the derived keys before their memory is released. OPENSSL_cleanse
// is used because a plain memset of memory about to be freed may be optimised away.
Ikev2Initiator::~Ikev2Initiator()
{
    OPENSSL_cleanse(&config_.psk[0], config_.psk.size());
    for (std::string *k : {&skD_, &skAi_, &skAr_, &skEi_, &skEr_, &skPi_, &skPr_, &child_.encIn, &child_.integIn,
                           &child_.encOut, &child_.integOut})
        if (!k->empty())
            OPENSSL_cleanse(&(*k)[0], k->size());
}

// Ends the negotiation: receive() has no branch for Failed, so later datagrams are only counted as
// dropped.
void Ikev2Initiator::fail(const std::string &why)
{
    state_ = Ikev2State::Failed;
    failure_ = why;
}

std::string Ikev2Initiator::start()
{
    std::string spi = randomBytes(8), nonce = randomBytes(NONCE_BYTES);
    dh_ = std::make_unique<Modp2048>();
    if (spi.size() != 8 || nonce.size() != NONCE_BYTES || !dh_->make()) {
        fail("the key exchange could not be made");
        return std::string();
    }
    const std::string &pub = dh_->publicValue();
    // The responder's SPI stays zero until the first reply brings it.
    memcpy(spiI_, spi.data(), 8);
    memset(spiR_, 0, 8);
    ni_ = nonce;
    Header h{};
    memcpy(h.spiI, spiI_, 8);
    h.majorVersion = 2;
    h.exchange = (uint8_t)Exchange::SaInit;
    h.flags = FLAG_V2_INITIATOR;
    MessageWriter w(h);
    std::string transforms = transform(false, 1, ENCR_AES_CBC, 128) + transform(false, 2, PRF_HMAC_SHA2_256) +
                             transform(false, 3, AUTH_HMAC_SHA2_256_128) + transform(true, 4, MODP_2048);
    std::string sa = proposal(1, std::string(), transforms, 4);
    w.add((uint8_t)PayloadType::Sa, sa.data(), sa.size());
    // The key exchange body is the group number, two reserved bytes and the public value.
    std::string ke = be16(MODP_2048) + be16(0) + pub;
    w.add((uint8_t)PayloadType::Ke, ke.data(), ke.size());
    w.add((uint8_t)PayloadType::Nonce, ni_.data(), ni_.size());
    // The exact bytes are kept because our authentication value is computed over them; a rebuilt
    // message would carry a new nonce and not match.
    firstRequest_ = w.finish();
    lastRequest_ = firstRequest_;
    state_ = Ikev2State::SaInitSent;
    return firstRequest_;
}

// Turns the Diffie-Hellman secret into the seven IKE SA keys. Both nonces and both SPIs must be
// set before the call, as they enter the key and the seed.
bool Ikev2Initiator::deriveKeys(const std::string &shared)
{
    std::string skeyseed = prfSha256(ni_ + nr_, shared);
    std::string seed = ni_ + nr_ + std::string((const char *)spiI_, 8) + std::string((const char *)spiR_, 8);
    // Five 32-byte keys and two 16-byte AES keys make 192 bytes, six HMAC blocks exactly.
    std::string keys = prfPlus(skeyseed, seed, 32 * 5 + 16 * 2);
    OPENSSL_cleanse(&skeyseed[0], skeyseed.size());
    if (keys.empty())
        return false;
    size_t at = 0;
    auto take = [&](size_t n) {
        std::string k = keys.substr(at, n);
        at += n;
        return k;
    };
    // The order is fixed by the protocol, and both sides cut the same stream: swapping two lines
    // would give keys the peer does not share.
    skD_ = take(32);
    skAi_ = take(32);
    skAr_ = take(32);
    skEi_ = take(16);
    skEr_ = take(16);
    skPi_ = take(32);
    skPr_ = take(32);
    OPENSSL_cleanse(&keys[0], keys.size());
    return true;
}

// Computes the shared-key authentication value of either side: its own first message, the other
// side's nonce, and its identity body hashed with its own SK_p key. The pre-shared key enters only
// through padKey. idBody is the identity payload without its generic header, so it starts with the
// type and three reserved bytes.
std::string Ikev2Initiator::authOctets(bool initiator, const std::string &idBody) const
{
    std::string padKey = prfSha256(config_.psk, "Key Pad for IKEv2");
    std::string octets =
        initiator ? firstRequest_ + nr_ + prfSha256(skPi_, idBody) : firstReply_ + ni_ + prfSha256(skPr_, idBody);
    std::string auth = prfSha256(padKey, octets);
    OPENSSL_cleanse(&padKey[0], padKey.size());
    return auth;
}

void Ikev2Initiator::receive(const uint8_t *data, size_t length, std::string *out)
{
    // Cleared first, so every path that drops the datagram or fails leaves nothing to send.
    out->clear();
    Message m;
    if (parseMessage(data, length, &m) != ParseResult::Ok || m.version() != 2) {
        dropped_++;
        return;
    }
    // Once the SA is up: the peer's requests (as responder it never sets the initiator flag).
    if (state_ == Ikev2State::Established && !(m.header.flags & FLAG_V2_RESPONSE) &&
        !(m.header.flags & FLAG_V2_INITIATOR) && m.header.exchange == (uint8_t)Exchange::Informational &&
        sameHeaderSpis(m, spiI_, spiR_) && m.encrypted) {
        informational(data, length, m, out);
        return;
    }
    // Past this point only responses are handled; requests outside the established state are
    // dropped.
    if (!(m.header.flags & FLAG_V2_RESPONSE)) {
        dropped_++;
        return;
    }
    // The reply to message 0 is neither encrypted nor authenticated yet, so it is matched on
    // exchange, message id and our own SPI alone.
    if (state_ == Ikev2State::SaInitSent) {
        if (m.header.exchange != (uint8_t)Exchange::SaInit || m.header.messageId != 0 ||
            !sameHeaderSpis(m, spiI_, nullptr) || m.encrypted) {
            dropped_++;
            return;
        }
        // Notify types below 16384 are errors and end the negotiation; the status types from 16384
        // up are passed over.
        for (size_t k = 0; k < m.count; k++) {
            NotifyPayload n;
            if (m.payloads[k].type == (uint8_t)PayloadType::Notify &&
                parseNotifyV2(m.payloads[k].body, &n) == ParseResult::Ok && n.type < 16384) {
                fail("the peer refused the IKE SA (notify " + std::to_string(n.type) + ")");
                return;
            }
        }
        // The chosen proposal must hold exactly four transforms, which also bounds the loop below.
        // The nonce must be 16 to 256 bytes, and the public value must have the full size of the
        // group.
        const Payload *sa = m.find(PayloadType::Sa), *ke = m.find(PayloadType::Ke), *nonce = m.find(PayloadType::Nonce);
        SaPayload chosen;
        KePayload kePayload;
        if (sa == nullptr || ke == nullptr || nonce == nullptr || parseSaV2(sa->body, &chosen) != ParseResult::Ok ||
            parseKeV2(ke->body, &kePayload) != ParseResult::Ok || chosen.count != 1 || chosen.proposals[0].count != 4 ||
            kePayload.group != MODP_2048 || kePayload.data.length != MODP_BYTES || nonce->body.length < 16 ||
            nonce->body.length > 256) {
            fail("the IKE_SA_INIT reply does not hold the proposal, key exchange and nonce asked for");
            return;
        }
        for (size_t k = 0; k < 4; k++) {
            const Transform &t = chosen.proposals[0].transforms[k];
            bool mine = (t.type == 1 && t.id == ENCR_AES_CBC && t.keyLength == 128) ||
                        (t.type == 2 && t.id == PRF_HMAC_SHA2_256) || (t.type == 3 && t.id == AUTH_HMAC_SHA2_256_128) ||
                        (t.type == 4 && t.id == MODP_2048);
            if (!mine) {
                fail("the peer chose a transform that was not offered");
                return;
            }
        }
        // The SPI and nonce are stored before deriveKeys(), which reads both.
        memcpy(spiR_, m.header.spiR, 8);
        nr_.assign((const char *)nonce->body.data, nonce->body.length);
        std::string secret = dh_->sharedSecret(kePayload.data.data, kePayload.data.length);
        if (secret.empty() || !deriveKeys(secret)) {
            fail("the peer's key exchange value is not usable");
            return;
        }
        OPENSSL_cleanse(&secret[0], secret.size());
        // Kept byte for byte, because the peer's authentication value in the next reply covers
        // this message.
        firstReply_.assign((const char *)data, length);
        *out = authRequest();
        if (out->empty())
            fail("the IKE_AUTH request could not be made");
        else
            state_ = Ikev2State::AuthSent;
        return;
    }
    // Message id 1 belongs to the IKE_AUTH exchange; here both SPIs are known and must match.
    if (state_ == Ikev2State::AuthSent) {
        if (m.header.exchange != (uint8_t)Exchange::Auth || m.header.messageId != 1 ||
            !sameHeaderSpis(m, spiI_, spiR_) || !m.encrypted) {
            dropped_++;
            return;
        }
        authReply(data, length);
        return;
    }
    dropped_++;
}

// Builds the encrypted second request, with our identity, its authentication and the offer for the
// child SA. It needs the keys of deriveKeys() and the peer's nonce.
std::string Ikev2Initiator::authRequest()
{
    std::string spi = randomBytes(4);
    if (spi.size() != 4)
        return std::string();
    // Setting this bit in the top byte makes the SPI at least 0x10000000, while the reserved
    // values end at 255.
    spi[0] = (char)(spi[0] | 0x10); // clear of the reserved low values
    child_.spiIn = getBe32(spi.data());
    PayloadChain inner;
    std::string idBody = std::string{(char)config_.idType, 0, 0, 0} + config_.id;
    inner.add((uint8_t)PayloadType::IdI, idBody);
    // The leading 2 is the shared-key authentication method, followed by three reserved bytes.
    inner.add((uint8_t)PayloadType::Auth, std::string{2, 0, 0, 0} + authOctets(true, idBody));
    inner.add((uint8_t)PayloadType::Notify, std::string{0, 0} + be16(N_USE_TRANSPORT_MODE));
    // The child offer has no key exchange transform; type 5 with id 0 states that extended
    // sequence numbers are not used.
    std::string transforms =
        transform(false, 1, ENCR_AES_CBC, 128) + transform(false, 3, AUTH_HMAC_SHA2_256_128) + transform(true, 5, 0);
    inner.add((uint8_t)PayloadType::Sa, proposal(3, spi, transforms, 3));
    inner.add((uint8_t)PayloadType::TsI, selector(config_.local));
    inner.add((uint8_t)PayloadType::TsR, selector(config_.peer));

    std::string message = seal((uint8_t)Exchange::Auth, 1, false, inner.first, inner.bytes);
    if (message.empty())
        return std::string();
    lastRequest_ = message;
    return message;
}

// Encrypts the inner payloads under a fresh random IV and then authenticates the whole message.
// first is the type of the first inner payload. Returns an empty string when the randomness, the
// cipher or the writer fails.
std::string Ikev2Initiator::seal(uint8_t exchange, uint32_t messageId, bool response, uint8_t first,
                                 const std::string &inner)
{
    std::string plain = inner;
    // One byte is reserved for the pad length. With 20 bytes inside, the pad is 11 and 20 + 11 + 1
    // = 32; with 15 it is 0; an empty inner part gets 15, one full block.
    size_t pad = (BLOCK - (plain.size() + 1) % BLOCK) % BLOCK;
    plain += std::string(pad, '\0') + std::string(1, (char)pad);
    std::string iv = randomBytes(BLOCK), cipher;
    if (iv.size() != BLOCK || !aesCbc(true, skEi_, iv, plain, &cipher))
        return std::string();
    Header h{};
    memcpy(h.spiI, spiI_, 8);
    memcpy(h.spiR, spiR_, 8);
    h.majorVersion = 2;
    h.exchange = exchange;
    // The initiator flag marks who started the IKE SA, not who sends the request, so it is set in
    // our responses too.
    h.flags = (uint8_t)(FLAG_V2_INITIATOR | (response ? FLAG_V2_RESPONSE : 0));
    h.messageId = messageId;
    MessageWriter w(h);
    // Zero bytes hold the place of the integrity value, so that the length fields it authenticates
    // are already final.
    std::string body = iv + cipher + std::string(ICV, '\0');
    if (inner.empty())
        w.addSk(0, body.data(), body.size());
    else
        w.addSk(first, body.data(), body.size());
    std::string message = w.finish();
    if (!w.ok())
        return std::string();
    std::string icv = prfSha256(skAi_, message.substr(0, message.size() - ICV)).substr(0, ICV);
    message.replace(message.size() - ICV, ICV, icv);
    return message;
}

// Checks the integrity value before decrypting, then strips the padding and hands the inner
// payloads back as a message the parser can walk. False means the datagram must not be acted on.
bool Ikev2Initiator::open(const uint8_t *data, size_t length, const Message &m, std::string *innerMessage)
{
    // The integrity check covers the whole datagram but its own bytes.
    if (length < IKE_HEADER_SIZE + 4 + BLOCK + ICV)
        return false;
    std::string whole((const char *)data, length);
    std::string icv = prfSha256(skAr_, whole.substr(0, length - ICV)).substr(0, ICV);
    if (icv.size() != ICV || CRYPTO_memcmp(icv.data(), data + length - ICV, ICV) != 0)
        return false;
    // The body must hold the IV, at least one cipher block and the integrity value, 48 bytes or
    // more, with whole blocks between.
    if (m.encryptedBody.length < BLOCK + BLOCK + ICV || (m.encryptedBody.length - BLOCK - ICV) % BLOCK != 0)
        return false;
    std::string iv((const char *)m.encryptedBody.data, BLOCK);
    std::string cipher((const char *)m.encryptedBody.data + BLOCK, m.encryptedBody.length - BLOCK - ICV), plain;
    if (!aesCbc(false, skEr_, iv, cipher, &plain) || plain.empty() || (size_t)(uint8_t)plain.back() + 1 > plain.size())
        return false;
    // Drops the pad length byte and the padding it counts: 32 bytes ending in 11 leave 20. The
    // check above keeps this from going below zero.
    plain.resize(plain.size() - 1 - (uint8_t)plain.back());
    // The inner payloads under a header of their own, walked by the same parser.
    innerMessage->assign((const char *)data, IKE_HEADER_SIZE);
    (*innerMessage)[16] = (char)(plain.empty() ? 0 : m.innerFirst);
    *innerMessage += plain;
    // The copied header still holds the outer length, so it is replaced by that of the rebuilt
    // message.
    putBe32(&(*innerMessage)[24], (uint32_t)innerMessage->size());
    return true;
}

// Answers a request of the peer on the established SA. Only the next expected message id is
// opened; a repeat of the previous one gets the stored answer, so it takes effect once.
void Ikev2Initiator::informational(const uint8_t *data, size_t length, const Message &m, std::string *out)
{
    // The peer's requests come in order; one already answered is answered again.
    if (m.header.messageId + 1 == peerMessageId_ && !lastAnswer_.empty()) {
        *out = lastAnswer_;
        return;
    }
    std::string inner;
    Message in;
    if (m.header.messageId != peerMessageId_ || !open(data, length, m, &inner) ||
        parseMessage((const uint8_t *)inner.data(), inner.size(), &in) != ParseResult::Ok) {
        dropped_++;
        return;
    }
    // Only a delete for protocol 1, the IKE SA itself, closes this side; a delete for ESP is
    // answered and leaves the state as it is.
    bool deleted = false;
    for (size_t k = 0; k < in.count; k++)
        if (in.payloads[k].type == (uint8_t)PayloadType::Delete && in.payloads[k].body.length >= 4 &&
            in.payloads[k].body.data[0] == 1)
            deleted = true;
    // A liveness check or a delete is answered with an empty INFORMATIONAL response; a delete of
    // the IKE SA closes it.
    *out = seal((uint8_t)Exchange::Informational, m.header.messageId, true, 0, std::string());
    // The answer is stored as the counter moves on: after request 0 the counter is 1, so a
    // repeated 0 satisfies 0 + 1 == 1.
    lastAnswer_ = *out;
    peerMessageId_++;
    answered_++;
    if (deleted)
        state_ = Ikev2State::Closed;
}

std::string Ikev2Initiator::deleteRequest()
{
    if (state_ != Ikev2State::Established)
        return std::string();
    std::string body{1, 0, 0, 0}; // protocol IKE, no SPI, no count
    // The delete payload's generic header is written by hand here: no next payload, no flags, and
    // a length of 4 + 4 = 8.
    std::string message = seal((uint8_t)Exchange::Informational, nextMessageId_++, false, (uint8_t)PayloadType::Delete,
                               std::string{0, 0} + be16((uint16_t)(body.size() + 4)) + body);
    // Closed without waiting for the answer, which receive() will then count as dropped.
    state_ = Ikev2State::Closed;
    return message;
}

// Handles the IKE_AUTH reply. A datagram that does not parse or decrypt is only dropped, leaving
// the exchange open for the real reply; once the integrity check has passed, a bad content ends
// it.
void Ikev2Initiator::authReply(const uint8_t *data, size_t length)
{
    Message m;
    std::string innerMessage;
    if (parseMessage(data, length, &m) != ParseResult::Ok || !open(data, length, m, &innerMessage)) {
        dropped_++;
        return;
    }
    Message in;
    if (parseMessage((const uint8_t *)innerMessage.data(), innerMessage.size(), &in) != ParseResult::Ok) {
        fail("the IKE_AUTH reply's payloads do not parse");
        return;
    }
    // Any error other than a refused authentication is taken to concern the child SA and is only
    // remembered, since the IKE SA can come up without it.
    uint16_t childError = 0;
    for (size_t k = 0; k < in.count; k++) {
        NotifyPayload n;
        if (in.payloads[k].type != (uint8_t)PayloadType::Notify ||
            parseNotifyV2(in.payloads[k].body, &n) != ParseResult::Ok || n.type >= 16384)
            continue;
        if (n.type == N_AUTHENTICATION_FAILED) {
            fail("the peer refused the authentication");
            return;
        }
        childError = n.type;
    }
    const Payload *idr = in.find(PayloadType::IdR), *auth = in.find(PayloadType::Auth);
    AuthPayload authPayload;
    IdPayload id;
    if (idr == nullptr || auth == nullptr || parseAuth(auth->body, &authPayload) != ParseResult::Ok ||
        parseId(idr->body, &id) != ParseResult::Ok || authPayload.method != 2) {
        fail("the IKE_AUTH reply holds no identity or no shared-key authentication");
        return;
    }
    // A peerIdType of 0 accepts any identity, which must still be covered by the authentication
    // checked below. The lengths are compared first, so memcmp stays within both.
    if (config_.peerIdType != 0 && (id.type != config_.peerIdType || id.data.length != config_.peerId.size() ||
                                    memcmp(id.data.data, config_.peerId.data(), id.data.length) != 0)) {
        fail("the peer's identity is not the one configured");
        return;
    }
    std::string idBody((const char *)idr->body.data, idr->body.length);
    std::string expected = authOctets(false, idBody);
    // The sizes must agree before the bytes are compared, and the comparison takes the same time
    // wherever they differ.
    if (expected.size() != authPayload.data.length ||
        CRYPTO_memcmp(expected.data(), authPayload.data.data, expected.size()) != 0) {
        fail("the peer's authentication does not verify");
        return;
    }
    // From here on the IKE SA is up. A missing child SA only sets failure_ and leaves the state
    // Established, so a caller has to look at both.
    state_ = Ikev2State::Established;
    const Payload *sa = in.find(PayloadType::Sa);
    SaPayload chosen;
    if (childError != 0 || sa == nullptr || parseSaV2(sa->body, &chosen) != ParseResult::Ok || chosen.count != 1 ||
        chosen.proposals[0].protocol != 3 || chosen.proposals[0].spi.length != 4) {
        failure_ = "the IKE SA is up; the peer made no child SA (notify " + std::to_string(childError) + ")";
        return;
    }
    // The peer picked this SPI for the packets it receives, so it goes on what we send.
    child_.spiOut = getBe32(chosen.proposals[0].spi.data);
    // The child's keys come from SK_d and the two nonces, with no second key exchange: 96 bytes,
    // three HMAC blocks.
    std::string keymat = prfPlus(skD_, ni_ + nr_, 16 + 32 + 16 + 32);
    if (keymat.empty()) {
        failure_ = "the child SA's keys could not be made";
        return;
    }
    // Keys for initiator to responder come first, encryption before integrity, so the first 48
    // bytes are our outbound side and the rest inbound.
    child_.encOut = keymat.substr(0, 16);
    child_.integOut = keymat.substr(16, 32);
    child_.encIn = keymat.substr(48, 16);
    child_.integIn = keymat.substr(64, 32);
    OPENSSL_cleanse(&keymat[0], keymat.size());
}

} // namespace ike
