// The security wizard's SNMPv1/v2 credentials page "/snmpv1v2_creds.html": the set and get
// communities (a configured one shows as the placeholder, which keeps it) and whether the read
// community "public" is refused.
#include <stdio.h>
#include <string.h>

#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiResults.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiSecurity.h"
#include "webuiWizard.h"

using namespace secwzd;

namespace {

constexpr int kNlsSetDiffers = 6209, kNlsBadSet = 6161, kNlsGetDiffers = 6210, kNlsBadGet = 6211,
              kNlsNoGetCommunity = 6205;
constexpr uint32_t kErrorBack = 5;

const VorawebFormRow *const form = &vorawebForm_snmpv1v2credsForm;

const char *shown(const char *community) { return community[0] != 0 ? WZD_PLACEHOLDER : ""; }

// One community and its confirmation: false with the page's message when refused.
bool community(EwsContext_s *context, void *values, const char *name, const char *confirm, int differs, int bad)
{
    const char *text = webuiFormText(form, values, name), *again = webuiFormText(form, values, confirm);
    if (strcmp(text, again) != 0) {
        concatStrings(context, differs, resultText(context), "<br />");
        return false;
    }
    if (text[0] != 0 && strcmp(text, WZD_PLACEHOLDER) != 0 && !webuiSnmpCommunityValid(text)) {
        concatStrings(context, bad, resultText(context), "<br />");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void *ewaFormServe_snmpv1v2credsForm(EwsContext_s *context, void *values)
{
    const PolicyWizard_t &w = policywizard;
    webuiFormSetText(form, values, "setcommunity", shown(w.setCommunity));
    webuiFormSetText(form, values, "confsetcommunity", shown(w.setCommunity));
    webuiFormSetText(form, values, "getcommunity", shown(w.getCommunity));
    webuiFormSetText(form, values, "confgetcommunity", shown(w.getCommunity));
    webuiFormSetWord(form, values, "dispublic", w.disablePublic);
    serveButtons(context, form, values, "Cancel");
    return nullptr;
}

void *ewaFormSubmit_snmpv1v2credsForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    resultText(context)[0] = 0;
    Step s = step(context, form, values, "Cancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return reply(context, "/snmpv1v2_creds.html");
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    if (s == Step::Back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, "/snmp.html");
    }
    w.snmpV1V2CredsEntered = 1;
    bool ok = community(context, values, "setcommunity", "confsetcommunity", kNlsSetDiffers, kNlsBadSet);
    ok = community(context, values, "getcommunity", "confgetcommunity", kNlsGetDiffers, kNlsBadGet) && ok;
    const char *get = webuiFormText(form, values, "getcommunity");
    bool refusePublic = ticked(form, values, "dispublic");
    if (ok && refusePublic && get[0] == 0 && w.warningShown == 0) {
        w.warningShown = 1;
        concatStrings(context, kNlsNoGetCommunity, resultText(context), "<br />");
        ok = false;
    }
    if (!ok) {
        CommonWizardInfo.errorBackPage = kErrorBack;
        return reply(context, "/error_back.htm");
    }
    w.passwordAsSetCommunity = 0;
    snprintf(w.setCommunity, sizeof w.setCommunity, "%.255s", webuiFormText(form, values, "setcommunity"));
    snprintf(w.getCommunity, sizeof w.getCommunity, "%.255s", get);
    w.disablePublic = refusePublic;
    w.warningShown = 0;
    if (w.snmpV3Choice == 1)
        return reply(context, "/snmpv3_creds.html");
    webuiSecWizardRestore(context, 1);
    return reply(context, IsACLPackage() ? "/acl.html" : "/protocols.html");
}

} // extern "C"
