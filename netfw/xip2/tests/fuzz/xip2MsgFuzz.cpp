// Fuzz target: one control-channel datagram from the formatter through the message intake,
// then, as the command endpoint does, the answer under the response code back out; and every
// code the card sends built over the same bytes. Nothing outside the buffers may be touched.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xip2Msg.h"

void xip2MsgLog(const char *format, ...) { (void)format; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The datagram in a buffer of exactly its size, so a read past it is caught.
    std::vector<uint8_t> msg(data, data + size);
    const Xip2MsgEntry *entry = nullptr;
    uint32_t status = Xip2MsgIntake(msg.empty() ? nullptr : msg.data(), msg.size(), &entry);
    if (entry == nullptr) {
        if (size >= 12)
            abort(); // a header was there: it must be answerable
        return 0;
    }
    if (Xip2ErrorToWire(status) == 0 && status != 0)
        abort(); // a failure answered as success
    if (entry->response != 0) {
        // The answer, in the read buffer the command endpoint holds (the datagram's size).
        msg[0] = entry->response;
        size_t sent = Xip2MsgOutbound(msg.data(), msg.size());
        if (sent > msg.size())
            abort();
    }
    // Whatever the card might build over these bytes, in a buffer of the datagram's size.
    for (size_t i = 0; i < kXip2MsgTableSize; i++) {
        if (kXip2MsgTable[i].hostToNet == nullptr || size < 12)
            continue;
        std::vector<uint8_t> out(data, data + size);
        out[0] = (uint8_t)kXip2MsgTable[i].code;
        if (Xip2MsgOutbound(out.data(), out.size()) > out.size())
            abort();
    }
    return 0;
}
