// Fuzz target: a datagram to the WS-Discovery task, over IPv4 or IPv6 as the first byte says,
// read by the SOAP runtime and served (header checks, the Types test, the matches built). The
// sockets are closed, so nothing is sent; the waiting replies are dropped after each input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "dmKeys56.h"
#include "dmLib.h"
#include "platformUp.h"
#include "wsDiscovery.h"
#include "wsdInternal.h"

namespace {

char g_serviceId[64] = "0a1b2c3d-0000-4000-8000-020000000001";

void upOnce()
{
    static bool up;
    if (up)
        return;
    up = true;
    vslTestPlatformUp();
    dmInit(DM_START_COLD, 4);
    dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, dmValDefault, g_serviceId, sizeof g_serviceId,
                   g_serviceId, 1);
    wsdDataInit();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    if (size == 0 || size > (size_t)wsd::kMaxDatagram + 1)
        return 0;
    struct rtos_sockaddr_storage from;
    memset(&from, 0, sizeof from);
    uint32_t mode = wsd::kModeV4;
    if (data[0] & 1) {
        auto *a = (struct rtos_sockaddr_in6 *)&from;
        a->sin6_len = sizeof *a;
        a->sin6_family = RTOS_AF_INET6;
        a->sin6_port = 0x760E;
        uint8_t *b = (uint8_t *)&a->sin6_addr;
        b[0] = 0xFE;
        b[1] = 0x80;
        b[15] = 2;
        mode = wsd::kModeV6;
    } else {
        auto *a = (struct rtos_sockaddr_in *)&from;
        a->sin_len = sizeof *a;
        a->sin_family = RTOS_AF_INET;
        a->sin_port = 0x760E;
        a->sin_addr.s_addr = 0x02004D0A; // 10.77.0.2
    }
    wsd::serveDatagram(mode, (const char *)data + 1, size - 1, &from);
    wsd::resetMessages();
    return 0;
}
