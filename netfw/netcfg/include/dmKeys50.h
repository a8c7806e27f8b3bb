/* Data-manager keys of group 0x50: the IPv6 configuration. */
#ifndef DM_KEYS_50_H
#define DM_KEYS_50_H

#include <stdint.h>

constexpr uint32_t cKeyIpv6DomainName = 0x98501004u;
/* The IPv6 manager's command object from the system manager. */
constexpr uint32_t cKeyIpv6SysMgrCommand = 0x10501007u;

#endif
