// The management archive's value function and include function. A value id with a value has
// one row: the function that gives it; the page families add their rows as their pages land.
// An id without a row gives NULL. The role of every id is the archive's role table
// (pages/ew/valueRoles.txt), compiled with the pages.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys50.h"
#include "dmKeys03.h"
#include "dmKeys02.h"
#include "dmKeys30.h"
#include "dmKeys0C.h"
#include "dmKeys0A.h"
#include "dmKeys09.h"
#include "dmKeys01.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "valLib.h"
#include "webuiCloud.h"
#include "webuiDot1x.h"
#include "webuiFrame.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiKerb.h"
#include "webuiWizard.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPeriph.h"
#include "webuiPredicates.h"
#include "webuiProtoPages.h"
#include "webuiResults.h"
#include "webuiCert.h"
#include "webuiSecWizard.h"
#include "webuiSecurity.h"
#include "webuiTcpip.h"

namespace {

// The common shape of a value function. What the pointer means depends on the id: text, the
// address of a number, or for a yes or no question the context itself, which serves only as
// something that is not null. Null means no value, or that the condition does not hold.
typedef void *(*ValueFn)(EwsContext_s *context);

// One entry of the table below. The table is constexpr, so the rows and their order can be checked
// while compiling.
struct ValueRow {
    // 16 bits are enough as long as kLastValueId stays below 65536.
    uint16_t id;
    ValueFn value;
};

// Gives a function that returns char * the exact ValueFn type. Each function gets its own small
// wrapper, so no function pointer has to be cast, and calling through a pointer of the wrong type
// would be undefined.
template <char *(*F)(EwsContext_s *)> void *text(EwsContext_s *context) { return F(context); }
// The same for functions that take no context. T is a parameter because the rows use it for both
// text and counters, such as getPeriphSerialNumber with char and getPageCount with uint32_t.
template <class T, T *(*F)(void)> void *plain(EwsContext_s *) { return F(); }
// The key is a template argument, so a row needs no data beyond its function pointer. This is why
// the key constants used in the table have to be known at compile time.
template <uint32_t Key> void *dmText(EwsContext_s *) { return zvwebDmGetString(Key); }
template <uint32_t Key> void *dmNumber(EwsContext_s *) { return zvwebDmGetUint32(Key); }
template <uint32_t Key> void *address(EwsContext_s *c) { return getIPAddress(c, Key); }
template <uint32_t Key> void *domainName(EwsContext_s *) { return webDname(Key); }
template <int Tab> void *primaryTabs(EwsContext_s *c) { return webDisplayPrimaryTabSet(Tab, c); }
template <int Index> void *menu(EwsContext_s *c) { return webMenuTabSet(Index, c); }
template <int Supply> void *ink(EwsContext_s *c) { return getInkLevel(c, Supply); }
// All these messages are written into the one buffer strNlsBuf. A text is good only until the next
// message is fetched into it, so the page has to put it out before it asks for another.
template <int Id> void *sharedMessage(EwsContext_s *c) { return zvwebGetNlsStrBuf(c, Id, strNlsBuf); }
// The table's address is a template argument, so the table must be an object with static storage.
// The language is looked up at each call, as it belongs to the request and not to the row.
template <const WebuiTabTable *Table, int Label> void *secondaryTabs(EwsContext_s *c)
{
    return webDisplaySecondaryTabSet(Table, Label, ewaGetLang(c));
}
template <uint32_t Key> void *escapedSupport(EwsContext_s *) { return getEscapedSupportInfo(Key); }
void *productSupportLink(EwsContext_s *c)
{
    return getSupportInfo(c, mirlKeyVoraWebProductSupportURL, "Product support");
}
void *technicalSupportLink(EwsContext_s *c)
{
    return getSupportInfo(c, mirlKeyVoraWebTechnicalSupportURL, "Technical support");
}
// Formats the address into the connection's resultText, the same buffer that resultText() below
// hands out. A page that also wants a waiting result message has to take that first. Without a net
// handle there is no buffer and the value is null.
void *cardAddressText(EwsContext_s *c)
{
    EwaNetHandle_s *n = ewsContextNetHandle(c);
    return n != nullptr ? getIPAddressBuf(n->resultText, sizeof n->resultText) : nullptr;
}
void *refreshTag(EwsContext_s *) { return metaRefresh(0, nullptr); }
// The page skeleton: the lines every page's head opens with.
void *documentHead(EwsContext_s *)
{
    // A writable static array and not a pointer to a literal: ValueFn returns a plain void *, to
    // which a string constant does not convert, and the text must still exist after the return.
    // The same holds for the other fixed texts below.
    static char head[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";
    return head;
}
void *contentTypeMeta(EwsContext_s *)
{
    static char meta[] = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />";
    return meta;
}
void *styleTypeMeta(EwsContext_s *)
{
    static char meta[] = "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />";
    return meta;
}
// The leading slash makes the browser resolve the path from the server's root, whatever page the
// link stands in.
void *styleSheet(EwsContext_s *) { return getStylesheetHtml("/defaultnew.css"); }
// Row 335 uses 0 for the global script and row 336 uses 1; any other number would also give the
// button manager.
template <int Which> void *script(EwsContext_s *)
{
    return getJavascriptHtml("JavaScript1.2", Which == 0 ? "/js/global.js" : "/js/buttonManager.js");
}

void *generalRow(EwsContext_s *)
{
    // The markup ends inside an open row and cell. What the page puts after this value lands in
    // that cell, and the page has to close both. The label is written with the page language's own
    // tags, so the text still has to pass through whatever expands them.
    static char row[] =
        "<tr><td colspan=\"2\"><h5 class=\"pageSecondaryHeader\"><VORAWEB_PROTO>General</VORAWEB_PROTO>"
        "<VORAWEB_MACRO ID = webui_GENERAL></h5></td></tr><tr><td colspan=\"2\">";
    return row;
}
// Short names for wrappers that several rows share, for instance serial in rows 207 and 270. They
// are constexpr function pointers, as the table that holds them is constexpr too.
constexpr auto pageCount = plain<uint32_t, getPageCount>;
constexpr auto pageCount2 = plain<uint32_t, getPageCount2>;
constexpr auto serial = plain<char, getPeriphSerialNumber>;
constexpr auto panel = plain<char, getControlPanel>;
constexpr auto upTime = plain<char, getUpTime>;
constexpr auto macAddr = plain<char, getMacAddr>;
constexpr auto macAddr2 = plain<char, getMacAddr2>;
// Constants and not variables, since they are used as template arguments of dmText and address.
constexpr uint32_t kHostName = mirlKeyTcpConfigSysName, kSysContact = mirlKeySysContact,
                   kSysLocation = mirlKeySysLocation;
constexpr uint32_t kCardModel = mirlKeySuPartNum, kCardFirmware = mirlKeySuFwRev, kCardAddress = mirlKeyTcpConfigIP;

// This button reloads the page it stands on. The three below open a page in the window or frame
// named Info, which the browser reuses if it already exists.
void *cancelReset(EwsContext_s *c) { return cancelButtonHtml(c, "reset", "window.location.reload()"); }
// Differs from cancelSnmp only by the query after the page name, so the two lead to the same page
// in different forms.
void *cancelMgmt(EwsContext_s *c)
{
    return cancelButtonHtml(c, "button", "window.open('snmp_creds.html?mgmt','Info');");
}
void *cancelSnmp(EwsContext_s *c) { return cancelButtonHtml(c, "button", "window.open('snmp_creds.html','Info');"); }
void *cancelApple(EwsContext_s *c) { return cancelButtonHtml(c, "button", "window.open('apple_param.htm','Info');"); }
// The button calls changeButtonValue() in the browser, so the page that shows it must also load a
// script that defines that function; addButton needs addprefix() in the same way.
void *advancedButton(EwsContext_s *c)
{
    return miscButtonHtml(c, 4645, "button", "javascript:changeButtonValue();", "", " >>", "d", "Advanced");
}
void *addButton(EwsContext_s *c)
{
    return miscButtonHtml(c, 4480, "button", "javascript:addprefix();", "", "", "d", "Add");
}
void *homeTab(EwsContext_s *c) { return getTabLinkJs(c, "Home"); }
void *networkingTab(EwsContext_s *c) { return getTabLinkJs(c, "Networking"); }
void *cloudPrintState(EwsContext_s *) { return WebUICloudPrintStateMsg(); }
// Gives the connection's own buffer without copying it. Rows for several result pages share this
// function, and a later write to the buffer changes what the pointer shows.
void *resultText(EwsContext_s *c)
{
    EwaNetHandle_s *n = ewsContextNetHandle(c);
    return n != nullptr ? n->resultText : nullptr;
}
// The flag is one global, not kept per connection. Value 1 opens the part with results and 0 the
// part without; for any other value neither part is shown.
void *tcpResultsShown(EwsContext_s *c) { return tcp_results_flag == 1 ? c : nullptr; }
void *tcpResultsNone(EwsContext_s *c) { return tcp_results_flag == 0 ? c : nullptr; }
void *tcpResultText(EwsContext_s *) { return tcp_result_buf; }
// A value asked for its effect: it puts out nothing and marks the results as shown. A page has to
// ask for rows 249 and 250 before this one, because a test of the flag made afterwards sees 0. The
// text in tcp_result_buf is left as it is.
void *tcpResultsDone(EwsContext_s *)
{
    tcp_results_flag = 0;
    return nullptr;
}

// Passes the row's own id on, so that one function can answer a whole family of ids. The id
// therefore stands twice in a row, as in {1479, ipsecValue<1479>}, and both must agree: the check
// below the table compares only the first, and a slip in the second would show another id's value.
// The same goes for the five wrappers that follow.
template <uint32_t Id> void *ipsecValue(EwsContext_s *c) { return webuiIpsecValue(c, Id); }
template <uint32_t Id> void *ipsecTemplateValue(EwsContext_s *c) { return webuiIpsecTemplateValue(c, Id); }
template <uint32_t Id> void *ipsecServiceValue(EwsContext_s *c) { return webuiIpsecServiceValue(c, Id); }
template <uint32_t Id> void *ipsecAddressViewValue(EwsContext_s *c) { return webuiIpsecAddressViewValue(c, Id); }
template <uint32_t Id> void *ipsecServiceViewValue(EwsContext_s *c) { return webuiIpsecServiceViewValue(c, Id); }
template <uint32_t Id> void *ipsecPolicyViewValue(EwsContext_s *c) { return webuiIpsecPolicyViewValue(c, Id); }
// The wizard's cookie goes only to the connection that runs the wizard.
void *ipsecWizardCookie(EwsContext_s *c)
{
    // webuiIpsecFlowBroken answers null while the flow is intact, so null is the good case here
    // and the cookie is withheld for everything else.
    return webuiIpsecFlowBroken(c) == nullptr ? getClientIdCookie(CommonWizardInfo) : nullptr;
}
// Rows 2150 and 2151 both ask this, each with a fresh look at the configuration.
void *kerberosConfigured(EwsContext_s *c) { return isKerberosConfigured() ? c : nullptr; }

// Opens three parts of the LPD page, rows 1329, 1341 and 1346, so they appear or vanish together.
void *lpdQueuesShown(EwsContext_s *c) { return isLPDQEnabled() ? c : nullptr; }
// The selector picks the field of the current queue entry. The rows use 1 and 3 to 6; the id
// between the first two, 1332, goes to lpdNumber instead of a selector 2.
template <int Selector> void *lpdEntry(EwsContext_s *c) { return getLpdQueueEntry(c, Selector); }
template <int Selector> void *lpdInput(EwsContext_s *c) { return getLpdQueueInput(c, Selector); }
template <int Selector> void *lpdString(EwsContext_s *c) { return getLpdQueueString(c, Selector); }
// A wrapper like this is for a function whose type is not exactly ValueFn. Those that already have
// it, such as webuiLpdFixedQueues and webuiNetwareConnRows, stand in the table by themselves.
void *lpdNumber(EwsContext_s *c) { return webuiLpdQueueNumber(c); }
void *lpdQueueRows(EwsContext_s *c) { return webuiLpdQueueRows(c); }
void *lpdStringRows(EwsContext_s *c) { return webuiLpdStringRows(c); }

// The security wizard's password and access-list pages.
void *secWizardPage(EwsContext_s *c) { return webuiSecWizardMode(c) ? c : nullptr; }
// A security wizard page opened out of the wizard's flow: the start page in its place.
void *secWizardFlowBroken(EwsContext_s *c)
{
    // Any one of the three is enough: the wizard's own check, no state, or no wizard id. Not null
    // means broken here, the opposite sense of secWizardPage, where not null means that the page
    // may be shown.
    return ifWizardFlowBroken(c) != 0 || CommonWizardInfo.state == 0 || CommonWizardInfo.wizardId == 0 ? c : nullptr;
}
// Shared by rows 1146 and 1583, which open the 802.1X part on two pages.
void *dot1xStep(EwsContext_s *c) { return webuiSecWizardDot1xStep() ? c : nullptr; }
// The 802.1X rows: the review shows the wizard's pending step (the stored methods when none),
// the security page the stored settings its refresh read.
void *dot1xAuthType(EwsContext_s *c)
{
    // With no step pending the null record leaves it to webdot1xGetAuthType to find the settings
    // itself.
    if (!webuiDot1xWizardPending())
        return webdot1xGetAuthType(c, nullptr);
    // A copy, because the next step changes a field for display only and gDot1xConfig must keep
    // what the wizard has gathered.
    static Dot1xEwsConfig shown;
    shown = gDot1xConfig;
    shown.enabled = 1; // the record's methods, none included
    char *r = webdot1xGetAuthType(c, &shown);
    // Wipes the copy so that the pending settings do not linger in static memory. The text was
    // made before this, so it must not lie inside shown, or it would be cleared along with it.
    memset(&shown, 0, sizeof shown);
    return r;
}
// The function gets the wizard's record while a step is pending, and otherwise a record read from
// the data manager at that moment. Each row that uses it reads afresh, so rows 1149 to 1151 make
// three reads when nothing is pending.
template <char *(*F)(EwsContext_s *, const Dot1xEwsConfig *)> void *dot1xPending(EwsContext_s *c)
{
    if (webuiDot1xWizardPending())
        return F(c, &gDot1xConfig);
    // Static so that a text pointing into the record stays valid after the return. Each function
    // given as F has its own copy, so one row does not overwrite another's.
    static Dot1xEwsConfig stored;
    dot1xReadConfigFromDm(&stored);
    return F(c, &stored);
}
// Reads no keys itself but shows what webuiDot1xStatus holds. The page has to ask for row 1086
// before rows 1585 to 1588, or they show the record as an earlier refresh left it.
template <char *(*F)(EwsContext_s *, const Dot1xEwsConfig *)> void *dot1xStored(EwsContext_s *c)
{
    return F(c, &webuiDot1xStatus);
}
// Puts out nothing: the null return only means that there is no text, not that the read failed.
void *dot1xStatusRefresh(EwsContext_s *)
{
    dot1xReadConfigFromDm(&webuiDot1xStatus);
    return nullptr;
}
// The number is returned by address and so has to be static. It is set again at every call, so a
// change made through the pointer does not last.
void *aclRows(EwsContext_s *)
{
    static uint32_t rows;
    rows = 10;
    return &rows;
}
// The cell number is fixed by the row; which access-list line it belongs to is kept elsewhere, as
// the call passes only the context.
template <int Which> void *aclCell(EwsContext_s *c) { return ACLQueueEntry(c, Which); }
// These rows show the wizard's record policywizard as it stands when the page is built, where the
// webSecurity functions of the security page are called without it.
template <char *(*F)(EwsContext_s *, const PolicyWizard_t *)> void *wizardText(EwsContext_s *c)
{
    return F(c, &policywizard);
}
void *userRows(EwsContext_s *)
{
    static uint32_t rows;
    rows = 0; // no user accounts beside the administrator
    return &rows;
}

// The protocol pages.
void *appleTalkBusy(EwsContext_s *c) { return isAppletalkConfigInProgress() ? c : nullptr; }
// The address may be missing, so null is passed on as no value and only a real text goes to the
// conversion.
void *llcServer(EwsContext_s *)
{
    char *a = getLlcServerAddress();
    return a != nullptr ? ConvertForHtmlDisplay(a) : nullptr;
}

// The reverse of appleTalkBusy, but each call reads the keys again. A page that asks rows 58 and
// 64 in turn can see the configuration finish between them, so the two answers need not be
// opposite within one page.
void *appleTalkIdle(EwsContext_s *c) { return isAppletalkConfigInProgress() ? nullptr : c; }
// Names the AppleTalk result page as the target with a delay of 5, where refreshTag gives no page
// and 0. It belongs with row 58, which tells whether there is still something to wait for.
void *appleResultRefresh(EwsContext_s *) { return metaRefresh(5, "apple_result.htm"); }
// Looks at the stack's own state key. For AppleTalk this can differ from isAppleTalkBeingEnabled,
// which reads the requested bit.
template <uint32_t Key> void *stackUp(EwsContext_s *c) { return isProtocolEnabled(Key) ? c : nullptr; }
// For names that are shown within the page's markup: the stored text goes through
// ConvertForHtmlDisplay first.
template <uint32_t Key> void *escapedText(EwsContext_s *) { return ConvertForHtmlDisplay(zvwebDmGetString(Key)); }
// The AppleTalk form converts the name to Mac Roman before storing it, while the pages are
// declared as UTF-8, so the plain dmText reading would not do. An e with an acute accent, for
// example, is the single byte 0x8E in Mac Roman and the two bytes 0xC3 0xA9 in UTF-8.
void *appleTalkName(EwsContext_s *) { return ConvertForHtmlDisplay(zvwebDmGetStringAppleMacRoman(cKeyNetAtalkName)); }
void *queueServerMode(EwsContext_s *c) { return isFunctionalityEnabled(cKeyNwCfgOperatingMode) ? c : nullptr; }
void *queueServerRow(EwsContext_s *c) { return IsQueueServerTable(c); }
// Selectors 1 to 3 are the three texts of rows 1301 to 1303, which go with the row test in 1300.
template <int What> void *queueServerText(EwsContext_s *c) { return getNetwareString(c, What); }

// A scan-only device shows the TCP/IP summary in place of the AirPrint pages.
void *scanOnly(EwsContext_s *c) { return qvUtilIsSenwell(0) ? c : nullptr; }
// The Bonjour service name the AirPrint pages show (it is also set over SNMP and the console).
void *serviceName(EwsContext_s *c) { return ConvertForHtmlDisplay(getMDNSServiceName(c)); }

// The web services tab.
void *when(EwsContext_s *c, bool holds) { return holds ? c : nullptr; }
// Gives id 3154 a row although it has no value, so vorawebValueAnswered says yes for it and the
// condition it stands for never holds.
void *never(EwsContext_s *) { return nullptr; }
// Tests for one exact state. 130 and 140 are the two that the pages ask about; in any other state
// both this and cloudBusyOrOff give null and neither part is shown.
void *cloudIdle(EwsContext_s *c) { return when(c, cloudwebUIState() == 130); }
void *cloudBusyOrOff(EwsContext_s *c) { return when(c, cloudwebUIState() == 140); }
void *cloudUnreachable(EwsContext_s *c) { return when(c, PellorConnectionFaliure() == 1); }
// Registered and running are separate questions put to separate functions, so a page can find one
// true without the other.
void *cloudRegistered(EwsContext_s *c) { return when(c, checkRegistered() == 1); }
void *cloudRunning(EwsContext_s *c) { return when(c, cloudRegitrationState() == 20); }
// The setting has its own value for each choice, 65 and 60. With anything else neither optedIn nor
// optedOut holds, so a page must not take the absence of one as the other.
void *optedIn(EwsContext_s *c) { return when(c, BKTCtrlState() == 65); }
void *optedOut(EwsContext_s *c) { return when(c, BKTCtrlState() == 60); }
// Converted for display like the other names that are shown as text in a page.
void *cloudAddress(EwsContext_s *) { return ConvertForHtmlDisplay(getEmailAddress()); }
// The stack the request's "Stack=" names, as text.
void *stackOfQuery(EwsContext_s *c)
{
    static char text[8];
    // The size bounds the text to 7 characters and the terminator; a longer number would be cut
    // short, not written past the end.
    snprintf(text, sizeof text, "%d", ewaGetStackQueryString(c));
    return text;
}
// Every cell takes the stack from the request again, so all cells of one page speak of the same
// stack. The selectors do not follow the ids: 2 and 3 belong to rows 3160 and 3161, while 4 is
// already row 3113.
template <int Selector> void *stackText(EwsContext_s *c)
{
    return getStackSelected(c, ewaGetStackQueryString(c), Selector);
}

// The security reset page's lines: the protocols this card has, and those the reset turns on.
template <int (*F)(void)> void *holds(EwsContext_s *c) { return when(c, F() != 0); }
// The opposite of scanOnly: holds for every device that qvUtilIsSenwell does not report.
void *printing(EwsContext_s *c) { return when(c, qvUtilIsSenwell(0) == 0); }
// Both tests are needed, as a scan-only device is to show no printing line even where the protocol
// itself is reported; ftpPrinting follows the same rule.
void *ippPrinting(EwsContext_s *c) { return when(c, qvUtilIsIPPPrint() != 0 && qvUtilIsSenwell(0) == 0); }
void *ftpPrinting(EwsContext_s *c) { return when(c, isFTPPrintAvailable() != 0 && qvUtilIsSenwell(0) == 0); }
// Here a scan-only device adds to the condition and does not restrict it: the line appears there
// even when isTELNET answers 0.
void *telnetShown(EwsContext_s *c) { return when(c, isTELNET() != 0 || qvUtilIsSenwell(0) != 0); }
// The line stands for two services together, so it disappears as soon as one of them is off.
void *xmlServices(EwsContext_s *c) { return when(c, isGsoapEnabled() != 0 && isIXAEnabled() != 0); }
// Goes with the row before it: 1400 asks whether the card has IPX and 1401 asks with bit 2 whether
// the reset turns it on; AppleTalk uses 16 and LLC uses 4. The argument is the bit's value and not
// its position, and only an answer of exactly 1 counts.
template <int Bit> void *restoredOn(EwsContext_s *c) { return when(c, getRestoreDefaultsProtocolStatus(Bit) == 1); }

// In id order.
constexpr ValueRow kValues[] = {
    {4, text<getMemoryInfo>},
    {9, text<getPCAPState>},
    {10, plain<char, getPCAPPackets>},
    {21, secWizardPage},
    {22, aclRows},
    {23, aclCell<2>},
    {24, secWizardPage},
    {27, text<getAddrDetails>},
    {28, refreshTag},
    {29, text<getUserinfo>},
    {30, primaryTabs<2>},
    {31, menu<13>},
    {32, secondaryTabs<&protoStatusTab, 4262>},
    {33, stackUp<cKeySuATKState>},
    {34, appleTalkName},
    {37, escapedText<cKeyAppleTalkZone>},
    {38, plain<uint32_t, getAppleTalkPhase>},
    {41, appleTalkBusy},
    {57, text<getAddrDetails>},
    {58, appleTalkBusy},
    {59, appleResultRefresh},
    {60, text<getUserinfo>},
    {61, primaryTabs<2>},
    {62, menu<2>},
    {63, text<appletalkConfigResultMsg>},
    {64, appleTalkIdle},
    {66, text<getAddrDetails>},
    {67, refreshTag},
    {68, text<getUserinfo>},
    {69, primaryTabs<2>},
    {70, menu<13>},
    {71, secondaryTabs<&protoStatusTab, 1808>},
    {72, stackUp<cKeySuDLCState>},
    {73, text<getDlcStatus>},
    {74, llcServer},
    {188, text<webui_GetRangeUser>},
    {189, text<webui_GetRangePassword>},
    {190, text<webui_GetRangePassword>},
    {195, text<getAddrDetails>},
    {196, refreshTag},
    {197, text<getUserinfo>},
    {198, primaryTabs<1>},
    {205, text<getPeriphName>},
    {207, serial},
    {211, text<getStatus>},
    {213, pageCount},
    {216, pageCount2},
    {218, text<isTwoSided>},
    {219, ink<1>},
    {220, ink<2>},
    {222, ink<3>},
    {223, ink<4>},
    {225, panel},
    {226, dmText<kHostName>},
    {227, upTime},
    {228, dmText<kSysContact>},
    {229, dmText<kSysLocation>},
    {230, dmText<kCardModel>},
    {231, dmText<kCardFirmware>},
    {232, sharedMessage<4047>},
    {233, address<kCardAddress>},
    {234, macAddr},
    {236, macAddr2},
    {237, text<getAdminPasswd>},
    {239, text<getAddrDetails>},
    {240, text<getUserinfo>},
    {241, primaryTabs<2>},
    {242, menu<14>},
    {243, text<getConfigPage>},
    {249, tcpResultsShown},
    {250, tcpResultText},
    {251, tcpResultsDone},
    {252, tcpResultsNone},
    {253, resultText},
    {258, text<getAddrDetails>},
    {259, refreshTag},
    {260, text<getUserinfo>},
    {261, primaryTabs<1>},
    {268, text<getPeriphName>},
    {270, serial},
    {274, text<getStatus>},
    {276, pageCount},
    {279, pageCount2},
    {281, text<isTwoSided>},
    {282, ink<1>},
    {283, ink<2>},
    {285, ink<3>},
    {286, ink<4>},
    {288, panel},
    {289, dmText<kHostName>},
    {290, upTime},
    {291, dmText<kSysContact>},
    {292, dmText<kSysLocation>},
    {293, dmText<kCardModel>},
    {294, dmText<kCardFirmware>},
    {295, sharedMessage<4047>},
    {296, address<kCardAddress>},
    {297, macAddr},
    {299, macAddr2},
    {300, text<getAdminPasswd>},
    {302, text<getLangCookie>},
    {303, text<getAddrDetails>},
    {304, refreshTag},
    {305, text<getUserinfo>},
    {306, primaryTabs<2>},
    {307, menu<12>},
    {309, generalRow},
    {310, macAddr2},
    {311, dmText<kCardModel>},
    {312, dmText<kCardFirmware>},
    {313, dmText<mirlKeySuMfgId>},
    {314, text<getDiagDataRate>},
    {315, dmNumber<mirlKeyVoraWebRefreshInterval>},
    {316, dmNumber<mirlKeyIfCounter201>},
    {317, dmNumber<mirlKeyIfCounter202>},
    {318, dmNumber<mirlKeyIfCounter203>},
    {319, dmNumber<mirlKeyIfCounter204>},
    {320, dmNumber<mirlKeyIfCounter301>},
    {321, dmNumber<mirlKeyIfCounter302>},
    {322, dmNumber<mirlKeyIfCounter303>},
    {323, dmNumber<mirlKeyIfCounter304>},
    {327, documentHead},
    {329, contentTypeMeta},
    {330, styleTypeMeta},
    {334, styleSheet},
    {335, script<0>},
    {336, script<1>},
    {347, cancelReset},
    {348, cancelMgmt},
    {349, cancelSnmp},
    {350, cancelApple},
    {466, text<bktCaution>},
    {767, cardAddressText},
    {786, advancedButton},
    {787, addButton},
    {823, text<getButtonActionJs>},
    {824, text<getKitwellButtonText>},
    {825, text<getMenuFrameFile>},
    {826, homeTab},
    {827, networkingTab},
    {912, text<webDisplayHelpBanner>},
    {913, text<webDisplayTopBanner>},
    {1086, dot1xStatusRefresh},
    {1101, text<webSSLServerCertificateInstalledString>},
    {1104, text<webSSLCACertificateInstalledString>},
    {1106, text<webAccessControlEnabledString>},
    {1108, text<webSecurityRequireHTTPSString>},
    {1109, text<webSecurityEncryptionStrengthString>},
    {1110, text<webSecuritySSLProtocol>},
    {1115, text<webSecuritySnmpv1v2StatusString>},
    {1117, text<webSecuritySnmpGetCommunityNameSet>},
    {1119, text<webSecuritySnmpSetCommunityNameSet>},
    {1123, text<webSecuritySnmpv3UsernameString>},
    {1146, dot1xStep},
    {1148, dot1xAuthType},
    {1149, dot1xPending<webSecurityDot1xEAPUsernameSet>},
    {1150, dot1xPending<webSecurityDot1xEAPPasswordSet>},
    {1151, dot1xPending<websecurityDot1xServerId>},
    {1176, cloudPrintState},
    {1249, resultText},
    {1253, escapedSupport<mirlKeyVoraWebAdminName>},
    {1255, escapedSupport<mirlKeyVoraWebAdminPhoneNumber>},
    {1257, productSupportLink},
    {1259, technicalSupportLink},
    {1272, text<getAddrDetails>},
    {1273, text<getUserinfo>},
    {1274, primaryTabs<1>},
    {1281, text<getLangSelectHtml>},
    {1283, text<getAddrDetails>},
    {1284, refreshTag},
    {1285, text<getUserinfo>},
    {1286, primaryTabs<2>},
    {1287, menu<13>},
    {1288, secondaryTabs<&protoStatusTab, 1807>},
    {1289, stackUp<cKeySuNOVState>},
    {1290, escapedText<cKeyNwCfgUnitName>},
    {1291, plain<char, getNetwareIpxAddress>},
    {1292, text<getNetwareIpxFrameType>},
    {1293, dmNumber<cKeyNwCfgSapInterval>},
    {1296, queueServerMode},
    {1297, escapedText<cKeyNwCfgUnitName>},
    {1298, escapedText<cKeyNwCfgNdsTree>},
    {1299, webuiNetwareConnRows},
    {1300, queueServerRow},
    {1301, queueServerText<1>},
    {1302, queueServerText<2>},
    {1303, queueServerText<3>},
    {1315, text<getAddrDetails>},
    {1316, text<getUserinfo>},
    {1317, primaryTabs<2>},
    {1318, menu<5>},
    {1320, text<getLangSelectHtml>},
    {1329, lpdQueuesShown},
    {1330, webuiLpdFixedQueues},
    {1331, lpdEntry<1>},
    {1332, lpdNumber},
    {1333, lpdEntry<3>},
    {1334, lpdEntry<4>},
    {1335, lpdEntry<5>},
    {1336, lpdEntry<6>},
    {1337, lpdQueueRows},
    {1338, lpdInput<1>},
    {1339, lpdInput<2>},
    {1341, lpdQueuesShown},
    {1342, lpdStringRows},
    {1343, lpdString<1>},
    {1344, lpdString<2>},
    {1346, lpdQueuesShown},
    {1365, text<webSSLProtocolDefaultString>},
    {1398, ippPrinting},
    {1399, ippPrinting},
    {1400, holds<isIPX>},
    {1401, restoredOn<2>},
    {1402, holds<isATK>},
    {1403, restoredOn<16>},
    {1404, holds<isLLC>},
    {1405, restoredOn<4>},
    {1406, printing},
    {1407, holds<qvUtilIs9100Print>},
    {1408, holds<qvUtilIsLPDPrint>},
    {1409, holds<isWSPrintAvailable>},
    {1410, holds<getWsPrintdefvalue>},
    {1411, ippPrinting},
    {1412, printing},
    {1413, holds<isAirPrintAvailable>},
    {1414, ippPrinting},
    {1416, ftpPrinting},
    {1417, holds<IsSLPPackage>},
    {1418, holds<isMdnsEnabled>},
    {1419, holds<isWsDiscovery>},
    {1421, telnetShown},
    {1423, holds<isIPsecEnabled>},
    {1426, holds<isLLMNREnabled>},
    {1427, xmlServices},
    {1428, holds<isCMSEnabled>},
    {1429, holds<isWINSPortEnabled>},
    {1430, holds<isWINSPortEnabled>},
    {1431, holds<isTftpFilePullDownEnabled>},
    {1432, holds<isSupportedFAXOUT>},
    {1456, userRows},
    {1468, secWizardPage},
    {1479, ipsecValue<1479>},
    {1480, ipsecValue<1480>},
    {1482, resultText},
    {1484, secWizardFlowBroken},
    {1493, secWizardFlowBroken},
    {1546, resultText},
    {1548, secWizardFlowBroken},
    {1556, wizardText<webWizAdminPwdSetString>},
    {1566, wizardText<webWzdAccessControlEnabledString>},
    {1568, wizardText<webWzdRequireHTTPSString>},
    {1572, wizardText<webWzdEncryptionStrengthString>},
    {1573, wizardText<webWzdSSLProtocolString>},
    {1577, wizardText<webWzdSnmpv3StatusString>},
    {1578, wizardText<webWzdSnmpv1v2StatusString>},
    {1580, wizardText<webWzdSnmpGetCommunityNameSet>},
    {1582, wizardText<webWzdSnmpSetCommunityNameSet>},
    {1583, dot1xStep},
    {1585, dot1xStored<webdot1xGetAuthType>},
    {1586, dot1xStored<webSecurityDot1xEAPUsernameSet>},
    {1587, dot1xStored<webSecurityDot1xEAPPasswordSet>},
    {1588, dot1xStored<websecurityDot1xServerId>},
    {1651, resultText},
    {1653, text<getAddrDetails>},
    {1654, text<getUserinfo>},
    {1655, primaryTabs<2>},
    {1656, menu<6>},
    {1657, secondaryTabs<&WizardTabs, 45>},
    {1658, text<getCurrentSecurityStatus>},
    {1685, text<getAddrDetails>},
    {1686, refreshTag},
    {1687, text<getUserinfo>},
    {1688, primaryTabs<2>},
    {1689, menu<13>},
    {1690, secondaryTabs<&protoStatusTab, 4254>},
    {1691, text<webSecuritySnmpv1v2StatusString>},
    {1694, text<webSecuritySnmpSetCommunityNameSet>},
    {1696, text<webSecuritySnmpGetCommunityNameSet>},
    {1700, text<webSecuritySnmpv3UsernameString>},
    {1716, secWizardFlowBroken},
    {1730, secWizardFlowBroken},
    {1736, secWizardFlowBroken},
    {1742, secWizardFlowBroken},
    {1782, text<getMDNSDomainName>},
    {1784, text<getAddrDetails>},
    {1785, refreshTag},
    {1786, text<getUserinfo>},
    {1787, primaryTabs<2>},
    {1788, menu<13>},
    {1789, secondaryTabs<&protoStatusTab, 1809>},
    {1791, text<getServerType>},
    {1792, address<mirlKeyTcpConfigServerId>},
    {1794, address<mirlKeyTcpConfigTftpServerId>},
    {1795, dmText<mirlKeyTcpConfigTFTPFileName>},
    {1797, plain<char, getSyslogFacility>},
    {1798, address<mirlKeySyslogServerId>},
    {1799, dmNumber<mirlKeyTcpConfigIdleTimeout>},
    {1803, dmNumber<mirlKeyTcpConfigDhcpLeaseTime>},
    {1804, dmText<kSysContact>},
    {1805, dmText<kSysLocation>},
    {1823, text<getAddrDetails>},
    {1824, refreshTag},
    {1825, text<getUserinfo>},
    {1826, primaryTabs<2>},
    {1828, menu<1>},
    {1829, secondaryTabs<&tcpTabs, 4532>},
    {1830, dmText<kHostName>},
    {1831, text<webIpv4>},
    {1832, domainName<mirlKeyTcpConfigDomainName>},
    {1833, address<kCardAddress>},
    {1834, address<mirlKeyTcpConfigSubnetMask>},
    {1835, address<mirlKeyTcpConfigDefaultGw>},
    {1836, text<getConfigBy>},
    {1838, dmNumber<mirlKeyTcpConfigDhcpLeaseTime>},
    {1840, text<webIpv6>},
    {1841, domainName<mirlKeyTcpConfigIPv6DomainName>},
    {1842, text<getallIPv6Address>},
    {1843, text<getDefaultRouter>},
    {1869, text<webui_getUsbSpeedStatus>},
    {1880, ipsecServiceViewValue<1880>},
    {1881, ipsecServiceViewValue<1881>},
    {1882, ipsecServiceViewValue<1882>},
    {1883, ipsecServiceViewValue<1883>},
    {1884, ipsecServiceViewValue<1884>},
    {1885, ipsecServiceViewValue<1885>},
    {1886, ipsecServiceViewValue<1886>},
    {1887, ipsecServiceViewValue<1887>},
    {1888, ipsecServiceViewValue<1888>},
    {1890, webuiIpsecFlowBroken},
    {1896, ipsecTemplateValue<1896>},
    {1900, webuiIpsecFlowBroken},
    {1906, webuiIpsecFlowBroken},
    {1911, ipsecTemplateValue<1911>},
    {1913, ipsecWizardCookie},
    {1923, ipsecValue<1923>},
    {1929, text<yesButton>},
    {1930, text<noButton>},
    {1931, text<yesButton>},
    {1932, text<noButton>},
    {1934, webuiIpsecFlowBroken},
    {1943, webuiIpsecFlowBroken},
    {1951, webuiIpsecFlowBroken},
    {1956, ipsecServiceValue<1956>},
    {1957, ipsecServiceValue<1957>},
    {1958, ipsecServiceValue<1958>},
    {1959, ipsecServiceValue<1959>},
    {1960, ipsecServiceValue<1960>},
    {1961, ipsecServiceValue<1961>},
    {1962, ipsecServiceValue<1962>},
    {1963, ipsecServiceValue<1963>},
    {1964, ipsecServiceValue<1964>},
    {1965, ipsecServiceValue<1965>},
    {1966, ipsecServiceValue<1966>},
    {1967, ipsecServiceValue<1967>},
    {1968, ipsecServiceValue<1968>},
    {1969, ipsecServiceValue<1969>},
    {1970, ipsecServiceValue<1970>},
    {1971, ipsecServiceValue<1971>},
    {1972, ipsecServiceValue<1972>},
    {1973, ipsecServiceValue<1973>},
    {1974, ipsecServiceValue<1974>},
    {1975, ipsecServiceValue<1975>},
    {1976, ipsecServiceValue<1976>},
    {1977, ipsecServiceValue<1977>},
    {1978, ipsecServiceValue<1978>},
    {1979, ipsecServiceValue<1979>},
    {1980, ipsecServiceValue<1980>},
    {1981, ipsecServiceValue<1981>},
    {1982, ipsecServiceValue<1982>},
    {1983, ipsecServiceValue<1983>},
    {1984, ipsecServiceValue<1984>},
    {1985, ipsecServiceValue<1985>},
    {1986, ipsecServiceValue<1986>},
    {1987, ipsecServiceValue<1987>},
    {1988, ipsecServiceValue<1988>},
    {1989, ipsecServiceValue<1989>},
    {1990, ipsecServiceValue<1990>},
    {1991, ipsecServiceValue<1991>},
    {1992, ipsecServiceValue<1992>},
    {1993, ipsecServiceValue<1993>},
    {1994, ipsecServiceValue<1994>},
    {1995, ipsecServiceValue<1995>},
    {1996, ipsecServiceValue<1996>},
    {1997, ipsecServiceValue<1997>},
    {1998, ipsecServiceValue<1998>},
    {1999, ipsecServiceValue<1999>},
    {2000, ipsecServiceValue<2000>},
    {2001, ipsecServiceValue<2001>},
    {2002, ipsecServiceValue<2002>},
    {2003, ipsecServiceValue<2003>},
    {2004, ipsecServiceValue<2004>},
    {2005, ipsecServiceValue<2005>},
    {2006, ipsecServiceValue<2006>},
    {2007, ipsecServiceValue<2007>},
    {2008, ipsecServiceValue<2008>},
    {2009, ipsecServiceValue<2009>},
    {2010, ipsecServiceValue<2010>},
    {2011, ipsecServiceValue<2011>},
    {2012, ipsecServiceValue<2012>},
    {2013, ipsecServiceValue<2013>},
    {2014, ipsecServiceValue<2014>},
    {2015, ipsecServiceValue<2015>},
    {2016, ipsecServiceValue<2016>},
    {2024, ipsecTemplateValue<2024>},
    {2025, ipsecTemplateValue<2025>},
    {2026, ipsecTemplateValue<2026>},
    {2027, ipsecTemplateValue<2027>},
    {2028, ipsecTemplateValue<2028>},
    {2030, ipsecTemplateValue<2030>},
    {2032, ipsecTemplateValue<2032>},
    {2033, ipsecTemplateValue<2033>},
    {2035, ipsecTemplateValue<2035>},
    {2036, ipsecTemplateValue<2036>},
    {2037, ipsecTemplateValue<2037>},
    {2038, ipsecTemplateValue<2038>},
    {2040, ipsecTemplateValue<2040>},
    {2041, ipsecTemplateValue<2041>},
    {2042, ipsecTemplateValue<2042>},
    {2043, ipsecTemplateValue<2043>},
    {2049, ipsecValue<2049>},
    {2050, ipsecValue<2050>},
    {2051, ipsecValue<2051>},
    {2052, ipsecValue<2052>},
    {2053, ipsecValue<2053>},
    {2054, ipsecValue<2054>},
    {2055, ipsecValue<2055>},
    {2056, ipsecValue<2056>},
    {2057, ipsecValue<2057>},
    {2059, webuiIpsecFlowBroken},
    {2149, text<isKerberosInstalled>},
    {2150, kerberosConfigured},
    {2151, kerberosConfigured},
    {2160, webuiIpsecFlowBroken},
    {2167, webuiIpsecFlowBroken},
    {2643, holds<isWirelessAPCapable>},
    {2648, ipsecValue<2648>},
    {2649, ipsecValue<2649>},
    {2650, ipsecValue<2650>},
    {2651, ipsecValue<2651>},
    {2652, ipsecValue<2652>},
    {2653, ipsecValue<2653>},
    {2654, ipsecValue<2654>},
    {2655, ipsecValue<2655>},
    {2656, ipsecValue<2656>},
    {2657, ipsecValue<2657>},
    {2658, ipsecValue<2658>},
    {2659, ipsecValue<2659>},
    {2660, ipsecValue<2660>},
    {2662, webuiIpsecFlowBroken},
    {2667, ipsecTemplateValue<2667>},
    {2669, webuiIpsecFlowBroken},
    {2742, webuiIpsecFlowBroken},
    {2747, ipsecServiceValue<2747>},
    {2748, ipsecServiceValue<2748>},
    {2749, ipsecServiceValue<2749>},
    {2750, ipsecServiceValue<2750>},
    {2751, ipsecServiceValue<2751>},
    {2752, ipsecServiceValue<2752>},
    {2753, ipsecServiceValue<2753>},
    {2754, ipsecServiceValue<2754>},
    {2755, ipsecServiceValue<2755>},
    {2756, ipsecServiceValue<2756>},
    {2757, ipsecServiceValue<2757>},
    {2758, ipsecServiceValue<2758>},
    {2759, ipsecServiceValue<2759>},
    {2760, ipsecServiceValue<2760>},
    {2761, ipsecServiceValue<2761>},
    {2762, ipsecServiceValue<2762>},
    {2763, ipsecServiceValue<2763>},
    {2764, ipsecServiceValue<2764>},
    {2765, ipsecServiceValue<2765>},
    {2766, ipsecServiceValue<2766>},
    {2767, ipsecServiceValue<2767>},
    {2768, ipsecServiceValue<2768>},
    {2769, ipsecServiceValue<2769>},
    {2770, ipsecServiceValue<2770>},
    {2771, ipsecServiceValue<2771>},
    {2772, ipsecServiceValue<2772>},
    {2773, ipsecServiceValue<2773>},
    {2774, ipsecServiceValue<2774>},
    {2775, ipsecServiceValue<2775>},
    {2776, ipsecServiceValue<2776>},
    {2777, ipsecServiceValue<2777>},
    {2778, ipsecServiceValue<2778>},
    {2779, ipsecServiceValue<2779>},
    {2780, ipsecServiceValue<2780>},
    {2781, ipsecServiceValue<2781>},
    {2782, ipsecServiceValue<2782>},
    {2783, ipsecServiceValue<2783>},
    {2784, ipsecServiceValue<2784>},
    {2785, ipsecServiceValue<2785>},
    {2786, ipsecServiceValue<2786>},
    {2787, ipsecServiceValue<2787>},
    {2788, ipsecServiceValue<2788>},
    {2789, ipsecServiceValue<2789>},
    {2790, ipsecServiceValue<2790>},
    {2791, ipsecServiceValue<2791>},
    {2792, ipsecServiceValue<2792>},
    {2793, ipsecServiceValue<2793>},
    {2794, ipsecServiceValue<2794>},
    {2795, ipsecServiceValue<2795>},
    {2796, ipsecServiceValue<2796>},
    {2797, ipsecServiceValue<2797>},
    {2798, ipsecServiceValue<2798>},
    {2799, ipsecServiceValue<2799>},
    {2800, ipsecServiceValue<2800>},
    {2801, ipsecServiceValue<2801>},
    {2802, ipsecServiceValue<2802>},
    {2803, ipsecServiceValue<2803>},
    {2804, ipsecServiceValue<2804>},
    {2805, ipsecServiceValue<2805>},
    {2806, ipsecServiceValue<2806>},
    {2807, ipsecServiceValue<2807>},
    {2808, ipsecServiceValue<2808>},
    {2809, ipsecServiceValue<2809>},
    {2810, ipsecServiceValue<2810>},
    {2811, ipsecServiceValue<2811>},
    {2812, ipsecServiceValue<2812>},
    {2813, ipsecServiceValue<2813>},
    {2814, ipsecServiceValue<2814>},
    {2815, ipsecServiceValue<2815>},
    {2816, ipsecServiceValue<2816>},
    {2817, ipsecServiceValue<2817>},
    {2818, ipsecServiceValue<2818>},
    {2819, ipsecServiceValue<2819>},
    {2820, ipsecServiceValue<2820>},
    {2821, ipsecServiceValue<2821>},
    {2822, ipsecServiceValue<2822>},
    {2823, ipsecServiceValue<2823>},
    {2824, ipsecServiceValue<2824>},
    {2825, ipsecServiceValue<2825>},
    {2826, ipsecServiceValue<2826>},
    {2827, ipsecServiceValue<2827>},
    {2828, ipsecServiceValue<2828>},
    {2829, ipsecServiceValue<2829>},
    {2830, ipsecServiceValue<2830>},
    {2831, ipsecServiceValue<2831>},
    {2832, ipsecServiceValue<2832>},
    {2833, ipsecServiceValue<2833>},
    {2834, ipsecServiceValue<2834>},
    {2836, webuiIpsecFlowBroken},
    {2838, ipsecTemplateValue<2838>},
    {2842, ipsecTemplateValue<2842>},
    {2845, webuiIpsecFlowBroken},
    {2850, ipsecServiceViewValue<2850>},
    {2852, webuiIpsecFlowBroken},
    {2857, ipsecValue<2857>},
    {2858, ipsecValue<2858>},
    {2859, ipsecValue<2859>},
    {2860, ipsecValue<2860>},
    {2861, ipsecValue<2861>},
    {2862, ipsecValue<2862>},
    {2863, ipsecValue<2863>},
    {2864, ipsecValue<2864>},
    {2865, ipsecValue<2865>},
    {2866, ipsecValue<2866>},
    {2867, ipsecValue<2867>},
    {2868, ipsecValue<2868>},
    {2869, ipsecValue<2869>},
    {2870, ipsecValue<2870>},
    {2871, ipsecValue<2871>},
    {2872, ipsecValue<2872>},
    {2873, ipsecValue<2873>},
    {2876, webuiIpsecFlowBroken},
    {2881, ipsecTemplateValue<2881>},
    {2883, webuiIpsecFlowBroken},
    {2894, ipsecPolicyViewValue<2894>},
    {2895, ipsecPolicyViewValue<2895>},
    {2896, ipsecPolicyViewValue<2896>},
    {2897, ipsecPolicyViewValue<2897>},
    {2898, ipsecPolicyViewValue<2898>},
    {2899, ipsecPolicyViewValue<2899>},
    {2900, ipsecPolicyViewValue<2900>},
    {2901, ipsecPolicyViewValue<2901>},
    {2902, ipsecPolicyViewValue<2902>},
    {2903, ipsecPolicyViewValue<2903>},
    {2904, ipsecPolicyViewValue<2904>},
    {2905, ipsecPolicyViewValue<2905>},
    {2906, ipsecPolicyViewValue<2906>},
    {2907, ipsecPolicyViewValue<2907>},
    {2908, ipsecPolicyViewValue<2908>},
    {2909, ipsecPolicyViewValue<2909>},
    {2910, ipsecPolicyViewValue<2910>},
    {2911, ipsecPolicyViewValue<2911>},
    {2912, ipsecPolicyViewValue<2912>},
    {2913, ipsecPolicyViewValue<2913>},
    {2914, ipsecPolicyViewValue<2914>},
    {2915, ipsecPolicyViewValue<2915>},
    {2916, ipsecPolicyViewValue<2916>},
    {2917, ipsecPolicyViewValue<2917>},
    {2918, ipsecPolicyViewValue<2918>},
    {2919, ipsecPolicyViewValue<2919>},
    {2920, ipsecPolicyViewValue<2920>},
    {2921, ipsecPolicyViewValue<2921>},
    {2922, ipsecPolicyViewValue<2922>},
    {2923, ipsecPolicyViewValue<2923>},
    {2924, ipsecPolicyViewValue<2924>},
    {2925, ipsecPolicyViewValue<2925>},
    {2926, ipsecPolicyViewValue<2926>},
    {2927, ipsecPolicyViewValue<2927>},
    {2928, ipsecPolicyViewValue<2928>},
    {2929, ipsecPolicyViewValue<2929>},
    {2930, ipsecPolicyViewValue<2930>},
    {2931, ipsecPolicyViewValue<2931>},
    {2932, ipsecPolicyViewValue<2932>},
    {2933, ipsecPolicyViewValue<2933>},
    {2934, ipsecPolicyViewValue<2934>},
    {2935, ipsecPolicyViewValue<2935>},
    {2936, ipsecPolicyViewValue<2936>},
    {2937, ipsecPolicyViewValue<2937>},
    {2938, ipsecPolicyViewValue<2938>},
    {2939, ipsecPolicyViewValue<2939>},
    {2940, ipsecPolicyViewValue<2940>},
    {2941, ipsecPolicyViewValue<2941>},
    {2942, ipsecPolicyViewValue<2942>},
    {2943, ipsecPolicyViewValue<2943>},
    {2944, ipsecPolicyViewValue<2944>},
    {2945, ipsecPolicyViewValue<2945>},
    {2946, ipsecPolicyViewValue<2946>},
    {2947, ipsecPolicyViewValue<2947>},
    {2948, ipsecPolicyViewValue<2948>},
    {2949, ipsecPolicyViewValue<2949>},
    {2950, ipsecPolicyViewValue<2950>},
    {2956, ipsecAddressViewValue<2956>},
    {2957, ipsecAddressViewValue<2957>},
    {2958, ipsecAddressViewValue<2958>},
    {2959, ipsecAddressViewValue<2959>},
    {2960, ipsecAddressViewValue<2960>},
    {2961, ipsecAddressViewValue<2961>},
    {2962, ipsecAddressViewValue<2962>},
    {2963, ipsecAddressViewValue<2963>},
    {2964, ipsecAddressViewValue<2964>},
    {2966, webuiIpsecFlowBroken},
    {2972, webuiIpsecFlowBroken},
    {3076, text<webDisplayPellorHelpBanner>},
    {3084, cloudIdle},
    {3088, optedIn},
    {3089, cloudUnreachable},
    {3091, cloudBusyOrOff},
    {3092, cloudRegistered},
    {3093, cloudAddress},
    {3094, cloudRunning},
    {3095, optedOut},
    {3101, cloudIdle},
    {3110, stackOfQuery},
    {3111, stackText<1>},
    {3113, stackText<4>},
    {3114, stackText<5>},
    {3116, stackText<6>},
    {3117, stackText<7>},
    {3118, stackText<8>},
    {3120, stackText<9>},
    {3123, text<webuiCloudStateText>},
    {3154, never},
    {3160, stackText<2>},
    {3161, stackText<3>},
    {3200, sharedMessage<3246>},
    {3201, sharedMessage<3247>},
    {3202, sharedMessage<3248>},
    {3203, sharedMessage<3249>},
    {3204, sharedMessage<3250>},
    {3205, sharedMessage<3251>},
    {3206, sharedMessage<3252>},
    {3207, sharedMessage<3253>},
    {3208, sharedMessage<3254>},
    {3209, sharedMessage<3255>},
    {3210, sharedMessage<3256>},
    {3211, sharedMessage<3257>},
    {3212, scanOnly},
    {3216, scanOnly},
    {3219, text<getAirPrintStatus>},
    {3220, serviceName},
    {3221, text<getAirPrintDeviceLocation>},
    {3222, text<getAirPrintGeoLocation>},
    {3223, text<getSupplyStatusPage>},
    {3224, text<getDeviceHomePage>},
    {3226, scanOnly},
    {3232, scanOnly},
    {3237, text<getAirPrintStatus>},
    {3238, serviceName},
    {3239, text<getAirPrintDeviceLocation>},
    {3240, text<getAirPrintGeoLocation>},
    {3241, text<getSupplyStatusPage>},
};

// Runs while compiling. The search in row() relies on rising ids: a row in the wrong place could
// be missed and its value would silently vanish from the page, so the build stops instead.
constexpr bool ordered()
{
    // Starts at the second row because each row is compared with the one before it. The test
    // refuses equal ids as well: 24 followed by 27 passes, while 27 followed by 27 or by 24 does
    // not.
    for (size_t k = 1; k < sizeof kValues / sizeof kValues[0]; k++)
        if (kValues[k - 1].id >= kValues[k].id)
            return false;
    return true;
}
static_assert(ordered(), "value rows in id order, each id once");

// The highest id accepted by the search, not the last row: the table ends at 3241. Ids 3242 to
// 3267 pass the range test and are then simply not found. A row with an id above this limit would
// never be reached, so the limit has to grow with the table.
constexpr uint32_t kLastValueId = 3267;

// Finds an id's row by halving the table. Id 0, an id above the limit and an id in a gap between
// rows all give null, which callers have to expect.
const ValueRow *row(uint32_t id)
{
    if (id == 0 || id > kLastValueId)
        return nullptr;
    // The rows still in question are those from low up to but not including high, so high starts
    // one past the last row.
    size_t low = 0, high = sizeof kValues / sizeof kValues[0];
    while (low < high) {
        size_t mid = (low + high) / 2;
        // For id 5, which has no row, the search closes in between row 0 with id 4 and row 1 with
        // id 9, until low and high are both 1 and the loop ends.
        if (kValues[mid].id == id)
            return &kValues[mid];
        // Both branches leave mid out of the remaining range. Without the + 1, a range of one row
        // with a smaller id would never shrink and the loop would not end.
        if (kValues[mid].id < id)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// Include id to the path it inserts (ids 1 to 37).
const char *const kIncludes[] = {
    nullptr,
    "/dot11_config.htm", // 1
    "/tcp_summary.htm",
    "/dot11_config.htm",
    "/wireless_direct.htm",
    "/tcp_summary.htm", // 5
    "/welcome.html",
    "/welcome.html",
    "/welcome.html",
    "/welcome.html",
    "/welcome.html", // 10
    "/welcome.html",
    "/welcome.html",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm", // 15
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm", // 20
    "/ipsec_main.htm",
    "/wireless_direct.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm", // 25
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/ipsec_main.htm", // 30
    "/ipsec_main.htm",
    "/ipsec_main.htm",
    "/cloudconfig.htm",
    "/tcp_summary.htm",
    "/tcp_summary.htm", // 35
    "/tcp_summary.htm",
    "/tcp_summary.htm",
};
// 38 entries because the unused place 0 counts too. A path added or lost in the middle would shift
// the ones after it to other ids, and this check notices that through the changed number.
static_assert(sizeof kIncludes / sizeof kIncludes[0] == 38, "include ids 1 to 37");

} // namespace

extern "C" {

// Written by the page compiler from the role table: the role of each id, 0 for id 0.
extern const uint8_t vorawebValueRoles[];
// The number of entries in the role table, which vorawebValueRole uses as its bound because the
// array is declared without a size.
extern const uint32_t vorawebValueRolesCount;

// An id beyond the role table gets WEBUI_ROLE_NONE and nothing is read past the end. The role
// comes from the page compiler's table and not from the value rows, so an id can have a role
// without having a row here.
int vorawebValueRole(uint32_t id)
{
    return id < vorawebValueRolesCount ? (int)vorawebValueRoles[id] : (int)WEBUI_ROLE_NONE;
}

// Looks the id up without calling its function, so none of the effects of rows such as 251 or 1086
// take place. It also separates two cases that look alike in voraweb_string: 3154 is answered
// though its value is null, while 5 has no row at all.
int vorawebValueAnswered(uint32_t id) { return row(id) != nullptr; }

// Calls the row's function for the current request. Asking is not always free of effects, as some
// rows refresh or clear shared state, so an id should be asked once and in the page's order. The
// result mostly points into static or connection buffers: the caller must not free it and should
// use it before asking for the next value.
void *voraweb_string(EwsContext_s *context, uint32_t id)
{
    const ValueRow *r = row(id);
    return r != nullptr ? r->value(context) : nullptr;
}

// Gives the path for ids 1 to 37, for example /wireless_direct.htm for 4 and /cloudconfig.htm for
// 33. Id 0 and ids from 38 on give null. The paths are string constants, so the pointer stays
// valid for as long as the program runs.
const char *voraweb_include(EwsContext_s *, uint32_t id)
{
    return id >= 1 && id < sizeof kIncludes / sizeof kIncludes[0] ? kIncludes[id] : nullptr;
}

} // extern "C"
