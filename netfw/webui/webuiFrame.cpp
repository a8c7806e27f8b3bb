// The page frame: navigation menus, the result and certificate pages' menus and heading, the
// primary and secondary tabs, the banners and the user line.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "valLib.h"
#include "webuiFrame.h"
#include "webuiHelpers.h"
#include "webuiMoreApps.h"
#include "webuiPage.h"
#include "webuiPeriph.h"
#include "webuiPredicates.h"
#include "webuiSecurity.h"
#include "webuiWizard.h"

namespace {

constexpr uint32_t kKeyServicesMenu = cKeyPellorWebServicesFeature;
constexpr int kEnglishNls = 20;
const char kMakerSite[] = "http://www.example.com/";

// Appends as much of text as fits (the frame's texts are cut at their buffer's end).
void add(char *out, size_t size, size_t &used, const char *text)
{
    if (text == nullptr || used + 1 >= size)
        return;
    size_t n = strnlen(text, size - 1 - used);
    memcpy(out + used, text, n);
    used += n;
    out[used] = 0;
}

void addf(char *out, size_t size, size_t &used, const char *format, ...) __attribute__((format(printf, 4, 5)));
void addf(char *out, size_t size, size_t &used, const char *format, ...)
{
    char piece[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n >= 0)
        add(out, size, used, piece);
}

std::string nlsText(EwsContext_s *context, int id)
{
    char buf[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, id, buf);
    return buf;
}

bool englishMenu(EwsContext_s *context) { return ewaGetLang(context) == 0; }
bool englishNls(EwsContext_s *context) { return zvwebRequestNlsLanguage(context) == kEnglishNls; }

uint32_t word(uint32_t key, uint32_t fallback = 0)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? fallback : v;
}

struct MenuItem {
    int header; // a section starts here with this NLS id; 0 none
    const char *target;
    int label;
    int on, on2;
    const char *tooltip;
};

void menuSection(char *out, size_t size, size_t &used, EwsContext_s *context, int header)
{
    addf(out, size, used, "<div class=\"navigationControlHeader\">%s </div>\n", nlsText(context, header).c_str());
}

void menuItem(char *out, size_t size, size_t &used, EwsContext_s *context, int index, const MenuItem &m)
{
    add(out, size, used,
        index == m.on || (m.on2 != 0 && index == m.on2) ? "<div class=\"navigationControlOn\">"
                                                        : "<div class=\"navigationControlOff\">");
    if (englishMenu(context))
        addf(out, size, used, "<a href=\"%s\" title=\" %s \">", m.target, m.tooltip);
    else
        addf(out, size, used, "<a href=\"%s\">", m.target);
    addf(out, size, used, "%s </a>\n </div>\n", nlsText(context, m.label).c_str());
}

char *resultMenu(EwsContext_s *context, int index) { return index < 0 ? nullptr : webMenuTabSet(index, context); }

int certTabIndex()
{
    uint32_t k = CommonWizardInfo.kind, o = certwizard.origin, c = certwizard.certKind;
    if (k == 1)
        return o == 2 ? 10 : o == 3 ? 9 : 7;
    if (k == 5)
        return 8;
    if (o == 5 || o == 6 || o == 3)
        return 6;
    if (o == 2 && (c == 1 || c == 2))
        return 10;
    return -1;
}

// A link the Kitwell query names: kept only as a page path or an http(s) address.
const char *safeLink(const char *link)
{
    if (link == nullptr)
        return "#";
    if ((link[0] == '/' && link[1] != '/') || strncmp(link, "http://", 7) == 0 || strncmp(link, "https://", 8) == 0)
        return link;
    return "#";
}

// The masthead's title cell: Kitwell's title, else the printer's name, escaped.
void mastheadTitle(EwsContext_s *context, char *out, size_t size)
{
    char name[300];
    const char *shown = isKitwellControlled(context) ? getKitwellTitleText(context)
                                                     : webuiEscapeText(getPeriphName(context), name, sizeof name);
    size_t used = 0;
    out[0] = 0;
    add(out, size, used, "<td class=\"mastheadTitle\"><h1>");
    add(out, size, used, shown);
    add(out, size, used, "</h1></td>");
}

} // namespace

