// The engine bus driver ("CED1:"): engine command words and their replies, the download channel,
// the communication reset, the engine state bits, the interface signals' loop-back and the event
// queues (its own, or one the caller registers), over the engine model (ceEngineSim.h).
#include <stdio.h>

#include "ceEngineDriver.h"
#include "ceEngineLine.h"
#include "ceEngineSim.h"
#include "engineModel.h"

namespace cesim {

namespace {

enum : DWORD {
    kWords = 0x1B200C,
    kEventQueue = 0x1B2014,
    kFlush = 0x1B201C,
    kWithdrawQueue = 0x1B2024,
    kRegisterQueue = 0x1B202C,
    kHeader = 0x1B2038,
    kDownload = 0x1B28C8,
    kCommReset = 0x1B28CC,
    kStateBits = 0x1B28D0,
    kLoopBack = 0x1B29CC,
    kDumpFirst = 0x1B21B8,
};
constexpr DWORD kBusTimeout = 0x0204031E;
constexpr DWORD kBusParity = 0x0204031F;
constexpr DWORD kDownloadResponse = 0x02040322;
constexpr DWORD kActionError = 0x02040323;
constexpr DWORD kTooManyWords = 0x02040324;

constexpr DWORD kSendRecord = 40, kReplyRecord = 48, kDownloadRecord = 2068;
constexpr uint32_t kMaxWords = 15, kMaxDownloadWords = 512;
constexpr size_t kDownloadReplies = 1028, kErrorCode = 2052, kErrorIndex = 2056, kErrorStatus = 2058;
// The event a signal that came back raises: this type, the signals as its subtype.
constexpr uint32_t kSignalEvent = 0x10;

uint16_t get16(const void *p, size_t at)
{
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t *>(p) + at, 2);
    return v;
}
void put16(void *p, size_t at, uint16_t v) { memcpy(static_cast<uint8_t *>(p) + at, &v, 2); }

class EngBus : public EngineDriverBase {
public:
    EngBus() : m_own(std::make_shared<MsgQueue>(64, kEventRecordSize)), m_default(scriptedEngine()) {}

    BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) override
    {
        *returned = 0;
        auto sizes = [&](DWORD wantIn, DWORD wantOut) {
            return EngineDriverBase::sizes(in, inSize, wantIn, out, outSize, wantOut);
        };
        std::lock_guard<std::mutex> guard(m_lock);
        BOOL result = FALSE;
        if (commonControl(kHeader, code, in, inSize, out, outSize, returned, &result))
            return result;
        switch (code) {
        case kWords: {
            if (!sizes(kSendRecord, kReplyRecord))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 0);
            if (n > kMaxWords)
                return fail(kTooManyWords);
            if (n == 0)
                return fail(kDriverInvalidCount);
            uint16_t words[kMaxWords], replies[kMaxWords];
            for (uint32_t k = 0; k < n; ++k) {
                words[k] = get16(in, 4 + 2 * k);
                if (engine::oddParityOf(words[k]) != words[k])
                    return fail(kBusParity);
            }
            // The model knows at once that a silent engine never answers: no wait for the time-out.
            if (!engine()->answerWords(words, n, replies)) {
                ++m_timeouts;
                return fail(kBusTimeout);
            }
            memset(out, 0, kReplyRecord);
            put32(out, 0, n);
            for (uint32_t k = 0; k < n; ++k)
                put16(out, 4 + 2 * k, replies[k]);
            ++m_exchanges;
            *returned = kReplyRecord;
            return TRUE;
        }
        case kEventQueue:
            if (!sizes(0, 4))
                return fail(kDriverBadBuffer);
            put32(out, 0, uint32_t(reinterpret_cast<uintptr_t>(MsgQueue::handleOf(m_own))));
            *returned = 4;
            return TRUE;
        case kRegisterQueue: {
            if (!sizes(4, 0))
                return fail(kDriverBadBuffer);
            std::shared_ptr<MsgQueue> q = MsgQueue::ofHandle(reinterpret_cast<HANDLE>(uintptr_t(get32(in, 0))));
            if (!q)
                return fail(kDriverGeneric);
            m_registered = q;
            return TRUE;
        }
        case kWithdrawQueue:
            if (!sizes(0, 0))
                return fail(kDriverBadBuffer);
            m_registered.reset();
            return TRUE;
        case kFlush: return sizes(0, 0) ? fail(kDriverStub) : fail(kDriverBadBuffer);
        case kDownload: return download(in, inSize, out, outSize, returned);
        case kCommReset:
            if (!sizes(4, 0))
                return fail(kDriverBadBuffer);
            ++m_resets;
            return engine()->resetComm() ? TRUE : fail(kActionError);
        case kStateBits:
            if (!sizes(4, 4))
                return fail(kDriverBadBuffer);
            put32(out, 0, engine()->stateBits(get32(in, 0)));
            *returned = 4;
            return TRUE;
        case kLoopBack: {
            if (!sizes(4, 0))
                return fail(kDriverBadBuffer);
            uint32_t back = engine()->loopBack(get32(in, 0));
            if (back) {
                uint8_t record[kEventRecordSize];
                eventRecord(kSignalEvent, back, record);
                if (!eventTarget()->post(record, sizeof record, 0))
                    return fail(kDriverGeneric);
            }
            return TRUE;
        }
        default: return fail(kDriverUnknownCode);
        }
    }

