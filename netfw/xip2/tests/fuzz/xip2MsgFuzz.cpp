// Fuzz target: one control-channel datagram from the formatter through the message intake,
// then, as the command endpoint does, the answer under the response code back out; the same
// datagram through the command endpoint's dispatch (addressing, answer, a new-state response
// applied to a port); and every code the card sends built over the same bytes. Nothing outside
// the buffers may be touched.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xip2Log.h"
#include "xip2Msg.h"
#include "xip2Port.h"

void xip2MsgLog(const char *format, ...) { (void)format; }
void xip2Log(int, int, const char *format, ...) { (void)format; }

namespace {

// Handlers answer a status taken from the request; responses go to a port.
class Sink : public Xip2RequestSink {
public:
    uint32_t Handle(const Xip2MsgEntry *, Xip2Addressable *endpoint, uint8_t *msg, size_t length,
                    bool *pending) override
    {
        if (endpoint == nullptr)
            abort();
        *pending = length > 13 && msg[13] == 1;
        return length > 12 ? (uint32_t)msg[12] : 0;
    }
    void NewStateResponse(const x_new_state_res_t *res) override { port.ApplyResponse(res); }
    void DatagramOut(uint8_t *, size_t) override {}
    Xip2PortState port;
};

void dispatch(const uint8_t *data, size_t size)
{
    Xip2EndpointMap map;
    Xip2Addressable command, a, b;
    command.command = true;
    a.owner = 7;
    a.state = kXip2StIdle;
    b.owner = 0xFFFFFFFF;
    b.state = kXip2StDataXfer;
    map.Add(&command);
    map.Add(&a);
    map.Add(&b);
    Sink sink;
    // The read buffer: the datagram's bytes at the start of a buffer of the channel's size.
    size_t capacity = size + 64;
    std::vector<uint8_t> buffer(data, data + size);
    buffer.resize(capacity);
    size_t answer = Xip2Dispatch(map, &command, sink, buffer.data(), size, capacity);
    if (answer > capacity || (answer != 0 && answer < 12))
        abort();
    if ((sink.port.available & 0xC0) != 0xC0)
        abort(); // the families not tied to the network state never close on a response
}

} // namespace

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
    dispatch(data, size);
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
