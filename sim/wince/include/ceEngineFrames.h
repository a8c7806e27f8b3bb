// The engine serial line's frame coding: 0x89, the flag and data bytes, the CRC-16 (polynomial
// 0x1021, start 0, not reflected) of flag and data high byte first, 0x8A. A coded byte 0x88 goes
// out as 0x88 0xA8 (the byte with bit 5 inverted); 0x89 and 0x8A inside go out as they are.
// Pure functions, any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ceengine {

constexpr uint8_t kFrameStart = 0x89, kFrameEnd = 0x8A, kFrameEscape = 0x88;
constexpr size_t kMaxPacketData = 67; // data bytes after the flag byte
constexpr size_t kMaxFrame = 140;

enum class FrameResult { Ok, MissingHeader, MissingFooter, BadCrc, TooLong };

uint16_t frameCrc(const uint8_t *bytes, size_t n);
// Codes flag and data (at most kMaxPacketData) into frame (room for kMaxFrame); false when it
// does not fit.
bool encodeFrame(uint8_t flag, const uint8_t *data, size_t n, uint8_t *frame, size_t *frameLen);
// Decodes one whole frame of at most kMaxFrame bytes.
FrameResult decodeFrame(const uint8_t *frame, size_t n, uint8_t *flag, uint8_t *data, size_t *dataLen);

} // namespace ceengine
