// The formatter stand-in on the printer's side of the backplane.
#include "formatter.h"
#include "pmlPrinter.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>

namespace formatter {

uint32_t Header::word(int offset) const
{
    uint32_t v;
    memcpy(&v, bytes + offset, 4);
    return v;
}
void Header::setWord(int offset, uint32_t value) { memcpy(bytes + offset, &value, 4); }
uint16_t Header::half(int offset) const
{
    uint16_t v;
    memcpy(&v, bytes + offset, 2);
    return v;
}
void Header::setHalf(int offset, uint16_t value) { memcpy(bytes + offset, &value, 2); }

Formatter::Formatter(ZvkbpRegion *region) : Formatter(region, Options()) {}

Formatter::Formatter(ZvkbpRegion *region, Options options) : region_(region), options_(options)
{
    if (options_.positions == 0)
        options_.positions = 1;
}

Formatter::~Formatter() { stop(); }

void Formatter::start()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (running_)
        return;
    running_ = true;
    region_->stopped = 0;
    thread_ = std::thread([this] { run(); });
}

bool Formatter::running()
{
    std::lock_guard<std::mutex> hold(lock_);
    return running_;
}

void Formatter::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_)
            return;
        running_ = false;
        region_->stopped = 1;
    }
    sem_post(&region_->toPeripheral);
    thread_.join();
    if (bringUpThread_.joinable())
        bringUpThread_.join();
}

// The printer's formatter is a processor of its own: its thread leaves the card's processor
// (which it inherits from the card's thread that opened the backplane) and its real-time
// priority, and runs on the host's other processors.
static void leaveCardProcessor()
{
    cpu_set_t card, others;
    if (sched_getaffinity(0, sizeof card, &card) != 0)
        return;
    CPU_ZERO(&others);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (int c = 0; c < online && c < CPU_SETSIZE; c++)
        if (!CPU_ISSET(c, &card))
            CPU_SET(c, &others);
    struct sched_param normal;
    memset(&normal, 0, sizeof normal);
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    if (CPU_COUNT(&others) > 0)
        sched_setaffinity(0, sizeof others, &others);
}

// Writes all of it; false on a failed write.
// Whether a header the card placed is on one of the socket offload's stream channels (their
// data is the offload's, not a print job).
static bool offloadStream(const Formatter::Options &options, const uint8_t *bytes)
{
    Header h;
    memcpy(h.bytes, bytes, sizeof h.bytes);
    for (uint16_t c : options.offloadStreams)
        if (h.channel() == c)
            return true;
    return false;
}

static bool writeAll(int fd, const uint8_t *p, uint32_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= (uint32_t)n;
    }
    return true;
}

void Formatter::run()
{
    leaveCardProcessor();
    for (;;) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        sem_timedwait(&region_->toPeripheral, &until);
        if (region_->stopped)
            return;
        service();
    }
}

