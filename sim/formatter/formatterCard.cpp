// The printer's side of the card's own requests (type 3) and of the datagram channels
// (types 4 and 5), and the printer requests that belong with them.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "formatter.h"
#include "pmlPrinter.h"

namespace formatter {

namespace {

// CGP request codes (header byte 7).
enum : uint8_t {
    kConfigRegistration = 0,
    kMenuRegistration = 1,
    kRestart = 3,
    kRetrieveCsh = 4,
    kReturn = 5,
    kCardEvent = 6,
    kCardDataChange = 7,
};

// The kind of a card data change that carries the host name.
constexpr uint32_t kCardHostName = 1;

constexpr uint16_t kPmlRequestChannel = 128; // the PML request channel as the card maps it

} // namespace

// ---------------------------------------------------------------- what the card sends

void Formatter::answerCard(const Received &r)
{
    // Types 4 and 5 are datagrams and return here; type 3 goes on to answerCardRequest, and other
    // types are left unanswered.
    uint8_t type = r.header.type();
    if (type == 4 || type == 5) {
        // A datagram is served when byte 7 is 1, byte 5 is zero and it has data; datagrams()
        // applies the same test. Anything else on these types ends here without a reply.
        if (r.header.bytes[7] != 1 || r.header.bytes[5] != 0 || r.header.length() == 0)
            return;
        // A hook that is set replaces serveDatagram entirely, so it must send the replies itself.
        if (onDatagram)
            onDatagram(*this, r);
        else
            serveDatagram(r);
        return;
    }
    if (type != 3)
        return;
    answerCardRequest(r);
}

void Formatter::serveDatagram(const Received &r)
{
    // the card's reply to a trap comes back in the trap's own buffer
    if (r.header.type() == 4 && r.header.channel() == kPmlRequestChannel && options_.pmlPrinter != nullptr) {
        options_.pmlPrinter->trapReplied(r.data);
        return;
    }
    // What is left must be a type 5 datagram on the request channel. The empty check also protects
    // the read of r.data[0] below.
    if (r.header.type() != 5 || r.header.channel() != kPmlRequestChannel || r.data.empty())
        return;
    if (options_.pmlPrinter != nullptr) {
        options_.pmlPrinter->serve(*this, r);
    } else if (options_.pmlUnknownObjects) {
        // The two-byte refusal echoes the request's first byte with its top bit set: a request
        // starting 0x01 is answered 0x81 0x83. With neither a pmlPrinter nor this option, no reply
        // goes out.
        const uint8_t unknown[2] = {(uint8_t)(r.data[0] | 0x80), 0x83};
        replyDatagram(r, unknown, sizeof unknown);
    }
}

void Formatter::answerCardRequest(const Received &r)
{
    // The answer starts as a copy of the request's header, so fields not overwritten go back as
    // they came. The cases below fill in byte 5; the length is cleared because no data goes back.
    Header answer = r.header;
    answer.setWord(12, 0);
    switch (r.header.bytes[7]) {
    case kConfigRegistration: answer.bytes[5] = options_.configPageAnswer; break;
    case kMenuRegistration: {
        std::lock_guard<std::mutex> hold(lock_);
        size_t k = menuRegistrations_++;
        // Registrations are answered in order of arrival from menuAnswers, and with 0 once the
        // list runs out: with two entries, the third registration gets 0.
        answer.bytes[5] = k < options_.menuAnswers.size() ? options_.menuAnswers[k] : 0;
        break;
    }
    case kRestart:
    case kRetrieveCsh: answer.bytes[5] = 0; break;
    case kCardEvent:
    case kCardDataChange:
        answer.bytes[5] = 0;
        if (r.header.bytes[7] == kCardDataChange && r.header.word(24) == kCardHostName) {
            // This lock must end with its block, since the same non-recursive mutex is taken again
            // just below.
            std::lock_guard<std::mutex> hold(lock_);
            // The name stops at the first NUL, or takes the whole payload if there is none.
            cardHostNames_.emplace_back(r.data.begin(), std::find(r.data.begin(), r.data.end(), '\0'));
            changed_.notify_all();
        }
        {
            // Looked at under the lock that a release takes: a test that turns answering on
            // and then releases what is held finds every answer either held or sent.
            std::lock_guard<std::mutex> hold(lock_);
            if (!options_.answerCardEvents) {
                // The finished answer is kept and nothing is posted now; releaseCardAnswers sends
                // it later.
                heldCardAnswers_.push_back(answer);
                return;
            }
        }
        break;
    case kReturn: // the printer's packet back: kept
    default: return;
    }
    postPatiently(answer);
}

std::vector<Received> Formatter::cardRequests()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Received> out;
    for (const Received &r : received_)
        if (r.header.type() == 3)
            out.push_back(r);
    return out;
}

