// The IKE message parser: datagrams from UDP 500 and 4500 split into the header and the payload
// chain, and the payload bodies the exchanges read (SA proposals of both versions, key exchange,
// nonce, identity, notify, traffic selectors). Every length is checked against the datagram
// before it is used; nothing is copied: the views point into the caller's buffer and live as
// long as it does. A writer builds messages in the same layout.
//
// Bounds: a message of at most IKE_MAX_MESSAGE bytes, at most IKE_MAX_PAYLOADS payloads, at most
// IKE_MAX_PROPOSALS proposals of at most IKE_MAX_TRANSFORMS transforms, IKE_MAX_TS selectors.
// Anything beyond them is refused as a whole (the message is dropped), never cut.
#ifndef IKE_MESSAGE_H
#define IKE_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ike {

constexpr size_t IKE_HEADER_SIZE = 28;
constexpr size_t IKE_MAX_MESSAGE = 16384;
constexpr size_t IKE_MAX_PAYLOADS = 32;
constexpr size_t IKE_MAX_PROPOSALS = 8;
constexpr size_t IKE_MAX_TRANSFORMS = 32;
constexpr size_t IKE_MAX_TS = 8;

// Why a datagram was refused (Ok when it was not). The receiver counts each kind.
enum class ParseResult {
    Ok = 0,
    Short, // shorter than its header or than a payload header
    BadLength, // the header's length differs from the datagram or passes the bound
    BadVersion, // neither IKEv1 (1.x) nor IKEv2 (2.x)
    BadPayload, // a payload length below its header or past the message
    TooManyPayloads, // more payloads than the bound
    BadBody, // a payload body that does not hold what its type says
    TooMany, // more proposals, transforms or selectors than the bound
    Count
};
const char *parseResultName(ParseResult result);

// Payload types (IKEv1 numbers below 128, IKEv2 from 33).
enum class PayloadType : uint8_t {
    None = 0,
    V1Sa = 1,
    V1Proposal = 2,
    V1Transform = 3,
    V1Ke = 4,
    V1Id = 5,
    V1Cert = 6,
    V1CertReq = 7,
    V1Hash = 8,
    V1Sig = 9,
    V1Nonce = 10,
    V1Notify = 11,
    V1Delete = 12,
    V1Vendor = 13,
    V1NatD = 20,
    V1NatOa = 21,
    Sa = 33,
    Ke = 34,
    IdI = 35,
    IdR = 36,
    Cert = 37,
    CertReq = 38,
    Auth = 39,
    Nonce = 40,
    Notify = 41,
    Delete = 42,
    Vendor = 43,
    TsI = 44,
    TsR = 45,
    Sk = 46,
    Cp = 47,
    Eap = 48,
    Skf = 53,
};

enum class Exchange : uint8_t {
    V1IdentityProtection = 2, // Main Mode
    V1Aggressive = 4,
    V1Informational = 5,
    V1Quick = 32,
    SaInit = 34,
    Auth = 35,
    CreateChildSa = 36,
    Informational = 37,
};

constexpr uint8_t FLAG_V1_ENCRYPTED = 0x01;
constexpr uint8_t FLAG_V2_INITIATOR = 0x08;
constexpr uint8_t FLAG_V2_RESPONSE = 0x20;

struct Header {
    uint8_t spiI[8];
    uint8_t spiR[8];
    uint8_t nextPayload;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint8_t exchange;
    uint8_t flags;
    uint32_t messageId;
    uint32_t length;
};

struct Bytes {
    const uint8_t *data = nullptr;
    size_t length = 0;
};

struct Payload {
    uint8_t type = 0;
    bool critical = false;
    Bytes body;
};

// One datagram. For IKEv2 an SK payload ends the chain (its next-payload word names the first
// payload inside, in innerFirst); for IKEv1 with the encryption flag everything after the header
// is the encrypted body (encrypted) and payloads stays empty.
struct Message {
    Header header{};
    Payload payloads[IKE_MAX_PAYLOADS];
    size_t count = 0;
    bool encrypted = false;
    uint8_t innerFirst = 0;
    Bytes encryptedBody;
    int version() const { return header.majorVersion; }
    const Payload *find(PayloadType type, size_t from = 0) const;
};

ParseResult parseMessage(const uint8_t *data, size_t length, Message *out);

