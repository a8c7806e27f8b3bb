// The IKEv1 initiator (ikev1.h): Main Mode with a pre-shared key and Quick Mode, over the shared
// primitives of ikeCrypto.h (SHA2-256 as the hash and its HMAC as the prf, AES-CBC-128).
#include "ikev1.h"

#include <openssl/crypto.h>
#include <string.h>

#include "vslBytes.h"

namespace ike {

namespace {

// Runs one IKEv1 negotiation as a state machine driven by start() and receive(). Main Mode goes
// from SaSent through KeSent to IdSent, then mainId() sends the Quick Mode request and quick()
// finishes in Established with the child keys. Handlers put the next message in out, and receive()
// keeps it for resending. The steps share chained state: the SKEYID keys, the nonces, iv_ for the
// next encrypted message and phase1Last_ for the IVs of later exchanges. Messages that do not fit
// or do not verify are counted and dropped, so the exchange keeps waiting.
constexpr uint8_t V1_VERSION = 1;
constexpr uint32_t DOI_IPSEC = 1;
constexpr uint32_t SIT_IDENTITY_ONLY = 1;
constexpr uint8_t PROTO_ISAKMP = 1;
constexpr uint8_t PROTO_ESP = 3;
constexpr uint8_t KEY_IKE = 1;
constexpr uint8_t ESP_AES = 12;
constexpr size_t NONCE_BYTES = 32;
constexpr size_t HASH_BYTES = 32;
constexpr uint16_t NOTIFY_ERROR_LIMIT = 8192; // below: error types

// Main Mode attributes (type, value).
constexpr uint16_t P1_ENCRYPTION = 1, P1_HASH = 2, P1_AUTH = 3, P1_GROUP = 4, P1_LIFE_TYPE = 11, P1_LIFE_DURATION = 12,
                   P1_KEY_LENGTH = 14;
constexpr uint16_t AES_CBC = 7, SHA2_256 = 4, AUTH_PSK = 1, MODP_2048 = 14, LIFE_SECONDS = 1;
// Quick Mode attributes.
constexpr uint16_t P2_LIFE_TYPE = 1, P2_LIFE_DURATION = 2, P2_ENCAPSULATION = 4, P2_AUTH = 5, P2_KEY_LENGTH = 6;
constexpr uint16_t TRANSPORT = 2, HMAC_SHA2_256 = 5;

struct Want {
    uint16_t type, value;
};
// The list is both what start() offers and what chosen() demands back, so the two cannot drift
// apart. The 128-bit key length here must agree with the 16 bytes mainKe() cuts for skeyidE_.
constexpr Want kMain[] = {
    {P1_ENCRYPTION, AES_CBC}, {P1_KEY_LENGTH, 128}, {P1_HASH, SHA2_256}, {P1_AUTH, AUTH_PSK}, {P1_GROUP, MODP_2048}};
// Used in the same way by mainId() and quick(); quick() cuts 16-byte encryption and 32-byte
// integrity keys to suit these values.
constexpr Want kQuick[] = {{P2_ENCAPSULATION, TRANSPORT}, {P2_AUTH, HMAC_SHA2_256}, {P2_KEY_LENGTH, 128}};

// Builds the short form, type with the top bit set and then the value, so values are limited to 16
// bits. Key length 128 becomes 80 0e 00 80.
std::string attribute(uint16_t type, uint16_t value) { return be16((uint16_t)(0x8000 | type)) + be16(value); }

// An SA body of one proposal with one transform.
std::string saBody(uint8_t protocol, const std::string &spi, uint8_t transformId, const std::string &attributes)
{
    // Transform number 1, its id and two reserved bytes; the generic header is put in front below,
    // once the size is known.
    std::string transform = std::string{1, (char)transformId, 0, 0} + attributes;
    std::string proposal = std::string{1, (char)protocol, (char)spi.size(), 1} + spi;
    // Each generic header has next 0, as there is one transform and one proposal, and a length
    // counting its own 4 bytes. For Main Mode, 28 bytes of attributes make a transform length of
    // 36, a proposal length of 44 and an SA body of 52.
    proposal += std::string{0, 0} + be16((uint16_t)(transform.size() + 4)) + transform;
    return be32(DOI_IPSEC) + be32(SIT_IDENTITY_ONLY) + std::string{0, 0} + be16((uint16_t)(proposal.size() + 4)) +
           proposal;
}

// The one transform of the peer's one proposal, if it carries exactly what was offered.
bool chosen(const Payload *sa, uint8_t protocol, size_t spiSize, uint8_t transformId, const Want *want, size_t wants,
            Proposal *out)
{
    SaPayload body;
    // A missing payload, a malformed one, another DOI or more than one proposal all count as no
    // choice.
    if (sa == nullptr || parseSaV1(sa->body, &body) != ParseResult::Ok || body.doi != DOI_IPSEC || body.count != 1)
        return false;
    const Proposal &p = body.proposals[0];
    if (p.protocol != protocol || p.spi.length != spiSize || p.count != 1 || p.transforms[0].id != transformId)
        return false;
    // Only the listed attributes are compared. Lifetimes are offered but not listed, so the peer
    // may answer with different ones.
    for (size_t k = 0; k < wants; k++) {
        const Attribute *a = p.transforms[0].attribute(want[k].type);
        if (a == nullptr || a->value != want[k].value)
            return false;
    }
    *out = p;
    // The copied proposal's spi is still a view into the message behind sa, which must outlive its
    // use.
    return true;
}

// Of use only once spiR_ is known; in SaSent receive() compares just the initiator's SPI.
bool sameSpis(const Message &m, const uint8_t *spiI, const uint8_t *spiR)
{
    return memcmp(m.header.spiI, spiI, 8) == 0 && memcmp(m.header.spiR, spiR, 8) == 0;
}

// The comparison takes the same time wherever the bytes differ. An empty expected value matches
// nothing, so a hash that could not be computed is not satisfied by an empty payload.
bool equalSecret(const std::string &expected, Bytes got)
{
    return !expected.empty() && expected.size() == got.length &&
           CRYPTO_memcmp(expected.data(), got.data, got.length) == 0;
}

} // namespace

Ikev1Initiator::Ikev1Initiator(const Ikev1Config &config) : config_(config) {}

Ikev1Initiator::~Ikev1Initiator()
{
    // A new member that holds key material has to be added to this list to be cleared.
    for (std::string *k : {&config_.psk, &skeyid_, &skeyidD_, &skeyidA_, &skeyidE_, &child_.encIn, &child_.integIn,
                           &child_.encOut, &child_.integOut})
        wipe(k);
}

void Ikev1Initiator::fail(const std::string &why)
{
    // Final for the negotiation: none of the Main or Quick Mode branches in receive() accepts a
    // message in this state.
    state_ = Ikev1State::Failed;
    failure_ = why;
}

// True in the states where a request is out and its answer has not been accepted.
bool Ikev1Initiator::waiting() const
{
    return state_ == Ikev1State::SaSent || state_ == Ikev1State::KeSent || state_ == Ikev1State::IdSent ||
           state_ == Ikev1State::QuickSent;
}

std::string Ikev1Initiator::start()
{
    std::string spi = randomBytes(8);
    ni_ = randomBytes(NONCE_BYTES);
    dh_ = std::make_unique<Modp2048>();
    // Checked before any state changes, since short random output would give a weak or malformed
    // SPI or nonce.
    if (spi.size() != 8 || ni_.size() != NONCE_BYTES || !dh_->make()) {
        fail("the key exchange could not be made");
        return std::string();
    }
    memcpy(spiI_, spi.data(), 8);
    // The responder's SPI is unknown and goes out as zeros until mainSa() stores the peer's.
    memset(spiR_, 0, 8);
    std::string attributes;
    for (const Want &w : kMain)
        attributes += attribute(w.type, w.value);
    // The lifetime is 28800 seconds, eight hours, which still fits the 16-bit short form.
    attributes += attribute(P1_LIFE_TYPE, LIFE_SECONDS) + attribute(P1_LIFE_DURATION, 28800);
    // Kept byte for byte because both identity hashes cover the SA body as it was sent.
    saBody_ = saBody(PROTO_ISAKMP, std::string(), KEY_IKE, attributes);
    Header h{};
    memcpy(h.spiI, spiI_, 8);
    h.majorVersion = V1_VERSION;
    h.exchange = (uint8_t)Exchange::V1IdentityProtection;
    MessageWriter w(h);
    w.add((uint8_t)PayloadType::V1Sa, saBody_.data(), saBody_.size());
    lastRequest_ = w.finish();
    state_ = Ikev1State::SaSent;
    return lastRequest_;
}

void Ikev1Initiator::receive(const uint8_t *data, size_t length, std::string *out)
{
    // An out that stays empty tells the caller there is nothing to send.
    out->clear();
    // The peer sends its Quick Mode answer again while our last message has not reached it.
    if (state_ == Ikev1State::Established && !quickReply_.empty() && quickReply_.size() == length &&
        memcmp(quickReply_.data(), data, length) == 0) {
        *out = lastRequest_;
        return;
    }
    Message m;
    // Until mainSa() runs, our own SPI is all that ties a datagram to this negotiation.
    if (parseMessage(data, length, &m) != ParseResult::Ok || m.version() != 1 || memcmp(m.header.spiI, spiI_, 8) != 0) {
        dropped_++;
        return;
    }
    // Informational messages are taken first, as they can arrive in any state. Each other branch
    // needs the right exchange, state, message id and encryption, so a late or repeated message
    // falls through to the drop count.
    if (m.header.exchange == (uint8_t)Exchange::V1Informational)
        informational(m);
    else if (m.header.exchange == (uint8_t)Exchange::V1IdentityProtection && m.header.messageId == 0 &&
             state_ == Ikev1State::SaSent && !m.encrypted)
        mainSa(m, out);
    else if (m.header.exchange == (uint8_t)Exchange::V1IdentityProtection && m.header.messageId == 0 &&
             state_ == Ikev1State::KeSent && !m.encrypted && sameSpis(m, spiI_, spiR_))
        mainKe(m, out);
    else if (m.header.exchange == (uint8_t)Exchange::V1IdentityProtection && m.header.messageId == 0 &&
             state_ == Ikev1State::IdSent && m.encrypted && sameSpis(m, spiI_, spiR_))
        mainId(m, out);
    else if (m.header.exchange == (uint8_t)Exchange::V1Quick && state_ == Ikev1State::QuickSent && m.encrypted &&
             m.header.messageId == quickId_ && sameSpis(m, spiI_, spiR_)) {
        quick(m, out);
        // Only an answer that led to our last message is remembered. If quick() dropped it or gave
        // up, there is nothing to send again for it.
        if (!out->empty())
            quickReply_.assign((const char *)data, length);
    } else
        dropped_++;
    // What goes out is kept for a retransmission.
    if (!out->empty())
        lastRequest_ = *out;
}

void Ikev1Initiator::mainSa(const Message &m, std::string *out)
{
    static const uint8_t zero[8] = {};
    Proposal p;
    if (memcmp(m.header.spiR, zero, 8) == 0) {
        dropped_++; // no responder's SPI: not an answer (our own request echoed, say)
        return;
    }
    // The proposal itself is not needed afterwards; the call only confirms that the peer kept to
    // the offer.
    if (!chosen(m.find(PayloadType::V1Sa), PROTO_ISAKMP, 0, KEY_IKE, kMain, sizeof kMain / sizeof kMain[0], &p)) {
        fail("the peer chose no proposal that was offered");
        return;
    }
    // Stored only once the answer is accepted, because every later message is matched against it.
    memcpy(spiR_, m.header.spiR, 8);
    Header h{};
    memcpy(h.spiI, spiI_, 8);
    memcpy(h.spiR, spiR_, 8);
    h.majorVersion = V1_VERSION;
    h.exchange = (uint8_t)Exchange::V1IdentityProtection;
    MessageWriter w(h);
    w.add((uint8_t)PayloadType::V1Ke, dh_->publicValue().data(), dh_->publicValue().size());
    w.add((uint8_t)PayloadType::V1Nonce, ni_.data(), ni_.size());
    *out = w.finish();
    state_ = Ikev1State::KeSent;
}

void Ikev1Initiator::mainKe(const Message &m, std::string *out)
{
    const Payload *ke = m.find(PayloadType::V1Ke), *nonce = m.find(PayloadType::V1Nonce);
    // IKE limits a nonce to 8 to 256 bytes. Both payloads are needed before any key can be
    // derived.
    if (ke == nullptr || nonce == nullptr || nonce->body.length < 8 || nonce->body.length > 256) {
        fail("the peer's key exchange message holds no key exchange value or nonce");
        return;
    }
    std::string shared = dh_->sharedSecret(ke->body.data, ke->body.length);
    if (shared.empty()) {
        fail("the peer's key exchange value is not usable");
        return;
    }
    // Copied out because the message's views end with the caller's buffer, while both values go
    // into later hashes; the public value is kept exactly as received.
    gxr_.assign((const char *)ke->body.data, ke->body.length);
    nr_.assign((const char *)nonce->body.data, nonce->body.length);
    // Initiator first, then responder; the peer must concatenate in the same order to reach the
    // same keys.
    std::string cookies = std::string((const char *)spiI_, 8) + std::string((const char *)spiR_, 8);
    // With a pre-shared key, SKEYID comes from that key and both nonces. The three keys after it
    // are chained, each taking the previous one as input with a closing byte of 0, 1 or 2, so
    // their order is fixed.
    skeyid_ = prfSha256(config_.psk, ni_ + nr_);
    skeyidD_ = prfSha256(skeyid_, shared + cookies + std::string(1, '\0'));
    skeyidA_ = prfSha256(skeyid_, skeyidD_ + shared + cookies + std::string(1, '\1'));
    std::string e = prfSha256(skeyid_, skeyidA_ + shared + cookies + std::string(1, '\2'));
    wipe(&shared);
    // AES-128 needs 16 of the 32 bytes the prf gives.
    skeyidE_ = e.substr(0, 16);
    wipe(&e);
    // The first encryption IV is the hash of both public values, ours first, cut to one AES block
    // further down. Later IVs in Main Mode are the last cipher block of the message before.
    std::string iv = sha256(dh_->publicValue() + gxr_);
    // One test covers the whole derivation, so nothing is encrypted under a partial set of keys.
    if (skeyid_.empty() || skeyidD_.empty() || skeyidA_.empty() || skeyidE_.size() != 16 || iv.empty()) {
        fail("the keys could not be made");
        return;
    }
    // Type, then protocol and port as zeros, then the identity. The hash below covers this body
    // without its 4-byte payload header.
    std::string idBody = std::string{(char)config_.idType, 0, 0, 0} + config_.id;
    PayloadChain chain;
    chain.add((uint8_t)PayloadType::V1Id, idBody);
    chain.add((uint8_t)PayloadType::V1Hash, hashI(idBody));
    *out = seal((uint8_t)Exchange::V1IdentityProtection, 0, chain.first, chain.bytes, iv.substr(0, AES_BLOCK), &iv_);
    // seal() returns nothing on failure and then leaves iv_ alone; on success iv_ holds the block
    // that mainId() needs to decrypt the answer.
    if (out->empty())
        fail("the identity message could not be made");
    else
        state_ = Ikev1State::IdSent;
}

// Proves knowledge of the pre-shared key through skeyid_ and binds both public values, both SPIs,
// our offer and our identity to it.
std::string Ikev1Initiator::hashI(const std::string &idBody) const
{
    return prfSha256(skeyid_, dh_->publicValue() + gxr_ + std::string((const char *)spiI_, 8) +
                                  std::string((const char *)spiR_, 8) + saBody_ + idBody);
}

std::string Ikev1Initiator::hashR(const std::string &idBody) const
{
    // The mirror of hashI(): public values and SPIs change places, but the SA body is still the
    // one we sent. idBody is the peer's, as received.
    return prfSha256(skeyid_, gxr_ + dh_->publicValue() + std::string((const char *)spiR_, 8) +
                                  std::string((const char *)spiI_, 8) + saBody_ + idBody);
}

std::string Ikev1Initiator::seal(uint8_t exchange, uint32_t messageId, uint8_t first, const std::string &chain,
                                 const std::string &iv, std::string *lastBlock) const
{
    std::string plain = chain;
    // Zero padding up to a full block: 50 bytes get 14 more, and 48 get none because of the outer
    // remainder.
    plain.append((AES_BLOCK - plain.size() % AES_BLOCK) % AES_BLOCK, '\0');
    std::string cipher;
    if (!aesCbc(true, skeyidE_, iv, plain, &cipher) || cipher.empty())
        return std::string();
    Header h{};
    memcpy(h.spiI, spiI_, 8);
    memcpy(h.spiR, spiR_, 8);
    h.majorVersion = V1_VERSION;
    h.exchange = exchange;
    h.flags = FLAG_V1_ENCRYPTED;
    h.messageId = messageId;
    MessageWriter w(h);
    // With no payload added the writer yields the bare 28-byte header, and the cipher text is
    // appended without a payload header of its own. The next-payload byte and the length therefore
    // have to be patched afterwards: 64 bytes of cipher text make a length of 92.
    std::string message = w.finish() + cipher;
    message[16] = (char)first;
    putBe32(&message[24], (uint32_t)message.size());
    *lastBlock = cipher.substr(cipher.size() - AES_BLOCK);
    return message;
}

bool Ikev1Initiator::open(const Message &m, const std::string &iv, std::string *innerMessage,
                          std::string *lastBlock) const
{
    Bytes body = m.encryptedBody;
    std::string plain;
    // CBC text comes in whole, nonempty blocks; an unencrypted Message has an empty encryptedBody
    // and is refused here too.
    if (body.length == 0 || body.length % AES_BLOCK != 0 ||
        !aesCbc(false, skeyidE_, iv, std::string((const char *)body.data, body.length), &plain))
        return false;
    // The first inner type travels in the clear header. A wrong key or IV usually shows up here,
    // as a chain that makes no sense.
    size_t end = v1ChainEnd(m.header.nextPayload, (const uint8_t *)plain.data(), plain.size());
    if (end == 0)
        return false;
    // The chain without its padding under a clear header, walked by the parser.
    Header h = m.header;
    // With the flag left set, parseMessage() would treat the rebuilt message as encrypted and not
    // walk it.
    h.flags = 0;
    MessageWriter w(h);
    innerMessage->assign(w.finish());
    (*innerMessage)[16] = (char)m.header.nextPayload;
    // Only the chain is appended, as parseMessage() refuses bytes after the last payload.
    innerMessage->append(plain, 0, end);
    putBe32(&(*innerMessage)[24], (uint32_t)innerMessage->size());
    // Taken from the cipher text, not the plain text: CBC chaining uses it as the IV of the next
    // message in the exchange.
    lastBlock->assign((const char *)body.data + body.length - AES_BLOCK, AES_BLOCK);
    return true;
}

void Ikev1Initiator::mainId(const Message &m, std::string *out)
{
    // inner must stay alive and unchanged while in is used, since the payload views point into it.
    std::string inner, last;
    Message in;
    // iv_ is only read here, so a dropped message leaves it right for the real answer.
    if (!open(m, iv_, &inner, &last) ||
        parseMessage((const uint8_t *)inner.data(), inner.size(), &in) != ParseResult::Ok) {
        dropped_++; // not under our keys: a stray or a forgery
        return;
    }
    // Only the peer holding the key makes a message that decrypts to an identity with its hash:
    // anything else is dropped and the real answer still awaited.
    const Payload *id = in.find(PayloadType::V1Id), *hash = in.find(PayloadType::V1Hash);
    IdPayload peerId;
    // The hash is computed over the identity body exactly as received, not over the fields parsed
    // from it.
    if (id == nullptr || hash == nullptr || parseId(id->body, &peerId) != ParseResult::Ok ||
        !equalSecret(hashR(std::string((const char *)id->body.data, id->body.length)), hash->body)) {
        dropped_++;
        return;
    }
    // A configured type of 0 accepts any identity that proved the key. The sizes are compared
    // first, so memcmp() stays within both buffers.
    if (config_.peerIdType != 0 && (peerId.type != config_.peerIdType || peerId.data.length != config_.peerId.size() ||
                                    memcmp(peerId.data.data, config_.peerId.data(), peerId.data.length) != 0)) {
        fail("the peer's identity is not the one configured");
        return;
    }
    // The last cipher block of Main Mode, from which phase2Iv() derives the starting IV of every
    // later exchange. While it is empty, informational() refuses encrypted messages.
    phase1Last_ = last;
    // Quick Mode: the child SA's proposal with our SPI, a nonce and both addresses.
    std::string spi = randomBytes(4), mid = randomBytes(4);
    quickNi_ = randomBytes(NONCE_BYTES);
    if (spi.size() != 4 || mid.size() != 4 || quickNi_.size() != NONCE_BYTES) {
        fail("the Quick Mode request could not be made");
        return;
    }
    // Random bytes 00 00 00 05 become SPI 0x10000005. The change is made before the SPI is read
    // into child_ and written into the proposal, so both agree.
    spi[0] = (char)(spi[0] | 0x10); // clear of the reserved low values
    child_.spiIn = getBe32(spi.data());
    // The low bit keeps the id from being 0, which marks Main Mode messages.
    quickId_ = getBe32(mid.data()) | 1;
    std::string attributes = attribute(P2_LIFE_TYPE, LIFE_SECONDS) + attribute(P2_LIFE_DURATION, 3600);
    for (const Want &w : kQuick)
        attributes += attribute(w.type, w.value);
    // These payloads are built apart because the hash covers their bytes, headers included, yet
    // has to stand before them.
    PayloadChain rest;
    rest.add((uint8_t)PayloadType::V1Sa, saBody(PROTO_ESP, spi, ESP_AES, attributes));
    rest.add((uint8_t)PayloadType::V1Nonce, quickNi_);
    // The order carries the meaning: our address first, as initiator, then the peer's. Type 1 is
    // an IPv4 address of 4 bytes, type 5 an IPv6 address of 16.
    for (const SshIpAddrStruct *a : {&config_.local, &config_.peer})
        rest.add((uint8_t)PayloadType::V1Id, std::string{(char)(a->family == 4 ? 1 : 5), 0, 0, 0} +
                                                 std::string((const char *)a->bytes, a->family == 4 ? 4 : 16));
    PayloadChain chain;
    chain.add((uint8_t)PayloadType::V1Hash, prfSha256(skeyidA_, be32(quickId_) + rest.bytes));
    // Byte 0 of the hash payload's header is its next-payload byte. PayloadChain::add() left it 0,
    // so it is set by hand to join the two chains.
    chain.bytes[0] = (char)rest.first;
    chain.bytes += rest.bytes;
    state_ = Ikev1State::Established; // Main Mode is done, whatever Quick Mode gives
    *out = seal((uint8_t)Exchange::V1Quick, quickId_, chain.first, chain.bytes, phase2Iv(quickId_), &iv_);
    // The state is already Established, so only the reason is recorded; fail() would discard a
    // working IKE SA.
    if (out->empty())
        failure_ = "the IKE SA is up; the Quick Mode request could not be made";
    else
        state_ = Ikev1State::QuickSent;
}

std::string Ikev1Initiator::phase2Iv(uint32_t messageId) const
{
    // Mixing in the message id gives each exchange its own IV, so an informational message does
    // not disturb the chain of a running Quick Mode.
    return sha256(phase1Last_ + be32(messageId)).substr(0, AES_BLOCK);
}

std::string Ikev1Initiator::keymat(uint32_t spi) const
{
    // Uses the Quick Mode nonces, so nr_ must already hold the peer's new one. The SPI in the seed
    // makes the keys of the two directions differ.
    std::string seed = std::string(1, (char)PROTO_ESP) + be32(spi) + quickNi_ + nr_;
    std::string k1 = prfSha256(skeyidD_, seed);
    // One prf output is 32 bytes and a direction needs 48, so a second block is chained on the
    // first. All 64 bytes are returned and quick() uses the first 48.
    std::string k2 = prfSha256(skeyidD_, k1 + seed);
    return k1 + k2;
}

void Ikev1Initiator::quick(const Message &m, std::string *out)
{
    std::string inner, last;
    Message in;
    // The hash must come first with something after it, because the check below covers whatever
    // follows it.
    if (!open(m, iv_, &inner, &last) ||
        parseMessage((const uint8_t *)inner.data(), inner.size(), &in) != ParseResult::Ok || in.count < 2 ||
        in.payloads[0].type != (uint8_t)PayloadType::V1Hash) {
        dropped_++;
        return;
    }
    // HASH(2) covers the message id, our nonce and every payload after the hash.
    size_t restAt = IKE_HEADER_SIZE + 4 + in.payloads[0].body.length;
    // Skips the IKE header, the hash payload's header and the hash: 28 + 4 + 32 puts the rest at
    // 64.
    std::string rest = inner.substr(restAt);
    if (!equalSecret(prfSha256(skeyidA_, be32(quickId_) + quickNi_ + rest), in.payloads[0].body)) {
        dropped_++;
        return;
    }
    Proposal p;
    const Payload *nonce = in.find(PayloadType::V1Nonce);
    if (nonce == nullptr || nonce->body.length < 8 || nonce->body.length > 256 ||
        !chosen(in.find(PayloadType::V1Sa), PROTO_ESP, 4, ESP_AES, kQuick, sizeof kQuick / sizeof kQuick[0], &p)) {
        // The answer is genuine but unusable, so waiting ends while the IKE SA stays up; out stays
        // empty.
        state_ = Ikev1State::Established;
        failure_ = "the IKE SA is up; the peer's Quick Mode answer holds no proposal that was offered";
        return;
    }
    // Replaces the Main Mode nonce, which is no longer needed now that the SKEYID keys exist. It
    // has to happen before keymat() and the closing hash.
    nr_.assign((const char *)nonce->body.data, nonce->body.length);
    // chosen() was asked for a 4-byte SPI, so the read stays inside it.
    child_.spiOut = getBe32(p.spi.data);
    // Each direction is keyed by the SPI its receiver chose: ours for incoming traffic, the peer's
    // for outgoing.
    std::string in48 = keymat(child_.spiIn), out48 = keymat(child_.spiOut);
    child_.encIn = in48.substr(0, 16);
    child_.integIn = in48.substr(16, 32);
    child_.encOut = out48.substr(0, 16);
    child_.integOut = out48.substr(16, 32);
    wipe(&in48);
    wipe(&out48);
    PayloadChain chain;
    // The closing hash starts with a zero byte and covers the message id and both nonces, proving
    // to the peer that we received its nonce. It is encrypted with the last block of the peer's
    // answer as IV.
    chain.add((uint8_t)PayloadType::V1Hash,
              prfSha256(skeyidA_, std::string(1, '\0') + be32(quickId_) + quickNi_ + nr_));
    *out = seal((uint8_t)Exchange::V1Quick, quickId_, chain.first, chain.bytes, last, &iv_);
    state_ = Ikev1State::Established;
    if (out->empty())
        failure_ = "the IKE SA is up; the last Quick Mode message could not be made";
}

void Ikev1Initiator::informational(const Message &m)
{
    // A clear notify counts only while a Main Mode answer is awaited; in other states it is
    // dropped, so it cannot end an established SA.
    if (!m.encrypted) {
        // During Main Mode the peer can only refuse in the clear.
        NotifyPayload n;
        const Payload *p = m.find(PayloadType::V1Notify);
        bool mainMode = state_ == Ikev1State::SaSent || state_ == Ikev1State::KeSent || state_ == Ikev1State::IdSent;
        if (mainMode && p != nullptr && parseNotifyV1(p->body, &n) == ParseResult::Ok && n.type < NOTIFY_ERROR_LIMIT)
            fail("the peer refused the IKE SA (notify " + std::to_string(n.type) + ")");
        else
            dropped_++;
        return;
    }
    std::string inner, last;
    Message in;
    // The IV comes from this message's own id, and the last block is discarded, so iv_ stays as
    // the Quick Mode answer needs it.
    if (phase1Last_.empty() || !sameSpis(m, spiI_, spiR_) || !open(m, phase2Iv(m.header.messageId), &inner, &last) ||
        parseMessage((const uint8_t *)inner.data(), inner.size(), &in) != ParseResult::Ok || in.count < 2 ||
        in.payloads[0].type != (uint8_t)PayloadType::V1Hash) {
        dropped_++;
        return;
    }
    std::string rest = inner.substr(IKE_HEADER_SIZE + 4 + in.payloads[0].body.length);
    // As in quick(), the hash covers the id and all that follows it, but no nonce, as this
    // exchange has none.
    if (!equalSecret(prfSha256(skeyidA_, be32(m.header.messageId) + rest), in.payloads[0].body)) {
        dropped_++;
        return;
    }
    // Starts at 1 to step over the hash just checked.
    for (size_t k = 1; k < in.count; k++) {
        const Payload &p = in.payloads[k];
        NotifyPayload n;
        DeletePayload d;
        // An error notify ends only a Quick Mode still in progress, and the IKE SA survives it.
        if (p.type == (uint8_t)PayloadType::V1Notify && parseNotifyV1(p.body, &n) == ParseResult::Ok &&
            n.type < NOTIFY_ERROR_LIMIT && state_ == Ikev1State::QuickSent) {
            state_ = Ikev1State::Established;
            failure_ = "the IKE SA is up; the peer made no child SA (notify " + std::to_string(n.type) + ")";
        } else if (p.type == (uint8_t)PayloadType::V1Delete && parseDeleteV1(p.body, &d) == ParseResult::Ok) {
            // An IKE SA is named by both SPIs together, 16 bytes with the initiator's first; that
            // first half is what is compared.
            if (d.protocol == PROTO_ISAKMP && d.spiSize == 16 && memcmp(d.spis.data, spiI_, 8) == 0) {
                state_ = Ikev1State::Closed;
            } else if (d.protocol == PROTO_ESP && d.spiSize == 4) {
                // parseDeleteV1() made sure spis holds count entries of 4 bytes. Either
                // direction's SPI removes the whole child, and the cleared spiOut then keeps the
                // remaining entries from matching.
                for (uint16_t s = 0; s < d.count; s++)
                    if (child_.spiOut != 0 && (getBe32(d.spis.data + 4 * s) == child_.spiOut ||
                                               getBe32(d.spis.data + 4 * s) == child_.spiIn)) {
                        child_ = ChildSa{};
                        failure_ = "the peer deleted the child SA";
                    }
            }
        }
    }
}

std::string Ikev1Initiator::deleteRequest()
{
    // Both states come after mainId() has set the keys and phase1Last_, which the message below
    // needs.
    if (state_ != Ikev1State::Established && state_ != Ikev1State::QuickSent)
        return std::string();
    std::string mid = randomBytes(4);
    if (mid.size() != 4)
        return std::string();
    uint32_t id = getBe32(mid.data()) | 1;
    // Protocol, SPI size 16 and a count of 1, then the two SPIs as one 16-byte value; with the DOI
    // that makes 24 bytes.
    std::string body = be32(DOI_IPSEC) + std::string{(char)PROTO_ISAKMP, 16} + be16(1) +
                       std::string((const char *)spiI_, 8) + std::string((const char *)spiR_, 8);
    PayloadChain rest;
    rest.add((uint8_t)PayloadType::V1Delete, body);
    PayloadChain chain;
    // The same joining as in mainId(): hash over the id and the rest, then the hash header's next
    // byte set by hand.
    chain.add((uint8_t)PayloadType::V1Hash, prfSha256(skeyidA_, be32(id) + rest.bytes));
    chain.bytes[0] = (char)rest.first;
    chain.bytes += rest.bytes;
    std::string last;
    std::string message = seal((uint8_t)Exchange::V1Informational, id, chain.first, chain.bytes, phase2Iv(id), &last);
    // Closing also stops receive() from answering a repeated Quick Mode reply, which it does only
    // in Established.
    state_ = Ikev1State::Closed;
    return message;
}

} // namespace ike
