// The toolkit's IKEv2 initiator with a pre-shared key: IKE_SA_INIT and IKE_AUTH of one IKE SA
// with one child SA in transport mode between two addresses. The proposal is fixed for now:
// AES-CBC-128, HMAC-SHA2-256 (PRF and integrity), MODP group 14 for the IKE SA; AES-CBC-128 and
// HMAC-SHA2-256-128 without extended sequence numbers for ESP. The caller owns the socket: it
// sends what start() and receive() hand back and feeds every datagram from the peer's port in.
// Replies that do not parse, do not belong to this exchange or fail their integrity check are
// dropped (counted), never acted on.
#ifndef IKEV2_H
#define IKEV2_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "ikeCrypto.h"
#include "ikeMessage.h"
#include "ipsecToolkit.h"

namespace ike {

struct Ikev2Config {
    SshIpAddrStruct local{}, peer{};
    std::string psk; // the shared secret's bytes
    uint8_t idType = 1; // ID_IPV4_ADDR (1), ID_FQDN (2), ID_IPV6_ADDR (5), ID_KEY_ID (11)
    std::string id; // the identity's bytes (an address's bytes for the address types)
    uint8_t peerIdType = 0; // 0: any identity the key authenticates
    std::string peerId;
};

// The child SA: SPIs and keys of both directions (in: peer to card).
struct ChildSa {
    uint32_t spiIn = 0, spiOut = 0;
    std::string encIn, integIn, encOut, integOut;
};

// Closed: the IKE SA was deleted (by either side).
enum class Ikev2State { Idle, SaInitSent, AuthSent, Established, Failed, Closed };

class Ikev2Initiator {
public:
    explicit Ikev2Initiator(const Ikev2Config &config);
    ~Ikev2Initiator();
    Ikev2Initiator(const Ikev2Initiator &) = delete;
    Ikev2Initiator &operator=(const Ikev2Initiator &) = delete;

    // The IKE_SA_INIT request (empty when the key exchange cannot be made).
    std::string start();
    // A datagram from the peer: what to send into out (the next request, or the answer to the
    // peer's INFORMATIONAL request, a liveness check or a delete, once the SA is up; empty when
    // nothing).
    void receive(const uint8_t *data, size_t length, std::string *out);
    // The delete of an IKE SA that is up (INFORMATIONAL with its Delete payload); the SA is
    // closed at once. Empty when the SA is not up.
    std::string deleteRequest();
    // INFORMATIONAL requests of the peer answered.
    uint32_t answered() const { return answered_; }
    // The last request again, for a retransmission.
    const std::string &lastRequest() const { return lastRequest_; }

    Ikev2State state() const { return state_; }
    const std::string &failure() const { return failure_; }
    const ChildSa &child() const { return child_; }
    const uint8_t *spiI() const { return spiI_; }
    const uint8_t *spiR() const { return spiR_; }
    uint32_t dropped() const { return dropped_; }

private:
    void fail(const std::string &why);
    bool deriveKeys(const std::string &shared);
    std::string authRequest();
    void authReply(const uint8_t *data, size_t length);
    std::string authOctets(bool initiator, const std::string &idBody) const;
    // An encrypted message of ours: the inner payloads (first type, bytes) under SK.
    std::string seal(uint8_t exchange, uint32_t messageId, bool response, uint8_t first, const std::string &inner);
    // The peer's encrypted message checked and decrypted: its inner payloads under a header of
    // their own (innerMessage), false when it does not verify or decrypt.
    bool open(const uint8_t *data, size_t length, const Message &m, std::string *innerMessage);
    void informational(const uint8_t *data, size_t length, const Message &m, std::string *out);

    Ikev2Config config_;
    Ikev2State state_ = Ikev2State::Idle;
    std::string failure_;
    uint8_t spiI_[8] = {}, spiR_[8] = {};
    std::string ni_, nr_;
    std::string firstRequest_, firstReply_, lastRequest_;
    std::unique_ptr<Modp2048> dh_; // the key exchange's private part
    std::string skD_, skAi_, skAr_, skEi_, skEr_, skPi_, skPr_;
    ChildSa child_;
    uint32_t dropped_ = 0;
    uint32_t answered_ = 0;
    uint32_t nextMessageId_ = 2; // ours, after IKE_AUTH
    uint32_t peerMessageId_ = 0; // the peer's next request
    std::string lastAnswer_; // to the peer's last request, sent again for its retransmission
};

// The IKEv2 key expansion (prf+) over HMAC-SHA2-256.
std::string prfPlus(const std::string &key, const std::string &seed, size_t length);

} // namespace ike

#endif
