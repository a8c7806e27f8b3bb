// The flex menu tree: its pages, what each holds and when each is hidden.
#include "flexMenuTree.h"

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys49.h"
#include "dmLib.h"
#include "flexMenuBinderSupport.h"
#include "flexMenuBinders.h"
#include "flexMenuSession.h"
#include "qvPlatformData.h"

namespace {

const uint32_t kHelp = 1956;
const uint32_t kDeviceWithoutPrinting = 5;
const uint32_t kWireless = 12;
const uint32_t kLanTestRunning = 2;
const uint32_t kTitle = 206;

bool devicePrints() { return dmGetUint32Or(cKeyBpDeviceClass, 0, 0) != kDeviceWithoutPrinting; }

MenuEntry *choice(uint32_t label, int32_t uid, MESysChoice *binder)
{
    return new MenuChoiceWidget(label, uid, kHelp, binder);
}
MenuEntry *number(uint32_t label, int32_t uid, MenuSystemData *binder)
{
    return new MenuNumberWidget(label, uid, kHelp, binder);
}
MenuEntry *shownNumber(uint32_t label, int32_t uid, uint32_t maximum, uint32_t key)
{
    return new MenuNumberWidgetReadOnly(label, uid, kHelp, new MESysNumber(maximum, key));
}
MenuEntry *address(uint32_t label, int32_t uid, uint32_t key)
{
    return new MenuIpAddrWidget(label, uid, kHelp, new MESysIpAddress(key));
}
MenuEntry *textBox(uint32_t label, int32_t uid, const char *set, int maximum, MenuSystemData *binder, int cls)
{
    return new MenuTextBoxWidget(label, uid, kHelp, set, maximum, binder, "", cls);
}

void *sessionOf(MenuContext *context) { return context != nullptr ? context->session() : nullptr; }

} // namespace

// ---------------------------------------------------------------- root

FlexMenuRootPage::FlexMenuRootPage(uint32_t titleId, int restricted)
    : FlexMenuPage(titleId, 104, kHelp), restricted_(restricted != 0)
{
    remark = "network configuration menu, root page, FMP " FMP_VERSION_TEXT;
    uint32_t lanTest = dmGetUint32Or(cKeyDaState, 1, 0);
    uint32_t interfaceKind = 0;
    qvTools::platformDataGet(interfaceKind, cKeyFpNetworkType, 0);
    if (restricted_ || lanTest == kLanTestRunning) {
        if (lanTest == kLanTestRunning)
            addEntry(choice(1949, 0, new MESysLoopbackTestRunning));
        else
            addEntry(choice(1800, 1, new MESysNotAvailable));
        for (int k = 0; k < 7; k++)
            addEntry(new FlexMenuEmptyPage);
    } else {
        if (devicePrints())
            addEntry(new FlexMenuPrintInfoPage);
        addEntry(new FlexMenuTcpPage);
        addEntry(new FlexMenuSecurityPage);
        addEntry(new FlexMenuDiagnosticsPage);
        if (interfaceKind != kWireless)
            addEntry(choice(1848, 11, new MESysLinkSpeed));
    }
    addEntry(new FlexMenuEmptyPage);
    addEntry(new FlexMenuEmptyPage);
}

void FlexMenuRootPage::setFirstPage()
{
    while (exitPage() == 1) {}
}

void FlexMenuRootPage::getTitle(MenuResponse *response)
{
    FlexMenuPage::getTitle(response);
    if (openSubPage() == nullptr)
        response->output += ", root=1";
}

FlexMenuPage *flexMenuBuildRoot(int restricted) { return new FlexMenuRootPage(kTitle, restricted); }

// ---------------------------------------------------------------- pages

FlexMenuEmptyPage::FlexMenuEmptyPage() : FlexMenuPage(1800, 1, kHelp)
{
    addEntry(choice(1800, 1, new MESysNotAvailable));
}

bool FlexMenuEmptyPage::decideToHide() { return true; }

FlexMenuPrintInfoPage::FlexMenuPrintInfoPage() : FlexMenuPage(1957, 2, kHelp)
{
    if (devicePrints())
        addEntry(choice(1920, 28, new MESysPrintSecurityPage));
}

bool FlexMenuPrintInfoPage::decideToHide() { return !devicePrints(); }