void Formatter::service()
{
    volatile uint32_t *crb = region_->crb;
    // The card's signature: seen.
    if (crb[kCrbOffsetRegister] == ZVKBP_OFFSET_SIGNATURE)
        crb[kCrbOffsetRegister] = 0;
    if (options_.answerIdentification && region_->ident[kIdentCardId] != 0) {
        crb[kCrbP2CQueueBase] = p2cBase();
        crb[kCrbC2PQueueBase] = c2pBase();
        crb[kCrbQueueSetup] = (crb[kCrbQueueSetup] & 0xFF00u) | options_.positions;
        crb[kCrbInterruptPolicy] = options_.interruptPolicy;
        region_->ident[kIdentCardId] = 0;
        std::lock_guard<std::mutex> hold(lock_);
        identified_ = true;
        changed_.notify_all();
        // The printer speaks first once the queues are set up; answers come back through
        // this thread, so the requests go out from one of their own.
        if (options_.bringUp && !bringUpThread_.joinable())
            bringUpThread_ = std::thread([this] { runBringUp(); });
    }
    // Headers the card has placed since the last pass.
    uint32_t n = options_.positions;
    while ((crb[kCrbPeripheralConsumerIndex] % n) != (crb[kCrbCardProducerIndex] % n)) {
        uint32_t i = crb[kCrbPeripheralConsumerIndex] % n;
        // A print buffer back from its loan, or a write packet the card has read to its end: its
        // room is free again once its bytes were taken (before the hooks, which may lend it again:
        // only this thread frees rooms).
        struct LoanEnd {
            Formatter *f;
            uint32_t offset = 0;
            bool ends = false;
            void end()
            {
                if (!ends)
                    return;
                ends = false;
                std::lock_guard<std::mutex> hold(f->lock_);
                auto loan = f->lent_.find(offset);
                if (loan == f->lent_.end())
                    return;
                if (loan->second.back)
                    f->backLent_ -= loan->second.size;
                f->lent_.erase(loan);
            }
            ~LoanEnd() { end(); }
        } loanEnd{this};
        {
            Header back;
            memcpy(back.bytes, bytes(c2pBase() + 32 * i, 32), 32);
            loanEnd.ends = back.type() == 0 || back.type() == 1;
            loanEnd.offset = back.address() - ZVKBP_PERIPH_BASE;
        }
        if (!options_.record && !onReceive) {
            crb[kCrbPeripheralConsumerIndex] = (i + 1) % n;
            continue;
        }
        if (!options_.spoolDir.empty() && bytes(c2pBase() + 32 * i, 32)[4] == 0 &&
            !offloadStream(options_, bytes(c2pBase() + 32 * i, 32))) {
            // Print data goes to the spool, written from peripheral memory and not kept.
            Header h;
            memcpy(h.bytes, bytes(c2pBase() + 32 * i, 32), 32);
            crb[kCrbPeripheralConsumerIndex] = (i + 1) % n;
            spool(h);
            continue;
        }
        Received r;
        memcpy(r.header.bytes, bytes(c2pBase() + 32 * i, 32), 32);
        crb[kCrbPeripheralConsumerIndex] = (i + 1) % n;
        uint8_t type = r.header.type();
        uint32_t length = r.header.length();

        if (type == 0 || type == 2 || type == 3 || type == 4 || type == 5) {
            uint8_t *p = bytes(r.header.address(), length);
            if (p != nullptr)
                r.data.assign(p, p + length);
        }
        loanEnd.end();
        if (options_.record &&
            (options_.recordOffloadStreams || type != 0 || !offloadStream(options_, r.header.bytes))) {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(r);
            changed_.notify_all();
        }
        answerStream(r);
        answerCard(r);
        if (onReceive)
            onReceive(*this, r);
    }
}

// The printer's side of stream channels: acknowledgements and fresh print buffers.
void Formatter::answerStream(const Received &r)
{
    if (r.header.type() != 0)
        return;
    uint8_t condition = r.header.condition();
    if ((condition == 2 && options_.ackEndOfJob) || (condition == 4 && options_.ackFlush))
        sendBackChannel(r.header.channel(), nullptr, 0, condition, r.header.word(28));
    if (options_.relendPrintBuffers && r.header.word(16) != 0)
        lendPrintBuffer(r.header.channel(), r.header.word(16));
}

uint32_t Formatter::lendPrintBuffer(uint16_t channel, uint32_t capacity)
{
    uint32_t address = allocateRoom(capacity, true);
    uint8_t *p = address != 0 ? bytes(address, capacity) : nullptr;
    if (p == nullptr)
        return 0;
    memset(p, 0, capacity);
    Header h;
    h.bytes[4] = 0;
    h.setWord(8, address);
    h.setWord(12, 0);
    h.setWord(16, capacity);
    h.setHalf(22, channel);
    return postAllocated(h, address, capacity, true);
}

