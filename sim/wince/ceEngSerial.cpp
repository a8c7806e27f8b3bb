// The engine serial driver ("ENG1:"): line rates, the board id, the frame coding requests, and
// packets to the engine and its push packets over the line (ceEngineSim.h).
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ceEngineDriver.h"
#include "ceEngineFrames.h"
#include "ceEngineLine.h"
#include "ceInternal.h"
#include "ceMsgQueue.h"
#include "ceStreamDrivers.h"

namespace cesim {

namespace {

enum : DWORD {
    kSetRate = 0x1B2004,
    kWords16 = 0x1B200C,
    kPushQueue = 0x1B2010,
    kEventQueue = 0x1B2014,
    kFlush = 0x1B201C,
    kSendReturn = 0x1B2020,
    kRegisterQueue = 0x1B202C,
    kHeader = 0x1B2038,
    kInjectPush = 0x1B2198,
    kCodeFrame = 0x1B2194,
    kDecodeFrame = 0x1B21A4,
    kResetRate = 0x1B31CC,
    kBoardId = 0x1B31D0,
    kDumpFirst = 0x1B21B8,
};
constexpr DWORD kUnsupportedRate = 0x02040102;
constexpr DWORD kMissingHeader = 0x02040108;
constexpr DWORD kMissingFooter = 0x0204010A;
constexpr DWORD kCrcError = 0x0204010B;
constexpr DWORD kInvalidCount = kDriverInvalidCount;
constexpr DWORD kStub = kDriverStub;
constexpr DWORD kGeneric = kDriverGeneric;
constexpr DWORD kTimeout = 0x0204010D;
constexpr DWORD kPushRecord = 80;

// The formatter's line clock: rates are 3 MHz over a whole divisor.
constexpr uint32_t kLineClock = 3000000;
const uint32_t kRates[] = {9600, 9615, 19200, 38400, 57600, 115200, 230000, 250000};

uint64_t platformMs() { return tickCount(); }

class EngSerial : public EngineDriverBase {
public:
    EngSerial(uint32_t board, int line, std::unique_ptr<EngineFarEnd> farEnd)
        : m_board(board),
          m_line(line),
          m_farEnd(std::move(farEnd)),
          m_push(std::make_shared<MsgQueue>(64, kPushRecord)),
          m_events(std::make_shared<MsgQueue>(64, kEventRecordSize))
    {
        if (m_line >= 0)
            m_reader = std::thread([this] { readLine(); });
    }
    ~EngSerial() override
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        m_farEnd.reset();
        if (m_line >= 0)
            close(m_line);
    }
    EngSerial(const EngSerial &) = delete;
    EngSerial &operator=(const EngSerial &) = delete;

    BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) override
    {
        *returned = 0;
        auto sizes = [&](DWORD wantIn, DWORD wantOut) {
            return EngineDriverBase::sizes(in, inSize, wantIn, out, outSize, wantOut);
        };
        // Packets to the engine take the line one at a time, not the driver's lock.
        if (code == kSendReturn) {
            if (!sizes(72, 80))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 0);
            if (n == 0 || n > 64)
                return fail(kInvalidCount);
            std::vector<uint8_t> reply;
            DWORD err = exchange(static_cast<const uint8_t *>(in) + 4, n, get32(in, 68), &reply);
            if (err)
                return fail(err);
            memset(out, 0, 80);
            size_t count = reply.size() < 76 ? reply.size() : 76;
            put32(out, 0, uint32_t(count));
            memcpy(static_cast<uint8_t *>(out) + 4, reply.data(), count);
            *returned = 80;
            return TRUE;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        BOOL result = FALSE;
        if (commonControl(kHeader, code, in, inSize, out, outSize, returned, &result))
            return result;
        switch (code) {
        case kBoardId:
            if (!sizes(0, 4))
                return fail(kDriverBadBuffer);
            put32(out, 0, m_board);
            *returned = 4;
            return TRUE;
        case kResetRate:
            if (!sizes(0, 0))
                return fail(kDriverBadBuffer);
            m_formatterRate = 9600;
            return TRUE;
        case kSetRate: {
            if (!sizes(4, 8))
                return fail(kDriverBadBuffer);
            uint32_t target = get32(in, 0);
            bool known = false;
            for (uint32_t r : kRates)
                known = known || r == target;
            if (!known)
                return fail(kUnsupportedRate);
            uint32_t divisor = (kLineClock + target / 2) / target;
            m_formatterRate = kLineClock / divisor;
            m_engineRate = target;
            put32(out, 0, m_engineRate);
            put32(out, 4, m_formatterRate);
            *returned = 8;
            return TRUE;
        }
        case kPushQueue:
        case kEventQueue:
            if (!sizes(0, 4))
                return fail(kDriverBadBuffer);
            put32(out, 0,
                  uint32_t(reinterpret_cast<uintptr_t>(MsgQueue::handleOf(code == kPushQueue ? m_push : m_events))));
            *returned = 4;
            return TRUE;
        case kInjectPush: {
            if (!sizes(68, 0))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 0);
            if (n > 64)
                return fail(kInvalidCount);
            return queuePush(static_cast<const uint8_t *>(in) + 4, n) ? TRUE : fail(kGeneric);
        }
        // Requests this driver knows and does not serve: their buffers are checked first.
        case kWords16: return sizes(40, 48) ? fail(kStub) : fail(kDriverBadBuffer);
        case kRegisterQueue: return sizes(4, 0) ? fail(kStub) : fail(kDriverBadBuffer);
        case kFlush: return sizes(0, 0) ? fail(kStub) : fail(kDriverBadBuffer);
        case kCodeFrame: {
            if (!sizes(72, 144))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 0);
            const uint8_t *p = static_cast<const uint8_t *>(in);
            size_t len = 0;
            uint8_t *o = static_cast<uint8_t *>(out);
            if (n > ceengine::kMaxPacketData || !ceengine::encodeFrame(p[4], p + 5, n, o + 4, &len))
                return fail(kInvalidCount);
            put32(out, 0, uint32_t(len));
            ++m_coded;
            *returned = 144;
            return TRUE;
        }
        case kDecodeFrame: {
            if (!sizes(144, 72))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 0);
            if (n > ceengine::kMaxFrame)
                return fail(kInvalidCount);
            uint8_t *o = static_cast<uint8_t *>(out);
            size_t len = 0;
            switch (ceengine::decodeFrame(static_cast<const uint8_t *>(in) + 4, n, o + 4, o + 5, &len)) {
            case ceengine::FrameResult::Ok:
                ++m_decoded;
                put32(out, 0, uint32_t(len));
                *returned = 72;
                return TRUE;
            case ceengine::FrameResult::MissingHeader: return fail(kMissingHeader);
            case ceengine::FrameResult::MissingFooter: return fail(kMissingFooter);
            case ceengine::FrameResult::BadCrc: return fail(kCrcError);
            case ceengine::FrameResult::TooLong: return fail(kInvalidCount);
            }
            return fail(kCrcError);
        }
        default: return fail(kDriverUnknownCode);
        }
    }

protected:
    std::shared_ptr<MsgQueue> eventTarget() override { return m_events; }

