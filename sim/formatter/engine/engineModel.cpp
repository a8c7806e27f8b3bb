// The engine model: registers, commands, pages and the script of faults.
#include "engineModel.h"

#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace engine {

namespace {

// Answers an engine's command words from a register map, a list of pages and faults read from a
// script, with time taken from the clock passed in. Packets enter through answerWords or answer,
// which decide once whether the packet is answered and then hand each word to answerWord, where it
// is a register read or a command. Download words and link messages have entries of their own.
// Methods ending in Locked expect m_lock held; the others take it themselves and must not be
// called with it held, as a std::mutex cannot be taken twice by one thread.
enum : unsigned {
    kEec9 = 0x54,
    kEec12 = 0x60,
    kEec30 = 0xA4,
    kEec50 = 0x20,
    kEec52 = 0x22,
    kEec53 = 0x23,
    kEec54 = 0x24,
    kEec60 = 0x2A,
    kEec61 = 0x2B,
    kEec63 = 0x2D,
    kEec83 = 0x41,
    kEec86 = 0x44,
    kDownloadTransfer = 0xD2,
};
constexpr uint16_t kDownloadCancel = 0xD2C0;

// Base 0 lets the script write 0x60 or 96, but a leading zero means octal: 010 is 8. Trailing
// characters make the whole word invalid.
bool number(const std::string &text, unsigned long *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    *value = strtoul(text.c_str(), &end, 0);
    return end && *end == 0;
}

} // namespace

// Flips bit 0 when the count of set bits is even: 0x0003 becomes 0x0002, while 0x4000 stays.
uint16_t oddParityOf(uint16_t word) { return (__builtin_popcount(word) % 2) ? word : uint16_t(word ^ 1); }

EngineModel::EngineModel(Clock clock) : m_clock(std::move(clock))
{
    m_start = m_clock();
    m_sr[0] = 0x4000;
    m_sr[40] = 0x0002; // paper in tray 2
    m_sr[73] = 0x0105;
    m_sr[74] = 0x0001;
}

// Adds to the present state and stops at the first bad line, so the lines before it stay in force.
// The error text shows the line with its # comment already cut off.
bool EngineModel::load(const std::string &script, std::string *error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::istringstream in(script);
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty())
            continue;
        unsigned long a = 0, b = 0;
        bool ok = true;
        // Each branch checks word count and ranges in its condition, so a known keyword with bad
        // arguments falls through to the final else and is reported.
        if (w[0] == "sr" && w.size() == 3 && number(w[1], &a) && number(w[2], &b) && a < 1024 && b <= 0xFFFF)
            m_sr[unsigned(a)] = uint16_t(b);
        else if (w[0] == "ready-after" && w.size() == 2 && number(w[1], &a))
            m_readyAfter = uint32_t(a);
        else if (w[0] == "never-ready" && w.size() == 1)
            m_neverReady = true;
        else if (w[0] == "problem" && (w.size() == 2 || w.size() == 3) && number(w[1], &a) && a <= 0xFF &&
                 (w.size() == 2 || (number(w[2], &b) && b > 0)))
            m_problemAt[unsigned(a)] = unsigned(b);
        else if (w[0] == "drop" && w.size() == 2 && number(w[1], &a) && a > 0)
            m_drops.push_back(unsigned(a));
        else if (w[0] == "silent" && w.size() == 1)
            m_silent = true;
        else if (w[0] == "linetest" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
            m_lineTest = w[1] == "on";
        else if (w[0] == "page" && w.size() == 2 && number(w[1], &a) && a > 0)
            m_pageMs = uint32_t(a);
        else if (w[0] == "push" && w.size() >= 3 && w.size() <= 66 && number(w[1], &a)) {
            Push p{uint32_t(a), {}};
            for (size_t i = 2; i < w.size() && ok; ++i) {
                ok = number(w[i], &b) && b <= 0xFF;
                p.bytes.push_back(uint8_t(b));
            }
            m_pushes.push_back(p);
        } else if (w[0] == "bus-state-after" && w.size() == 2 && number(w[1], &a))
            m_busStateAfter = uint32_t(a);
        else if (w[0] == "download-refused" && w.size() == 1)
            m_downloadRefused = true;
        else if (w[0] == "signal-dead" && w.size() == 2 && number(w[1], &a))
            m_deadSignals = uint32_t(a);
        else if (w[0] == "link-rates" && w.size() >= 2) {
            // The rates replace the earlier list, while link-refuse and link-reply lines add to
            // theirs.
            m_linkRates.clear();
            for (size_t i = 1; i < w.size() && ok; ++i) {
                ok = number(w[i], &b) && b > 0 && b <= 0xFFFFFFFFul;
                m_linkRates.push_back(uint32_t(b));
            }
        } else if (w[0] == "link-refuse" && w.size() == 2 && number(w[1], &a) && a <= 0xFFFF)
            m_linkRefused.push_back(unsigned(a));
        else if (w[0] == "link-reply" && w.size() >= 3 && w.size() <= 66 && number(w[1], &a) && a <= 0xFFFF) {
            std::vector<uint8_t> bytes;
            for (size_t i = 2; i < w.size() && ok; ++i) {
                ok = number(w[i], &b) && b <= 0xFF;
                bytes.push_back(uint8_t(b));
            }
            m_linkReplies[unsigned(a)].push_back(bytes);
        } else
            ok = false;
        if (!ok) {
            if (error)
                *error = "engine script line " + std::to_string(no) + ": " + line;
            return false;
        }
    }
    return true;
}

