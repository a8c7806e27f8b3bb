// Fuzz target: a frame that reaches a MAC-level socket (Ethernet II, 802.3 with LLC, SNAP). The
// parser reads only the head it is given, and what it accepts is a whole frame of its kind: the
// link header within the trimmed frame, the trimmed frame within what arrived, an 802.3 frame
// exactly its length field, a SNAP header whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "macSock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2000)
        return 0;
    // the head as the socket layer copies it: at most 22 bytes, in a buffer of its own
    int head = size < 22 ? (int)size : 22;
    uint8_t *copy = (uint8_t *)malloc((size_t)head + 1);
    memcpy(copy, data, (size_t)head);
    MacFrameInfo f;
    int r = macFrameParse(copy, head, (int)size, &f);
    if (r == 0) {
        int typeLength = size >= 14 ? data[12] << 8 | data[13] : -1;
        if (f.headerLength > f.frameLength || f.frameLength > (int)size || f.headerLength > head)
            abort();
        if (typeLength <= 1500 && (!f.ieee8023 || f.frameLength != 14 + typeLength))
            abort();
        if (f.ieee8023 && f.dsap == MAC_SAP_SNAP && (f.headerLength != 22 || typeLength < 8))
            abort();
        if (!f.ieee8023 && (f.type != typeLength || f.headerLength != 14))
            abort();
        if (memcmp(f.source, data + 6, 6) != 0)
            abort();
    } else if (size >= 14 && (data[12] << 8 | data[13]) > 1500) {
        abort(); // an Ethernet II frame is always taken apart
    }
    free(copy);
    return 0;
}
