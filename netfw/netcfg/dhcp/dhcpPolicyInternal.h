/* The DHCPv4 policy's own entries between its files, and what its tests reach. */
#ifndef DHCP_POLICY_INTERNAL_H
#define DHCP_POLICY_INTERNAL_H

#include <stdint.h>

#include "dhcpcLib.h"
#include "resolverCfg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lease's record into the configuration (stateless: no address, no lease times): 0, -1. */
int tcpDhcpSaveParamsMode(const DhcpParam *param, int stateless);
/* The client FQDN option's data (flags, two zero bytes, host[.domain]) into out (295 bytes):
 * its length, or -1 without a host name. */
int tcpDhcpUpdateFQDN(void *lease, uint8_t *out);
/* The vendor block's search list into the resolver's keys. */
void dhcpStoreSearchList(void);
/* 1 when the offered address may be taken (counts the declines). */
int tcpDhcpTrySameIp(const DhcpParam *param);
int tcpDhcpStatelessStart(void);
int tcpDhcpStatelessStop(void);
/* 1 while the stateless socket is open; the id of the last INFORM. */
int tcpDhcpStatelessOpen(void);
uint32_t tcpDhcpStatelessXid(void);
int tcpDhcpProcessRequest(void);
int tcpDhcpProcessReply(void);
/* Tests: the process-wide state as at a first start; whether a server name was refused. */
void tcpDhcpPolicyReset(void);
int tcpDhcpHostMessage(void);

#ifdef __cplusplus
}
#endif
#endif
