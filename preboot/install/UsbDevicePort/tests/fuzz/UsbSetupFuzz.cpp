// Fuzz target: any setup packet at any speed is answered or refused; an answer never passes the
// host's length or the endpoint-0 transfer, and the device id block carries its own length.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "UsbRequests.h"

namespace {
void check(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        fprintf(stderr, "check failed at line %d\n", line);
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // packets of 9 bytes: the setup packet and a byte for the speed and the posted flag
    for (size_t at = 0; at + 9 <= size; at += 9) {
        USB_SETUP s;
        UsbSetupParse(data + at, &s);
        UINT32 speed = data[at + 8] & 3;
        BOOLEAN posted = (data[at + 8] & 4) != 0;
        USB_REPLY r, again;
        EFI_STATUS st = UsbHandleRequest(&s, speed, posted, &r);
        check(UsbHandleRequest(&s, speed, posted, &again) == st);
        check(memcmp(&r, &again, sizeof r) == 0);
        if (st != EFI_SUCCESS) {
            check(st == EFI_UNSUPPORTED || st == EFI_NOT_FOUND);
            check(!r.Send && !r.Configured);
            continue;
        }
        check(r.Length <= s.Length && r.Length <= USB_EP0_TRANSFER);
        check(r.Send || r.Length == 0);
        if (((s.RequestType >> 5) & 3) == 1 && s.Request == 0 && r.Length >= 2) {
            UINT8 block[USB_EP0_TRANSFER];
            UINT32 n = UsbDeviceIdBlock(block, sizeof block);
            check(((UINT32)block[0] << 8 | block[1]) == n);
            check(memcmp(r.Data, block, r.Length) == 0);
        }
    }
    return 0;
}
