// Fuzz target: bytes from the engine's line through the frame decoder. What decodes codes back
// to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ceEngineFrames.h"

using namespace ceengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t flag = 0, packet[kMaxPacketData];
    size_t len = 0;
    if (decodeFrame(data, size, &flag, packet, &len) != FrameResult::Ok)
        return 0;
    if (len > kMaxPacketData)
        abort();
    uint8_t again[kMaxFrame];
    size_t n = 0;
    if (!encodeFrame(flag, packet, len, again, &n))
        abort();
    uint8_t flag2 = 0, packet2[kMaxPacketData];
    size_t len2 = 0;
    if (decodeFrame(again, n, &flag2, packet2, &len2) != FrameResult::Ok || flag2 != flag || len2 != len ||
        memcmp(packet, packet2, len) != 0)
        abort();
    return 0;
}
