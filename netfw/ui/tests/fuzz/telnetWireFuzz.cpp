// Fuzz target: bytes from a telnet client through the protocol layer, received in chunks of
// the sizes the first byte chooses; every answer sent back must be a well-formed one.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tcpTelnet.h"
#include "telnetWire.h"

namespace {
const uint8_t *g_data;
size_t g_size, g_at;
unsigned g_chunk;
size_t g_input;
} // namespace

int tsWireReceive(int, unsigned char *buffer, int size)
{
    size_t n = g_size - g_at;
    if (n > g_chunk)
        n = g_chunk;
    if (n > (size_t)size)
        n = (size_t)size;
    memcpy(buffer, g_data + g_at, n);
    g_at += n;
    return (int)n;
}

void tsWireSend(int, const void *data, int n)
{
    const unsigned char *b = (const unsigned char *)data;
    bool option = n == 3 && b[0] == 255 && b[1] >= 251 && b[1] <= 254;
    bool ayt = n == 9 && memcmp(b, "\r\n[yes]\r\n", 9) == 0;
    if (!option && !ayt)
        abort();
}

void tsWireInput(unsigned char) { g_input++; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    g_chunk = data[0] % 16 + 1;
    g_data = data + 1;
    g_size = size - 1;
    g_at = 0;
    g_input = 0;
    tsWireStart(0);
    while (tsParseCL(0) == 0) {}
    if (g_input > g_size)
        abort(); // input never holds more bytes than were received
    for (int option : {1, 3}) {
        int local = -1, peer = -1;
        if (telnetOptionFlags(option, &local, &peer) != 0 || (local != 0 && local != 1) || (peer != 0 && peer != 1))
            abort();
    }
    return 0;
}
