// Stand-in of the network configuration's start entries: the TCP/IP and Ethernet port
// objects, the packet-filter devices as bare handles, a TCP/IP manager that takes the
// address it finds (the loopback address when none is set) and reports IPv4 configured, and
// the manager's classification of configurators and its precedence table, which the
// transaction attributes use.
#include <arpa/inet.h>
#include <string.h>

#include "dmKeys50.h"
#include "dmLib.h"
#include "netcfgLib.h"
#include "standInService.h"
#include "standInSupport.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "zvStartup.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4C.h"
#include "dmKeys50.h"

namespace {

// The seven devices the start sequence makes: handles only.
char g_bpfDevices[7];

uint32_t g_precTable[TCP_PREC_LEVELS];

int tcpManager(int, int, int, int, int, int, int, int, int, int)
{
    uint32_t address = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0 && address == 0) {
        dmSetIpAddr(mirlKeyTcpConfigIP, htonl(INADDR_LOOPBACK), 0);
        dmSetIpAddr(mirlKeyTcpConfigSubnetMask, htonl(0xFF000000u), 0);
        dmSetUint32(mirlKeyTcpConfigSource, 0x0020, 0);
        dmSetUint32(mirlKeyTcpConfigMethod, 0x0020, 0);
    }
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

extern const uint32_t tcpMgrPrecTableInit[TCP_PREC_LEVELS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};

int manualConfiged(eSessionConfigurator c)
{
    switch (c) {
    case eCfgTelnet:
    case eCfgWeb:
    case eCfgPanelMenu:
    case eCfgSnmp:
    case eCfgPrintApp:
    case eCfgUser:
    case eCfgArpPing:
    case eCfgDeviceMgmt: return 1;
    default: return 0;
    }
}

int autoConfiged(eSessionConfigurator c)
{
    return c == eCfgBootp || c == eCfgDhcp || c == eCfgRarp || c == eCfgAutoIp ? 1 : 0;
}

int pcap_init(void) { return 0; }
void *vxwCreateBootpBpfDevice(const char *) { return &g_bpfDevices[0]; }
void *vxwCreateRarpDevice(const char *) { return &g_bpfDevices[1]; }
void *vxwCreateDhcpBpfDevice(const char *) { return &g_bpfDevices[2]; }
void *vxwCreateArpBpfDevice(const char *name)
{
    return name != nullptr && strcmp(name, "/bpf/arp") == 0 ? &g_bpfDevices[6] : &g_bpfDevices[3];
}
void *vxwCreateBpfDevice(const char *name, int, int)
{
    return name != nullptr && strcmp(name, "/bpf/all_ip") == 0 ? &g_bpfDevices[5] : &g_bpfDevices[4];
}

int vantor_tcpMgrInit(void)
{
    uint8_t mac[6];
    if (sysGetMacAddr(mac) != 0)
        memset(mac, 0xFF, sizeof mac);
    zvStandInKeyU(cKeyFpJpKey, 1);
    zvStandInKeyB(cKeyFpMacAddress, mac, 6, 1);
    zvStandInKeyU(mirlKeyTcpConfigTCPIPState, 0);
    zvStandInKeyIp(mirlKeyTcpConfigIP, 0);
    zvStandInKeyIp(mirlKeyTcpConfigSubnetMask, 0);
    zvStandInKeyIp(mirlKeyTcpConfigDefaultGw, 0);
    zvStandInKeyU(mirlKeyTcpConfigSource, 0x0001);
    zvStandInKeyU(mirlKeyTcpConfigMethod, 0x0001);
    zvStandInKeyU(mirlKeyTcpConfigDefaultIp, 0);
    if (dmCreateUint32(mirlKeyTcpConfigPrecedence, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, g_precTable,
                       TCP_PREC_LEVELS) == 0)
        for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++) {
            uint32_t mask = 0;
            if (dmGetUint32(mirlKeyTcpConfigPrecedence, &mask, i) >= 0 && mask == 0)
                dmSetUint32(mirlKeyTcpConfigPrecedence, tcpMgrPrecTableInit[i], i);
        }
    zvStandInKeyS(mirlKeyTcpConfigPasswdAdmin, "", 17); // administrator password
    zvStandInKeyU(mirlKeyTcpConfigColdReset, 0); // TCP cold reset request
    return zvStandInKeyS(mirlKeyTcpConfigSysName, "", 33);
}
int vantorSysMgrInit(void) { return zvStandInKeyB(cKeySysMgrReply, nullptr, 8, 1); }
int vantor_ipv6MgrInit(void)
{
    // The applications' registration and acknowledgement words (nobody counts them yet).
    zvStandInKeyU(mirlKeyTcpConfigIPv6AppRegister, 0);
    zvStandInKeyU(cKeyTcpConfigTCPIPv6StateAck, 0);
    return zvStandInKeyU(mirlKeyTcpConfigTCPIPv6State, 0);
}
int tRegisterIPsecTftpService(void) { return zvStandInService("TFTP", 1, 69, 17, 0x25); }
int vantor_dhcpv6Init(void) { return zvStandInService("DHCPv6", 1, 547, 17, 0x1); }
int vantorAclInit(void)
{
    zvStandInKeyU(mirlKeyAccessListNum, 0);
    return zvStandInKeyB(mirlKeyAccessListEntries, nullptr, 8, 10);
}
int vantor_dhcpv4Init(void)
{
    zvStandInService("DHCPv4/BOOTP", 1, 67, 17, 0x1);
    return zvStandInTask("statelessv4", 70, 32768);
}
int tcpStat_init(void) { return 0; }
int zv_bootp_init(void) { return 0; }
int vantor_ipv6MgrActv(void) { return zvStandInTask("mirlIPv6MGR", 70, 8192); }
int vantorAclActv(void) { return 0; }
int vantor_tcpMgrActv(void) { return taskSpawn("mirlTCPMGR", 70, 0, 8192, tcpManager, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
int vantorSysMgrActv(void) { return zvStandInTask("mirlSysMgr", 70, 10000); }
int AppDdnsStart(void) { return zvStandInTask("tTcpDdns", 70, 8192); }
int resolverCfgInit(void) { return zvStandInTask("mirlResCfg", 70, 98304); }
int initStatus(void) { return 0; }
int zv_ipv6_up(void) { return 0; }
int zv_ipv6_down(void) { return 0; }

// No status warnings are kept yet.
int statusWarn(uint32_t, uint32_t, uint32_t) { return -1; }

} // extern "C"