bool EngineModel::warmingLocked(uint32_t now) const { return m_neverReady || now - m_start < m_readyAfter; }

// A page with started 0 is still waiting and is never removed here. Nothing runs in the
// background, so callers settle before they look at m_pages.
void EngineModel::settleLocked(uint32_t now)
{
    // Pages leave the engine once their time is up.
    m_pages.erase(std::remove_if(m_pages.begin(), m_pages.end(),
                                 [&](const Page &p) { return p.started && now - p.started >= m_pageMs; }),
                  m_pages.end());
}

uint16_t EngineModel::statusLocked(unsigned n, uint32_t now)
{
    settleLocked(now);
    if (warmingLocked(now)) {
        switch (n) {
        case 0: return 0x0000;
        case 1: return 0x1000;
        case 10: return 0x2000;
        case 15: {
            // Leaves before the division when the warm-up length is zero or has no end. Otherwise
            // the value steps by thirds: 1500 ms into 3000 gives 1, so 0x0300.
            if (m_neverReady || m_readyAfter == 0)
                return 0x0200;
            uint32_t third = (now - m_start) * 3 / m_readyAfter;
            return uint16_t(0x0200 + 0x0100 * std::min<uint32_t>(third, 2));
        }
        default: break;
        }
    }
    // Built from the page list, so a scripted value for register 80 is not used once warm-up is
    // over. Pages 0 and 3 give 0x0009; ids from 16 up have no bit.
    if (n == 80) {
        uint16_t bits = 0;
        for (const Page &p : m_pages)
            if (p.id < 16)
                bits |= uint16_t(1u << p.id);
        return bits;
    }
    // The count check keeps a mere read from inserting an empty register into the map.
    uint16_t value = m_sr.count(n) ? m_sr[n] : 0;
    if (n == 3)
        for (const Page &p : m_pages)
            if (p.started && now - p.started < m_pageMs / 4)
                value |= 0x2000; // the page is being received
    return value;
}

// An accepted command is echoed with bit 0 cleared; a refused one gets kProblemReply and changes
// no page.
uint16_t EngineModel::commandLocked(uint16_t word, uint32_t now)
{
    unsigned code = word >> 8;
    // Counted before the fault lookup, so refused commands count too and the script's numbers
    // start at 1.
    unsigned count = ++m_seen[code];
    auto problem = m_problemAt.find(code);
    if (problem != m_problemAt.end() && (problem->second == 0 || problem->second == count))
        return kProblemReply;
    settleLocked(now);
    switch (code) {
    case kEec50: {
        // The id is bits 1 to 7: 0x2006 names page 3. An id still in the engine is refused until
        // that page has left.
        unsigned id = (word & 0xFE) >> 1;
        if (warmingLocked(now))
            return kProblemReply;
        for (const Page &p : m_pages)
            if (p.id == id)
                return kProblemReply;
        m_pages.push_back({id, 0});
        break;
    }
    case kEec12: {
        auto p = std::find_if(m_pages.begin(), m_pages.end(), [](const Page &q) { return q.started == 0; });
        if (p == m_pages.end() || warmingLocked(now))
            return kProblemReply;
        // Zero marks a waiting page, so a start at clock 0 is stored as 1; otherwise the next
        // command would start the same page again.
        p->started = now ? now : 1;
        break;
    }
    case kEec54: {
        // Trays 2 to 5 map to registers 40 to 43, and one with none of the 0x7E bits set is
        // refused. At the constructor's values 0x2420 passes, as register 40 holds 2, and 0x2430
        // fails. Tray 15 skips the check.
        unsigned tray = (word >> 4) & 0x0F;
        if (tray != 0x0F && (tray < 2 || tray > 5 || !(statusLocked(40 + tray - 2, now) & 0x7E)))
            return kProblemReply;
        break;
    }
    default: break;
    }
    return uint16_t(word & 0xFFFE);
}

uint16_t EngineModel::answerWord(uint16_t word)
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t now = m_clock();
    m_commands.push_back(word);
    // Words below 0x0800 are register reads with the number above bit 0: 0x0050 reads register 40.
    // They are logged in m_commands as well.
    if (word < 0x0800)
        return statusLocked(word >> 1, now);
    return commandLocked(word, now);
}

