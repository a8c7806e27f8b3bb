// The shared result and error pages: they show the connection's result text, and their "OK"
// leads back by the result page number (carried through the page's "Hide" field) or by the
// wizard record's error-back page number.
#include <stddef.h>
#include <string.h>

#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiResults.h"
#include "webuiWizard.h"

namespace {

constexpr int kNlsOk = 4073;

enum class Go { Reply, Redirect };
enum class Restore { Keep, Set, Clear };

struct ResultRow {
    uint16_t number;
    Go go;
    const char *page;
};

// Result page numbers to the page "OK" leads back to.
constexpr ResultRow kResultPages[] = {
    {1, Go::Reply, "password.html"},
    {2, Go::Reply, "/websecurity/http_mgmt.html"},
    {6, Go::Reply, "acl.html"},
    {22, Go::Reply, "/websecurity/cert_export.htm"},
    {24, Go::Reply, "dot1x_config.htm"},
    {26, Go::Reply, "support_param.html"},
    {27, Go::Reply, "tcp_param.htm"},
    {28, Go::Reply, "network_id.htm"},
    {29, Go::Reply, "config_pro.htm"},
    {30, Go::Reply, "tcpipv4.htm"},
    {31, Go::Reply, "tcpipv6.htm"},
    {32, Go::Redirect, "/ipsec_main.htm"},
    {46, Go::Reply, "dlc_param.htm"},
    {47, Go::Reply, "lpd_queues.htm"},
    {48, Go::Reply, "security_reset.html"},
    {49, Go::Reply, "all_protocols.html"},
    {50, Go::Reply, "refresh.htm"},
    {51, Go::Reply, "netware_param.htm"},
    {52, Go::Reply, "usb_param.htm"},
    {53, Go::Reply, "apple_param.htm"},
    {54, Go::Reply, "application_param.htm"},
    {56, Go::Reply, "ipsec_delete.htm"},
    {60, Go::Reply, "/ipsec_idenauth.htm"},
    {62, Go::Reply, "/dot11_config.htm"},
    {72, Go::Reply, "announcement.htm"},
    {85, Go::Reply, "airprint_status.htm"},
    {86, Go::Reply, "airprint_param.htm"},
    {91, Go::Reply, "pcap.htm"},
    {92, Go::Redirect, "webserviceproxy.htm?Networking"},
    {93, Go::Redirect, "cloudprintconfig.htm"},
};

struct ErrorBackRow {
    uint16_t number;
    Go go;
    const char *page;
    Restore restore;
};

// Error-back page numbers to the wizard step "OK" returns to.
constexpr ErrorBackRow kErrorBackPages[] = {
    {1, Go::Reply, "password.html", Restore::Set},
    {2, Go::Reply, "/websecurity/http_mgmt.html", Restore::Clear},
    {3, Go::Reply, "mgmt_protocols.html", Restore::Set},
    {4, Go::Reply, "snmpv3_creds.html", Restore::Set},
    {5, Go::Reply, "snmpv1v2_creds.html", Restore::Set},
    {6, Go::Reply, "acl.html", Restore::Set},
    {7, Go::Reply, "protocols.html", Restore::Set},
    {8, Go::Reply, "/websecurity/cert_info.html", Restore::Keep},
    {9, Go::Reply, "/websecurity/cert_install.html", Restore::Keep},
    {10, Go::Reply, "/websecurity/cert_validity.html", Restore::Keep},
    {11, Go::Reply, "/dot11wiz_auth.htm", Restore::Set},
    {12, Go::Reply, "/dot11wiz_auth_server.htm", Restore::Set},
    {13, Go::Reply, "/dot11wiz_auth_zv.htm", Restore::Set},
    {14, Go::Reply, "/dot11wiz_auth_account.htm", Restore::Set},
    {15, Go::Reply, "/dot11wiz_auth_eap.htm", Restore::Set},
    {16, Go::Reply, "/dot11wiz_encr_wep.htm", Restore::Set},
    {17, Go::Reply, "/dot11wiz_encr_dynamic.htm", Restore::Set},
    {18, Go::Reply, "/dot11wiz_mode.htm", Restore::Set},
    {19, Go::Reply, "/dot11wiz_netname.htm", Restore::Set},
    {20, Go::Reply, "/dot11wiz_psk.htm", Restore::Set},
    {21, Go::Reply, "/websecurity/cert_import.htm", Restore::Keep},
    {22, Go::Reply, "/websecurity/cert_export.htm", Restore::Keep},
    {23, Go::Reply, "/dot1x_config.htm", Restore::Set},
    {24, Go::Reply, "/dot1x_config.htm", Restore::Clear},
    {32, Go::Redirect, "/ipsec_main.htm", Restore::Clear},
    {33, Go::Reply, "/ipsec_addrtmpl.htm", Restore::Set},
    {34, Go::Reply, "/ipsec_sertmpl.htm", Restore::Set},
    {35, Go::Reply, "/ipsec_tmpl.htm", Restore::Set},
    {36, Go::Reply, "/ipsec_creaddress.htm", Restore::Set},
    {37, Go::Reply, "/ipsec_cresrv.htm", Restore::Set},
    {38, Go::Reply, "/ipsec_selcustsrv.htm", Restore::Set},
    {39, Go::Reply, "/ipsec_addcustsrv.htm", Restore::Set},
    {40, Go::Reply, "/ipsec_creipsec.htm", Restore::Set},
    {41, Go::Reply, "/ipsec_ikeauth.htm", Restore::Set},
    {42, Go::Reply, "/ipsec_proto.htm", Restore::Set},
    {43, Go::Reply, "/ipsec_mankey.htm", Restore::Set},
    {44, Go::Reply, "/ipsec_summary.htm", Restore::Set},
    {56, Go::Reply, "/ipsec_delete.htm", Restore::Set},
    {57, Go::Reply, "/ipsec_ikeadvanced.htm", Restore::Set},
    {58, Go::Reply, "/kerberos_config.htm", Restore::Set},
    {59, Go::Reply, "/kerberos_manual.htm", Restore::Set},
    {60, Go::Reply, "/ipsec_idenauth.htm", Restore::Set},
    {61, Go::Reply, "/ipsec_advanced.htm", Restore::Set},
    {63, Go::Reply, "/dot11wiz_review.htm", Restore::Keep},
    {69, Go::Reply, "/websecurity/http_mgmt.html", Restore::Set},
    {70, Go::Reply, "/ipsec_summary.htm", Restore::Set},
};
constexpr ErrorBackRow kErrorBackOther = {0, Go::Reply, "welcome.html", Restore::Keep};

// Answers with page: a reply (null result) or the URL to redirect to.
void *go(EwsContext_s *context, Go how, const char *page)
{
    if (how == Go::Redirect)
        return (void *)page;
    ewsContextSendReply(context, page);
    return nullptr;
}

char *okLabel(EwsContext_s *context, char *buf) { return zvwebGetNlsStrBuf(context, kNlsOk, buf); }

} // namespace

