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
    if (webuiFormReturned(form, values, "Cancel")) {
        webuiSecWizardCancel(context, hide(form, values));
        return reply(context, "/welcome.html");
    }
    bool back = webuiFormReturned(form, values, "Back"), next = webuiFormReturned(form, values, "Next");
    if (!back && !next)
        return reply(context, "/snmp.html");
    if (!webuiSecWizardStep(context, hide(form, values)))
        return reply(context, "wizard_error.html");
    if (back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, w.level == 3 ? "/mgmt_protocols.html" : "level.html");
    }
    auto box = [&](const char *name) -> uint32_t {
        return webuiFormReturned(form, values, name) && webuiFormWord(form, values, name) != 0;
    };
    w.snmpV3Choice = box("SNMPv3");
    if (w.level == 3)
        w.snmpV1V2Choice = box("SNMPv1v2");
    if (w.level == 3 && w.snmpV1V2Choice == 1) {
        w.warningShown = 0;
        return reply(context, "/snmpv1v2_creds.html");
    }
    return reply(context, w.snmpV3Choice == 1 ? "/snmpv3_creds.html" : "/snmp_legacy.html");
}

} // extern "C"
