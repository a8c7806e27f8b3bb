// For the stand-ins that register a service with the IPsec and firewall table of the network
// access security (their libraries link that subsystem).
#ifndef STAND_IN_SERVICE_H
#define STAND_IN_SERVICE_H

#include <stdint.h>
#include <string.h>

#include "netsecLib.h"

// A simple service of one port (direction 1 a client, 0 a server); pmRegisterService's result.
inline int zvStandInService(const char *name, int direction, uint32_t port, int protocol, uint32_t flags)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, name, direction, port, port, protocol, 4, flags);
    return pmRegisterService(&service);
}

#endif
