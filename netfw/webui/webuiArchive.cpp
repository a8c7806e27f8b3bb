// The management archive's value function and include function. A value id with a value has
// one row: the function that gives it; the page families add their rows as their pages land.
// An id without a row gives NULL. The role of every id is the archive's role table
// (pages/ew/valueRoles.txt), compiled with the pages.
#include <stddef.h>

#include "ewsPage.h"
#include "webuiPage.h"
#include "webuiResults.h"

namespace {

typedef void *(*ValueFn)(EwsContext_s *context);

struct ValueRow {
    uint16_t id;
    ValueFn value;
};

template <char *(*F)(EwsContext_s *)> void *text(EwsContext_s *context) { return F(context); }

void *cancelReset(EwsContext_s *c) { return cancelButtonHtml(c, "reset", "window.location.reload()"); }
void *cancelMgmt(EwsContext_s *c)
{
    return cancelButtonHtml(c, "button", "window.open('snmp_creds.html?mgmt','Info');");
}
void *cancelSnmp(EwsContext_s *c) { return cancelButtonHtml(c, "button", "window.open('snmp_creds.html','Info');"); }
void *cancelApple(EwsContext_s *c) { return cancelButtonHtml(c, "button", "window.open('apple_param.htm','Info');"); }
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
void *resultText(EwsContext_s *c)
{
    EwaNetHandle_s *n = ewsContextNetHandle(c);
    return n != nullptr ? n->resultText : nullptr;
}
void *tcpResultsShown(EwsContext_s *c) { return tcp_results_flag == 1 ? c : nullptr; }
void *tcpResultsNone(EwsContext_s *c) { return tcp_results_flag == 0 ? c : nullptr; }
void *tcpResultText(EwsContext_s *) { return tcp_result_buf; }
void *tcpResultsDone(EwsContext_s *)
{
    tcp_results_flag = 0;
    return nullptr;
}

// In id order.
constexpr ValueRow kValues[] = {
    {249, tcpResultsShown},
    {250, tcpResultText},
    {251, tcpResultsDone},
    {252, tcpResultsNone},
    {253, resultText},
    {302, text<getLangCookie>},
    {347, cancelReset},
    {348, cancelMgmt},
    {349, cancelSnmp},
    {350, cancelApple},
    {466, text<bktCaution>},
    {786, advancedButton},
    {787, addButton},
    {823, text<getButtonActionJs>},
    {824, text<getKitwellButtonText>},
    {825, text<getMenuFrameFile>},
    {826, homeTab},
    {827, networkingTab},
    {1176, cloudPrintState},
    {1249, resultText},
    {1281, text<getLangSelectHtml>},
    {1320, text<getLangSelectHtml>},
    {1482, resultText},
    {1546, resultText},
    {1651, resultText},
    {1929, text<yesButton>},
    {1930, text<noButton>},
    {1931, text<yesButton>},
    {1932, text<noButton>},
};

constexpr bool ordered()
{
    for (size_t k = 1; k < sizeof kValues / sizeof kValues[0]; k++)
        if (kValues[k - 1].id >= kValues[k].id)
            return false;
    return true;
}
static_assert(ordered(), "value rows in id order, each id once");

constexpr uint32_t kLastValueId = 3267;

const ValueRow *row(uint32_t id)
{
    if (id == 0 || id > kLastValueId)
        return nullptr;
    size_t low = 0, high = sizeof kValues / sizeof kValues[0];
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (kValues[mid].id == id)
            return &kValues[mid];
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
static_assert(sizeof kIncludes / sizeof kIncludes[0] == 38, "include ids 1 to 37");

} // namespace

extern "C" {

// Written by the page compiler from the role table: the role of each id, 0 for id 0.
extern const uint8_t vorawebValueRoles[];
extern const uint32_t vorawebValueRolesCount;

int vorawebValueRole(uint32_t id)
{
    return id < vorawebValueRolesCount ? (int)vorawebValueRoles[id] : (int)WEBUI_ROLE_NONE;
}

void *voraweb_string(EwsContext_s *context, uint32_t id)
{
    const ValueRow *r = row(id);
    return r != nullptr ? r->value(context) : nullptr;
}

const char *voraweb_include(EwsContext_s *, uint32_t id)
{
    return id >= 1 && id < sizeof kIncludes / sizeof kIncludes[0] ? kIncludes[id] : nullptr;
}

} // extern "C"