FlexMenuTcpPage::FlexMenuTcpPage() : FlexMenuPage(1809, 4, kHelp)
{
    addEntry(textBox(1857, 31, MENU_TEXT_HOSTNAME_SET, 32, new MESysText(mirlKeyTcpConfigSysName, 32),
                     MenuTextBoxWidget::classHostName));
    addEntry(new FlexMenuIPv4SettingsPage);
    addEntry(new FlexMenuIPv6SettingsPage);
    if (dmGetUint32Or(mirlKeyVoraWebPeriphProxyConfigured, 0, 0) != 0) {
        addEntry(textBox(1953, 34, MENU_TEXT_PROXY_SET, 63, new MESysText(mirlKeyVoraWebProxyServerId, 63),
                         MenuTextBoxWidget::classNone));
        addEntry(number(1952, 35, new MESysNumber(1, 65535, mirlKeyVoraWebProxyServerPort)));
    }
    addEntry(number(1842, 36, new MESysNumber(0, 3600, mirlKeyTcpConfigIdleTimeout)));
}

bool FlexMenuTcpPage::decideToHide() { return false; }

FlexMenuIPv4SettingsPage::FlexMenuIPv4SettingsPage() : FlexMenuPage(1906, 32, kHelp)
{
    addEntry(choice(1840, 37, new MESysTcpConfigSource));
    addEntry(new FlexMenuTcpManualPage);
    addEntry(choice(1897, 39, new MESysTcpDefaultIp));
    addEntry(choice(1855, 40, new MESysTcpDhcpRelease));
    addEntry(choice(1856, 41, new MESysTcpDhcpRenew));
    addEntry(address(1899, 42, mirlKeyTcpConfigDNSNameServerId));
    addEntry(address(1900, 43, mirlKeyTcpConfigDNSNameServerIdSec));
}

bool FlexMenuIPv4SettingsPage::decideToHide() { return !flexMenuMaskBit(sessionOf(context_), kProtoIPv4); }

FlexMenuTcpManualPage::FlexMenuTcpManualPage() : FlexMenuPage(1847, 38, kHelp)
{
    addEntry(address(1843, 44, mirlKeyTcpConfigIP));
    addEntry(address(1845, 45, mirlKeyTcpConfigSubnetMask));
    addEntry(address(1841, 46, mirlKeyTcpConfigDefaultGw));
}

bool FlexMenuTcpManualPage::decideToHide()
{
    uint32_t method = 16;
    void *s = sessionOf(context_);
    if (s == nullptr || qvTools::platformDataGet(method, s, mirlKeyTcpConfigMethod) < 0)
        method = 16;
    return method != 32 && method != 32768;
}

// The IPv4 bit decides, as on the panel: the page stays while IPv6 is off, so that its first
// entry can switch IPv6 on.
FlexMenuIPv6SettingsPage::FlexMenuIPv6SettingsPage() : FlexMenuPage(1907, 33, kHelp)
{
    addEntry(choice(1839, 48, new MESysProtocolIPv6Enable));
    addEntry(new FlexMenuIPv6AddressPage);
    addEntry(choice(1909, 50, new MESysDHCPv6Policy));
    addEntry(textBox(1899, 51, MENU_TEXT_DDE_IPV6_ADDRESS_SET, 45, new MESysIPv6DNSText(0, 46),
                     MenuTextBoxWidget::classNone));
    addEntry(textBox(1900, 52, MENU_TEXT_DDE_IPV6_ADDRESS_SET, 45, new MESysIPv6DNSText(1, 46),
                     MenuTextBoxWidget::classNone));
}

bool FlexMenuIPv6SettingsPage::decideToHide() { return !flexMenuMaskBit(sessionOf(context_), kProtoIPv4); }

FlexMenuIPv6AddressPage::FlexMenuIPv6AddressPage() : FlexMenuPage(1916, 49, kHelp)
{
    addEntry(new FlexMenuIPv6ManualPage);
}

bool FlexMenuIPv6AddressPage::decideToHide() { return !flexMenuMaskBit(sessionOf(context_), kProtoIPv6); }

FlexMenuIPv6ManualPage::FlexMenuIPv6ManualPage() : FlexMenuPage(1847, 53, kHelp)
{
    FlexMenuIPv6Manual::prefix.clear();
    FlexMenuIPv6Manual::address.clear();
    addEntry(choice(1839, 58, new MESysManualSettingsEnable));
    if (menuIPv6PrefixListVisible == 1) {
        qvInaddr6p_t records[10];
        if (ipv6GetIPv6PrefixInfo(records, (int)sizeof records) >= 1)
            addEntry(choice(1914, 59, new MESysIPv6Prefix));
        else
            addEntry(choice(1914, 59, new MESysNotAvailable));
    }
    addEntry(textBox(1916, 61, MENU_TEXT_DDE_IPV6_ADDRESS_SET, 43, new MESysIPv6ManualAddress(43),
                     MenuTextBoxWidget::classNone));
}