bool Formatter::waitCardRequests(size_t count, int milliseconds)
{
    // The count covers all type 3 requests still in received_, not just those arriving after the
    // call, so a target already met returns at once. The result is false if the time runs out
    // first.
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        size_t n = 0;
        for (const Received &r : received_)
            n += r.header.type() == 3;
        return n >= count;
    });
}

// Sends held answers, oldest first, and returns how many it took off the list.
size_t Formatter::releaseCardAnswers(size_t count)
{
    std::vector<Header> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A count of 0, or one above what is held, means all of them: with three held, 0 and 5
        // both release three, while 2 releases the first two and leaves one.
        size_t n = count == 0 || count > heldCardAnswers_.size() ? heldCardAnswers_.size() : count;
        answers.assign(heldCardAnswers_.begin(), heldCardAnswers_.begin() + (long)n);
        heldCardAnswers_.erase(heldCardAnswers_.begin(), heldCardAnswers_.begin() + (long)n);
    }
    // Posted from the local copy after lock_ is released, so waiting for the queue does not block
    // the other users of the lock.
    for (const Header &h : answers)
        postPatiently(h);
    return answers.size();
}

std::vector<std::string> Formatter::cardHostNames()
{
    std::lock_guard<std::mutex> hold(lock_);
    return cardHostNames_;
}

bool Formatter::waitCardHostNames(size_t count, int milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return cardHostNames_.size() >= count; });
}

// Counts answers kept back while answerCardEvents is off.
size_t Formatter::heldCardAnswers()
{
    std::lock_guard<std::mutex> hold(lock_);
    return heldCardAnswers_.size();
}

// ---------------------------------------------------------------- printer requests

uint32_t Formatter::postRequest(uint8_t code, uint8_t parameter, const void *payload, uint32_t length, uint32_t param1,
                                uint32_t param2, uint16_t channel, uint8_t byte24, uint8_t byte25)
{
    // The buffer has at least 257 bytes, zeroed, even for a request without payload; the header
    // still carries the true length.
    uint32_t size = length > 257 ? length : 257;
    uint32_t address = allocate(size);
    uint8_t *p = bytes(address, size);
    if (p == nullptr)
        return 0;
    memset(p, 0, size);
    if (payload != nullptr && length > 0)
        memcpy(p, payload, length);
    Header h;
    h.bytes[4] = 2;
    h.bytes[6] = parameter;
    h.bytes[7] = code;
    h.setWord(8, address);
    h.setWord(12, length);
    h.setHalf(22, channel);
    h.setWord(24, param1);
    // These bytes overlay the word just written at 24, so they must come after param1. Zero means
    // "leave param1's byte", hence a zero cannot be forced this way.
    h.bytes[24] = byte24 != 0 ? byte24 : h.bytes[24];
    h.bytes[25] = byte25 != 0 ? byte25 : h.bytes[25];
    h.setWord(28, param2);
    uint32_t tag;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The tag is drawn under the lock so that concurrent callers get different ones. It is
        // what waitAnswer needs to find the answer; a return of 0 means nothing was posted.
        tag = ++tag_;
    }
    h.setWord(0, tag);
    return postHeader(h) ? tag : 0;
}

