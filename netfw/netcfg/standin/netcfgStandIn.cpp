// Stand-in of the network configuration's parts not built yet: the port's start-up objects,
// the ARP-ping client (it does not start),
// and idle tasks under the unbuilt managers' names.
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4C.h"
#include "dmLib.h"
#include "netcfgLib.h"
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

int vantorAclInit(void)
{
    zvStandInKeyU(mirlKeyAccessListNum, 0);
    zvStandInKeyS(mirlKeyTcpConfigPasswdAdmin, "", 17);
    return zvStandInKeyB(mirlKeyAccessListEntries, nullptr, 8, 10);
}
int vantorAclActv(void) { return 0; }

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
