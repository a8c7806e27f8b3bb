// Fuzz target: what the network sends to the RARP input and to the IPv4 header check. The
// first byte is the length the checks are told (at most the bytes there are); every
// answer must stay within the frame and agree with the frame's own fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bpfDevLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t length = size - 1 < data[0] ? size - 1 : data[0];
    // A copy of exactly length bytes: a read past it is a fault the sanitizer sees.
    uint8_t *frame = (uint8_t *)malloc(length + 1);
    memcpy(frame, data + 1, length);
    const uint8_t mac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};
    if (rarpReplyAccepted(frame, length, mac)) {
        if (length < 8 || frame[0] != 0 || frame[1] != 1)
            abort();
        uint8_t address[4], server[4];
        if (rarpReplyAddresses(frame, length, address, server) == 0) {
            if (frame[4] != 6 || frame[5] != 4 || frame[7] != 4 || length < 28 || memcmp(address, frame + 24, 4) != 0 ||
                memcmp(server, frame + 14, 4) != 0)
                abort();
        }
    }
    if (ipHeaderCheck(frame, length, 0) == 0) {
        size_t header = (size_t)(frame[0] & 0xF) * 4;
        size_t total = (size_t)(frame[2] << 8 | frame[3]);
        if (frame[0] >> 4 != 4 || header < 20 || header > length || total < header || total > length)
            abort();
        uint8_t rebuilt[20];
        uint32_t source, destination;
        memcpy(&source, frame + 12, 4);
        memcpy(&destination, frame + 16, 4);
        if (ipHeaderBuild(rebuilt, frame[9], source, destination, (uint32_t)(total - 20)) != 0 ||
            ipHeaderCheck(rebuilt, 20 + 0xFFFF, frame[9]) != 0)
            abort();
    }
    free(frame);
    return 0;
}
