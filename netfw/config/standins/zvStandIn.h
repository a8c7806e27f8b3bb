// Helpers of the stand-ins for the service modules that are not built yet: each stand-in
// does the least the start sequence and the module tables need of its module, and is
// replaced by the module's real code (the stand-ins are weak).
#ifndef ZV_STAND_IN_H
#define ZV_STAND_IN_H

#include <stdint.h>

#include "zvModuleEntries.h"

#define ZV_STAND_IN __attribute__((weak))

// Objects of the data manager whose values live in memory of their own; the create result.
int zvStandInKeyU(uint32_t key, uint32_t def);
int zvStandInKeyIp(uint32_t key, uint32_t def);
int zvStandInKeyS(uint32_t key, const char *def, uint32_t maxBytes);
int zvStandInKeyB(uint32_t key, const void *def, uint32_t size, uint32_t count);
// Registers a simple service with the IPsec and firewall table.
int zvStandInService(const char *name, int direction, uint32_t port, int protocol, uint32_t flags);

#endif