uint32_t Formatter::sendBackChannel(uint16_t channel, const void *data, uint32_t length, uint8_t condition,
                                    uint32_t jobId)
{
    uint32_t address = allocateRoom(length > 0 ? length : 16, true);
    uint8_t *p = address != 0 ? bytes(address, length > 0 ? length : 16) : nullptr;
    if (p == nullptr)
        return 0;
    if (length > 0 && data != nullptr)
        memcpy(p, data, length);
    Header h;
    h.bytes[4] = 1;
    h.setWord(8, address);
    h.setWord(12, data != nullptr ? length : 0);
    h.setHalf(22, channel);
    h.bytes[25] = condition;
    h.setWord(28, jobId);
    return postAllocated(h, address, length > 0 ? length : 16, true);
}

Received Formatter::resetChannel(uint16_t channel, bool *ok) { return request(12, 4, nullptr, 0, 0, 0, channel, ok); }

std::vector<Received> Formatter::printBuffers(uint16_t channel)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Received> out;
    for (const Received &r : received_)
        if (r.header.type() == 0 && r.header.channel() == channel)
            out.push_back(r);
    return out;
}

std::string Formatter::printed(uint16_t channel)
{
    std::string out;
    for (const Received &r : printBuffers(channel))
        out.append(r.data.begin(), r.data.end());
    return out;
}

bool Formatter::waitPrinted(uint16_t channel, size_t size, int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (printed(channel).size() >= size)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(5));
    }
}

std::vector<Received> Formatter::waitHeaders(uint8_t type, uint16_t channel, size_t count, int milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    std::vector<Received> out;
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        out.clear();
        for (const Received &r : received_)
            if (r.header.type() == type && r.header.channel() == channel)
                out.push_back(r);
        return out.size() >= count;
    });
    return out;
}

void Formatter::clearReceived()
{
    std::lock_guard<std::mutex> hold(lock_);
    received_.clear();
}

bool Formatter::postHeader(const Header &header)
{
    std::lock_guard<std::mutex> hold(lock_);
    volatile uint32_t *crb = region_->crb;
    uint32_t n = options_.positions;
    uint32_t p = crb[kCrbPeripheralProducerIndex] % n;
    if ((p + 1) % n == crb[kCrbCardConsumerIndex] % n)
        return false;
    memcpy(bytes(p2cBase() + 32 * p, 32), header.bytes, 32);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    crb[kCrbPeripheralProducerIndex] = (p + 1) % n;
    zvkbpInterruptCard(region_);
    return true;
}

bool Formatter::headersTaken()
{
    std::lock_guard<std::mutex> hold(lock_);
    volatile uint32_t *crb = region_->crb;
    return crb[kCrbPeripheralProducerIndex] % options_.positions == crb[kCrbCardConsumerIndex] % options_.positions;
}

// A room for a loan: the next one of the ring that no buffer on loan to the card lies in (the
// card writes into those, or reads them, later), 0 when the loans leave none (its caller tries
// again once the card gave some back). Anything else (requests, datagrams, their answers)
// takes the next room of a ring of its own above the loans', which no loan ever takes.
uint32_t Formatter::allocate(uint32_t length) { return allocateRoom(length, false); }

uint32_t Formatter::allocateRoom(uint32_t length, bool loan)
{
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t start = 64u * options_.positions;
    uint32_t size = (length + 15) & ~15u;
    uint32_t top = reservedTop_ - kPlainRooms;
    if (!loan) {
        if (plainNext_ < top || plainNext_ + size > reservedTop_)
            plainNext_ = top;
        uint32_t address = ZVKBP_PERIPH_BASE + plainNext_;
        plainNext_ += size;
        return address;
    }
    uint32_t at = next_;
    for (int wraps = 0; wraps < 2;) {
        if (at < start || at + size > top) {
            at = start;
            wraps++;
        }
        auto after = lent_.lower_bound(at);
        if (after != lent_.end() && after->first < at + size) {
            at = after->first + after->second.size;
            continue;
        }
        if (after != lent_.begin() && std::prev(after)->first + std::prev(after)->second.size > at) {
            at = std::prev(after)->first + std::prev(after)->second.size;
            continue;
        }
        next_ = at + size;
        // Kept from here on: a header posted from another thread may come back before its
        // poster could note the loan, and the room must not be lent twice meanwhile.
        lent_[at] = {size, false};
        return ZVKBP_PERIPH_BASE + at;
    }
    return 0;
}

