/* What the resolver configuration shares with the DHCPv4 policy: the semaphore that serialises
 * the search-list store with it, and the one given after a stored lease. The resolver creates
 * them at its start. */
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
