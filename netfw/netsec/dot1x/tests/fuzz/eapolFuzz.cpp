// Fuzz target: the supplicant's receive path fed a run of frames (each a length byte and its
// bytes, a length byte with the top bit set ticking the clock that many seconds first). The
// methods allowed are EAP-TLS (no certificates to start with), PEAP and LEAP (a password the
// frames cannot know): no frame or forged EAP-Success may authorise the port, and every counter
// stays within the frames given.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "platformUp.h"

namespace {

int sendFrame(int, const uint8_t *, int length) { return length >= 4 && length <= DOX_MAX_FRAME ? 0 : (abort(), -1); }
int mask(uint32_t *m)
{
    *m = DOX_MASK_TLS | DOX_MASK_PEAP | DOX_MASK_LEAP;
    return 0;
}
int identity(char *buffer, int size) { return snprintf(buffer, (size_t)size, "printer"); }
int password(char *buffer, int size) { return snprintf(buffer, (size_t)size, "secret"); }
void failSafe(int port, uint32_t value) { doxFailSafeChanged(port, value); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool up = false;
    if (!up) {
        vslTestPlatformUp();
        up = true;
    }
    static const DoxOps ops = {sendFrame, mask, identity, password, failSafe};
    doxSetOps(&ops);
    dox_handler_clear();
    dot1x_md5_init();
    dot1x_tls_init();
    dot1x_peap_init();
    dot1x_leap_init();
    dot1x_rc4_init();
    if (doxInitPorts(1) != 0 || dox_rc4_activate(1) != 0)
        abort();
    dox_handler_activate(1);
    DoxPort *p = doxPort(0);
    p->userLogoff = 0;
    p->portEnabled = 1;
    dox_update_state(0, nullptr);
    dox_update_state(0, nullptr);
    uint32_t frames = 0;
    for (size_t at = 0; at < size;) {
        uint8_t head = data[at++];
        if (head & 0x80) {
            for (int i = 0; i < (head & 0x7F); ++i)
                dox_tick();
        } else {
            size_t n = head * 4u;
            if (n > size - at)
                n = size - at;
            // A frame of its own, so that reads past it are seen.
            uint8_t *frame = static_cast<uint8_t *>(malloc(n + 1));
            memcpy(frame, data + at, n);
            dox_input(0, frame, (int)n);
            free(frame);
            at += n;
            ++frames;
        }
        if (p->suppStatus != 0 || p->paeState == DOX_AUTHENTICATED)
            abort();
    }
    if (p->counters[DOX_RX_FRAMES] != frames || p->counters[DOX_RX_LENGTH_ERROR] + p->counters[DOX_RX_INVALID] > frames)
        abort();
    doxLogListFree();
    return 0;
}