// A header posted for a room just allocated: a loan is kept out of the ring until the card
// hands it back; a header the queue had no room for gives its room back (a retry allocates
// again, and retries must not wrap the ring over rooms still in use).
uint32_t Formatter::postAllocated(const Header &h, uint32_t address, uint32_t length, bool loan)
{
    uint32_t offset = address - ZVKBP_PERIPH_BASE, size = (length + 15) & ~15u;
    if (loan && h.type() == 1) {
        // Write packets the card has not read yet hold at most half the ring, so that print
        // buffers and credits (lent again from the thread that takes the packets back) find room.
        std::lock_guard<std::mutex> hold(lock_);
        if (backLent_ + size > (reservedTop_ - 64u * options_.positions) / 2) {
            giveBackRoom(offset, size);
            return 0;
        }
        backLent_ += size;
        lent_[offset].back = true;
    }
    if (postHeader(h))
        return address;
    std::lock_guard<std::mutex> hold(lock_);
    giveBackRoom(offset, size);
    return 0;
}

// The room last allocated is free again (its header was not posted): no longer on loan.
void Formatter::giveBackRoom(uint32_t offset, uint32_t size)
{
    auto loan = lent_.find(offset);
    if (loan != lent_.end()) {
        if (loan->second.back)
            backLent_ -= loan->second.size;
        lent_.erase(loan);
    }
    if (next_ == offset + size)
        next_ = offset;
    else if (plainNext_ == offset + size)
        plainNext_ = offset;
}

uint8_t *Formatter::bytes(uint32_t address, uint32_t length) { return zvkbpPeripheralBytes(region_, address, length); }

uint32_t Formatter::lendReadPacket(uint16_t channel, uint32_t length, uint8_t condition)
{
    uint32_t address = allocateRoom(length, true);
    if (address == 0)
        return 0;
    memset(bytes(address, length), 0, length);
    Header h;
    h.bytes[4] = 0;
    h.setWord(8, address);
    h.setWord(12, length);
    h.setHalf(22, channel);
    h.bytes[25] = condition;
    return postAllocated(h, address, length, true);
}

uint32_t Formatter::sendRequest(uint8_t type, const void *data, uint32_t length, uint16_t channel)
{
    uint32_t address = length ? allocate(length) : 0;
    if (length)
        memcpy(bytes(address, length), data, length);
    Header h;
    h.bytes[4] = type;
    h.setWord(8, address);
    h.setWord(12, length);
    h.setHalf(22, channel);
    return postHeader(h) ? address : 0;
}

std::vector<Received> Formatter::waitReceived(size_t count, int milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return received_.size() >= count; });
    return received_;
}

bool Formatter::waitIdentified(int milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return identified_; });
}

size_t Formatter::receivedCount()
{
    std::lock_guard<std::mutex> hold(lock_);
    return received_.size();
}

// ---------------------------------------------------------------- printer requests

bool Formatter::waitTag(uint32_t tag, uint8_t type, int milliseconds, Received *out)
{
    std::unique_lock<std::mutex> hold(lock_);
    size_t seen = 0;
    bool found = false;
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        for (; seen < received_.size(); seen++)
            if (received_[seen].header.word(0) == tag && received_[seen].header.type() == type) {
                *out = received_[seen];
                found = true;
                return true;
            }
        return !running_;
    });
    return found;
}

Received Formatter::requestHeader(Header h, const void *payload, uint32_t length, bool *ok, int milliseconds)
{
    Received answer;
    uint32_t address = allocate(length > 257 ? length : 257);
    uint8_t *p = bytes(address, length > 257 ? length : 257);
    if (p != nullptr) {
        memset(p, 0, length > 257 ? length : 257);
        if (payload != nullptr && length > 0)
            memcpy(p, payload, length);
    }
    uint32_t tag;
    {
        std::lock_guard<std::mutex> hold(lock_);
        tag = ++tag_;
    }
    h.setWord(0, tag);
    h.setWord(8, address);
    bool done = postHeader(h) && waitTag(tag, h.type(), milliseconds, &answer);
    if (ok != nullptr)
        *ok = done;
    return answer;
}

