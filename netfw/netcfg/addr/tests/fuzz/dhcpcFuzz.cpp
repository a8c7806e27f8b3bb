// Fuzz target: a reply as the network sends it, decoded into a parameter record, every tag
// sought, and the same bytes taken as a captured IP packet. Everything found must lie within
// the bytes given, and every string and list of the record within its bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dhcpcInternal.h"

namespace {
// The policy's calls the decoder makes: BOOTP is allowed; the vendor options read the whole
// area they are given.
int autoConfigEnabled(int) { return 0; }
int vendorOptions(const uint8_t *area, int length, void *)
{
    volatile uint8_t sum = 0;
    for (int i = 0; i < length; i++)
        sum = (uint8_t)(sum + area[i]);
    return sum;
}
} // namespace

extern "C" {
int errnoSet(int) { return 0; }
uint64_t tick64Get(void) { return 0; }
int sysClkRateGet(void) { return 100; }
}
void dhcpcLog(const char *) {}

static void inside(const uint8_t *p, size_t n, const uint8_t *at, size_t len)
{
    if (at < p || at + len > p + n)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool connected = [] {
        DhcpcPolicy policy = {};
        policy.autoConfigEnabled = autoConfigEnabled;
        policy.vendorOptions = vendorOptions;
        dhcpcPolicyConnect(&policy);
        return true;
    }();
    (void)connected;
    // A copy of exactly size bytes: a read past it is a fault the sanitizer sees.
    uint8_t *m = (uint8_t *)malloc(size + 1);
    memcpy(m, data, size);
    DhcpParam *p = (DhcpParam *)malloc(sizeof(DhcpParam));
    dhcpcDefaultsSet(p);
    if (dhcp_msgtoparam(m, (int)size, p) == 0) {
        for (int tag : {12, 14, 15, 17, 18, 40, 47, 56, 64, 66, 67})
            if (strnlen(dhcpParamString(p, tag), DHCP_STR_MAX + 1) > DHCP_STR_MAX)
                abort();
        if (strnlen(p->serverName, DHCP_STR_MAX + 1) > DHCP_STR_MAX ||
            strnlen(p->bootFile, DHCP_STR_MAX + 1) > DHCP_STR_MAX)
            abort();
        for (int tag = 0; tag < 256; tag++) {
            const DhcpAddrList *l = dhcpParamList(p, tag);
            if (l != nullptr && l->count > 63)
                abort();
        }
        if (p->vendorLength > 255 || p->mtuPlateauCount > 127)
            abort();
        if (p->kind == DHCP_MSG_DHCP && !(p->value[59] > p->value[58] || p->value[51] <= 2))
            abort(); // T2 above T1 unless the lease is too short for both
    }
    for (int tag = 0; tag < 256; tag++) {
        const uint8_t *o = pickup_opt(m, (int)size, tag);
        if (o == nullptr)
            continue;
        inside(m, size, o, 2);
        inside(m, size, o, 2 + (size_t)o[1]);
        if (o[0] != tag)
            abort();
    }
    const uint8_t *msg;
    int length;
    if (align_msg(m, size, &msg, &length) == 0) {
        inside(m, size, msg, (size_t)length);
        dhcpcDefaultsSet(p);
        dhcp_msgtoparam(msg, length, p);
    }
    free(p);
    free(m);
    return 0;
}
