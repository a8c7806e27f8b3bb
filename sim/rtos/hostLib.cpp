// The network stack's static host table calls (netLib.h).
#include <arpa/inet.h>

#include "netDevInternal.h"
#include "netLib.h"

extern "C" {

int hostTblInit(void)
{
    hostTableClear();
    return 0;
}

int hostAdd(char *hostName, char *hostAddress)
{
    uint32_t address = 0;
    if (hostAddress == nullptr || inet_pton(AF_INET, hostAddress, &address) != 1)
        return -1;
    return hostTableAdd(hostName, address);
}

int hostDelete(char *name, char *address)
{
    uint32_t a = 0;
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1)
        return -1;
    return hostTableRemove(name, a);
}

} // extern "C"