bool FlexMenuIPv6ManualPage::decideToHide()
{
    uint32_t mask;
    if (flexMenuProtocolMask(sessionOf(context_), mask) >= 0)
        return (mask & kProtoIPv6) == 0;
    qvIPv6AddrInfo_t record;
    return flexMenuManualRecord(record) && record.state == 0;
}

FlexMenuSecurityPage::FlexMenuSecurityPage() : FlexMenuPage(1871, 9, kHelp)
{
    addEntry(choice(1866, 69, new MESysWebSecurityHTTPS));
    addEntry(choice(1928, 70, new MESysConfigIPsec));
    addEntry(choice(8267, 72, new MESys8021XRestoreDefaults));
    addEntry(choice(1959, 73, new MESysEnableWipe));
    addEntry(choice(2072, 112, new MESysConfigAnnouncementAgent));
    addEntry(choice(1869, 76, new MESysSecurityRestoreDefaults));
}

bool FlexMenuSecurityPage::decideToHide() { return false; }

FlexMenuDiagnosticsPage::FlexMenuDiagnosticsPage() : FlexMenuPage(1876, 10, kHelp)
{
    addEntry(new FlexMenuDiagLoopPage);
    addEntry(new FlexMenuDiagPingPage);
    addEntry(new FlexMenuDiagViewPingPage);
}

bool FlexMenuDiagnosticsPage::decideToHide() { return false; }

FlexMenuDiagLoopPage::FlexMenuDiagLoopPage() : FlexMenuPage(1947, 77, kHelp)
{
    addEntry(choice(1948, 80, new MESysDiagLoopback));
    addEntry(choice(1941, 81, new MESysDiagLBHTTPTest));
    addEntry(choice(1942, 82, new MESysDiagLBSNMPTest));
    addEntry(choice(1943, 83, new MESysDiagLBDataPathTest));
    addEntry(choice(1951, 84, new MESysDiagEmbedTaskSelectAll));
    addEntry(number(1944, 86, new MESysNumber(0, 24, cKeyDaLoopbackTimeout)));
    addEntry(choice(1879, 87, new MESysDiagEmbedTaskExec));
}

bool FlexMenuDiagLoopPage::decideToHide() { return false; }

FlexMenuDiagPingPage::FlexMenuDiagPingPage() : FlexMenuPage(1877, 78, kHelp)
{
    addEntry(choice(1946, 88, new MESysDiagDestType));
    addEntry(address(1954, 89, cKeyDaPingDestinationIP));
    addEntry(textBox(1955, 90, MENU_TEXT_DDE_IPV6_ADDRESS_SET, 43, new MESysPingIPv6Address(43),
                     MenuTextBoxWidget::classNone));
    uint32_t largest = dmGetUint32Or(cKeyDaPingDestinationType, 0, 0) != 0 ? 1460 : 2048;
    addEntry(number(1880, 91, new MESysNumber(64, largest, cKeyDaPingPacketSize)));
    addEntry(number(1881, 92, new MESysNumber(1, 100, cKeyDaPingTimeout)));
    addEntry(number(1882, 93, new MESysNumber(0, 100, cKeyDaPingCount)));
    if (devicePrints())
        addEntry(choice(1890, 94, new MESysDiagPrintResults));
    addEntry(choice(1879, 95, new MESysDiagPing));
}

bool FlexMenuDiagPingPage::decideToHide() { return false; }

FlexMenuDiagViewPingPage::FlexMenuDiagViewPingPage() : FlexMenuPage(1878, 79, kHelp)
{
    addEntry(shownNumber(1883, 96, 65535, cKeyDaPingPacketsSent));
    addEntry(shownNumber(1884, 97, 65535, cKeyDaPingPacketsReceived));
    addEntry(shownNumber(1885, 98, 100, cKeyDaPingPercentLost));
    addEntry(shownNumber(1886, 99, 4096, cKeyDaPingRttMin));
    addEntry(shownNumber(1887, 100, 4096, cKeyDaPingRttMax));
    addEntry(shownNumber(1888, 101, 4096, cKeyDaPingRttAverage));
    addEntry(new MenuChoiceWidgetReadOnly(1889, 102, kHelp, new MESysDiagPingInProgress));
    addEntry(choice(1891, 103, new MESysDiagRefresh));
}

bool FlexMenuDiagViewPingPage::decideToHide() { return false; }
