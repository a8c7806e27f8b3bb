// The card's network device: the host device that --netdev names becomes the card's interface
// "umac0" in the network stack layer of the loaded library, with the card's MAC address.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

extern "C" int zvkhostAttachNetDevice(void *library, const char *name, char *message, size_t size)
{
    auto attach = (int (*)(const char *, const uint8_t *))dlsym(library, "netDevAttach");
    if (attach == nullptr) {
        snprintf(message, size, "the library has no network device layer");
        return -1;
    }
    uint8_t mac[6];
    if (ezvMfgInfoRead(kMfgMacOffset, mac, sizeof mac) != (int)sizeof mac) {
        snprintf(message, size, "the manufacturing record has no MAC address");
        return -1;
    }
    if (attach(name, mac) != 0) {
        int e = errno;
        if (e == EPERM)
            snprintf(message, size, "refused in the machine's own network namespace; run it in one of its own");
        else
            snprintf(message, size, "%s", strerror(e));
        return -1;
    }
    return 0;
}
