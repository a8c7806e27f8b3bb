// The toolkit's packets as an accelerator sees them, and the accelerator handed over at start.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "ipsecHwaccel.h"

// Packets here are one heap record plus one separate data buffer, reached by callers through the
// functions below. A non-zero segment does not split the storage: it only makes the contiguous
// accessor return null, so that the caller has to go through copyout and copyin, which work the
// same either way.
struct SshInterceptorPacketRec {
    int protocol;
    uint32_t headerOffset;
    uint32_t length;
    uint32_t segment; // 0: one buffer
    uint8_t *data;
};

namespace {
// Only the pointer is kept, so the registered table must stay valid as long as it can be loaded.
std::atomic<const SshHwaccelOps *> g_ops{nullptr};
}

extern "C" {

SshInterceptorPacket ssh_interceptor_packet_alloc(int protocol, uint32_t headerOffset, const uint8_t *data,
                                                  uint32_t length, uint32_t segment)
{
    auto *p = (SshInterceptorPacketRec *)calloc(1, sizeof(SshInterceptorPacketRec));
    if (p == nullptr)
        return nullptr;
    // A zero length still asks for one byte, since calloc of zero bytes may return null and would
    // look like an allocation failure.
    p->data = (uint8_t *)calloc(1, length == 0 ? 1 : length);
    if (p->data == nullptr) {
        free(p);
        return nullptr;
    }
    if (data != nullptr)
        memcpy(p->data, data, length);
    p->protocol = protocol;
    p->headerOffset = headerOffset;
    p->length = length;
    // Pieces at least as long as the packet leave it whole: with length 100, segment 64 is kept,
    // while 100 becomes 0.
    p->segment = segment < length ? segment : 0;
    return p;
}

void ssh_interceptor_packet_free(SshInterceptorPacket packet)
{
    if (packet == nullptr)
        return;
    free(packet->data);
    free(packet);
}

uint32_t ssh_interceptor_packet_len(SshInterceptorPacket packet) { return packet == nullptr ? 0 : packet->length; }
int ssh_interceptor_packet_protocol(SshInterceptorPacket packet) { return packet == nullptr ? -1 : packet->protocol; }
uint32_t ssh_interceptor_packet_header_offset(SshInterceptorPacket packet)
{
    return packet == nullptr ? 0 : packet->headerOffset;
}
uint8_t *ssh_interceptor_packet_contiguous(SshInterceptorPacket packet)
{
    return packet == nullptr || packet->segment != 0 ? nullptr : packet->data;
}

int ssh_interceptor_packet_copyout(SshInterceptorPacket packet, uint32_t offset, uint8_t *out, uint32_t length)
{
    // Testing the offset first keeps the subtraction from wrapping: with 100 bytes, offset 90 and
    // length 20, 20 exceeds the remaining 10 and nothing is copied.
    if (packet == nullptr || offset > packet->length || length > packet->length - offset)
        return 0;
    memcpy(out, packet->data + offset, length);
    return 1;
}

int ssh_interceptor_packet_copyin(SshInterceptorPacket packet, uint32_t offset, const uint8_t *in, uint32_t length)
{
    if (packet == nullptr || offset > packet->length || length > packet->length - offset)
        return 0;
    memcpy(packet->data + offset, in, length);
    return 1;
}

void ssh_hwaccel_register(const SshHwaccelOps *ops) { g_ops.store(ops); }
const SshHwaccelOps *ssh_hwaccel_registered(void) { return g_ops.load(); }

} // extern "C"