protected:
    std::shared_ptr<MsgQueue> eventTarget() override { return m_registered ? m_registered : m_own; }

    void dumpText(DWORD code, char *text, uint32_t size) override
    {
        switch (code) {
        case kDumpFirst: snprintf(text, size, "  errors: %u, bus time-outs %u\r\n", m_errors.load(), m_timeouts); break;
        case kDumpFirst + 4:
            snprintf(text, size, "  event queue: %s\r\n", m_registered ? "registered" : "the driver's own");
            break;
        case kDumpFirst + 8:
            snprintf(text, size, "  word packets exchanged: %u, downloads %u\r\n", m_exchanges, m_downloads);
            break;
        default: snprintf(text, size, "  communication resets %u, power D%d\r\n", m_resets, m_power.load()); break;
        }
    }

private:
    // The engine given to this process (also while loaded), else the script's.
    std::shared_ptr<engine::EngineModel> engine()
    {
        std::shared_ptr<engine::EngineModel> given = givenEngine();
        return given ? given : m_default;
    }

    BOOL download(const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned)
    {
        if (!sizes(in, inSize, kDownloadRecord, out, outSize, kDownloadRecord))
            return fail(kDriverBadBuffer);
        uint32_t n = get32(in, 0);
        if (n == 0 || n > kMaxDownloadWords)
            return fail(kDriverInvalidCount);
        memmove(out, in, kDownloadRecord);
        put16(out, kErrorCode, 0);
        put16(out, kErrorIndex, 0);
        put16(out, kErrorStatus, 0);
        ++m_downloads;
        *returned = kDownloadRecord;
        std::shared_ptr<engine::EngineModel> e = engine();
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t reply = e->downloadWord(get16(in, 4 + 2 * k));
            put16(out, kDownloadReplies + 2 * k, reply);
            put16(out, kErrorStatus, reply);
            if (reply == engine::kProblemReply) {
                put16(out, kErrorCode, uint16_t(kDownloadResponse & 0xFFFF));
                put16(out, kErrorIndex, uint16_t(k));
                return fail(kDownloadResponse);
            }
        }
        return TRUE;
    }

    std::mutex m_lock;
    std::shared_ptr<MsgQueue> m_own, m_registered;
    std::shared_ptr<engine::EngineModel> m_default;
    unsigned m_timeouts = 0, m_exchanges = 0, m_downloads = 0, m_resets = 0;
};

} // namespace

std::shared_ptr<StreamDriver> makeEngBus(HKEY) { return std::make_shared<EngBus>(); }

} // namespace cesim
