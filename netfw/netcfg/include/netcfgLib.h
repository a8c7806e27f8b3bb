/* The network configuration: the start entries, the packet-filter devices, the status warning
 * lists, the configurator classes and precedence table, the TCP/IP configuration manager, the
 * system manager, and the entries of the address clients that the manager drives. */
#ifndef NETCFG_LIB_H
#define NETCFG_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "tmLib.h"

#include "netcfgBase.h"

#ifdef __cplusplus
#include "dmKeys01.h"
#include "dmKeys4C.h"
#include "dmKeys4D.h"
extern "C" {
#endif

/* ---- start entries */
int pcap_init(void);
/* The packet-filter devices the start makes (bpfDevLib.h): the device, or null. */
void *vxwCreateBootpBpfDevice(const char *name);
void *vxwCreateDhcpBpfDevice(const char *name);
void *vxwCreateArpBpfDevice(const char *name);
void *vxwCreateRarpDevice(const char *name);
void *vxwCreateBpfDevice(const char *name, int units, int bufferSize);
int vantor_tcpMgrInit(void);
int vantorSysMgrInit(void);
int vantor_ipv6MgrInit(void);
int vantor_dhcpv6Init(void);
int vantorAclInit(void);
int vantor_dhcpv4Init(void);
int tcpStat_init(void);
int zv_bootp_init(void);
int vantor_ipv6MgrActv(void);
int vantorAclActv(void);
int vantor_tcpMgrActv(void);
int vantorSysMgrActv(void);
int vantorSysMgrDeactivate(void);
int vantorSysMgrDestroy(void);
int AppDdnsStart(void);
int resolverCfgInit(void);
int zv_ipv6_up(void);
int zv_ipv6_down(void);

/* ---- system manager ("mirlSysMgr"): it drives the registered configuration managers, one
 * at a time, with 16-byte commands written into their command objects and waits for each
 * manager's answer in cKeySysMgrReply. */
typedef struct SysMgrCommand {
    uint32_t code; /* 10 first down pass, 20 second down pass, 30 up pass */
    uint32_t reason; /* the level: 0 shutdown, 1 MAC address, 2 protocol, 3 security, 4 TCP/IP */
    uint32_t flags; /* the mode */
    uint32_t session; /* a handed-over configuration session, or 0 */
} SysMgrCommand;
typedef struct SysMgrAnswer {
    uint32_t code; /* the command's code + 1 */
    uint32_t key; /* the answering manager's command object */
} SysMgrAnswer;
#define SYSMGR_ERROR 0x80000000u
#define SYSMGR_MAX_ORDER 5
#define SYSMGR_MAX_MANAGERS 4
/* 0 with the reply key stored, or SYSMGR_ERROR (order above 5, four managers registered). */
int sysMgrInit(void);
int sysMgrActv(void);
int sysMgrRegisterConfigManager(uint32_t commandKey, uint32_t order, const char *name, uint32_t *replyKey);
int sysMgrUnregisterConfigManager(uint32_t commandKey, uint32_t order);
int sysMgrShow(int argument);

/* ---- TCP/IP configuration manager ("mirlTCPMGR") */
int tcpMgrInit(void);
int tcpMgrActv(void);
/* The manager's configuration state: configured automatically, manual settings read-only,
 * configured by DHCP. */
int tcpMgrIsAutoConfigured(void);
/* The administrator password's object (mirlKeyTcpConfigPasswdAdmin), made with the access list
 * while no other part makes it. */
int zvStandInAdminPasswordKey(void);
int tcpMgrIsManualReadOnly(void);
int tcpMgrIsDhcpConfigured(void);
/* Applies the non-zero values of address, mask and gateway (network order) through a session
 * of the configurator; 0, or -1 when no session could be had (the address is applied later,
 * once the session in the way has ended) or a set or the commit failed. */
int tcpConfigureStack(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator);
/* Sets all three, zeros included, through a read-write session of the configurator; one try. */
int tcpConfigureStackIP(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator);
/* Stops every running acquisition, with a session (or null); 0. */
int tcpStopConfig(void *session);
int tcpMgrIsTftpInProgress(void);
int getTcpPrintBusyC(void);
int getMultTcpConnC(void);
int tcpCfgMgrModuleTest(int argument);
int ifConfigSetIPv4Proto(uint32_t on);
/* The interface "umac0" (keys of group 0x0C) configured with the address and mask (network
 * order): 0, or 0x80000000. */
int ifConfigSetIpAddr(int unit, uint32_t address, uint32_t mask);
int ifConfigSetDefaultGwy(int unit, uint32_t gateway, uint32_t oldGateway, uint32_t address);
int ifConfigSetHostname(uint32_t address, uint32_t oldAddress, const char *name, const char *oldName);
/* The initial value of a parameter into the buffer: its length, 0x900c0000 for a short buffer,
 * 0x90000005 for a key without parameter. */
int tcpMgrGetInitDataObjValue(uint32_t key, void *buffer, uint32_t size);

/* ---- what the manager calls of the address clients and policies (the DHCPv4 policy, BOOTP,
 * RARP, the default address and Auto IP, ARP-ping addressing, the resolver's suffix list).
 * The starts return 0 when the client was started, -1 when not. */
int tcpDhcpStart(int interfaceIndex);
int tcpDhcpStop(int interfaceIndex);
int tcpDhcpUpdate(int interfaceIndex, int reason);
int tcpDhcpDDNSUpdate(int interfaceIndex);
int tcpAutoConfigResetIP(void);
/* 1 when the user-class text of mirlKeyTcpConfigUserClass is acceptable. */
int validateUserClassData(void);
int tcpBootpStart(int interfaceIndex);
int tcpBootpStop(int interfaceIndex);
int tcpRevarpStart(void);
int tcpRevarpStop(void);
int tcpDefaultIPStart(int interfaceIndex, int mode);
void tcpDefaultIPStop(int interfaceIndex, int mode);
void tcpDefaultIPStartSense(int interfaceIndex);
/* Auto IP: a run started (source 1 a duplicate of the card's link-local address was seen, 2
 * the default-address path): 0, or -1 while one runs, under a manual address or in host mode. */
int tcpStartAutoIP(int source);
void tcpAutoIPStop(void);
/* The stack saw another host on the card's link-local address: the run starts again. */
void autoIPDupDetected(void);
/* ARP-ping addressing: started by acquisition on no or the default address, stopped by every
 * stop of it (it stays while it is allowed). While the card is on the default address with
 * 0x88011028 set, the first echo request to the card's MAC from a valid host address gives
 * the card the request's destination address (configurator 0x10000). */
int tcpAppArpPingStartC(void);
int tcpAppArpPingStopC(void);
void tcpAppArpPingC(uint32_t source, uint32_t destination, const uint8_t *sourceMac, const uint8_t *destinationMac);
/* The stack's IP input hook: an Ethernet frame of length bytes; echo requests go on to
 * tcpAppArpPingC. */
void ipICMPArpPing(const uint8_t *frame, size_t length);
int tcpArpPingSelftest(void);
int resolverEncodeDNSSearchList(void *session);
int resolverDecodeDNSSearchList(void *session);

#ifdef __cplusplus
}

static_assert(sizeof(SysMgrCommand) == 16, "a system-manager command");
static_assert(sizeof(SysMgrAnswer) == 8, "a system-manager answer");
#endif
#endif
