// The engine link driver ("DVC1:"): engine messages over the link to the engine model, the line
// rate in its configuration register, power domains, bus termination, the CAN error counters,
// and the caller's receive and error queues, which received messages and raw events fill.
#include <stdio.h>

#include <vector>

#include "ceEngineDriver.h"
#include "ceEngineLine.h"
#include "engineModel.h"

namespace cesim {

namespace {

enum : DWORD {
    kSetup = 0x1B2004,
    kWrite = 0x1B2008,
    kPower = 0x1B200C,
    kTermination = 0x1B2010,
    kHeader = 0x1B2014,
    kResetErrors = 0x1B2018,
    kInformation = 0x1B2190,
    kInjectMessage = 0x1B2320,
    kInjectEvent = 0x1B2324,
    kDumpFirst = 0x1B21B8,
};
constexpr DWORD kUnsupportedRate = 0x02040107;
constexpr DWORD kHeaderRevision = 3;
constexpr DWORD kInformationRecord = 412;
// The largest message the link carries in one piece.
constexpr uint32_t kMaxMessage = 65536;

// The configuration register's low byte for a line rate (0: none).
uint8_t rateCode(uint32_t rate)
{
    switch (rate) {
    case 1000000: return 3;
    case 500000: return 7;
    default: return 0;
    }
}

uint16_t get16(const void *p, size_t at)
{
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t *>(p) + at, 2);
    return v;
}

// Bytes the caller points at in this process.
const uint8_t *callerBytes(const void *record, size_t at)
{
    return reinterpret_cast<const uint8_t *>(uintptr_t(get32(record, at)));
}

class Drovlink : public EngineDriverBase {
public:
    Drovlink() : m_default(scriptedEngine()) {}

    BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) override
    {
        *returned = 0;
        auto sizes = [&](DWORD wantIn, DWORD wantOut) {
            return EngineDriverBase::sizes(in, inSize, wantIn, out, outSize, wantOut);
        };
        std::lock_guard<std::mutex> guard(m_lock);
        BOOL result = FALSE;
        // The header request has its own form here (input and output).
        if (commonControl(0, code, in, inSize, out, outSize, returned, &result))
            return result;
        switch (code) {
        case kSetup: return setup(in, inSize, out, outSize);
        case kWrite: {
            if (!sizes(12, 0))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 4);
            const uint8_t *data = callerBytes(in, 8);
            if (n > kMaxMessage || (n && !data))
                return fail(kDriverInvalidCount);
            const uint8_t *p = static_cast<const uint8_t *>(in);
            engine::LinkMessage m{get16(in, 0), p[3], p[2], std::vector<uint8_t>(data, data + n)};
            std::vector<std::vector<uint8_t>> replies;
            if (!engine()->linkMessage(m, &replies)) {
                ++m_refused;
                return fail(kDriverGeneric);
            }
            ++m_sent;
            for (const std::vector<uint8_t> &r : replies)
                deliver(r.data(), uint32_t(r.size()));
            return TRUE;
        }
        case kPower: {
            if (!sizes(2, 0))
                return fail(kDriverBadBuffer);
            const uint8_t *p = static_cast<const uint8_t *>(in);
            if ((p[0] != 1 && p[0] != 2) || p[1] > 1)
                return fail(kDriverGeneric);
            m_domains[p[0] - 1] = p[1] == 1;
            return TRUE;
        }
        case kTermination: {
            if (!sizes(1, 0))
                return fail(kDriverBadBuffer);
            uint8_t on = *static_cast<const uint8_t *>(in);
            if (on > 1)
                return fail(kDriverGeneric);
            m_termination = on == 1;
            return TRUE;
        }
        case kHeader:
            if (!sizes(8, 8))
                return fail(kDriverBadBuffer);
            memmove(out, in, 8);
            put32(out, 4, kHeaderRevision);
            *returned = 8;
            return get32(in, 0) == kHeaderRevision ? TRUE : fail(kDriverGeneric);
        case kResetErrors:
            if (!sizes(0, 0))
                return fail(kDriverBadBuffer);
            m_canErrors = 0;
            return TRUE;
        case kInformation:
            if (!sizes(0, kInformationRecord))
                return fail(kDriverBadBuffer);
            memset(out, 0, kInformationRecord);
            put32(out, 0, kHeaderRevision);
            put32(out, 8, m_config);
            put32(out, 12, m_canErrors);
            *returned = kInformationRecord;
            return TRUE;
        case kInjectMessage: {
            if (!sizes(8, 0))
                return fail(kDriverBadBuffer);
            uint32_t n = get32(in, 4);
            const uint8_t *data = callerBytes(in, 0);
            if (n > kMaxMessage || (n && !data))
                return fail(kDriverInvalidCount);
            return deliver(data, n) ? TRUE : fail(kDriverGeneric);
        }
        case kInjectEvent:
            if (!sizes(16, 0))
                return fail(kDriverBadBuffer);
            return m_errorQueue && m_errorQueue->post(in, kEventRecordSize, 0) ? TRUE : fail(kDriverGeneric);
        default: return fail(kDriverUnknownCode);
        }
    }