// UDP 4500: four zero bytes (the non-ESP marker) put an IKE message in front of its body; a
// single 0xff byte is a keep-alive; anything else with a nonzero SPI is ESP.
enum class Udp4500Kind { Ike, Esp, Keepalive, Malformed };
Udp4500Kind classifyUdp4500(const uint8_t *data, size_t length, size_t *ikeOffset);

struct Attribute {
    uint16_t type = 0;
    uint32_t value = 0; // short attributes and long ones of up to 4 bytes
    Bytes longValue; // a long attribute's bytes
};

struct Transform {
    uint8_t type = 0; // IKEv2 transform type; IKEv1: 0
    uint16_t id = 0; // IKEv2 transform id; IKEv1 the transform id (1 KEY_IKE, ESP ids)
    uint16_t keyLength = 0;
    // IKEv1: the attributes of the transform (encryption, hash, auth, group, life...).
    Attribute attributes[16];
    size_t attributeCount = 0;
    const Attribute *attribute(uint16_t type) const;
};

struct Proposal {
    uint8_t number = 0;
    uint8_t protocol = 0; // 1 IKE, 2 AH, 3 ESP
    Bytes spi;
    Transform transforms[IKE_MAX_TRANSFORMS];
    size_t count = 0;
};

struct SaPayload {
    uint32_t doi = 0; // IKEv1
    uint32_t situation = 0; // IKEv1
    Proposal proposals[IKE_MAX_PROPOSALS];
    size_t count = 0;
};

ParseResult parseSaV2(Bytes body, SaPayload *out);
ParseResult parseSaV1(Bytes body, SaPayload *out);

struct KePayload {
    uint16_t group = 0;
    Bytes data;
};
ParseResult parseKeV2(Bytes body, KePayload *out);

struct IdPayload {
    uint8_t type = 0;
    // IKEv1: protocol and port of the identity.
    uint8_t protocol = 0;
    uint16_t port = 0;
    Bytes data;
};
ParseResult parseId(Bytes body, IdPayload *out);

struct NotifyPayload {
    uint32_t doi = 0; // IKEv1
    uint8_t protocol = 0;
    uint16_t type = 0;
    Bytes spi;
    Bytes data;
};
ParseResult parseNotifyV2(Bytes body, NotifyPayload *out);
ParseResult parseNotifyV1(Bytes body, NotifyPayload *out);

struct TrafficSelector {
    uint8_t type = 0; // 7 IPv4 range, 8 IPv6 range
    uint8_t protocol = 0;
    uint16_t portStart = 0, portEnd = 0;
    uint8_t start[16] = {}, end[16] = {};
    size_t addressLength = 0;
};
struct TsPayload {
    TrafficSelector items[IKE_MAX_TS];
    size_t count = 0;
};
ParseResult parseTs(Bytes body, TsPayload *out);

struct AuthPayload {
    uint8_t method = 0;
    Bytes data;
};
ParseResult parseAuth(Bytes body, AuthPayload *out);

// Builds a message: the header, then payloads in order, each chained to the next; finish() sets
// the total length. Bodies longer than a payload can hold leave the writer failed (ok() false).
class MessageWriter {
public:
    MessageWriter(const Header &header);
    void add(uint8_t type, const void *body, size_t length, bool critical = false);
    // An IKEv2 SK payload: the first inner payload type and the body (IV, ciphertext, ICV).
    void addSk(uint8_t innerFirst, const void *body, size_t length);
    bool ok() const { return ok_; }
    const std::string &finish();

private:
    std::string out_;
    size_t lastNext_ = 16; // where the previous next-payload byte sits
    bool ok_ = true;
};

// A chain of payloads (type, body) inside an encrypted one: the first type and the bytes, each
// payload's next word naming the one after it.
struct PayloadChain {
    uint8_t first = 0;
    std::string bytes;
    size_t lastNext = std::string::npos;
    void add(uint8_t type, const std::string &body);
};

// The payload chain of an IKEv1 message's decrypted body: where it ends (the padding after it),
// 0 when a length leaves the body, the chain is empty or has more payloads than the bound.
size_t v1ChainEnd(uint8_t first, const uint8_t *data, size_t length);

// An IKEv1 delete: DOI, protocol and its SPIs (all of one size, at most IKE_MAX_TS of them).
struct DeletePayload {
    uint32_t doi = 0;
    uint8_t protocol = 0;
    uint8_t spiSize = 0;
    uint16_t count = 0;
    Bytes spis;
};
ParseResult parseDeleteV1(Bytes body, DeletePayload *out);

} // namespace ike

#endif