extern "C" {

const char *webuiResultPage(uint32_t number, int *redirect)
{
    for (const ResultRow &r : kResultPages)
        if (r.number == number) {
            if (redirect != nullptr)
                *redirect = r.go == Go::Redirect;
            return r.page;
        }
    return nullptr;
}

const char *webuiErrorBackPage(uint32_t number, int *redirect, int *restore)
{
    const ErrorBackRow *row = &kErrorBackOther;
    for (const ErrorBackRow &r : kErrorBackPages)
        if (r.number == number)
            row = &r;
    if (redirect != nullptr)
        *redirect = row->go == Go::Redirect;
    if (restore != nullptr)
        *restore = row->restore == Restore::Set ? 1 : row->restore == Restore::Clear ? 0 : -1;
    return row->page;
}

void *ewaFormServe_successresultForm(EwsContext_s *context, void *values)
{
    static char label[ZVWEB_NLS_TEXT];
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    webuiFormSetText(&vorawebForm_successresultForm, values, "ok", okLabel(context, label));
    webuiFormSetWord(&vorawebForm_successresultForm, values, "Hide", c != nullptr ? c->resultPage : 0);
    return nullptr;
}

void *ewaFormServe_airprintsuccessresultForm(EwsContext_s *context, void *values)
{
    static char label[ZVWEB_NLS_TEXT];
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    webuiFormSetText(&vorawebForm_airprintsuccessresultForm, values, "ok", okLabel(context, label));
    webuiFormSetWord(&vorawebForm_airprintsuccessresultForm, values, "Hide", c != nullptr ? c->resultPage : 0);
    return nullptr;
}

void *ewaFormServe_errorbackForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(&vorawebForm_errorbackForm, values, "ok", okLabel(context, strNlsBuf));
    return nullptr;
}