Received Formatter::request(uint8_t code, uint8_t parameter, const void *payload, uint32_t length, uint32_t param1,
                            uint32_t param2, uint16_t channel, bool *ok, int milliseconds)
{
    Header h;
    h.bytes[4] = 2;
    h.bytes[6] = parameter;
    h.bytes[7] = code;
    h.setWord(12, length);
    h.setHalf(22, channel);
    h.setWord(24, param1);
    h.setWord(28, param2);
    return requestHeader(h, payload, length, ok, milliseconds);
}

Received Formatter::identify(bool *ok)
{
    uint8_t block[32] = {};
    memcpy(block + 2, &options_.protocolVersion, 2);
    memcpy(block + 20, &options_.peripheralClass, 4);
    block[10] = options_.identify10;
    block[11] = options_.identify11;
    return request(6, 0, block, sizeof block, 0, 0, 0, ok);
}

std::vector<uint16_t> Formatter::mapStreamChannels(bool *ok) { return mapStreamChannel(0, ok); }

std::vector<uint16_t> Formatter::mapStreamChannel(uint16_t requested, bool *ok)
{
    uint8_t map[12] = {}; // stream kind; requested channel 0: every print channel
    memcpy(map + 4, &requested, 2);
    bool done = false;
    Received r = request(4, 0, map, sizeof map, 0, 0, 0, &done);
    std::vector<uint16_t> channels;
    if (done && r.data.size() >= 16) {
        uint32_t n = r.data[1];
        for (uint32_t i = 0; i < n && 16 + 12 * i + 2 <= r.data.size(); i++)
            channels.push_back((uint16_t)(r.data[16 + 12 * i] | r.data[17 + 12 * i] << 8));
    }
    if (ok != nullptr)
        *ok = done && r.header.bytes[5] == 0;
    return channels;
}

std::string Formatter::deviceId() const
{
    std::string id = std::string("MFG:") + options_.manufacturer + ";MDL:" + options_.model + ";";
    if (options_.commandSet != nullptr && options_.commandSet[0] != 0)
        id += std::string("CMD:") + options_.commandSet + ";";
    return id;
}

Received Formatter::sendDeviceId(const char *text, bool *ok)
{
    std::string id = text != nullptr ? std::string(text) : deviceId();
    return request(1, 4, id.data(), (uint32_t)id.size(), 0, 0, 0, ok);
}

Received Formatter::dataChange(uint32_t item, uint32_t form, const void *data, uint32_t length, bool *ok)
{
    return request(17, 0, data, length, item, form, 0, ok);
}

Received Formatter::status(const std::vector<uint8_t> &row, bool *ok)
{
    return request(2, 0, row.data(), (uint32_t)row.size(), 0, 0, 0, ok);
}

bool Formatter::lendCgpPacket()
{
    uint32_t address = allocate(257);
    memset(bytes(address, 257), 0, 257);
    Header h;
    h.bytes[4] = 3;
    h.bytes[7] = 2;
    h.setWord(8, address);
    uint32_t tag;
    {
        std::lock_guard<std::mutex> hold(lock_);
        tag = ++tag_;
    }
    h.setWord(0, tag);
    return postHeader(h);
}

