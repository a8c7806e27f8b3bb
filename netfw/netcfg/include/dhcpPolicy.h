/* What the DHCPv4 client calls of the TCP/IP manager's DHCP policy: the options to register,
 * the offer ranking, the list of servers that sent a NAK, degraded mode, the lease's server,
 * the vendor options of a reply and the completion of a shutdown. */
#ifndef DHCP_POLICY_H
#define DHCP_POLICY_H

#include <stdint.h>

#include "dhcpcLib.h"
#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers what every request carries on the lease (and its offer wait): 0, or -1. */
int tcpDhcpSetOptions(void *lease);
/* Turns the registered set into the lease's option field: 0, or -1. */
int tcpDhcpUpdateOptionsField(void *lease);
/* Non-zero when fresh is acceptable and preferred to held (null: nothing held). */
int tcpDhcpCheckOffer(const DhcpParam *held, const DhcpParam *fresh);
/* Puts the stored address back into service: 0, or -1. */
int tcpDhcpCfgDegradedMode(void);
/* Armed by the manager; the client disarms it when it calls tcpDhcpCfgDegradedMode. */
extern int cfgDegradedMode;
/* The server of the current DHCP configuration (network order): 0, or -1. */
int tcpDhcpServerIP(uint32_t *address);
int tcpDhcpAddNACKServer(uint32_t address);
int tcpDhcpClearNACKServersList(void);
/* The lease the manager holds, null when none. */
void *tcpDhcpGetLease(void);
/* 0 when the method of the kind (1 BOOTP, else DHCP) is allowed, -1 when not. */
int tcpAutoConfigEnabled(int kind);
/* Withdraws the automatically configured address: 0. */
int tcpAutoConfigResetIP(void);
/* Reads the card's vendor options of a reply's options area (from the cookie on). */
int tcpAutoConfigParseZVOptions(const uint8_t *area, int length, void *record);
/* Given by the client's state task when its shutdown is complete (when it exists). */
extern SEM_ID tcpDhcpDoneSem;

#ifdef __cplusplus
}
#endif
#endif
