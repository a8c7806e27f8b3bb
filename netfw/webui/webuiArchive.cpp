// The management archive's value function and include function. Each value id has one row:
// its role on a page and the function that gives its value; the page families add their rows
// as their pages land. An id without a row gives NULL.
#include <stddef.h>

#include "webuiPage.h"

namespace {

typedef void *(*ValueFn)(EwsContext_s *context);

struct ValueRow {
    uint16_t id;
    uint8_t role;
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

// In id order.
constexpr ValueRow kValues[] = {
    {302, WEBUI_ROLE_COOKIE, text<getLangCookie>},
    {347, WEBUI_ROLE_TEXT, cancelReset},
    {348, WEBUI_ROLE_TEXT, cancelMgmt},
    {349, WEBUI_ROLE_TEXT, cancelSnmp},
    {350, WEBUI_ROLE_TEXT, cancelApple},
    {466, WEBUI_ROLE_TEXT, text<bktCaution>},
    {786, WEBUI_ROLE_TEXT, advancedButton},
    {787, WEBUI_ROLE_TEXT, addButton},
    {823, WEBUI_ROLE_TEXT, text<getButtonActionJs>},
    {824, WEBUI_ROLE_TEXT, text<getKitwellButtonText>},
    {825, WEBUI_ROLE_TEXT, text<getMenuFrameFile>},
    {826, WEBUI_ROLE_TEXT, homeTab},
    {827, WEBUI_ROLE_TEXT, networkingTab},
    {1176, WEBUI_ROLE_TEXT, cloudPrintState},
    {1281, WEBUI_ROLE_TEXT, text<getLangSelectHtml>},
    {1320, WEBUI_ROLE_TEXT, text<getLangSelectHtml>},
    {1929, WEBUI_ROLE_TEXT, text<yesButton>},
    {1930, WEBUI_ROLE_TEXT, text<noButton>},
    {1931, WEBUI_ROLE_TEXT, text<yesButton>},
    {1932, WEBUI_ROLE_TEXT, text<noButton>},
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

int vorawebValueRole(uint32_t id)
{
    const ValueRow *r = row(id);
    return r != nullptr ? (int)r->role : (int)WEBUI_ROLE_NONE;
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
