// Fuzz target: bytes from the engine's line through the frame decoder, and as a stream through
// the line's frame finder. What decodes codes back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../../ceEngineLine.h"
#include "ceEngineFrames.h"

using namespace ceengine;

namespace {

void findFrames(const uint8_t *data, size_t size)
{
    cesim::FrameFinder finder;
    for (size_t i = 0; i < size; ++i) {
        uint8_t flag = 0;
        std::vector<uint8_t> packet;
        if (!finder.feed(data[i], &flag, &packet))
            continue;
        uint8_t frame[kMaxFrame];
        size_t n = 0;
        if (packet.size() > kMaxPacketData || !encodeFrame(flag, packet.data(), packet.size(), frame, &n))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    findFrames(data, size);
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
