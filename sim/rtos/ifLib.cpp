// The network stack's interface settings (netLib.h): on the attached device only; the host's
// own interfaces are never changed.
#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>

#include "netDevInternal.h"
#include "netLib.h"

extern "C" {

int ifAddrSet(char *interfaceName, char *interfaceAddress) { return netDevAddressSet(interfaceName, interfaceAddress); }

int ifMaskSet(char *interfaceName, int netMask) { return netDevMaskSet(interfaceName, htonl((uint32_t)netMask)); }

int netIfInfoRequest(const char *name)
{
    const char *host = netDevHostName(name);
    if (host != nullptr)
        return if_nametoindex(host) != 0 ? 1 : 0;
    if (name == nullptr || strcmp(name, "umac0") == 0)
        return 0;
    return if_nametoindex(name) != 0 ? 1 : 0;
}

} // extern "C"
