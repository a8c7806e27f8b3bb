// The formatter stand-in on the printer's side of the backplane.
#include "formatter.h"

#include <errno.h>
#include <string.h>
#include <time.h>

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
}

void Formatter::run()
{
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
    }
    // Headers the card has placed since the last pass.
    uint32_t n = options_.positions;
    while ((crb[kCrbPeripheralConsumerIndex] % n) != (crb[kCrbCardProducerIndex] % n)) {
        uint32_t i = crb[kCrbPeripheralConsumerIndex] % n;
        if (!options_.record && !onReceive) {
            crb[kCrbPeripheralConsumerIndex] = (i + 1) % n;
            continue;
        }
        Received r;
        memcpy(r.header.bytes, bytes(c2pBase() + 32 * i, 32), 32);
        crb[kCrbPeripheralConsumerIndex] = (i + 1) % n;
        uint8_t type = r.header.type();
        uint32_t length = r.header.length();
        if (type == 0 || type == 2 || type == 3) {
            uint8_t *p = bytes(r.header.address(), length);
            if (p != nullptr)
                r.data.assign(p, p + length);
        }
        if (options_.record) {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(r);
            changed_.notify_all();
        }
        if (onReceive)
            onReceive(*this, r);
    }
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

uint32_t Formatter::allocate(uint32_t length)
{
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t start = 64u * options_.positions;
    uint32_t size = (length + 15) & ~15u;
    if (next_ < start || next_ + size > ZVKBP_PERIPH_SIZE)
        next_ = start;
    uint32_t address = ZVKBP_PERIPH_BASE + next_;
    next_ += size;
    return address;
}

uint8_t *Formatter::bytes(uint32_t address, uint32_t length) { return zvkbpPeripheralBytes(region_, address, length); }

uint32_t Formatter::lendReadPacket(uint16_t channel, uint32_t length, uint8_t condition)
{
    uint32_t address = allocate(length);
    memset(bytes(address, length), 0, length);
    Header h;
    h.bytes[4] = 0;
    h.setWord(8, address);
    h.setWord(12, length);
    h.setHalf(22, channel);
    h.bytes[25] = condition;
    return postHeader(h) ? address : 0;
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

static Formatter *g_host;

static void startAtOpen(ZvkbpRegion *region, void *)
{
    if (g_host == nullptr) {
        g_host = new Formatter(region);
        g_host->start();
    }
}

void attachToHost() { zvkbpRegister(startAtOpen, nullptr); }
Formatter *hostFormatter() { return g_host; }

} // namespace formatter
