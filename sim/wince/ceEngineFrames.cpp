// Frame coding of the engine serial line.
#include "ceEngineFrames.h"

namespace ceengine {

uint16_t frameCrc(const uint8_t *bytes, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

namespace {
bool special(uint8_t b) { return b == kFrameEscape; }
} // namespace

bool encodeFrame(uint8_t flag, const uint8_t *data, size_t n, uint8_t *frame, size_t *frameLen)
{
    if (n > kMaxPacketData)
        return false;
    uint8_t raw[kMaxPacketData + 3];
    raw[0] = flag;
    for (size_t i = 0; i < n; ++i)
        raw[1 + i] = data[i];
    uint16_t crc = frameCrc(raw, n + 1);
    raw[n + 1] = uint8_t(crc >> 8);
    raw[n + 2] = uint8_t(crc);
    size_t at = 0;
    frame[at++] = kFrameStart;
    for (size_t i = 0; i < n + 3; ++i) {
        size_t need = special(raw[i]) ? 2 : 1;
        if (at + need + 1 > kMaxFrame)
            return false;
        if (special(raw[i])) {
            frame[at++] = kFrameEscape;
            frame[at++] = raw[i] ^ 0x20;
        } else {
            frame[at++] = raw[i];
        }
    }
    frame[at++] = kFrameEnd;
    *frameLen = at;
    return true;
}

FrameResult decodeFrame(const uint8_t *frame, size_t n, uint8_t *flag, uint8_t *data, size_t *dataLen)
{
    if (n > kMaxFrame)
        return FrameResult::TooLong;
    if (n == 0 || frame[0] != kFrameStart)
        return FrameResult::MissingHeader;
    if (n < 2 || frame[n - 1] != kFrameEnd)
        return FrameResult::MissingFooter;
    uint8_t raw[kMaxFrame];
    size_t len = 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        uint8_t b = frame[i];
        if (b == kFrameEscape) {
            if (i + 2 >= n)
                return FrameResult::MissingFooter;
            b = frame[++i] ^ 0x20;
        }
        raw[len++] = b;
    }
    if (len < 3)
        return FrameResult::BadCrc;
    if (len - 3 > kMaxPacketData)
        return FrameResult::TooLong;
    uint16_t crc = frameCrc(raw, len - 2);
    if (crc != uint16_t(raw[len - 2] << 8 | raw[len - 1]))
        return FrameResult::BadCrc;
    *flag = raw[0];
    for (size_t i = 1; i + 2 < len; ++i)
        data[i - 1] = raw[i];
    *dataLen = len - 3;
    return FrameResult::Ok;
}

} // namespace ceengine