private:
    // One packet out, its reply back within ms of the platform clock; 0 or the driver's code.
    DWORD exchange(const uint8_t *bytes, size_t n, uint32_t ms, std::vector<uint8_t> *reply)
    {
        if (m_line < 0)
            return kGeneric;
        std::lock_guard<std::mutex> one(m_sendLock);
        uint8_t flag;
        {
            std::lock_guard<std::mutex> l(m_replyLock);
            m_sequence ^= kLineSequence;
            flag = uint8_t(kLineCommand | m_sequence);
            m_haveReply = false;
            m_awaiting = true;
        }
        if (!writeFrame(m_line, flag, bytes, n))
            return kGeneric;
        std::unique_lock<std::mutex> l(m_replyLock);
        bool got = m_replied.wait_for(l, std::chrono::nanoseconds(hostNsFor(ms)), [this] { return m_haveReply; });
        m_awaiting = false;
        if (!got) {
            ++m_timeouts;
            return kTimeout;
        }
        *reply = m_reply;
        ++m_exchanges;
        return 0;
    }

    bool queuePush(const uint8_t *bytes, size_t n)
    {
        uint8_t record[kPushRecord] = {};
        put32(record, 0, uint32_t(n));
        memcpy(record + 4, bytes, n);
        uint64_t stamp = platformMs();
        memcpy(record + 72, &stamp, 8);
        return m_push->post(record, sizeof record, 0);
    }

    // The line's reader: replies to the packet that waits for one, push packets to the queue.
    void readLine()
    {
        FrameFinder finder;
        while (!m_stop) {
            struct pollfd pfd = {m_line, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN))
                continue;
            uint8_t bytes[256];
            ssize_t got = read(m_line, bytes, sizeof bytes);
            for (ssize_t i = 0; i < got; ++i) {
                uint8_t flag = 0;
                std::vector<uint8_t> data;
                if (!finder.feed(bytes[i], &flag, &data))
                    continue;
                if ((flag & kLineKindMask) == kLinePush) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (data.size() > 64 || !queuePush(data.data(), data.size()))
                        ++m_errors;
                    continue;
                }
                std::lock_guard<std::mutex> l(m_replyLock);
                // A reply of an earlier packet that timed out is stale.
                if ((flag & kLineKindMask) == kLineReply && m_awaiting && (flag & kLineSequence) == m_sequence) {
                    m_reply = data;
                    m_haveReply = true;
                    m_replied.notify_all();
                } else {
                    ++m_stale;
                }
            }
        }
    }

    void dumpText(DWORD code, char *text, uint32_t size) override
    {
        switch (code) {
        case kDumpFirst:
            snprintf(text, size, "  errors: %u, time-outs %u, stale replies %u\r\n", m_errors.load(), m_timeouts.load(),
                     m_stale);
            break;
        case kDumpFirst + 4:
            snprintf(text, size, "  line: %s, frames coded %u, decoded %u\r\n", m_line >= 0 ? "open" : "none", m_coded,
                     m_decoded);
            break;
        case kDumpFirst + 8: snprintf(text, size, "  packets exchanged: %u\r\n", m_exchanges.load()); break;
        default:
            snprintf(text, size, "  board %u, engine rate %u, formatter rate %u, power D%d\r\n", m_board, m_engineRate,
                     m_formatterRate, m_power.load());
            break;
        }
    }

    std::mutex m_lock;
    uint32_t m_coded = 0, m_decoded = 0;
    uint32_t m_board;
    uint32_t m_engineRate = 9600, m_formatterRate = 9600;
    std::atomic<unsigned> m_timeouts{0}, m_exchanges{0};

    int m_line;
    std::unique_ptr<EngineFarEnd> m_farEnd;
    std::shared_ptr<MsgQueue> m_push, m_events;
    std::mutex m_sendLock, m_replyLock;
    std::condition_variable m_replied;
    uint8_t m_sequence = kLineSequence; // the first packet goes out with sequence bit 0
    bool m_awaiting = false, m_haveReply = false;
    std::vector<uint8_t> m_reply;
    unsigned m_stale = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

} // namespace

std::shared_ptr<StreamDriver> makeEngSerial(HKEY key)
{
    DWORD board = 0, type = 0, size = sizeof board;
    if (RegQueryValueExW(key, u"BoardId", nullptr, &type, reinterpret_cast<BYTE *>(&board), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        board = 0;
    std::unique_ptr<EngineFarEnd> farEnd;
    std::string name;
    int line = openEngineLine(key, &farEnd, &name);
    return std::make_shared<EngSerial>(board, line, std::move(farEnd));
}

} // namespace cesim