// Call once per packet: it advances the count that drop lines refer to, and silent packets are
// counted too.
bool EngineModel::packetAnsweredLocked()
{
    unsigned no = ++m_packets;
    return !m_silent && std::find(m_drops.begin(), m_drops.end(), no) == m_drops.end();
}

// The lock is released before the loop because answerWord takes it for each word. On false no
// reply is written and no word is executed.
bool EngineModel::answerWords(const uint16_t *words, size_t n, uint16_t *replies)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!packetAnsweredLocked())
            return false;
    }
    for (size_t k = 0; k < n; ++k)
        replies[k] = answerWord(words[k]);
    return true;
}

bool EngineModel::answer(const uint8_t *bytes, size_t n, std::vector<uint8_t> *reply)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!packetAnsweredLocked())
            return false;
        reply->clear();
        // In line test mode the bytes come back plus 3, modulo 256 (0xFE gives 0x01), and none of
        // them runs as a command.
        if (m_lineTest) {
            for (size_t i = 0; i < n; ++i)
                reply->push_back(uint8_t(bytes[i] + 3));
            return true;
        }
    }
    reply->clear();
    // Words travel high byte first; a last odd byte is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t r = answerWord(uint16_t(bytes[i] << 8 | bytes[i + 1]));
        reply->push_back(uint8_t(r >> 8));
        reply->push_back(uint8_t(r));
    }
    return true;
}

// Hands out each push once, in script order even when a later line is due earlier. A caller that
// polls late gets all that are due together.
std::vector<std::vector<uint8_t>> EngineModel::duePushes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t now = m_clock();
    std::vector<std::vector<uint8_t>> out;
    for (auto it = m_pushes.begin(); it != m_pushes.end();)
        if (now - m_start >= it->at) {
            out.push_back(it->bytes);
            it = m_pushes.erase(it);
        } else {
            ++it;
        }
    return out;
}

uint32_t EngineModel::stateBits(uint32_t mask)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clock() - m_start < m_busStateAfter ? 0 : mask;
}

// Closes an open download and counts the reset even when the engine is silent and the result is
// false.
bool EngineModel::resetComm()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_commResets;
    m_downloadOpen = false;
    return !m_silent;
}

// An 0x41 word opens the transfer, and an 0x44 word or 0xD2C0 closes it. These codes are tested
// before the data case, so a data word with such a high byte acts as a command even inside a
// transfer.
uint16_t EngineModel::downloadWord(uint16_t word)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_downloads.push_back(word);
        switch (word >> 8) {
        case kEec83:
            if (m_downloadRefused)
                return kProblemReply;
            m_downloadOpen = true;
            return uint16_t(word & 0xFFFE);
        case kEec86: m_downloadOpen = false; return uint16_t(word & 0xFFFE);
        case kDownloadTransfer:
            if (!m_downloadOpen)
                return kProblemReply;
            if (word == kDownloadCancel)
                m_downloadOpen = false;
            return word;
        default:
            if (m_downloadOpen)
                return word; // data of the transfer, echoed
            break;
        }
    }
    // Outside a transfer other words are ordinary ones, logged in m_commands too. The lock must be
    // free by here.
    return answerWord(word);
}

// Dead signals read back as 0: 0x0F with 0x05 dead gives 0x0A.
uint32_t EngineModel::loopBack(uint32_t bits)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return bits & ~m_deadSignals;
}

unsigned EngineModel::commResets() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commResets;
}

std::vector<uint16_t> EngineModel::downloads() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloads;
}

// A refused message is not recorded. Scripted replies are copied, not used up, so every message
// with that id gets the full list again.
bool EngineModel::linkMessage(const LinkMessage &m, std::vector<std::vector<uint8_t>> *replies)
{
    std::lock_guard<std::mutex> guard(m_lock);
    replies->clear();
    if (std::find(m_linkRefused.begin(), m_linkRefused.end(), m.id) != m_linkRefused.end())
        return false;
    m_linkMessages.push_back(m);
    auto it = m_linkReplies.find(m.id);
    if (it != m_linkReplies.end())
        *replies = it->second;
    return true;
}

bool EngineModel::linkRate(uint32_t rate) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::find(m_linkRates.begin(), m_linkRates.end(), rate) != m_linkRates.end();
}

std::vector<LinkMessage> EngineModel::linkMessages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_linkMessages;
}

// Reads a register without logging a command or counting a packet, though pages whose time is up
// are still removed.
uint16_t EngineModel::status(unsigned n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return statusLocked(n, m_clock());
}

unsigned EngineModel::packets() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_packets;
}

std::vector<uint16_t> EngineModel::commands() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

} // namespace engine
