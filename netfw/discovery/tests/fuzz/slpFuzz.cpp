// Fuzz target: a datagram through the SLP attribute request's checks. An accepted request
// must be a version-1 AttrRqst for the discovery URL whose lengths add up within the datagram,
// without our own address among the previous responders.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "slpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > SLP_MAX_DATAGRAM)
        return 0;
    uint8_t *packet = (uint8_t *)malloc(size + 1);
    memcpy(packet, data, size);
    const uint8_t own[4] = {10, 1, 2, 3};
    uint16_t xid = 0;
    if (slpCheckRequest(packet, size, own, &xid) == (int)SlpVerdict::Accepted) {
        size_t total = (size_t)(packet[2] << 8 | packet[3]);
        size_t pr = (size_t)(packet[12] << 8 | packet[13]);
        size_t url = strlen(SLP_SERVICE_URL);
        if (packet[0] != 1 || packet[1] != 6 || total > size || total >= 1459 || 20 + pr + url != total ||
            memcmp(packet + 16 + pr, SLP_SERVICE_URL, url) != 0 || xid != (packet[10] << 8 | packet[11]))
            abort();
        if (pr > 0 && slpIPInList((const char *)packet + 14, pr, own) != 0)
            abort();
        char list[SLP_MAX_LIST + 1];
        const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
        SlpFacts g = {"J0000A", mac, mac, 1, {10, 1, 2, 3}, "printer", "MFG:QV;"};
        int n = slpBuildAttributes(&g, list, sizeof list);
        uint8_t reply[SLP_MAX_LIST + 16];
        if (n < 0 || slpBuildReply(xid, list, (size_t)n, reply, sizeof reply) != (size_t)n + 16)
            abort();
    }
    free(packet);
    return 0;
}
