// Fuzz target: a frame through the capture filter. The first bytes choose the filter (on, port,
// IPv4 or IPv6 address, MAC) and the family; the rest is the frame, copied to a buffer of exactly
// its length so that any read beyond it is caught. The filter off lets everything pass.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pcapFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t settings = 1 + 2 + 4 + 16 + 6;
    if (size < settings || size > 4000)
        return 0;
    PcapFilter f;
    memset(&f, 0, sizeof f);
    uint8_t choice = data[0];
    f.on = choice & 1;
    if (choice & 2)
        f.port = (uint16_t)(data[1] << 8 | data[2]);
    if (choice & 4)
        memcpy(f.ipv4, data + 3, 4);
    if (choice & 8)
        memcpy(f.ipv6, data + 7, 16);
    if (choice & 16)
        memcpy(f.mac, data + 23, 6);
    int family = (choice & 32) != 0 ? ((choice & 64) != 0 ? 28 : 2) : 0;
    size_t length = size - settings;
    uint8_t *frame = (uint8_t *)malloc(length > 0 ? length : 1);
    memcpy(frame, data + settings, length);
    int dot3 = 0;
    int match = pcapFilterMatch(&f, frame, (int)length, family, &dot3);
    if (!f.on && match != 1)
        abort();
    if (match != 0 && match != 1)
        abort();
    if (dot3 > 1 || (family != 0 && dot3 != 0))
        abort();
    free(frame);
    return 0;
}