bool Formatter::runBringUp()
{
    bool ok = false;
    Received id = identify(&ok);
    ok = ok && id.header.bytes[5] == 0 && id.header.length() == 32;
    std::vector<uint16_t> channels;
    if (ok)
        channels = mapStreamChannels(&ok);
    // The socket offload's stream channels are mapped with the print channels: the card
    // registers stream channels once.
    for (uint16_t c : options_.offloadStreams)
        if (ok)
            ok = mapStreamChannel(c, &ok).size() == 1 && ok;
    if (ok)
        ok = bringUpDatagrams();
    if (ok)
        sendDeviceId(nullptr, &ok);
    // the first status row: the printer's conditions (online, none on a printer just started)
    if (ok)
        status(options_.pmlPrinter != nullptr ? options_.pmlPrinter->statusRow() : std::vector<uint8_t>(20, 0), &ok);
    for (uint8_t k = 0; ok && k < options_.lentPackets; k++)
        ok = lendCgpPacket();
    // The print buffers, once the card has registered its channels.
    if (ok && !options_.spoolDir.empty())
        lendSpoolBuffers(channels);
    std::lock_guard<std::mutex> hold(lock_);
    broughtUp_ = ok ? 1 : -1;
    changed_.notify_all();
    return ok;
}

bool Formatter::waitBroughtUp(int milliseconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return broughtUp_ != 0; });
    return broughtUp_ == 1;
}

// ---------------------------------------------------------------- spool
// Posts a header, waiting up to two seconds for room in the queue.
bool Formatter::postPatiently(const Header &h)
{
    for (int k = 0; k < 2000; k++) {
        if (postHeader(h))
            return true;
        usleep(1000);
    }
    printf("formatter: the queue to the card stays full; a print buffer is lost\n");
    return false;
}

void Formatter::lendSpoolBuffers(const std::vector<uint16_t> &channels)
{
    uint32_t size = (options_.spoolCapacity + 15) & ~15u;
    uint32_t total = size * options_.spoolBuffers * (uint32_t)channels.size();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (total + 64u * options_.positions + (1u << 20) > ZVKBP_PERIPH_SIZE)
            return; // no room: the channels get no buffers
        reservedTop_ = ZVKBP_PERIPH_SIZE - total;
        if (next_ > reservedTop_)
            next_ = 0;
    }
    uint32_t address = ZVKBP_PERIPH_BASE + reservedTop_;
    for (uint16_t channel : channels)
        for (uint8_t k = 0; k < options_.spoolBuffers; k++, address += size)
            lendSpoolBuffer(address, channel);
}

// Lends a spool buffer (again) under a tag of its own loan.
bool Formatter::lendSpoolBuffer(uint32_t address, uint16_t channel)
{
    Header h;
    {
        std::lock_guard<std::mutex> hold(lock_);
        uint32_t tag = nextLoan_++;
        loans_[address] = tag;
        h.setWord(0, tag);
    }
    h.setWord(8, address);
    h.setWord(16, options_.spoolCapacity);
    h.setHalf(22, channel);
    if (postPatiently(h))
        return true;
    std::lock_guard<std::mutex> hold(lock_);
    loans_.erase(address);
    return false;
}

// A spool buffer the card hands back ends its loan; false when it is not on loan under the
// header's tag (buffers below the spool buffers are not checked).
bool Formatter::takeBackSpoolBuffer(const Header &h)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (h.address() < ZVKBP_PERIPH_BASE + reservedTop_)
        return true; // a buffer a test lent itself
    auto loan = loans_.find(h.address());
    if (loan != loans_.end() && loan->second == h.word(0)) {
        loans_.erase(loan);
        return true;
    }
    strays_++;
    return false;
}

size_t Formatter::strayBuffers()
{
    std::lock_guard<std::mutex> hold(lock_);
    return strays_;
}