bool Formatter::waitAnswer(uint32_t tag, Received *out, int milliseconds) { return waitTag(tag, 2, milliseconds, out); }

// The event id goes in the argument after the one jobInformation uses for its job id; both are
// plain integers, so a swap would still compile.
Received Formatter::peripheralEvent(uint8_t answer, uint32_t eventId, bool *ok)
{
    return request(15, answer, nullptr, 0, 0, eventId, 0, ok);
}

Received Formatter::jobInformation(uint32_t jobId, bool *ok) { return request(14, 0, nullptr, 0, jobId, 0, 0, ok); }

// ---------------------------------------------------------------- datagrams

std::vector<Formatter::Mapped> Formatter::mapDatagramChannel(uint16_t requested, uint16_t minSize, uint16_t maxSize,
                                                             bool *ok)
{
    uint8_t map[12] = {1};
    memcpy(map + 4, &requested, 2);
    memcpy(map + 8, &minSize, 2);
    memcpy(map + 10, &maxSize, 2);
    bool done = false;
    Received r = request(4, 0, map, sizeof map, 0, 0, 0, &done);
    std::vector<Mapped> out;
    if (done && r.data.size() >= 16) {
        uint32_t n = r.data[1];
        // Entries are 12 bytes long and start at offset 16, and the first 6 bytes of each are
        // read. The bound guards against a count larger than the data: 40 bytes with a count of 3
        // yield two entries, as the third would need 46.
        for (uint32_t i = 0; i < n && 16 + 12 * i + 6 <= r.data.size(); i++) {
            const uint8_t *e = r.data.data() + 16 + 12 * i;
            out.push_back({(uint16_t)(e[0] | e[1] << 8), (uint16_t)(e[2] | e[3] << 8), (uint16_t)(e[4] | e[5] << 8)});
        }
    }
    // Success needs both an answer and a zero byte 5, so a caller must check ok and not just
    // whether the list has entries.
    if (ok != nullptr)
        *ok = done && r.header.bytes[5] == 0;
    return out;
}

bool Formatter::bringUpDatagrams()
{
    // A zero size skips the control channel below as well, and still counts as success.
    if (options_.pmlMaxDatagram == 0)
        return true;
    bool ok = false;
    std::vector<Mapped> pml = mapDatagramChannel(0, 24, options_.pmlMaxDatagram, &ok);
    for (const Mapped &m : pml)
        for (uint16_t k = 0; k < m.headers; k++)
            ok = ok && lendCredit(m.channel, m.size) != 0;
    // The socket offload's control channel, before the card's offload looks for it.
    if (ok && options_.offloadControlCredits > 0) {
        constexpr uint16_t kControl = 10, kControlSize = 1460;
        // The call writes ok before the right-hand side reads it, so both the single mapping and
        // the status count.
        ok = mapDatagramChannel(kControl, 24, kControlSize, &ok).size() == 1 && ok;
        for (uint16_t k = 0; ok && k < options_.offloadControlCredits; k++) {
            // Each as soon as the queue to the card has room (2 s at most).
            int tries = 0;
            // tries grows on failures alone: two failures and then a success leave it at 2, while
            // 2000 failures in a row give up and end the outer loop.
            while (lendCredit(kControl, kControlSize) == 0 && ++tries < 2000)
                usleep(1000);
            ok = tries < 2000;
        }
    }
    return ok;
}

