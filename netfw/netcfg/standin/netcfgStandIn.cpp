// Stand-in of the network configuration's parts not built yet: the port's start-up objects,
// the IPv6 manager, the TFTP configuration file, the ARP-ping client (it does not start),
// and idle tasks under the unbuilt managers' names.
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4C.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Info.h"
#include "netcfgLib.h"
#include "standInService.h"
#include "standInSupport.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "zvStop.h"

namespace {

constexpr uint32_t kEthernet = 3;

} // namespace

extern "C" {

// The port's start-up objects (interface "umac" unit 0, Ethernet) and the factory address,
// made as the network device comes up (the address in use and the link setting are port objects).
int pcap_init(void)
{
    uint8_t mac[6];
    if (sysGetMacAddr(mac) != 0)
        memset(mac, 0xFF, sizeof mac);
    zvStandInKeyU(cKeyFpNumberOfPorts, 1);
    zvStandInKeyU(cKeyFpNetworkType, kEthernet);
    zvStandInKeyS(cKeyFpDeviceName, "umac", 9);
    zvStandInKeyU(cKeyFpUnitNumber, 0);
    zvStandInKeyB(cKeyFpFactoryAddress, mac, 6, 1); // the factory address of the port
    return 0;
}

int vantor_ipv6MgrInit(void)
{
    // The applications' registration and acknowledgement words (nobody counts them yet).
    zvStandInKeyU(mirlKeyTcpConfigIPv6AppRegister, 0);
    zvStandInKeyU(cKeyTcpConfigTCPIPv6StateAck, 0);
    // The address table (seven entries of 24 bytes) and the address list change record.
    zvStandInKeyB(mirlKeyTcpConfigIPv6Addrs, nullptr, 24, 7);
    zvStandInKeyB(mirlKeyTcpConfigIPv6MSAddrs, nullptr, 24, 1);
    return zvStandInKeyU(mirlKeyTcpConfigTCPIPv6State, 0);
}
int tRegisterIPsecTftpService(void) { return zvStandInService("TFTP", 1, 69, 17, 0x25); }
int vantor_dhcpv6Init(void) { return zvStandInService("DHCPv6", 1, 547, 17, 0x1); }
int vantorAclInit(void)
{
    zvStandInKeyU(mirlKeyAccessListNum, 0);
    zvStandInKeyS(mirlKeyTcpConfigPasswdAdmin, "", 17);
    return zvStandInKeyB(mirlKeyAccessListEntries, nullptr, 8, 10);
}
int vantor_ipv6MgrActv(void) { return zvStandInTask("mirlIPv6MGR", 70, 8192); }
int vantorAclActv(void) { return 0; }
// The TFTP configuration file is not fetched (the pull-down stays off).
int tcpTftpConfig(void) { return 0; }
int zv_ipv6_up(void) { return 0; }
int zv_ipv6_down(void) { return 0; }
// Without the IPv6 manager the interface holds no IPv6 address, prefix or router of its own.
int ipv6GetIPv6Info(qvIPv6Info_t *, int) { return 0; }
int ipv6GetIPv6RouterInfo(qvIPv6RouterInfo_t *, int) { return 0; }
int ipv6GetIPv6PrefixInfo(qvInaddr6p_t *, int) { return 0; }

// ---- the ARP-ping client: it does not start, its stop has nothing to stop
int tcpAppArpPingStartC(void) { return 0; }
int tcpAppArpPingStopC(void) { return 0; }

// The user-class text is acceptable when it names all four fields and none is unknown.
int validateUserClassData(void)
{
    char text[86];
    memset(text, 0, sizeof text);
    if (dmGetString(mirlKeyTcpConfigUserClass, text, sizeof text, 0) < 0)
        return 0;
    const char *body = text[0] != '\0' ? text + 1 : text;
    for (const char *field : {"Mfg", "Typ", "Mod", "Ser"})
        if (strstr(body, field) == nullptr)
            return 0;
    return strstr(body, "Unknown") == nullptr ? 1 : 0;
}

// The TCP/IP manager's configuration state is not kept yet: never automatic, read-only or by
// DHCP.
int tcpMgrIsAutoConfigured(void) { return 0; }
int tcpMgrIsManualReadOnly(void) { return 0; }
int tcpMgrIsDhcpConfigured(void) { return 0; }

} // extern "C"
