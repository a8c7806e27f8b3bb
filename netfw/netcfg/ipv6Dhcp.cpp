// The DHCPv6 client glue as the IPv6 manager drives it: the client's state, its start and
// stop, the leased addresses, the service registration.
#include <string.h>

#include "dmLib.h"
#include "ipv6Internal.h"
#include "netcfgLib.h"
#include "netsecLib.h"

namespace {

int tcpDhcp6State;
int tcpDhcp6CachedAddresses;

} // namespace

extern "C" {

int tcpDHCPv6GetState(void) { return tcpDhcp6State; }

int tcpDHCPv6SetStatus(int code)
{
    switch (code) {
    case 1:
        if (tcpDhcp6State == 0)
            return -1;
        tcpDhcp6State = 0;
        return 0;
    case 2:
    case 3:
        if (tcpDhcp6State != 0)
            return -1;
        tcpDhcp6State = 1;
        return 0;
    default: return 0;
    }
}

int tcpDHCPv6GetAddressIndex(const uint8_t address[16])
{
    if (tcpDhcp6CachedAddresses == 0 || address == nullptr)
        return -1;
    for (int i = 0; i < kIpv6DhcpEntries; i++) {
        qvInaddr6pl_t e;
        if (dmGetStruct(kIpv6DhcpAddrs, &e, sizeof e, (uint32_t)i) < 0)
            return -1;
        if (memcmp(e.addr, address, 16) == 0)
            return i;
    }
    return -1;
}

int vantor_dhcpv6Init(void)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "DHCPv6", 1, 547, 547, 17, PM_SOURCE_FIRMWARE, 1);
    int r = pmRegisterService(&service);
    return r == PM_SVC_EXISTS ? 0 : r;
}

} // extern "C"
