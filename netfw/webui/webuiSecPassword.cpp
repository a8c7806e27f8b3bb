// The administrator password page "/password.html" (the basic level's step of the security
// wizard, and Apply on its own), the logoff page "/netvoralogoff.htm" and the web time-out,
// lock-out and user-slot values the security pages ask for. The password never reaches a page: a configured
// one shows as the placeholder, which keeps it.
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "securityLib.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiTcpip.h"
#include "webuiWizard.h"

using namespace secwzd;

namespace {

constexpr int kNlsDiffers = 3286, kNlsNotSet = 3287, kNlsBad = 164, kNlsDone = 6000, kNlsCommitFailed = 6236;
constexpr uint32_t kResultPage = 1, kErrorBack = 1;
constexpr const char *kPlaceholder = "*************";

const VorawebFormRow *const form = &vorawebForm_passwordForm;

const char *shown(bool set) { return set ? kPlaceholder : ""; }

// The typed password and its confirmation: 0 when taken, else the text that refuses them. The
// placeholder keeps the stored password; the wizard's level needs one.
int check(void *values, bool needed)
{
    const char *p = webuiFormText(form, values, "passwd"), *again = webuiFormText(form, values, "confirmpassword");
    if (strcmp(p, again) != 0)
        return kNlsDiffers;
    if (strcmp(p, kPlaceholder) == 0)
        return 0;
    size_t n = strlen(p);
    if (n > 16 || (needed && n == 0))
        return kNlsBad;
    for (size_t k = 0; k < n; k++)
        if ((unsigned char)p[k] < 0x21 || (unsigned char)p[k] > 0x7E)
            return kNlsBad;
    return 0;
}

void result(EwsContext_s *context, int id)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = kResultPage;
    concatStrings(context, id, resultText(context), "<br />");
}

void *apply(EwsContext_s *context, void *values)
{
    int refused = check(values, false);
    if (refused != 0) {
        result(context, refused);
        return reply(context, "success_result.htm");
    }
    void *session = webuiOpenWebSession(context);
    if (session == nullptr) {
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        if (c != nullptr)
            c->resultPage = kResultPage;
        return reply(context, "success_result.htm");
    }
    const char *p = webuiFormText(form, values, "passwd");
    bool failed = false;
    if (strcmp(p, kPlaceholder) != 0) {
        char v[17] = "";
        snprintf(v, sizeof v, "%s", p);
        failed = qvUtilSetStrValue(session, mirlKeyTcpConfigPasswdAdmin, v, (int)strlen(v), 0) != 0;
        OPENSSL_cleanse(v, sizeof v);
    }
    uint32_t asCommunity = ticked(form, values, "passwdasSetCommName");
    failed = failed || tmSetValue(session, cKeySnmpAdminPasswdAsSetCmnty, &asCommunity, 4, 0, 0) != 0;
    if (failed) {
        tmAbort(session);
        result(context, kNlsNotSet);
        return reply(context, "success_result.htm");
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        result(context, kNlsCommitFailed);
        return reply(context, "success_result.htm");
    }
    setLastConfigIP(context);
    sysLogWebUI(context);
    result(context, kNlsDone);
    return reply(context, "success_result.htm");
}

} // namespace

extern "C" {

void *ewaFormServe_passwordForm(EwsContext_s *context, void *values)
{
    const PolicyWizard_t &w = policywizard;
    if (webuiSecWizardMode(context)) {
        serveButtons(context, form, values, "WizCancel");
        webuiFormSetText(form, values, "passwd", shown(w.adminPassword[0] != 0));
        webuiFormSetText(form, values, "confirmpassword", shown(w.adminPassword[0] != 0));
        webuiFormSetWord(form, values, "passwdasSetCommName", w.passwordAsSetCommunity);
    } else {
        char stored[40] = "";
        bool set = secUtilGetPassword(stored) >= 0 && stored[0] != 0;
        OPENSSL_cleanse(stored, sizeof stored);
        webuiFormSetText(form, values, "passwd", shown(set));
        webuiFormSetText(form, values, "confirmpassword", shown(set));
        webuiFormSetWord(form, values, "passwdasSetCommName", word(cKeySnmpAdminPasswdAsSetCmnty) == 1);
    }
    webuiFormSetText(form, values, "Apply", applybutton(context));
    webuiFormSetText(form, values, "cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_passwordForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    resultText(context)[0] = 0;
    if (webuiFormReturned(form, values, "Apply"))
        return apply(context, values);
    if (webuiFormReturned(form, values, "cancel"))
        return reply(context, "password.html");
    Step s = step(context, form, values, "WizCancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return nullptr;
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    webuiSecWizardRestore(context, 1);
    if (s == Step::Back)
        return reply(context, "level.html");
    int refused = check(values, true);
    if (refused != 0) {
        concatStrings(context, refused, resultText(context), "<br />");
        CommonWizardInfo.errorBackPage = kErrorBack;
        return reply(context, "/error_back.htm");
    }
    const char *p = webuiFormText(form, values, "passwd");
    if (strcmp(p, kPlaceholder) != 0)
        snprintf(w.adminPassword, sizeof w.adminPassword, "%s", p);
    w.passwordAsSetCommunity = ticked(form, values, "passwdasSetCommName");
    return reply(context, "/review.html");
}

char *webui_Std_AdvancedPwdNote(EwsContext_s *) { return nullptr; }
char *webui_Std_AccLockoutTimeNote(EwsContext_s *) { return nullptr; }
char *webui_Std_webTimeOutNote(EwsContext_s *) { return nullptr; }
char *webui_Std_AccLockAttemptNote(EwsContext_s *) { return nullptr; }
char *webWizawebTimeout(EwsContext_s *) { return nullptr; }
char *webWizAcclockout(EwsContext_s *) { return nullptr; }
char *webWizlockoutAttempt(EwsContext_s *) { return nullptr; }
char *webTimeoutState(EwsContext_s *) { return nullptr; }
char *webAcclockoutState(EwsContext_s *) { return nullptr; }
char *webAcclockoutAttemptState(EwsContext_s *) { return nullptr; }
char *webTimeoutDefState(EwsContext_s *) { return nullptr; }
char *webAcclockoutDefState(EwsContext_s *) { return nullptr; }
char *webAcclockoutDefAttemptState(EwsContext_s *) { return nullptr; }
char *getSecureState(EwsContext_s *) { return nullptr; }
char *SecWebUI_getUsername(EwsContext_s *, int) { return nullptr; }
char *SecWebUI_getPassword(EwsContext_s *, int) { return nullptr; }

void *ewaFormServe_ZvLogoff(EwsContext_s *, void *)
{
    webUIsecUtilsSysLog();
    return nullptr;
}

void *ewaFormSubmit_ZvLogoff(EwsContext_s *, void *) { return nullptr; }

} // extern "C"
