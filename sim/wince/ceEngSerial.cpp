// The engine serial driver ("ENG1:"): line rates, the board id and the frame coding requests.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ceEngineFrames.h"
#include "ceStreamDrivers.h"

namespace cesim {

namespace {

enum : DWORD {
    kSetRate = 0x1B2004,
    kCodeFrame = 0x1B2194,
    kDecodeFrame = 0x1B21A4,
    kResetRate = 0x1B31CC,
    kBoardId = 0x1B31D0,
    kDumpFirst = 0x1B21B8,
    kDumpLast = 0x1B21C4,
};
constexpr DWORD kUnsupportedRate = 0x02040102;
constexpr DWORD kMissingHeader = 0x02040108;
constexpr DWORD kMissingFooter = 0x0204010A;
constexpr DWORD kCrcError = 0x0204010B;
constexpr DWORD kInvalidCount = 0x02040103;

// The formatter's line clock: rates are 3 MHz over a whole divisor.
constexpr uint32_t kLineClock = 3000000;
const uint32_t kRates[] = {9600, 9615, 19200, 38400, 57600, 115200, 230000, 250000};

uint32_t get32(const void *p, size_t at)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(p) + at, 4);
    return v;
}
void put32(void *p, size_t at, uint32_t v) { memcpy(static_cast<uint8_t *>(p) + at, &v, 4); }

class EngSerial : public StreamDriver {
public:
    explicit EngSerial(uint32_t board) : m_board(board) {}

    BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) override
    {
        *returned = 0;
        auto sizes = [&](DWORD wantIn, DWORD wantOut) {
            return inSize == wantIn && outSize == wantOut && (wantIn == 0 || in) && (wantOut == 0 || out) &&
                   (wantIn != 0 || !in) && (wantOut != 0 || !out);
        };
        auto fail = [this](DWORD e) {
            ++m_errors;
            SetLastError(e);
            return FALSE;
        };
        std::lock_guard<std::mutex> guard(m_lock);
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
        default:
            if (code >= kDumpFirst && code <= kDumpLast && (code - kDumpFirst) % 4 == 0) {
                if (!sizes(8, 8))
                    return fail(kDriverBadBuffer);
                // The caller's text buffer: size, then its address in this process.
                uint32_t size = get32(in, 0);
                char *text = reinterpret_cast<char *>(uintptr_t(get32(in, 4)));
                if (size == 0 || !text)
                    return fail(kDriverBadBuffer);
                dumpText(code, text, size);
                *returned = 8;
                return TRUE;
            }
            return fail(kDriverUnknownCode);
        }
    }

private:
    void dumpText(DWORD code, char *text, uint32_t size)
    {
        switch (code) {
        case kDumpFirst: snprintf(text, size, "  errors: %u\r\n", m_errors); break;
        case kDumpFirst + 4:
            snprintf(text, size, "  line: open, frames coded %u, decoded %u\r\n", m_coded, m_decoded);
            break;
        case kDumpFirst + 8: snprintf(text, size, "  history: empty\r\n"); break;
        default:
            snprintf(text, size, "  board %u, engine rate %u, formatter rate %u\r\n", m_board, m_engineRate,
                     m_formatterRate);
            break;
        }
    }

    std::mutex m_lock;
    uint32_t m_errors = 0, m_coded = 0, m_decoded = 0;
    uint32_t m_board;
    uint32_t m_engineRate = 9600, m_formatterRate = 9600;
};

} // namespace

std::shared_ptr<StreamDriver> makeStreamDriver(const char16_t *upperKey, HKEY key)
{
    if (std::u16string(upperKey) != u"DRIVERS\\QV\\PRINT\\ENGSERIAL")
        return nullptr;
    DWORD board = 0, type = 0, size = sizeof board;
    if (RegQueryValueExW(key, u"BoardId", nullptr, &type, reinterpret_cast<BYTE *>(&board), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        board = 0;
    return std::make_shared<EngSerial>(board);
}

} // namespace cesim
