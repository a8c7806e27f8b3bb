// The security wizard's protocols page "/protocols.html": which print, discovery and service
// protocols stay on, kept in the wizard's record.
#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"

using namespace secwzd;

namespace {
const VorawebFormRow *const form = &vorawebForm_protocolsForm;

bool present(const Protocol &p) { return p.feature == nullptr || p.feature() != 0; }
} // namespace

extern "C" {

void *ewaFormServe_protocolsForm(EwsContext_s *context, void *values)
{
    for (const Protocol &p : kProtocols)
        if (present(p))
            webuiFormSetWord(form, values, p.field,
                             p.choice == WZD_CERTPULL ? policywizard.protocols[p.choice] == 1
                                                      : policywizard.protocols[p.choice] != 0);
    serveButtons(context, form, values, "Cancel");
    return nullptr;
}

void *ewaFormSubmit_protocolsForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    Step s = step(context, form, values, "Cancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return reply(context, "/protocols.html");
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    bool back = s == Step::Back;
    webuiSecWizardRestore(context, 1);
    if (back) {
        if (IsACLPackage())
            return reply(context, "acl.html");
        // The SNMP page that came before.
        if (w.snmpV1V2Choice == 0)
            return reply(context, "snmp_legacy.html");
        return reply(context, w.snmpV3Choice == 1 ? "snmpv3_creds.html" : "snmpv1v2_creds.html");
    }
    for (const Protocol &p : kProtocols)
        if (present(p) || p.choice == WZD_CERTPULL)
            w.protocols[p.choice] =
                webuiFormReturned(form, values, p.field) && webuiFormWord(form, values, p.field) != 0;
    return reply(context, webuiSecWizardDot1xStep() ? "/dot1x_config.htm" : "/review.html");
}

} // extern "C"
