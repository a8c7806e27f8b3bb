// The standard menu's tree of network settings.
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "stdMenuActions.h"
#include "stdMenuSession.h"

namespace {

constexpr uint32_t kAbsent = 2;
constexpr uint32_t kPlatformWithoutLink = 12;
constexpr uint32_t kYes = 1;

bool present(uint32_t key) { return dmGetUint32Or(key, kAbsent, 0) != kAbsent; }

StdMEDataSelection *action(int16_t label, StdMESysData *a, const MenuSelectionElement *elements, uint32_t count)
{
    return new StdMEDataSelection(label, a, elements, count);
}

// The IPv4 settings: the auto-configuration switches, the lease control while DHCP is on, the
// DNS servers and the IPv6 settings.
LinkedBranch *tcpMenu()
{
    // The TCP/IP switch is not offered: the menu is always shown.
    auto *tcp = new LinkedBranch("tcp linked menu", nullptr, 0);
    tcp->addEntry(new StdMenuEntryPrompt(1817, kYes));

    auto *manual = new StdMenuBranch("tcp manual menu");
    auto *dhcp = new StdMenuEntryTcpAutoConfig(8237, kStdMethodDhcp);
    manual->addEntry(new StdMenuEntryTcpAutoConfig(8238, kStdMethodBootp));
    manual->addEntry(dhcp);
    manual->addEntry(new StdMenuEntryTcpAutoConfig(1873, kStdMethodAutoIp));
    manual->addEntry(new StdMenuEntryIpAddress(1818, mirlKeyTcpConfigIP, 0, 0));
    manual->addEntry(new StdMenuEntryIpAddress(1822, mirlKeyTcpConfigSubnetMask, 0, 0));
    manual->addEntry(new StdMenuEntryIpAddress(1830, mirlKeyTcpConfigDefaultGw, 0, 0));
    manual->addEntry(new StdMenuEntryIpAddress(1826, mirlKeySyslogServerId, 0, 0));
    manual->addEntry(new StdMenuEntryNumber(1834, 0, 3600, mirlKeyTcpConfigIdleTimeout, 0));
    tcp->addEntry(manual);

    auto *lease = new LinkedBranch("tcp dhcp lease control menu", dhcp, 1);
    lease->addEntry(new StdMenuEntryPrompt(1864, kYes));
    lease->addEntry(action(1858, new StdMESysTcpDhcpRelease, MenuEntryYesNoTable, 2));
    lease->addEntry(action(1859, new StdMESysTcpDhcpRenew, MenuEntryYesNoTable, 2));
    tcp->addEntry(lease);

    const struct {
        int16_t prompt;
        uint32_t key;
    } dns[] = {{1901, mirlKeyTcpConfigDNSNameServerId}, {1902, mirlKeyTcpConfigDNSNameServerIdSec}};
    for (const auto &d : dns) {
        auto *b = new StdMenuTcpCfgDNS(StdMenuSession::isIpKeyAutoConfigured(d.key));
        b->addEntry(new StdMenuEntryPrompt(d.prompt, kYes));
        b->addEntry(new StdMenuEntryIpAddress(1893, d.key, 0, 0));
        tcp->addEntry(b);
    }

    auto *ipv6 = new StdMenuEntryProtocolEnable(1924, 32);
    if (tcp->addEntry(ipv6) != 0)
        ipv6 = nullptr;
    auto *v6 = new LinkedBranch("IPv6 Settings", ipv6, 0);
    v6->addEntry(action(1925, new StdMESysDHCPv6Policy, StdMenuEntryDHCPv6PolicyTable, 3));
    v6->addEntry(action(1922, new StdMESysManualIPV6, MenuEntryKeepDisableTable, 2));
    tcp->addEntry(v6);
    return tcp;
}

} // namespace

StdMenuBranch *stdMenuBuildTree(void)
{
    bool ipx = present(cKeyNwCfgPkgState), atalk = present(cKeyAppleTalkPresence), dlc = present(cKeySuDLCPkgState);
    uint32_t platform = dmGetUint32Or(cKeyFpNetworkType, kPlatformWithoutLink, 0);

    auto *root = new StdMenuBranch("root menu");
    root->addEntry(new StdMenuEntryGate(1811, kYes));
    StdMenuEntryProtocolEnable *ipxSwitch = nullptr;
    if (ipx) {
        ipxSwitch = new StdMenuEntryProtocolEnable(1807, 2);
        if (root->addEntry(ipxSwitch) != 0)
            ipxSwitch = nullptr;
    }
    if (atalk)
        root->addEntry(new StdMenuEntryProtocolEnable(1810, 16));
    if (dlc)
        root->addEntry(new StdMenuEntryProtocolEnable(1808, 4));
    root->addEntry(tcpMenu());
    if (ipx) {
        auto *b = new LinkedBranch("ipx linked menu", ipxSwitch, 0);
        b->addEntry(new StdMenuEntryPrompt(1814, kYes));
        b->addEntry(action(1815, new StdMESysIpxFrameType, MenuEntryIpxFrameTypeTable, 5));
        root->addEntry(b);
    }
    root->addEntry(action(8265, new StdMESysWebSecurityHTTPS, StdMenuEntryHttpsHttpTable, 2));
    root->addEntry(action(1871, new StdMESysSecurityRestoreDefaults, MenuEntryKeepResetTable, 2));
    root->addEntry(action(1928, new StdMESysDisableIPSec, MenuEntryKeepDisableTable, 2));
    root->addEntry(action(1930, new StdMESysPrint, StdMenuEntryPrintTable, 1));
    auto *link = new StdMenuBranch("frontplane link config menu");
    if (platform != kPlatformWithoutLink) {
        link->addEntry(new StdMenuEntryPrompt(1837, kYes));
        link->addEntry(action(1802, new StdMESysLinkSpeed, MenuEntryLinkSpeedTable, 7));
    }
    root->addEntry(link);
    return root;
}
