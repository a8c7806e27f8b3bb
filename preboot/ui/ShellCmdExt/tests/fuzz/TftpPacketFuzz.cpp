// Fuzz target of tftp's packet check: the input is split into packets (a length byte pair before
// each), fed to a small ring that is drained now and then; the ring's accounting must hold.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "TftpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t ring[4099];
    TFTP_RX rx;
    if (EFI_ERROR(TftpRxInit(&rx, ring, sizeof ring)))
        abort();
    std::vector<uint8_t> out(sizeof ring);
    uint64_t taken = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = (size_t)(data[at] << 8 | data[at + 1]) % 2000;
        at += 2;
        if (n > size - at)
            n = size - at;
        uint64_t before = rx.Total;
        EFI_STATUS s = TftpAccept(&rx, data + at, n);
        if (EFI_ERROR(s) && (s != EFI_BUFFER_TOO_SMALL || rx.Total != before))
            abort();
        if (TftpRingUsed(&rx) >= sizeof ring)
            abort();
        at += n;
        if (n & 1)
            taken += TftpRingTake(&rx, out.data(), (uint32_t)(n * 3));
    }
    taken += TftpRingTake(&rx, out.data(), sizeof ring);
    if (taken != rx.Total || TftpRingUsed(&rx) != 0)
        abort();
    return 0;
}