extern "C" {

// ---- navigation menus

char *webMenuTabSet(int index, EwsContext_s *context)
{
    static char out[5000];
    size_t used = 0;
    out[0] = 0;
    const char *network = isIPX()   ? "/netware_param.htm"
                          : isATK() ? "/apple_param.htm"
                          : isLLC() ? "/dlc_param.htm"
                                    : "/snmp_creds.html";
    bool ap = isWirelessAPCapable() != 0;
    menuSection(out, sizeof out, used, context, 4085);
    if ((isWLAN() || isComboWireless()) && ap)
        menuItem(out, sizeof out, used, context, index,
                 {0, "/wireless_direct.htm", 671, 19, 21,
                  "Direct Wireless menu item. Allows you to configure Direct Wireless settings."});
    if (!isWirelessDirectActive())
        menuItem(
            out, sizeof out, used, context, index,
            {0, "/tcp_summary.htm", 4772, 1, 0,
             "TCP/IP Settings menu item.  Allows you to configure the IPv4 &amp; Ipv6 protocols for this device."});
    menuItem(out, sizeof out, used, context, index,
             {0, network, 4094, 2, 0,
              "Network Settings menu item.  Allows you to configure the network protocols for this device."});
    menuItem(out, sizeof out, used, context, index,
             {0, "/application_param.htm", 4128, 3, 0,
              "Other Settings menu item.  Allows you to configure other miscellaneous settings for this device."});
    if (!qvUtilIsSenwell(0))
        menuItem(out, sizeof out, used, context, index,
                 {0, "/airprint_status.htm", 662, 20, 0,
                  "AirPrint Status menu item.Allows you to find status and configure Airprint settings"});
    menuItem(out, sizeof out, used, context, index,
             {0, "/langs.html", 4123, 5, 0,
              "Select Language menu item.  Allows you to select a language for displaying this interface."});
    menuSection(out, sizeof out, used, context, 4087);
    menuItem(out, sizeof out, used, context, index,
             {0, "/security_status.html", 4301, 6, 0,
              "Settings menu item. Displays and allows to configure settings of various Protocols and Print "
              "Services."});
    menuItem(out, sizeof out, used, context, index,
             {0, "/websecurity/cert_status1.html", 4267, 7, 0,
              "Authorization menu item. Displays pages required for authorization."});
    if (IsSSLPackage())
        menuItem(out, sizeof out, used, context, index,
                 {0, "/websecurity/http_mgmt.html", 4302, 8, 0,
                  "Management Protocols menu item. Allows you to configure Management Protocols."});
    else
        menuItem(out, sizeof out, used, context, index,
                 {0, "/snmp_creds.html?mgmt", 4302, 8, 0,
                  "Management Protocols menu item. Allows you to configure various Print Protocols and Services."});
    if (isDot1xEnabled())
        menuItem(out, sizeof out, used, context, index,
                 {0, "/dot1x_config.htm", 4404, 9, 0,
                  "802.1x Authentication menu item. Allows you to configure the Authentication for PEAP and TLS."});
    if (!ap && (isIPsecEnabled() || isFirewallEnabled()))
        menuItem(out, sizeof out, used, context, index,
                 {0, "/ipsec_main.htm", isFirewallEnabled() ? 4810 : 4845, 11, 0,
                  "IPsec/Firewall menu item. Allows you to configure IPsec/Firewall settings."});
    if (!ap)
        menuItem(out, sizeof out, used, context, index,
                 {0, "/announcement.htm", 620, 18, 0,
                  "Device Announcement menu item. Allows you to configure Device Announcement Agent settings."});
    menuSection(out, sizeof out, used, context, 4086);
    menuItem(out, sizeof out, used, context, index,
             {0, "/zv_diag.htm", 4095, 12, 0, "Network Statistics menu item.  Displays the network statistics."});
    menuItem(out, sizeof out, used, context, index,
             {0, "/tcp_diag.htm", 4096, 13, 0,
              "Protocol Info menu item. Displays the protocol specific diagnostics for this device. (Use the Network "
              "Settings menu item to configure these settings.)"});
    menuItem(out, sizeof out, used, context, index,
             {0, "/configpage.htm", 4149, 14, 0,
              "Configuration page menu item. Displays the QV Netvora configuration page. (This information is  read "
              "only.)"});
    return out;
}

char *qvServicesWebMenuTabSet(int index, EwsContext_s *context)
{
    static char out[1000];
    if (word(kKeyServicesMenu) == 0)
        return nullptr;
    size_t used = 0;
    out[0] = 0;
    menuSection(out, sizeof out, used, context, 4085);
    if (!qvUtilIsSenwell(0))
        menuItem(out, sizeof out, used, context, index,
                 {0, "/cloudconfig.htm", 385, 15, 0,
                  "QV Web Services menu item. Allows you to configure Web Services settings."});
    menuItem(out, sizeof out, used, context, index,
             {0, "/webserviceproxy.htm", 4968, 16, 0,
              "QV Web Services Proxy item. Allows you to configure Proxy settings."});
    if (MoreAppsTabSupported() == 1)
        menuItem(out, sizeof out, used, context, index,
                 {0, "/webserviceApps.htm", 695, 22, 0,
                  "QV Web Services More Apps menu item. Allows you to configure More Apps settings."});
    return out;
}

char *webMenuErrorPage(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    uint32_t r = c->resultPage;
    int index = -1;
    if (r == 1 || r == 6)
        index = 7;
    else if (r == 2 || r == 49)
        index = 8;
    else if (r == 24)
        index = 9;
    else if (r == 26 || r == 47 || r == 50 || r == 52 || r == 54)
        index = 3;
    else if (r >= 27 && r <= 31)
        index = 1;
    else if ((r >= 32 && r <= 42) || r == 44 || (r >= 56 && r <= 61))
        index = 11;
    else if (r == 46 || r == 51 || r == 53)
        index = 2;
    else if (r == 48)
        index = 6;
    else if (r == 62)
        index = 10;
    else if (r == 72)
        index = 18;
    else if (r == 85 || r == 86)
        index = 20;
    else if (r == 91)
        index = 0;
    else if (r == 92)
        index = 24;
    else if (r == 93)
        index = 23;
    else if (r == 22) {
        uint32_t o = certwizard.origin;
        index = o == 3 ? 9 : o == 5 ? 8 : o == 6 ? 11 : 7;
    }
    return resultMenu(context, index);
}

char *webMenuErrorservicePage(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    switch (c->resultPage) {
    case 64: return qvServicesWebMenuTabSet(15, context);
    case 65: return qvServicesWebMenuTabSet(16, context);
    case 66: return qvServicesWebMenuTabSet(17, context);
    case 90: return qvServicesWebMenuTabSet(22, context);
    default: return nullptr;
    }
}

char *webMenuErrorBackPage(EwsContext_s *context)
{
    uint32_t w = CommonWizardInfo.errorBackPage;
    if (w == 8 || w == 9 || w == 10 || w == 21 || w == 22)
        return webMenuCertTabSet(context);
    if (w == 1 || (w >= 4 && w <= 7) || w == 23 || w == 69)
        return webMenuTabSet(6, context);
    if ((w >= 11 && w <= 20) || w == 63)
        return webMenuTabSet(10, context);
    if (w == 24)
        return webMenuTabSet(9, context);
    if ((w >= 32 && w <= 44) || (w >= 56 && w <= 61))
        return webMenuTabSet(11, context);
    return nullptr;
}

char *webMenuCertTabSet(EwsContext_s *context) { return resultMenu(context, certTabIndex()); }

char *webMenuCertPage(EwsContext_s *context)
{
    if (CommonWizardInfo.state == 1)
        return webMenuTabSet(6, context);
    switch (CommonWizardInfo.kind) {
    case 1: return webMenuTabSet(7, context);
    case 2:
    case 3: return webMenuTabSet(6, context);
    case 4: return webMenuTabSet(10, context);
    case 5: return webMenuTabSet(8, context);
    case 6: return webMenuTabSet(9, context);
    default: return nullptr;
    }
}

char *webCertHeadName(EwsContext_s *context)
{
    uint32_t k = CommonWizardInfo.kind, o = certwizard.origin, c = certwizard.certKind;
    int id = 0;
    if (k == 1)
        id = o == 2 ? 4297 : o == 3 ? 4404 : 4267;
    else if (k == 5)
        id = 4302;
    else if (o == 5 || o == 6 || o == 3)
        id = 4301;
    else if (o == 2 && (c == 1 || c == 2))
        id = 4297;
    return id != 0 ? zvwebGetNlsStr(context, id) : nullptr;
}

// ---- tab tables

const WebuiTabTable tcpTabs = {"This table is used to display the IPv6 protocol links/tabs.",
                               {{4532, "/tcp_summary.htm", nullptr, 1, 0},
                                {4668, "/network_id.htm", nullptr, 0, 0},
                                {4669, "/tcpipv4.htm", nullptr, 0, 0},
                                {4670, "/tcpipv6.htm", nullptr, 0, 0},
                                {4671, "/config_pro.htm", nullptr, 0, 0},
                                {4645, "/tcp_param.htm", nullptr, 0, 0}}};
const WebuiTabTable protoConfigTab = {"This table is used to display the network protocol links/tabs.",
                                      {{1807, "/netware_param.htm", isIPX, 0, 0},
                                       {4262, "/apple_param.htm", isATK, 0, 0},
                                       {1808, "/dlc_param.htm", isLLC, 0, 0},
                                       {4254, "/snmp_creds.html?protocols", nullptr, 0, 0}}};
const WebuiTabTable protoStatusTab = {"This table is used to display the network protocol links/tabs.",
                                      {{1809, "tcp_diag.htm", nullptr, 0, 1},
                                       {1807, "netware_diag.htm", isIPX, 0, 1},
                                       {4262, "apple_diag.htm", isATK, 0, 1},
                                       {1808, "dlc_diag.htm", isLLC, 0, 1},
                                       {4254, "snmp_diag.htm", nullptr, 0, 1}}};
const WebuiTabTable OtherTabs = {"This table is used to display the network protocol links/tabs.",
                                 {{4141, "/application_param.htm", nullptr, 0, 0},
                                  {4300, "/dld_param.htm", isHttpDldOptionEnable, 0, 0},
                                  {4140, "/lpd_queues.htm", qvUtilIsLPDPrint, 0, 0},
                                  {4955, "/usb_param.htm", isUSB, 0, 0},
                                  {4099, "/support_param.html", nullptr, 0, 0},
                                  {4097, "/refresh.htm", nullptr, 0, 0}}};
const WebuiTabTable SecurityTabs = {
    "This table is used to display the network protocol links/tabs.",
    {{4201, "/websecurity/cert_status1.html", IsSSLPackage, 0, 0}, {4091, "/acl.html", IsACLPackage, 0, 0}}};
const WebuiTabTable MgmtProtocolsTabs = {"This table is used to display the management protocol links/tabs.",
                                         {{4310, "/websecurity/http_mgmt.html", IsSSLPackage, 0, 0},
                                          {4254, "/snmp_creds.html?mgmt", nullptr, 0, 0},
                                          {72, "/all_protocols.html", nullptr, 0, 0}}};
const WebuiTabTable WizardTabs = {"This table is used to display the network protocol links/tabs.",
                                  {{45, "/security_status.html", nullptr, 1, 0},
                                   {4295, "/welcome.html", nullptr, 0, 0},
                                   {4075, "/security_reset.html", nullptr, 0, 0}}};

// ---- tabs

char *webDisplaySecondaryTabSet(const WebuiTabTable *table, int selected, int languageSupportId)
{
    static char out[4000];
    size_t used = 0;
    out[0] = 0;
    if (table == nullptr)
        return out;
    int language = zvwebNlsLanguage(languageSupportId);
    bool english = language == kEnglishNls;
    for (const WebuiTab &t : table->rows) {
        if (t.target == nullptr)
            break;
        if (t.shown != nullptr && t.shown() == 0)
            continue;
        char label[256];
        const char *text = zvwebGetNlsStrWithLang(t.label, language);
        size_t n = strnlen(text, sizeof label - 1);
        memcpy(label, text, n);
        label[n] = 0;
        bool on = t.label == selected;
        char sentence[600] = "";
        if (english) {
            if (t.label == 4075)
                snprintf(sentence, sizeof sentence, "Use this tab to restore default values");
            else if (t.diagnostics)
                snprintf(sentence, sizeof sentence,
                         on ? "View %s protocol diagnostics." : "Click this tab to view %s protocol diagnostics.",
                         label);
            else
                snprintf(sentence, sizeof sentence,
                         on ? "Use this tab to %s %s settings." : "Click this tab to %s %s settings.",
                         t.view ? "view" : "configure", label);
        }
        const char *p1 = english ? "title=\"" : "", *p2 = english ? label : "", *p3 = english ? "tab." : "";
        const char *p4 = english && on ? "This tab is currently selected. " : " ";
        const char *p6 = english ? "\"" : "";
        addf(out, sizeof out, used,
             on ? "<div class= \"tabOn\"><a href=\"%s\" %s %s %s %s %s %s  >%s</a></div>\n"
                : "<div class= \"tabOff\"><a href=\"%s\" %s %s %s %s %s %s >%s</a></div>\n",
             t.target, p1, p2, p3, p4, sentence, p6, label);
    }
    return out;
}

char *getDynCatTabs(EwsContext_s *, int)
{
    // The printer's tab catalog is not fetched here: the bar is empty.
    static char out[4000];
    out[0] = 0;
    return out;
}

char *webDisplayPrimaryTabSet(int selected, EwsContext_s *context)
{
    static char out[5001];
    size_t used = 0;
    out[0] = 0;
    if (isSecondaryServer()) {
        add(out, sizeof out, used, getDynCatTabs(context, selected == 2 ? 1 : 2));
        return out;
    }
    bool english = englishNls(context);
    auto tab = [&](const char *target, const std::string &label, bool on, const char *tooltip) {
        if (english)
            addf(out, sizeof out, used,
                 on ? "<div class= \"tabOn\"><a href=\"%s\" title=\"%s \" >%s</a></div>\n"
                    : "<div class= \"tabOff\"><a href=\"%s\" title=\"%s \" >%s</a></div>\n",
                 target, tooltip, label.c_str());
        else
            addf(out, sizeof out, used,
                 on ? "<div class= \"tabOn\"><a href=\"%s\" >%s</a></div>\n"
                    : "<div class= \"tabOff\"><a href=\"%s\">%s</a></div>\n",
                 target, label.c_str());
    };
    bool quiller = isQuillerPeripheral() != 0;
    const char *homeTip = quiller ? "Information tab. This tab is currently selected. Generic information about this "
                                    "device and its QV Netvora print server is  being displayed."
                          : selected == 1 ? "Home tab. This tab is currently selected. Generic information about this "
                                            "device and its QV Netvora print server is being displayed."
                                          : "Home tab. Click this tab to view generic information about this device "
                                            "and its QV Netvora print server.";
    tab("/", nlsText(context, quiller ? 4400 : 4071), selected == 1, homeTip);
    bool networking = !isPasswordSet() || ((ewsContextIsAuthenticated(context) || ewsAuthManual(context)) &&
                                           (getPermissionByContext(context) & 1));
    if (networking)
        tab(showPhoneHomeFirstPage() ? "/phone_home_firstpage.htm" : "/tcp_summary.htm", nlsText(context, 4072),
            selected == 2,
            selected == 2 ? "Networking tab. This tab is currently selected. You may view and configure the network "
                            "settings for this device's QV Netvora print server."
                          : "Networking tab. Click this tab to view and configure the network settings for this "
                            "device's QV Netvora print server.");
    return out;
}

// ---- banners

char *webDisplayTopBanner(EwsContext_s *context)
{
    static char out[512];
    bool english = englishNls(context);
    char icon[400], title[400];
    snprintf(icon, sizeof icon, "<td class= \"mastheadIcon \"><a href=\"%s\" target=\"mywindow\">%s</a></td>",
             kMakerSite,
             english ? " <img src=\"/gif/logo.gif\" alt=\"The maker's logo: opens the maker's web site in a new "
                       "browser window\" />"
                     : "<img src=\"/gif/logo.gif\" />");
    mastheadTitle(context, title, sizeof title);
    const char *photo = english
                            ? "<td><div class=\"mastheadPhoto\"><img src=\"/gif/masthead.jpg\" alt=\"\" /></div></td>"
                            : "<td><div class=\"mastheadPhoto\"><img src=\"/gif/masthead.jpg\" /></div></td>";
    size_t used = 0;
    out[0] = 0;
    addf(out, sizeof out, used, "%s %s %s %s %s", "", icon, title, photo, DisplaymastheadLinks(context));
    return out;
}

char *webDisplayMobileTopBanner(EwsContext_s *context)
{
    static char out[512];
    char icon[200], title[400];
    snprintf(icon, sizeof icon,
             "<td class= \"mastheadIcon \"><a href=\"%s\" target=\"mywindow\"><img src=\"/gif/logo.gif\" "
             "/></a></td>",
             kMakerSite);
    mastheadTitle(context, title, sizeof title);
    size_t used = 0;
    out[0] = 0;
    addf(out, sizeof out, used, "%s %s %s %s %s", "", icon, title, " ", " ");
    return out;
}

char *DisplaymastheadLinks(EwsContext_s *context)
{
    static char out[256];
    char inner[200];
    uint32_t status = word(cKeyVoraWebPepriperalPrivateWSStatus);
    const char *name = ewaGetDisplayName(context);
    if (status == 0 || status == 1) {
        snprintf(inner, sizeof inner, "<br />");
    } else if (ewsContextIsAuthenticated(context) && name != nullptr && name[0] != 0) {
        char escaped[100];
        webuiEscapeText(name, escaped, sizeof escaped);
        snprintf(inner, sizeof inner, " %s : %s<br /><a href=\"%s\">%s</a>", nlsText(context, 4940).c_str(), escaped,
                 "/qv/device/SignIn/Leave", nlsText(context, 717).c_str());
    } else {
        snprintf(inner, sizeof inner, " Welcome<br /><a href=\"%s\">%s</a>", "/qv/device/SignIn/Index",
                 nlsText(context, 716).c_str());
    }
    snprintf(out, sizeof out, "<td width=\"30\" class=\"mastheadLinks\">%s</td>", inner);
    return out;
}

char *getUserinfo(EwsContext_s *context)
{
    static char out[576];
    char host[33 * 6] = "", raw[33] = "";
    qvNgDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, raw, sizeof raw);
    raw[sizeof raw - 1] = 0;
    webuiEscapeText(raw, host, sizeof host);
    char address[64 * 6];
    webuiEscapeText(getAddrDetails(context), address, sizeof address);
    bool kitwell = isKitwellControlled(context) != 0;
    char name[256 * 6] = "";
    if (kitwell)
        webuiEscapeText(getPeriphName(context), name, sizeof name);
    size_t used = 0;
    out[0] = 0;
    addf(out, sizeof out, used, "<span class=\"SuserID\">%s / %s%s%s</span>", host, address, kitwell ? " / " : " ",
         kitwell ? name : " ");
    if (kitwell) {
        char link[256 * 6];
        webuiEscapeText(safeLink(getKitwellButtonAction(context)), link, sizeof link);
        addf(out, sizeof out, used,
             "<span class=\"SToolTipCSS pad\" ><a href=\"%s\"><span class=\"SToolTipMargin\"></span>%s</a></span>",
             link, getKitwellButtonText(context));
    } else {
        add(out, sizeof out, used, " ");
    }
    return out;
}

