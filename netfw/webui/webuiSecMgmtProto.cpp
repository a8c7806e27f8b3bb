// The security wizard's management protocols page "/mgmt_protocols.html": telnet, firmware
// download over FTP and IPX remote configuration, kept in the wizard's record.
#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"

using namespace secwzd;

namespace {
const VorawebFormRow *const form = &vorawebForm_mgmtprotoForm;
}

extern "C" {

void *ewaFormServe_mgmtprotoForm(EwsContext_s *context, void *values)
{
    if (isTELNET())
        webuiFormSetWord(form, values, "telftpfw", policywizard.telnet);
    if (isFTPDldAvailable())
        webuiFormSetWord(form, values, "ftpdld", policywizard.ftpFirmwareDownload);
    webuiFormSetWord(form, values, "rcfg", policywizard.remoteConfig);
    serveButtons(context, form, values, "WizCancel");
    return nullptr;
}

void *ewaFormSubmit_mgmtprotoForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    if (webuiFormReturned(form, values, "WizCancel")) {
        webuiSecWizardCancel(context, hide(form, values));
        return reply(context, "/welcome.html");
    }
    bool back = webuiFormReturned(form, values, "Back"), next = webuiFormReturned(form, values, "Next");
    if (!back && !next)
        return reply(context, "/mgmt_protocols.html");
    if (!webuiSecWizardStep(context, hide(form, values)))
        return reply(context, "/wizard_error.html");
    if (back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, "level.html");
    }
    auto box = [&](const char *name) -> uint32_t {
        return webuiFormReturned(form, values, name) && webuiFormWord(form, values, name) != 0;
    };
    w.telnet = isTELNET() ? box("telftpfw") : 0;
    w.ftpFirmwareDownload = isFTPDldAvailable() ? box("ftpdld") : 0;
    w.remoteConfig = box("rcfg");
    return reply(context, "/snmp.html");
}

} // extern "C"
