/* What the DHCPv4 policy shares with the resolver configuration above it: the semaphore that
 * serialises the search-list store with the resolver, and the one given after a stored lease.
 * The policy makes them at its start (vantor_dhcpv4Init); null before. */
#ifndef RESOLVER_CFG_H
#define RESOLVER_CFG_H

#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SEM_ID tcpDhcpDNSSuffix;
extern SEM_ID tcpDhcpDNSSuffixv4tov6;

#ifdef __cplusplus
}
#endif
#endif