// A print buffer that came back: its bytes go to the channel's job file; an end of job closes
// the file (and is acknowledged when the option says so); the buffer is lent again in place.
void Formatter::spool(const Header &h)
{
    uint16_t channel = h.channel();
    // What the buffer holds now is another loan's (or nobody's): it is not printed.
    if (!takeBackSpoolBuffer(h)) {
        printf("formatter: print buffer 0x%x on channel %u came back off loan (tag 0x%x, %u bytes); not printed\n",
               (unsigned)h.address(), (unsigned)channel, (unsigned)h.word(0), (unsigned)h.length());
        fflush(stdout);
        return;
    }
    SpoolJob &job = spoolJobs_[channel];
    uint32_t length = h.length();
    uint32_t capacity = h.word(16);
    if (length > capacity && capacity != 0)
        length = capacity;
    bool end = h.condition() == 2;
    if (job.fd < 0 && (length > 0 || end)) {
        mkdir(options_.spoolDir.c_str(), 0755);
        char name[32];
        for (;;) {
            snprintf(name, sizeof name, "job-%05u.prn", (unsigned)++spoolNumber_);
            job.path = options_.spoolDir + "/" + name;
            job.fd = open(job.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            job.failed = false;
            if (job.fd >= 0)
                break;
            if (errno != EEXIST) {
                printf("formatter: cannot write %s: %s\n", job.path.c_str(), strerror(errno));
                break;
            }
        }
        job.bytes = 0;
    }
    // Each print buffer goes to the file in one write, straight from peripheral memory.
    if (channel == kIppChannel || channel == kPriorityChannel)
        pjlSide(channel, length > 0 ? bytes(h.address(), length) : nullptr, length, false, h.word(28));
    if (channel == kWebServicesChannel)
        wsJobSide(length > 0 ? bytes(h.address(), length) : nullptr, length, false);
    if (length > 0 && job.fd >= 0) {
        const uint8_t *p = bytes(h.address(), length);
        if (p != nullptr && !job.failed && writeAll(job.fd, p, length))
            job.bytes += length;
        else
            job.failed = true;
    }
    if (end && job.fd >= 0) {
        bool failed = close(job.fd) != 0 || job.failed;
        job.fd = -1;
        printf("formatter: job on channel %u %s in %s (%llu bytes)%s\n", (unsigned)channel,
               h.bytes[26] == 3 ? "abandoned, kept" : "printed", job.path.c_str(), (unsigned long long)job.bytes,
               failed ? ", write failed" : "");
        fflush(stdout);
        std::lock_guard<std::mutex> hold(lock_);
        spooled_.push_back({channel, h.word(28), job.path, job.bytes, h.bytes[26] == 3});
        changed_.notify_all();
    }
    if (end && (channel == kIppChannel || channel == kPriorityChannel))
        pjlSide(channel, nullptr, 0, true, h.word(28));
    if (end && channel == kWebServicesChannel)
        wsJobSide(nullptr, 0, true);
    if (end && options_.jobReply && !job.path.empty()) {
        std::string reply = options_.jobReply(channel, job.path);
        if (!reply.empty())
            sendBackChannel(channel, reply.data(), (uint32_t)reply.size(), 0, h.word(28));
    }
    if (end && options_.ackEndOfJob)
        sendBackChannel(channel, nullptr, 0, 2, h.word(28));
    if (h.condition() == 4 && options_.ackFlush)
        sendBackChannel(channel, nullptr, 0, 4, h.word(28));
    if (capacity == 0)
        return;
    if (channel == kWebServicesChannel && options_.wsBusyWrites) {
        std::lock_guard<std::mutex> hold(lock_);
        wsHeld_.push_back(h.address());
        changed_.notify_all();
        return;
    }
    lendSpoolBuffer(h.address(), channel);
}

std::vector<Formatter::Spooled> Formatter::spooled()
{
    std::lock_guard<std::mutex> hold(lock_);
    return spooled_;
}

static std::atomic<Formatter *> g_host;
static Formatter::Options g_hostOptions;
static std::function<void(Formatter &)> g_beforeStart;

static void startAtOpen(ZvkbpRegion *region, void *)
{
    if (g_host.load() == nullptr) {
        Formatter *f = new Formatter(region, g_hostOptions);
        if (g_beforeStart)
            g_beforeStart(*f);
        f->start();
        g_host.store(f);
    }
}

void attachToHost() { zvkbpRegister(startAtOpen, nullptr); }
void attachToHost(const Formatter::Options &options)
{
    g_hostOptions = options;
    zvkbpRegister(startAtOpen, nullptr);
}
void attachToHost(const Formatter::Options &options, std::function<void(Formatter &)> beforeStart)
{
    g_beforeStart = std::move(beforeStart);
    attachToHost(options);
}
Formatter *hostFormatter() { return g_host; }

} // namespace formatter
