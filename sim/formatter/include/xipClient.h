/*
 * The printer's side of the socket offload's control channel: the formatter maps the channel,
 * keeps the card supplied with credits (each buffer the card sent a message in is lent again),
 * decodes every message the card sent, acknowledges new-state indications and sends scripted
 * requests. Its encoder is its own (big-endian words), not the card's.
 */
#ifndef SIM_XIP_CLIENT_H
#define SIM_XIP_CLIENT_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "formatter.h"

namespace formatter {

class XipClient {
public:
    // A message of the card: the header and the body as 32-bit words (big-endian read).
    struct Message {
        uint8_t code = 0;
        uint8_t error = 0;
        uint16_t word2 = 0;
        uint32_t owner = 0;
        uint32_t id = 0;
        std::vector<uint32_t> words; // from offset 12
        std::vector<uint8_t> bytes; // the whole datagram
        uint32_t word(size_t offset) const
        {
            return offset >= 12 && (offset - 12) / 4 < words.size() ? words[(offset - 12) / 4] : 0;
        }
    };

    explicit XipClient(Formatter &formatter, uint16_t channel = 10) : f_(formatter), channel_(channel) {}
    // Maps the control channel and lends the card credits for its messages; false on failure.
    bool map(int credits = 4);
    // Maps a data channel of the offload (0x10 to 0x50) with its largest datagram and lends
    // the card credits on it, lent again as they come back (like the control channel's).
    bool mapData(uint16_t channel, uint16_t maxSize, int credits);
    // The datagrams the card sent on a data channel, and one sent to it.
    std::vector<std::vector<uint8_t>> data(uint16_t channel);
    bool waitData(uint16_t channel, size_t count, int milliseconds);
    void sendData(uint16_t channel, const std::vector<uint8_t> &bytes);
    // Stream data to the card on a stream channel, in pieces of at most piece bytes, each as
    // soon as the queue to the card has room (20 s at most in all); false on time-out.
    bool sendStream(uint16_t channel, const void *data, size_t length, size_t piece = 4000);
    // The end of the printer's data of a job on a stream channel: an empty piece carrying the
    // printer's job id (condition 5); false on time-out.
    bool endStream(uint16_t channel, uint32_t jobId);
    // Every message the card sent so far, decoded.
    std::vector<Message> messages();
    // Waits until at least count messages came.
    bool waitMessages(size_t count, int milliseconds);
    // A request or response from the header fields and body words.
    static std::vector<uint8_t> encode(uint8_t code, uint16_t word2, uint32_t owner, uint32_t id,
                                       const std::vector<uint32_t> &words);
    // Sent as soon as the queue to the card has room (20 s at most); false on time-out.
    bool send(const std::vector<uint8_t> &bytes);
    // The new-state response to an indication: the same five states (or those given).
    void ackNewState(const Message &indication, uint32_t value = 1);
    void ackNewState(const std::vector<std::pair<uint32_t, uint32_t>> &states, uint32_t value = 1);
    // A printer that stops reading its control channel: the buffers of the card's messages are
    // kept, not lent again, until the hold ends (then all of them are).
    void holdCredits(bool hold);

private:
    Formatter &f_;
    uint16_t channel_;
    std::vector<uint16_t> data_; // the data channels mapped
    struct Held {
        std::mutex lock;
        bool holding = false;
        std::vector<Received> buffers;
    };
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    void relend();
    // Lends credits of a capacity, each as soon as the queue to the card has room (20 s at
    // most in all).
    bool lend(uint16_t channel, uint32_t capacity, int credits);
};

} // namespace formatter

#endif
