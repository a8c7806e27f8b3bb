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
    Step s = step(context, form, values, "WizCancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return reply(context, "/mgmt_protocols.html");
    if (s == Step::Stale)
        return reply(context, "/wizard_error.html");
    bool back = s == Step::Back;
    if (back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, IsSSLPackage() ? "/websecurity/http_mgmt.html" : "level.html");
    }
    w.telnet = isTELNET() ? ticked(form, values, "telftpfw") : 0;
    w.ftpFirmwareDownload = isFTPDldAvailable() ? ticked(form, values, "ftpdld") : 0;
    w.remoteConfig = ticked(form, values, "rcfg");
    return reply(context, "/snmp.html");
}

} // extern "C"
