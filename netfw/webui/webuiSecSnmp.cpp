// The security wizard's SNMP version page "/snmp.html".
#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"

using namespace secwzd;

namespace {
const VorawebFormRow *const form = &vorawebForm_snmpForm;
}

extern "C" {

void *ewaFormServe_snmpForm(EwsContext_s *context, void *values)
{
    webuiFormSetWord(form, values, "SNMPv1v2", policywizard.snmpV1V2Choice);
    webuiFormSetWord(form, values, "SNMPv3", policywizard.snmpV3Choice);
    serveButtons(context, form, values, "Cancel");
    return nullptr;
}

void *ewaFormSubmit_snmpForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    Step s = step(context, form, values, "Cancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return reply(context, "/snmp.html");
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    bool back = s == Step::Back;
    if (back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, w.level == 3 ? "/mgmt_protocols.html" : "level.html");
    }
    w.snmpV3Choice = ticked(form, values, "SNMPv3");
    if (w.level == 3)
        w.snmpV1V2Choice = ticked(form, values, "SNMPv1v2");
    if (w.level == 3 && w.snmpV1V2Choice == 1) {
        w.warningShown = 0;
        return reply(context, "/snmpv1v2_creds.html");
    }
    return reply(context, w.snmpV3Choice == 1 ? "/snmpv3_creds.html" : "/snmp_legacy.html");
}

} // extern "C"
