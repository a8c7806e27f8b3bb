// The stack's boot configuration of one interface (netLib.h): its address, mask and gateway.
#include <stdio.h>
#include <string.h>

#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

extern "C" {

int usrNetBootConfig(const char *device, int unit, const char *address, int mask, const char *gateway)
{
    char name[24], addressText[20];
    if (device == nullptr || address == nullptr || strnlen(address, sizeof addressText) >= sizeof addressText) {
        rtosKernel()->errnoSet(RTOS_EINVAL);
        return -1;
    }
    int n = snprintf(name, sizeof name, "%s%d", device, unit);
    if (n < 0 || n >= (int)sizeof name) {
        rtosKernel()->errnoSet(RTOS_EINVAL);
        return -1;
    }
    memcpy(addressText, address, strlen(address) + 1);
    if (ifAddrSet(name, addressText) != 0)
        return -1;
    if (mask != 0 && ifMaskSet(name, mask) != 0)
        return -1;
    if (gateway != nullptr && strcmp(gateway, "0.0.0.0") != 0) {
        char destination[] = "0.0.0.0";
        char via[20];
        if (strnlen(gateway, sizeof via) >= sizeof via)
            return -1;
        memcpy(via, gateway, strlen(gateway) + 1);
        return routeAdd(destination, via);
    }
    return 0;
}

} // extern "C"