void *ewaFormServe_resultsForm(EwsContext_s *context, void *values)
{
    static char label[ZVWEB_NLS_TEXT];
    webuiFormSetText(&vorawebForm_resultsForm, values, "ok", okLabel(context, label));
    return nullptr;
}

void *ewaFormServe_secresultsForm(EwsContext_s *context, void *values)
{
    static char label[ZVWEB_NLS_TEXT];
    webuiFormSetText(&vorawebForm_secresultsForm, values, "ok", okLabel(context, label));
    return nullptr;
}

void *ewaFormServe_errorresultForm(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_errorresultForm(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_secresultsForm(EwsContext_s *, void *) { return nullptr; }

void *ewaFormSubmit_successresultForm(EwsContext_s *context, void *values)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    c->wizardRestore = 0;
    int32_t number = (int32_t)webuiFormWord(&vorawebForm_successresultForm, values, "Hide");
    if (number < 1 || number > 93)
        return nullptr;
    int redirect = 0;
    const char *page = webuiResultPage((uint32_t)number, &redirect);
    if (page == nullptr)
        return nullptr;
    if (number == 32)
        CommonWizardInfo.errorBackPage = 0;
    return go(context, redirect ? Go::Redirect : Go::Reply, page);
}

void *ewaFormSubmit_airprintsuccessresultForm(EwsContext_s *context, void *values)
{
    uint32_t number = webuiFormWord(&vorawebForm_airprintsuccessresultForm, values, "Hide");
    if (number == 87)
        return go(context, Go::Reply, "airprint_mob_status.htm");
    if (number == 88)
        return go(context, Go::Reply, "airprint_mob_param.htm");
    return nullptr;
}

void *ewaFormSubmit_errorbackForm(EwsContext_s *context, void *)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = CommonWizardInfo.wizardId;
    int redirect = 0, restore = -1;
    const char *page = webuiErrorBackPage(CommonWizardInfo.errorBackPage, &redirect, &restore);
    CommonWizardInfo.errorBackPage = 0;
    if (c != nullptr && restore >= 0)
        c->wizardRestore = (uint32_t)restore;
    return go(context, redirect ? Go::Redirect : Go::Reply, page);
}

void *ewaFormSubmit_resultsForm(EwsContext_s *context, void *)
{
    CommonWizardInfo.state = 0;
    switch (CommonWizardInfo.kind) {
    case WEBUI_WIZARD_CERT: return go(context, Go::Reply, "/websecurity/cert_status1.html");
    case WEBUI_WIZARD_SECURITY: return go(context, Go::Reply, "/welcome.html");
    case WEBUI_WIZARD_HTTPS: return go(context, Go::Reply, "/websecurity/http_mgmt.html");
    default: return go(context, Go::Reply, "/dot11_config.htm");
    }
}

} // extern "C"
