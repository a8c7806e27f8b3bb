/* The TCP/IP manager's DHCP policy around the DHCPv4 client: what it answers the client (its
 * DhcpcPolicy table, dhcpcLib.h: the options to register, the offer ranking, the list of
 * servers that sent a NAK, degraded mode, the lease's server, the vendor options of a reply
 * and the completion of a shutdown), the lease's store and the start and stop of the client. */
#ifndef DHCP_POLICY_H
#define DHCP_POLICY_H

#include <stdint.h>

#include "dhcpcLib.h"
#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands the policy's table to the client (dhcpcPolicyConnect); the policy's start
 * (vantor_dhcpv4Init) and tcpDhcpStart do it before a reply is decoded or a client task runs. */
void tcpDhcpConnect(void);
/* Registers what every request carries on the lease (and its offer wait): 0, or -1. */
int tcpDhcpSetOptions(void *lease);
/* Turns the registered set into the lease's option field: 0, or -1. */
int tcpDhcpUpdateOptionsField(void *lease);
/* Non-zero when fresh is acceptable and preferred to held (null: nothing held). */
int tcpDhcpCheckOffer(const DhcpParam *held, const DhcpParam *fresh);
/* Puts the stored address back into service: 0, or -1. */
int tcpDhcpCfgDegradedMode(void);
/* Armed by the manager; the client's degraded-mode call disarms it and calls
 * tcpDhcpCfgDegradedMode. */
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
/* Reads the card's vendor options of a reply's options area (from the cookie on) into the block
 * (null: the process-wide one, dhcpVendor.h). */
int tcpAutoConfigParseZVOptions(const uint8_t *area, int length, void *block);
/* The servers that sent a NAK: the slot, or -1. */
int tcpDhcpFindNACKServer(uint32_t address);
/* The lease's record stored into the configuration: 0, or -1. */
int tcpDhcpSaveParams(const DhcpParam *param);
/* The lease-cache routine the policy installs (command 1 stores the lease). */
int tcpDhcpCacheRtn(int command, uint32_t *leaseStart, int *length, const uint8_t *packet);
/* The card's interface for the client: 0, or 0x80000000. */
int tcpDhcpGetIfData(DhcpcIfData **out);
/* The stored lease length and the configuring server: 0, or -1 while stopping or disabled. */
int tcpDhcpLeaseLength(uint32_t *seconds);
/* Given when the client reports its shutdown complete (when it exists). */
extern SEM_ID tcpDhcpDoneSem;

#ifdef __cplusplus
}
#endif
#endif
