// What a frame that reaches a MAC-level socket is: Ethernet II, 802.3 with LLC, or SNAP. The
// frame is outside input: every read is within the bytes given.
#include <string.h>

#include "macSock.h"

extern "C" int macFrameParse(const uint8_t *head, int headLength, int frameLength, MacFrameInfo *info)
{
    if (head == nullptr || info == nullptr || headLength < 14 || frameLength < headLength)
        return -1;
    memset(info, 0, sizeof *info);
    memcpy(info->source, head + 6, 6);
    int typeLength = head[12] << 8 | head[13];
    if (typeLength > 1500) {
        info->type = (uint16_t)typeLength;
        info->headerLength = 14;
        info->frameLength = frameLength;
        return 0;
    }
    // 802.3: the length field counts the LLC header and the data; what follows is padding
    info->ieee8023 = 1;
    if (frameLength < 14 + typeLength || typeLength < 3 || headLength < 17)
        return -1;
    info->frameLength = 14 + typeLength;
    info->dsap = head[14];
    info->ssap = head[15];
    info->headerLength = 17;
    if (info->dsap == MAC_SAP_SNAP) {
        // the SNAP header: organisation code and type after the LLC header
        if (typeLength < 8 || headLength < 22)
            return -1;
        info->type = (uint16_t)(head[20] << 8 | head[21]);
        info->headerLength = 22;
    }
    return 0;
}
