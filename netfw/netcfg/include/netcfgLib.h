/* The network configuration: what the rest of the card calls of it (the start entries, the
 * packet-filter devices, the TCP/IP manager's classification of configurators and its
 * precedence table, the network status warnings). */
#ifndef NETCFG_LIB_H
#define NETCFG_LIB_H

#include <stdint.h>

/* eSessionConfigurator. */
#include "tmLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start entries */
int pcap_init(void);
/* The packet-filter devices the start makes: a handle, or null. */
void *vxwCreateBootpBpfDevice(const char *name);
void *vxwCreateDhcpBpfDevice(const char *name);
void *vxwCreateArpBpfDevice(const char *name);
void *vxwCreateRarpDevice(const char *name);
void *vxwCreateBpfDevice(const char *name, int units, int bufferSize);
int vantor_tcpMgrInit(void);
int vantorSysMgrInit(void);
int vantor_ipv6MgrInit(void);
int tRegisterIPsecTftpService(void);
int vantor_dhcpv6Init(void);
int vantorAclInit(void);
int vantor_dhcpv4Init(void);
int tcpStat_init(void);
int zv_bootp_init(void);
int vantor_ipv6MgrActv(void);
int vantorAclActv(void);
int vantor_tcpMgrActv(void);
int vantorSysMgrActv(void);
int AppDdnsStart(void);
int resolverCfgInit(void);
int initStatus(void);
int zv_ipv6_up(void);
int zv_ipv6_down(void);

/* ---- the TCP/IP manager's precedence table (unsigned, one configurator mask per level,
 * highest precedence first) and its defaults, with which the manager creates it */
#define TCP_PREC_LEVELS 5
extern const uint32_t tcpMgrPrecTableInit[TCP_PREC_LEVELS];

/* The manager's classification of configurators: 1 for those that configure by hand (telnet,
 * web, panel, SNMP, print application, user, ARP ping, device management), respectively
 * automatically (BOOTP, DHCP, RARP, Auto IP); else 0. */
int manualConfiged(eSessionConfigurator configurator);
int autoConfiged(eSessionConfigurator configurator);

/* A network status warning (key, code, argument): 0, or -1. */
int statusWarn(uint32_t key, uint32_t code, uint32_t argument);

#ifdef __cplusplus
}
#endif
#endif