protected:
    std::shared_ptr<MsgQueue> eventTarget() override { return m_errorQueue; }

    void dumpText(DWORD code, char *text, uint32_t size) override
    {
        switch (code) {
        case kDumpFirst:
            snprintf(text, size, "  errors: %u, refused messages %u, CAN errors %u\r\n", m_errors.load(), m_refused,
                     m_canErrors);
            break;
        case kDumpFirst + 4:
            snprintf(text, size, "  configuration %08x, termination %s, power %s/%s\r\n", m_config,
                     m_termination ? "on" : "off", m_domains[0] ? "on" : "off", m_domains[1] ? "on" : "off");
            break;
        case kDumpFirst + 8:
            snprintf(text, size, "  messages sent %u, received %u, dropped %u\r\n", m_sent, m_received, m_dropped);
            break;
        default:
            snprintf(text, size, "  receive queue %s, error queue %s, flow control %u bytes\r\n",
                     m_receiveQueue ? "set" : "none", m_errorQueue ? "set" : "none", unsigned(m_flowControl.size()));
            break;
        }
    }

private:
    std::shared_ptr<engine::EngineModel> engine()
    {
        std::shared_ptr<engine::EngineModel> given = givenEngine();
        return given ? given : m_default;
    }

    BOOL setup(const void *in, DWORD inSize, void *out, DWORD outSize)
    {
        if (!sizes(in, inSize, 24, out, outSize, 0))
            return fail(kDriverBadBuffer);
        uint32_t rate = get32(in, 0);
        HANDLE rx = reinterpret_cast<HANDLE>(uintptr_t(get32(in, 4)));
        HANDLE err = reinterpret_cast<HANDLE>(uintptr_t(get32(in, 8)));
        uint8_t flowBytes = static_cast<const uint8_t *>(in)[12];
        const uint8_t *flow = callerBytes(in, 16);
        // Everything is checked before anything changes.
        if (rate && !engine()->linkRate(rate))
            return fail(kUnsupportedRate);
        std::shared_ptr<MsgQueue> rxQueue = rx ? MsgQueue::ofHandle(rx) : nullptr;
        std::shared_ptr<MsgQueue> errQueue = err ? MsgQueue::ofHandle(err) : nullptr;
        if ((rx && !rxQueue) || (err && !errQueue) || (flowBytes && !flow))
            return fail(kDriverGeneric);
        if (rate) {
            uint8_t code = rateCode(rate);
            m_config = (m_config & ~0xFFu) | code;
        }
        if (rxQueue)
            m_receiveQueue = rxQueue;
        if (errQueue)
            m_errorQueue = errQueue;
        if (flowBytes)
            m_flowControl.assign(flow, flow + flowBytes);
        return TRUE;
    }

    // One message on the receive queue.
    bool deliver(const uint8_t *data, uint32_t n)
    {
        if (!m_receiveQueue || !m_receiveQueue->post(data, n, 0)) {
            ++m_dropped;
            return false;
        }
        ++m_received;
        return true;
    }

    std::mutex m_lock;
    std::shared_ptr<engine::EngineModel> m_default;
    std::shared_ptr<MsgQueue> m_receiveQueue, m_errorQueue;
    std::vector<uint8_t> m_flowControl;
    // The configuration register: the line rate's code in the low byte (1000000 at start).
    uint32_t m_config = 0x00A50003;
    bool m_termination = false, m_domains[2] = {false, false};
    unsigned m_canErrors = 0, m_sent = 0, m_received = 0, m_dropped = 0, m_refused = 0;
};

} // namespace

std::shared_ptr<StreamDriver> makeDrovlink(HKEY) { return std::make_shared<Drovlink>(); }

} // namespace cesim
