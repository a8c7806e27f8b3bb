// The security wizard's SNMPv1/v2 read-only page "/snmp_legacy.html".
#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"

using namespace secwzd;

namespace {
const VorawebFormRow *const form = &vorawebForm_snmplegacyForm;
}

extern "C" {

void *ewaFormServe_snmplegacyForm(EwsContext_s *context, void *values)
{
    webuiFormSetWord(form, values, "SNMPv1v2ReadOnly", policywizard.snmpV1V2ReadOnly);
    serveButtons(context, form, values, "Cancel");
    return nullptr;
}

void *ewaFormSubmit_snmplegacyForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    Step s = step(context, form, values, "Cancel");
    if (s == Step::Cancelled)
        return reply(context, "welcome.html");
    if (s == Step::Stay)
        return reply(context, "snmp_legacy.html");
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    bool back = s == Step::Back;
    if (back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, w.snmpV3Choice == 1 ? "snmpv3_creds.html" : "snmp.html");
    }
    w.snmpV1V2ReadOnly =
        webuiFormReturned(form, values, "SNMPv1v2ReadOnly") && webuiFormWord(form, values, "SNMPv1v2ReadOnly") != 0;
    if (w.level == 3) {
        webuiSecWizardRestore(context, 1);
        return reply(context, IsACLPackage() ? "acl.html" : "protocols.html");
    }
    return reply(context, "review.html");
}

} // extern "C"
