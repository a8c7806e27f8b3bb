// Fuzz target: a datagram from a TFTP server. The reader must stay within the datagram, keep
// an ERROR text terminated, and netascii must write at most one byte more than it is given.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zvTftpLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *d = (uint8_t *)malloc(size + 1);
    memcpy(d, data, size);
    TftpPacket p;
    if (tftpPacketRead(d, size, &p) == 0) {
        if (p.opcode < TFTP_DATA || p.opcode > TFTP_ERROR)
            abort();
        if (p.opcode == TFTP_DATA && (p.data != d + 4 || p.length != size - 4 || p.length > TFTP_SEGSIZE))
            abort();
        if (strnlen(p.message, sizeof p.message) == sizeof p.message)
            abort();
        if (p.opcode == TFTP_DATA) {
            // Two blocks in a row, split where the first byte says.
            NetasciiIn state = {0};
            size_t cut = size > 4 ? data[4] % (p.length + 1) : 0;
            uint8_t *out = (uint8_t *)malloc(p.length + 2);
            size_t n = netasciiDecode(&state, p.data, cut, out);
            if (n > cut + 1)
                abort();
            size_t m = netasciiDecode(&state, p.data + cut, p.length - cut, out);
            m += netasciiFinish(&state, out + m);
            if (m > p.length - cut + 1 || state.heldCr)
                abort();
            free(out);
        }
    }
    free(d);
    return 0;
}