char *webDisplayHelpBanner(EwsContext_s *context)
{
    static char out[1000];
    int l = ewaGetLang(context);
    bool english = l == 0 || l == 10 || (l >= 22 && l <= 25) || l > 26;
    const char *help = english ? "<div class=\"butSet\"><input type=\"button\" class=\"buttonHelp\" value=\"?\" "
                                 "title=\"Click this Help button to open a new browser window, which displays Help "
                                 "for the QV Netvora Embedded Web Server.\" onclick=\"javascript:window.open('"
                               : "<div class=\"butSet\"><input type=\"button\" class=\"buttonHelp\" value=\"?\" "
                                 "onclick=\"javascript:window.open('";
    char support[600];
    std::string label = nlsText(context, 4090);
    char escaped[256 * 6];
    webuiEscapeText(label.c_str(), escaped, sizeof escaped);
    snprintf(support, sizeof support,
             english ? "<div class=\"butSet\"><input type=\"button\" class=\"buttonPar\" value=\"%s\" title=\"Click "
                       "this Support button to open a new browser window, which displays a list of additional "
                       "resources.\" onclick=\"javascript:window.open('"
                     : "<div class=\"butSet\"><input type=\"button\" class=\"buttonPar\" value=\"%s\" "
                       "onclick=\"javascript:window.open('",
             escaped);
    size_t used = 0;
    out[0] = 0;
    addf(out, sizeof out, used, "%s %s%s%s %s %s%s%s %s", "", help, getEwsHelpLinkHtml(context), "');\" /></div>",
         "<div class=\"bDivider\"></div>", support, "/support.htm", "');\" /></div>",
         "<div class=\"clearFloats\"></div>");
    return out;
}

} // extern "C"
