// Fuzz target: bytes from a Flex Menu Protocol client through the channel's packet stream,
// received in chunks of the sizes the first byte chooses (a chunk of 0 is one would-block).
// Every packet taken must fit its buffer; a header announcing more than the packet holds gives
// a refused packet at once, and the bytes it announced are skipped before the next header; only
// the client's end stops the stream.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jobStream.h"
#include "pruiApp.h"

namespace {
const uint8_t *g_data;
size_t g_size, g_at;
const uint8_t *g_chunks;
size_t g_chunkCount, g_nextChunk;
} // namespace

extern "C" {
int qvNetRecv(vantor_resource_t *, void *buffer, int length, int)
{
    if (length <= 0)
        abort();
    size_t chunk = g_chunkCount != 0 ? g_chunks[g_nextChunk++ % g_chunkCount] % 24 : 16;
    if (g_at == g_size)
        return 0; // the client closed
    if (chunk == 0)
        return (int)QV_ERR_WOULD_BLOCK;
    size_t n = g_size - g_at;
    if (n > chunk)
        n = chunk;
    if (n > (size_t)length)
        n = (size_t)length;
    memcpy(buffer, g_data + g_at, n);
    g_at += n;
    return (int)n;
}
int qvNetSend(vantor_resource_t *, const void *, int length, int) { return length; }
uint32_t qvNetClose(vantor_resource_t **r)
{
    *r = nullptr;
    return 0;
}
int qvJobStreamRead(vantor_resource_t *, void *, int) { return (int)QV_JOBSTREAM_FAILED; }
int qvJobStreamWrite(vantor_resource_t *, const void *, int) { return (int)QV_JOBSTREAM_FAILED; }
uint32_t qvJobStreamClose(vantor_resource_t **r)
{
    *r = nullptr;
    return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    g_chunkCount = data[0] % 8;
    if (size < 1 + g_chunkCount)
        return 0;
    g_chunks = data + 1;
    g_nextChunk = 0;
    g_data = data + 1 + g_chunkCount;
    g_size = size - 1 - g_chunkCount;
    g_at = 0;
    vantor_resource_t resource = {};
    PRUI_PacketStream stream(PRUI_ChannelInterface::kindSocket);
    FMP_Packet *packet = new FMP_Packet;
    size_t start = 0;
    uint64_t skipping = 0, skipped = 0; // what the last refused header announced
    for (int turn = 0; turn < 4096 && !stream.isError(); turn++) {
        if (stream.packet() == nullptr) {
            packet->clear();
            packet->setDataLength(0);
            stream.postPacket(&resource, packet, psHeaderThenData);
            start = g_at;
            skipped = skipping;
            skipping = 0;
        }
        stream.readPacket();
        if (stream.isComplete()) {
            size_t header = start + skipped;
            int length = packet->getDataLength();
            if (length < 0 || length > packet->getMaxDataSize() || g_at != header + 16 + (size_t)length)
                abort();
            if (strlen(packet->getDataPointer()) > (size_t)length)
                abort();
            const uint8_t *word = g_data + header + 12;
            uint32_t announced = (uint32_t)word[0] << 24 | (uint32_t)word[1] << 16 | (uint32_t)word[2] << 8 | word[3];
            if (packet->oversized() != (announced > (uint32_t)packet->getMaxDataSize()) ||
                (packet->oversized() && length != 0))
                abort();
            if (packet->oversized())
                skipping = announced;
            stream.releasePacket();
        } else if (stream.isError() && g_at != g_size) {
            abort(); // only the client's end stops the stream
        }
    }
    if (stream.packet() == nullptr)
        delete packet;
    return 0;
}