uint32_t Formatter::lendCredit(uint16_t channel, uint32_t capacity, uint8_t code, uint16_t subtype)
{
    // A zero capacity still gets a 16-byte buffer, though the header announces 0. The size
    // expression must stay the same in allocation, clearing and posting.
    uint32_t address = allocateRoom(capacity > 0 ? capacity : 16, true);
    uint8_t *p = address != 0 ? bytes(address, capacity > 0 ? capacity : 16) : nullptr;
    if (p == nullptr)
        return 0;
    memset(p, 0, capacity > 0 ? capacity : 16);
    Header h;
    h.bytes[4] = 5;
    h.bytes[7] = code;
    h.setWord(8, address);
    h.setWord(16, capacity);
    h.setHalf(22, channel);
    h.setHalf(24, subtype);
    return postAllocated(h, address, capacity > 0 ? capacity : 16, true);
}

// Copies the data into a fresh buffer of at least 16 bytes and sets the address in its own copy of
// the header. The caller must already have set type, channel and length.
uint32_t Formatter::postDatagram(Header h, const void *data, uint32_t length)
{
    uint32_t size = length > 16 ? length : 16;
    uint32_t address = allocate(size);
    uint8_t *p = bytes(address, size);
    if (p == nullptr)
        return 0;
    memset(p, 0, size);
    if (data != nullptr && length > 0)
        memcpy(p, data, length);
    h.setWord(8, address);
    return postAllocated(h, address, size, false);
}

uint32_t Formatter::sendDatagram(uint16_t channel, const void *data, uint32_t length, uint16_t subtype,
                                 uint32_t capacity)
{
    Header h;
    h.bytes[4] = 4;
    h.bytes[7] = 1;
    h.setWord(12, length);
    // Zero capacity stands for the data length, so 40 bytes sent with the default-style 0 are
    // announced as 40.
    h.setWord(16, capacity != 0 ? capacity : length);
    h.setHalf(22, channel);
    h.setHalf(24, subtype);
    return postDatagram(h, data, length);
}

// Answers in the buffer the card's datagram came in, so nothing is allocated and the address,
// channel and capacity carry over from the received header.
bool Formatter::replyDatagram(const Received &to, const void *data, uint32_t length, uint16_t subtype, uint8_t type)
{
    Header h = to.header;
    uint32_t capacity = h.word(16);
    uint8_t *p = bytes(h.address(), length);
    // A reply that does not fit is refused whole, before anything is written: 20 bytes into a
    // capacity of 16 returns false. An empty reply needs no usable buffer.
    if (length > capacity || (length > 0 && p == nullptr))
        return false;
    if (length > 0)
        memcpy(p, data, length);
    h.bytes[4] = type;
    h.bytes[5] = 0;
    h.bytes[6] = 0;
    h.bytes[7] = 1;
    h.setWord(12, length);
    h.setHalf(24, subtype);
    return postPatiently(h);
}

std::vector<Received> Formatter::datagramHeaders(uint16_t channel)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Received> out;
    for (const Received &r : received_)
        if ((r.header.type() == 4 || r.header.type() == 5) && r.header.channel() == channel)
            out.push_back(r);
    return out;
}

std::vector<Received> Formatter::datagrams(uint16_t channel)
{
    std::vector<Received> out;
    // datagramHeaders takes the lock and returns a copy, so the filtering runs without it.
    for (const Received &r : datagramHeaders(channel))
        if (r.header.bytes[7] == 1 && r.header.bytes[5] == 0 && r.header.length() > 0)
            out.push_back(r);
    return out;
}

bool Formatter::waitDatagrams(uint16_t channel, size_t count, int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Checked before lock_ is taken below, because datagrams() locks the same mutex and would
        // deadlock otherwise.
        if (datagrams(channel).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::unique_lock<std::mutex> hold(lock_);
        // A notification can fall between the check and this wait, so the wait is cut to 5 ms and
        // the count is taken again.
        changed_.wait_for(hold, std::chrono::milliseconds(5));
    }
}

bool Formatter::waitDatagramHeaders(uint16_t channel, size_t count, int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Unlike waitDatagrams, this also counts headers without data or with a nonzero byte 5.
        // The lock order and the short waits follow the same reasoning.
        if (datagramHeaders(channel).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(5));
    }
}

} // namespace formatter
