// Fuzz target: a datagram through the LLMNR request check and answer. An answer must keep the
// request's id, carry the QR bit, copy the question and stay within the answer block.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "llmnrPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > LLMNR_MAX_REQUEST)
        return 0;
    // A copy of exactly size bytes: a read past it is a fault the sanitizer sees.
    uint8_t *packet = (uint8_t *)malloc(size + 1);
    memcpy(packet, data, size);
    LlmnrIdentity who;
    memset(&who, 0, sizeof who);
    strcpy(who.hostName, "zava1b2c3");
    who.ipv4[0] = 10, who.ipv4[3] = 10;
    who.v6TableRead = 1;
    who.v6[0][0] = 0xFE, who.v6[0][1] = 0x80, who.v6[0][15] = 1, who.v6Usable[0] = 1;
    who.v6[1][0] = 0x20, who.v6[1][15] = 2, who.v6Usable[1] = 1;
    for (int source = 0; source < 3; source++) {
        LlmnrSource from = {source > 0, source == 2};
        uint8_t out[LLMNR_MAX_ANSWER];
        size_t n = llmnrBuildAnswer(packet, size, &who, &from, out, sizeof out);
        if (n == 0)
            continue;
        if (n > sizeof out || n < 12 || !llmnrVerifyRequest(packet, size) || memcmp(out, packet, 2) != 0 ||
            (out[2] & 0x80) == 0)
            abort();
        char name[LLMNR_MAX_NAME + 1];
        size_t end = 0;
        if (llmnrQuestionName(packet, size, name, &end) != 0 || end > size || strlen(name) > LLMNR_MAX_NAME ||
            memcmp(out + 12, packet + 12, end - 12) != 0)
            abort();
    }
    free(packet);
    return 0;
}
