// For the stand-ins that register a service with the IPsec and firewall table of the network
// access security (their libraries link that subsystem).
#ifndef STAND_IN_SERVICE_H
#define STAND_IN_SERVICE_H

#include <stdint.h>
#include <string.h>

#include "netsecLib.h"

// A simple service of one port (direction 1 a client, 0 a server) of the card's firmware:
// 0 when it is registered (also when it was already), else -1.
inline int zvStandInService(const char *name, uint32_t direction, uint32_t port, uint32_t protocol, uint32_t bits)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, name, direction, port, port, protocol, PM_SOURCE_FIRMWARE, bits);
    int r = pmRegisterService(&service);
    return r == 0 || r == PM_SVC_EXISTS ? 0 : -1;
}

#endif
