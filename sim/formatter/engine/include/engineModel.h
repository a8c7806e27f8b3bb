// The print engine as the formatter's engine drivers reach it: 16-bit command words in, one
// reply word each out. Status registers SRn (word n x 2 plus the parity bit), engine commands
// (command code in the high byte), page reservations, trays, moving pages, push packets and
// scripted faults, all on a clock the host gives (milliseconds; a test steps it). Nothing here
// is firmware. One lock: any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

constexpr uint16_t kProblemReply = 0xA000;

// One engine message of the link: its id, the two parameter bytes and the data.
struct LinkMessage {
    uint16_t id;
    uint8_t a, b;
    std::vector<uint8_t> data;
};

class EngineModel {
public:
    using Clock = std::function<uint32_t()>;
    explicit EngineModel(Clock clock);

    // Script lines (one a line, "#" comments); false with *error naming the first bad line.
    //   sr N VALUE          status register N holds VALUE (0x.. or decimal)
    //   ready-after MS      warming up until MS: SR0 0, SR1 0x1000, SR10 0x2000, SR15 stepping
    //                       0x0200, 0x0300, 0x0400; then SR0 0x4000
    //   never-ready         warming up for ever
    //   problem CODE [N]    the N-th (default every) command of code CODE (its high byte, 0x54
    //                       for EEC9) gets the problem reply 0xA000
    //   drop N              the N-th packet gets no reply
    //   silent              no packet gets a reply
    //   linetest on|off     the line check: each byte of a packet comes back plus 3
    //   page MS             a started page leaves the engine MS after its start (default 1000)
    //   push MS BYTES...    at MS the engine sends a push packet of those bytes
    //   bus-state-after MS  the bus's engine state bits read 0 until MS
    //   download-refused    the download channel never opens (EEC83 gets the problem reply)
    //   signal-dead BITS    these interface signals never loop back
    //   link-rates RATE...  the link's line rates (default 1000000 and 500000)
    //   link-refuse ID      engine messages of this id are refused
    //   link-reply ID BYTES...  a message of this id makes the engine send these bytes back
    bool load(const std::string &script, std::string *error = nullptr);

    // One packet from the formatter: false when the engine does not answer it (a dropped
    // packet, silence); else the reply bytes.
    bool answer(const uint8_t *bytes, size_t n, std::vector<uint8_t> *reply);
    // One packet of the command bus: false when the engine does not answer it; else a reply word
    // each (the serial line's check does not apply).
    bool answerWords(const uint16_t *words, size_t n, uint16_t *replies);
    // The reply to one word (no packet counted).
    uint16_t answerWord(uint16_t word);
    // Push packets due by now, in order.
    std::vector<std::vector<uint8_t>> duePushes();

    // The bus side. The engine state bits of mask (0 while the bus is not up yet).
    uint32_t stateBits(uint32_t mask);
    // A communication reset; false when the engine does not answer (silence).
    bool resetComm();
    // One word of the download channel, unchanged: EEC83 (0x41..) opens it, a transfer word
    // (0xD2..) needs it open (else the problem reply), 0xD2C0 (cancel) and EEC86 (0x44..) close
    // it; other words are answered as on the command bus.
    uint16_t downloadWord(uint16_t word);
    // The interface signals of bits sent out; those that come back.
    uint32_t loopBack(uint32_t bits);
    unsigned commResets() const;
    std::vector<uint16_t> downloads() const;

    // The link side. One engine message: false when the engine refuses it; else what the engine
    // sends back for it (each one message), in order.
    bool linkMessage(const LinkMessage &m, std::vector<std::vector<uint8_t>> *replies);
    // Whether the link runs at this line rate.
    bool linkRate(uint32_t rate) const;
    std::vector<LinkMessage> linkMessages() const;

    // Status register n as the engine shows it now.
    uint16_t status(unsigned n);
    // Packets answered or dropped, and each word received (tests read them).
    unsigned packets() const;
    std::vector<uint16_t> commands() const;

private:
    bool packetAnsweredLocked();
    uint16_t statusLocked(unsigned n, uint32_t now);
    uint16_t commandLocked(uint16_t word, uint32_t now);
    void settleLocked(uint32_t now);
    bool warmingLocked(uint32_t now) const;

    struct Page {
        unsigned id;
        uint32_t started; // 0: reserved, not started
    };
    struct Push {
        uint32_t at;
        std::vector<uint8_t> bytes;
    };
    mutable std::mutex m_lock;
    Clock m_clock;
    uint32_t m_start;
    std::map<unsigned, uint16_t> m_sr;
    bool m_neverReady = false;
    uint32_t m_readyAfter = 0;
    std::map<unsigned, unsigned> m_problemAt; // code -> N (0: every)
    std::map<unsigned, unsigned> m_seen; // code -> commands received
    std::vector<unsigned> m_drops;
    bool m_silent = false, m_lineTest = false;
    uint32_t m_pageMs = 1000;
    std::vector<Page> m_pages;
    std::vector<Push> m_pushes;
    unsigned m_packets = 0;
    std::vector<uint16_t> m_commands;
    uint32_t m_busStateAfter = 0;
    bool m_downloadRefused = false, m_downloadOpen = false;
    uint32_t m_deadSignals = 0;
    unsigned m_commResets = 0;
    std::vector<uint16_t> m_downloads;
    std::vector<uint32_t> m_linkRates{1000000, 500000};
    std::vector<unsigned> m_linkRefused;
    std::map<unsigned, std::vector<std::vector<uint8_t>>> m_linkReplies;
    std::vector<LinkMessage> m_linkMessages;
};

// The odd-parity form of a word (bit 0 set or cleared so that the count of one bits is odd).
uint16_t oddParityOf(uint16_t word);

} // namespace engine
