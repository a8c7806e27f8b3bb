// The toolkit's IKEv1 initiator with a pre-shared key: Main Mode (six messages: the proposal,
// the key exchange with nonces, the identities with their hashes under encryption), then Quick
// Mode for one child SA in transport mode between the two addresses. The proposal is fixed for
// now: AES-CBC-128, SHA2-256, MODP group 14 for the IKE SA; ESP AES-CBC-128 with HMAC-SHA2-256
// without PFS for the child. The caller owns the socket, as for the IKEv2 initiator: it sends
// what start() and receive() hand back and feeds every datagram from the peer's port in.
// Datagrams that do not parse, do not belong to the exchange, do not decrypt or whose hash does
// not verify are dropped (counted), never acted on.
#ifndef IKEV1_H
#define IKEV1_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "ikeCrypto.h"
#include "ikeMessage.h"
#include "ikev2.h"

namespace ike {

// Main Mode with a pre-shared key is keyed by the peer's address: the identities go as they do
// for IKEv2 (Ikev2Config), the peer's checked when one is configured.
using Ikev1Config = Ikev2Config;

// Closed: the IKE SA was deleted (by either side).
enum class Ikev1State { Idle, SaSent, KeSent, IdSent, QuickSent, Established, Failed, Closed };

class Ikev1Initiator {
public:
    explicit Ikev1Initiator(const Ikev1Config &config);
    ~Ikev1Initiator();
    Ikev1Initiator(const Ikev1Initiator &) = delete;
    Ikev1Initiator &operator=(const Ikev1Initiator &) = delete;

    // Main Mode's first message (empty when it cannot be made).
    std::string start();
    // A datagram from the peer: the next message to send into out (empty when nothing). The
    // last message of Quick Mode comes with the state Established: it is sent, and sent again
    // for each repeat of the peer's answer.
    void receive(const uint8_t *data, size_t length, std::string *out);
    // An informational exchange deleting the IKE SA that is up; the SA is closed at once. Empty
    // when the SA is not up.
    std::string deleteRequest();
    // The last message sent, for a retransmission.
    const std::string &lastRequest() const { return lastRequest_; }
    // Still negotiating (a reply is awaited).
    bool waiting() const;

    Ikev1State state() const { return state_; }
    const std::string &failure() const { return failure_; }
    const ChildSa &child() const { return child_; }
    const uint8_t *spiI() const { return spiI_; }
    const uint8_t *spiR() const { return spiR_; }
    uint32_t dropped() const { return dropped_; }

private:
    void fail(const std::string &why);
    void mainSa(const Message &m, std::string *out);
    void mainKe(const Message &m, std::string *out);
    void mainId(const Message &m, std::string *out);
    void quick(const Message &m, std::string *out);
    void informational(const Message &m);
    // The peer's encrypted body decrypted with iv, its chain under a header of its own
    // (innerMessage, for the parser); lastBlock gets the body's last cipher block.
    bool open(const Message &m, const std::string &iv, std::string *innerMessage, std::string *lastBlock) const;
    // Our encrypted message: the chain (first type, bytes) padded and encrypted with iv;
    // lastBlock gets the last cipher block.
    std::string seal(uint8_t exchange, uint32_t messageId, uint8_t first, const std::string &chain,
                     const std::string &iv, std::string *lastBlock) const;
    // The informational and Quick Mode exchanges' first IV: the hash of the last block of Main
    // Mode and the message id.
    std::string phase2Iv(uint32_t messageId) const;
    std::string hashI(const std::string &idBody) const;
    std::string hashR(const std::string &idBody) const;
    std::string keymat(uint32_t spi) const;

    Ikev1Config config_;
    Ikev1State state_ = Ikev1State::Idle;
    std::string failure_;
    uint8_t spiI_[8] = {}, spiR_[8] = {};
    std::string saBody_; // our SA payload's body, hashed into both Main Mode hashes
    std::string ni_, nr_, gxr_;
    std::unique_ptr<Modp2048> dh_;
    std::string skeyid_, skeyidD_, skeyidA_, skeyidE_;
    std::string iv_; // the next message's IV within the exchange
    std::string phase1Last_; // the last cipher block of Main Mode
    uint32_t quickId_ = 0;
    std::string quickNi_;
    std::string quickReply_; // the peer's Quick Mode answer, for its retransmissions
    std::string lastRequest_;
    ChildSa child_;
    uint32_t dropped_ = 0;
};

} // namespace ike

#endif
