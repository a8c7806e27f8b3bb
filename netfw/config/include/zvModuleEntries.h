/* The entries of the card's service modules and of the network stack that the start
 * sequence and the module tables call. */
#ifndef ZV_MODULE_ENTRIES_H
#define ZV_MODULE_ENTRIES_H

#include <stdint.h>

/* The network stack's start calls (platform). */
#include "netLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Backplane link. */
int vudeInit(void);
int BpInit(void);

/* Print job services. */
int vantor_p9100init(void);
int lpd_init_vantor(void);
int vantor_ftpPrintInit(void);
int AppPjlStart(void);
int vantor_p9100actv(void);
int lpd_activate_vantor(void);
int vantor_ftpPrintActv(void);
int cfgPrintMgrAppInit(void);
int diagAppStartUp(void);
int createPjlObjects(void);

/* IPP server. */
int AppIppStart(void);

/* Embedded web server. */
void getPeriphWebProxyConfig(void);
int ewaTaskStart(void);
int initWebDmKeys(void);
void createDmObjects(void);

/* Network configuration. */
int pcap_init(void);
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

/* SNMP agent. */
int CTM(void);

/* Socket offload. */
int xip2TaskStart(void);

/* Service discovery. */
int vantor_slpinit(void);
int vantor_winsinit(void);
int vantor_mdnsinit(void);
int wsdInit(void);
int vantor_llmnr_init(void);
int vantor_slpactv(void);
int vantor_winsactv(void);
int vantor_mdnsactv(void);
int wsdActv(void);
int vantor_llmnr_actv(void);

/* Control-panel menus and consoles. */
int vantor_pruiInit(void);
int vantor_pageInit(void);
int telnetShell_init(void);
int vantor_pageActv(void);
int menuInit(void);
int telnetShell_activate(void);

/* Security services. */
int vantorSecUtilsInit(void);
int syslogInit(void);
int syslogActv(void);
int initSslProxy(void);
int vantorSecUtilsActv(void);
int initSecStorage(void);

/* Network access security. */
int vantor_krbAppInit(void);
int vantor_krbAppActv(void);
int pmInitVantor(void);
int pmActvVantor(void);
extern void *pmIpsecStartupSem;
typedef struct PmService {
    char name[80];
    int direction;
    int protocol;
    int remoteKind;
    uint32_t remoteLow;
    uint32_t remoteHigh;
    int localKind;
    uint32_t localLow;
    uint32_t localHigh;
    uint32_t flags[3];
} PmService;
enum { PM_RANGE_NONE = 0, PM_RANGE_ANY = 1, PM_RANGE_SINGLE = 2, PM_RANGE_RANGE = 3 };
void pmSetService(PmService *service, int direction, const char *name, int protocol, int remoteKind, uint32_t remoteLow,
                  uint32_t remoteHigh, int localKind, uint32_t localLow, uint32_t localHigh, uint32_t flags1,
                  uint32_t flags2, uint32_t flags3);
void pmSetSimpleService(PmService *service, const char *name, int direction, uint32_t lowPort, uint32_t highPort,
                        int protocol, uint32_t flags2, uint32_t flags3);
int pmRegisterService(PmService *service);
int pmUnregisterService(PmService *service);
int dot1xmgr_init(void);
int dot1x_init(void);
int dot1x_md5_init(void);
int dot1x_tls_init(void);
int dot1x_peap_init(void);
int dot1x_leap_init(void);
int dot1x_rc4_init(void);
int dot1x_rsnkey_init(void);
int dot1x_wpa2_init(void);
int dot1x_test_init(void);
int ipsecTestInit(void);

/* Web services and device management. */
int wsCpUtilsTaskInit(void);
int vantor_wsUtilInit(void);
int vantor_ixaInit(void);
int vantor_cmInit(void);
int wstransfer_init_vantor(void);
int wseventing_init_vantor(void);
int vantor_wsprintInit(void);
int vantor_dispatcherInit(void);
int vantorJobSubInit(void);
int vantor_wsUtilActv(void);
int xmlfInit(void);
int xdmLibInit(void);
int jobSubTestInit(void);
int vantor_ixaActv(void);
int vantor_cmActv(void);
int wstransfer_activate_vantor(void);
int wseventing_activate_vantor(void);
int vantor_wsprintActv(void);
int vantor_dispatcherActv(void);
int vantorJobSubActv(void);

/* Cloud connector. */
int vantor_qdapAgentAppInit(void);
int vantor_qdapAgentAppActv(void);
int wseInit(void);
int PellorMgrInit(void);
int wseActv(void);
int PellorMgrActv(void);
int xmpp_start(void);

/* Modules of the platform and the configuration store built elsewhere. */
int nlsInit(void);
int init_build_info(void);
int ws_status_init(void);
int voredadInit(void);
int vantor_modtestinit(void);
int vantor_tmInit(void);
int vantor_tmActv(void);
int vantor_dataobjattrlibinit(void);
int vantor_dataobjattrlibactv(void);
void tDmFileOps_release(void);
int br_startup(void);
int check_restore_mode(void);

/* A stand-in's task: spawned under the module's name, it waits for ever. */
int zvStandInTask(const char *name, int priority, int stackSize);

#ifdef __cplusplus
}

/* The security services' audit messages: one message by number, queued for syslog; -1 when
 * nothing was queued. */
class TcpSyslog {
public:
    static int tcpSyslogFormat(int number, ...);
};
#endif
#endif
