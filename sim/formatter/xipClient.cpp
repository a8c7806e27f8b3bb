// The printer's side of the socket offload's control channel.
#include "xipClient.h"

#include <chrono>
#include <thread>

#include "hostThread.h"

namespace formatter {

// Opens datagram channels on a Formatter, lends the card buffers for them and turns control
// channel datagrams into messages and back. map() sets up the control channel and mapData() each
// data channel; both reinstall the onDatagram hook, which lends a used buffer again so that the
// card does not run out of credits. The hook shares the held list with holdCredits() under one
// lock. Lending and stream sending treat a 0 from the formatter as "no room yet" and retry each
// millisecond for up to 20 seconds.
bool XipClient::map(int credits)
{
    bool ok = false;
    if (f_.mapDatagramChannel(channel_, 24, 1460, &ok).size() != 1 || !ok)
        return false;
    // The hook goes in before the first credit is lent; otherwise a message arriving at once would
    // use up its buffer for good.
    relend();
    return lend(channel_, 1460, credits);
}

bool XipClient::lend(uint16_t channel, uint32_t capacity, int credits)
{
    // The queue to the card holds a few headers: a credit waits until the card took some.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only an accepted credit counts, so a refused one is tried again. The deadline covers the
    // whole call, and on false the credits lent so far stay with the card.
    for (int i = 0; i < credits;) {
        if (f_.lendCredit(channel, capacity) != 0)
            i++;
        else if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void XipClient::relend()
{
    // The hook works on copies of the channel list and the shared held state, not on this object.
    // A channel added later is unknown to it until relend() runs again, and each run replaces the
    // whole hook.
    std::vector<uint16_t> channels = data_;
    channels.push_back(channel_);
    // Every buffer the card sent a message in is lent again at once (the control channel's
    // kept while they are held).
    std::shared_ptr<Held> held = held_;
    uint16_t control = channel_;
    f_.onDatagram = [channels, held, control](Formatter &f, const Received &r) {
        for (uint16_t c : channels) {
            if (r.header.channel() != c)
                continue;
            // The flag is read and the buffer kept under one lock, so a buffer cannot slip into
            // the list just after holdCredits() has emptied it.
            std::lock_guard<std::mutex> g(held->lock);
            if (c == control && held->holding)
                held->buffers.push_back(r);
            else
                f.replyDatagram(r, nullptr, 0, 0);
        }
    };
}

void XipClient::holdCredits(bool hold)
{
    std::vector<Received> kept;
    {
        std::lock_guard<std::mutex> g(held_->lock);
        held_->holding = hold;
        // The list is emptied whatever hold is, so a repeated true also lends back what was kept
        // until then.
        kept.swap(held_->buffers);
    }
    // Lent outside the lock: a lend may wait for the formatter's own thread.
    for (const Received &r : kept)
        f_.replyDatagram(r, nullptr, 0, 0);
}

bool XipClient::mapData(uint16_t channel, uint16_t maxSize, int credits)
{
    bool ok = false;
    if (f_.mapDatagramChannel(channel, 24, maxSize, &ok).size() != 1 || !ok)
        return false;
    // Added before relend(), which copies data_, and only after the mapping succeeded, so a
    // refused channel never gets into the hook.
    data_.push_back(channel);
    relend();
    return lend(channel, maxSize, credits);
}

std::vector<std::vector<uint8_t>> XipClient::data(uint16_t channel)
{
    std::vector<std::vector<uint8_t>> out;
    for (const Received &r : f_.datagrams(channel))
        out.push_back(r.data);
    return out;
}

bool XipClient::waitData(uint16_t channel, size_t count, int milliseconds)
{
    return f_.waitDatagrams(channel, count, milliseconds);
}

void XipClient::sendData(uint16_t channel, const std::vector<uint8_t> &bytes)
{
    f_.sendDatagram(channel, bytes.data(), (uint32_t)bytes.size());
}

// Cuts the data into pieces: 2500 bytes with a piece of 1000 go out as 1000, 1000 and 500. piece
// must be above zero, or the offset would not move. On false, the pieces already accepted stay
// sent.
bool XipClient::sendStream(uint16_t channel, const void *data, size_t length, size_t piece)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const uint8_t *b = (const uint8_t *)data;
    for (size_t at = 0; at < length;) {
        size_t n = length - at < piece ? length - at : piece;
        if (f_.sendBackChannel(channel, b + at, (uint32_t)n) != 0)
            at += n;
        else if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool XipClient::endStream(uint16_t channel, uint32_t jobId)
{
    constexpr uint8_t kJobIdCondition = 5;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The end of a job is a packet without data that carries the job id as its condition, retried
    // until the formatter takes it.
    while (f_.sendBackChannel(channel, nullptr, 0, kJobIdCondition, jobId) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<XipClient::Message> XipClient::messages()
{
    std::vector<Message> out;
    for (const Received &r : f_.datagrams(channel_)) {
        Message m;
        const std::vector<uint8_t> &b = r.data;
        m.bytes = b;
        // Too short for the 12 header bytes: the message is still listed, with only its raw bytes
        // set, so the count matches the datagrams.
        if (b.size() < 12) {
            out.push_back(m);
            continue;
        }
        m.code = b[0];
        m.error = b[1];
        m.word2 = (uint16_t)(b[2] << 8 | b[3]);
        m.owner = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
        m.id = (uint32_t)b[8] << 24 | (uint32_t)b[9] << 16 | (uint32_t)b[10] << 8 | b[11];
        // Whole words only: a 22 byte message yields two words, and its last two bytes are found
        // in bytes alone.
        for (size_t at = 12; at + 4 <= b.size(); at += 4)
            m.words.push_back((uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3]);
        out.push_back(m);
    }
    return out;
}

bool XipClient::waitMessages(size_t count, int milliseconds) { return f_.waitDatagrams(channel_, count, milliseconds); }

// The reverse of messages(): numbers go high byte first, the error byte is 0, and the result is 12
// bytes plus 4 for each word.
std::vector<uint8_t> XipClient::encode(uint8_t code, uint16_t word2, uint32_t owner, uint32_t id,
                                       const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> b = {code, 0, (uint8_t)(word2 >> 8), (uint8_t)word2};
    for (uint32_t w : {owner, id})
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(w >> s));
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(w >> s));
    return b;
}

bool XipClient::send(const std::vector<uint8_t> &bytes)
{
    return patiently([&] { return f_.sendDatagram(channel_, bytes.data(), (uint32_t)bytes.size()) != 0; });
}

void XipClient::ackNewState(const Message &indication, uint32_t value)
{
    std::vector<std::pair<uint32_t, uint32_t>> states;
    // Type and value lie side by side, 8 apart: the first pair at 24 and 28, the fifth at 56 and
    // 60.
    for (size_t i = 0; i < 5; i++)
        states.push_back({indication.word(24 + 8 * i), indication.word(28 + 8 * i)});
    ackNewState(states, value);
}

void XipClient::ackNewState(const std::vector<std::pair<uint32_t, uint32_t>> &states, uint32_t value)
{
    // The count precedes the pairs, so five states make 3 + 10 words and a message of 64 bytes.
    std::vector<uint32_t> words = {value, 0, (uint32_t)states.size()};
    for (auto [type, v] : states) {
        words.push_back(type);
        words.push_back(v);
    }
    send(encode(0x11, 254, 254, 254, words));
}

} // namespace formatter
