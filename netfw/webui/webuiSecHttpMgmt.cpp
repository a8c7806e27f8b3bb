// The HTTPS management page "/websecurity/http_mgmt.html": encryption strength, TLS versions,
// HTTPS required and FIPS mode, as a step of the security wizard (kept in its record) and on its
// own (Apply through one session); its "Configure..." buttons open the certificate wizard. The
// cipher table of "/websecurity/encr_strength_list.html".
#include <stdio.h>
#include <string.h>

#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmLib.h"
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

const VorawebFormRow *const form = &vorawebForm_httpmgmtForm;

constexpr uint32_t kLow = 19, kMedium = 20, kHigh = 21;
constexpr uint32_t kTls10 = 0x02, kTls11 = 0x04, kTls12 = 0x08;
constexpr int kNlsDone = 6000, kNlsFailed = 6081, kNlsNotApplied = 6236, kNlsNoVersion = 3278, kNlsFipsStrength = 3283;
constexpr uint32_t kResultPage = 2, kErrorBackPage = 69;
constexpr const char kPage[] = "/websecurity/http_mgmt.html", kOptionPage[] = "/websecurity/cert_option.html";

uint32_t strength(uint32_t option) { return option == kLow ? 0 : option == kMedium ? 1 : 2; }

// The TLS versions ticked on the page.
uint32_t versions(void *values)
{
    return (ticked(form, values, "TLS10") ? kTls10 : 0) | (ticked(form, values, "TLS11") ? kTls11 : 0) |
           (ticked(form, values, "TLS12") ? kTls12 : 0);
}

void setPages(EwsContext_s *context, uint32_t result, uint32_t errorBack)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr && result != 0)
        c->resultPage = result;
    if (errorBack != 0)
        CommonWizardInfo.errorBackPage = errorBack;
}

void setWizardId(EwsContext_s *context, uint32_t id)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = id;
}

// The certificate wizard opened from inside the security wizard.
void *certWizardInWizard(EwsContext_s *context, uint32_t kind)
{
    InitCertWzdStruct();
    setWizardId(context, CommonWizardInfo.wizardId);
    webuiSecWizardRestore(context, 1);
    policywizard.certWizardActive = 1;
    certwizard.certKind = kind;
    certwizard.origin = 5;
    return reply(context, kOptionPage);
}

int set(void *session, uint32_t key, uint32_t value) { return tmSetValue(session, key, &value, 4, 0, 0); }

void *apply(EwsContext_s *context, void *values)
{
    char *text = resultText(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, "success_result.htm");
    setPages(context, kResultPage, 0);
    auto refuse = [&](int nls) {
        tmAbort(session);
        text[0] = 0;
        concatStrings(context, nls, "", "");
        return reply(context, "/success_result.htm");
    };
    uint32_t tls = versions(values);
    // A page without a TLS version is refused before anything is set.
    if (tls == 0)
        return refuse(kNlsNoVersion);
    uint32_t required = ticked(form, values, "encryptall") || ticked(form, values, "clientCertLogin") ? 1 : 2;
    if (set(session, mirlKeySSLEncryptStrength, strength(webuiFormWord(form, values, "encStrength"))) != 0 ||
        set(session, mirlKeyVoraWebSSLState, required) != 0)
        return refuse(kNlsFailed);
    if (set(session, mirlKeyFipsMode, ticked(form, values, "enableFIPS")) != 0)
        return refuse(kNlsNotApplied);
    int r = set(session, mirlKeySSLProtocolType, tls);
    if (r != 0)
        return refuse((uint32_t)r == S_dm_BAD_VALUE ? kNlsNoVersion : kNlsFailed);
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        text[0] = 0;
        explainRefusal(context, ". ");
        return reply(context, "/success_result.htm");
    }
    setLastConfigIP(context);
    sysLogWebUI(context);
    text[0] = 0;
    concatStrings(context, kNlsDone, "", "");
    if (word(mirlKeyVoraWebSSLState) == 1)
        return reply(context, "/websecurity/reload.html");
    return reply(context, "/success_result.htm");
}

} // namespace

extern "C" {

void *ewaFormServe_httpmgmtForm(EwsContext_s *context, void *values)
{
    if (webuiSecWizardMode(context)) {
        const PolicyWizard_t &w = policywizard;
        static char timeout[10];
        webuiFormSetWord(form, values, "encStrength", w.encryptionStrength <= 1 ? kLow + w.encryptionStrength : kHigh);
        webuiFormSetWord(form, values, "encryptall", w.requireHttps);
        webuiFormSetWord(form, values, "enableFIPS", w.fipsMode == 1);
        webuiFormSetWord(form, values, "TLS10", (w.tlsProtocols & kTls10) != 0);
        webuiFormSetWord(form, values, "TLS11", (w.tlsProtocols & kTls11) != 0);
        webuiFormSetWord(form, values, "TLS12", (w.tlsProtocols & kTls12) != 0);
        snprintf(timeout, sizeof timeout, "%u", (unsigned)w.webUiTimeout);
        webuiFormSetText(form, values, "webUITimeout", timeout);
    } else {
        uint32_t stored = word(mirlKeySSLEncryptStrength);
        if (stored <= 2)
            webuiFormSetWord(form, values, "encStrength", kLow + stored);
        uint32_t https = word(mirlKeyVoraWebSSLState);
        if (https == 1 || https == 2)
            webuiFormSetWord(form, values, "encryptall", https == 1);
        uint32_t tls = word(mirlKeySSLProtocolType);
        webuiFormSetWord(form, values, "TLS10", (tls & kTls10) != 0);
        webuiFormSetWord(form, values, "TLS11", (tls & kTls11) != 0);
        webuiFormSetWord(form, values, "TLS12", (tls & kTls12) != 0);
        webuiFormSetWord(form, values, "enableFIPS", isFIPS140_Compliance() != 0);
    }
    webuiFormSetText(form, values, "Secwizardconfig", configureButton(context));
    webuiFormSetText(form, values, "Httpstdaloneconfig", configureButton(context));
    webuiFormSetText(form, values, "CAcert_wiz", configureButton(context));
    webuiFormSetText(form, values, "Apply", applybutton(context));
    webuiFormSetText(form, values, "Cancel", cancelbutton(context));
    serveButtons(context, form, values, "WizCancel");
    return nullptr;
}

void *ewaFormSubmit_httpmgmtForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    resultText(context)[0] = 0;
    if (webuiFormReturned(form, values, "WizCancel")) {
        webuiSecWizardCancel(context, hide(form, values));
        return reply(context, "/welcome.html");
    }
    if (webuiFormReturned(form, values, "Cancel"))
        return reply(context, kPage);
    bool back = webuiFormReturned(form, values, "Back");
    if (back || webuiFormReturned(form, values, "Next")) {
        if (!webuiSecWizardStep(context, hide(form, values)))
            return reply(context, "/wizard_error.html");
        if (back) {
            webuiSecWizardRestore(context, 1);
            return reply(context, "/level.html");
        }
        // The record takes the page only when it passes: a refused page changes nothing.
        uint32_t fips = ticked(form, values, "enableFIPS"),
                 chosen = strength(webuiFormWord(form, values, "encStrength"));
        uint32_t tls = versions(values);
        if (tls == 0 || (fips == 1 && chosen == 0)) {
            concatStrings(context, tls == 0 ? kNlsNoVersion : kNlsFipsStrength, "", tls == 0 ? "" : "<br />");
            setPages(context, 0, kErrorBackPage);
            return reply(context, "/error_back.htm");
        }
        w.fipsMode = fips;
        w.encryptionStrength = chosen;
        w.requireHttps = ticked(form, values, "encryptall");
        w.tlsProtocols = tls;
        return reply(context, "/mgmt_protocols.html");
    }
    if (webuiFormReturned(form, values, "CAcert_wiz")) {
        if (!webuiSecWizardStep(context, hide(form, values)))
            return reply(context, "/wizard_error.html");
        return certWizardInWizard(context, 2);
    }
    if (webuiFormReturned(form, values, "Httpstdaloneconfig")) {
        if (!webuiWizardStart(context, WEBUI_WIZARD_HTTPS))
            return reply(context, "/wizard_error.html");
        InitCertWzdStruct();
        certwizard.origin = 5;
        certwizard.certKind = 1;
        webuiSecWizardRestore(context, 0);
        return reply(context, kOptionPage);
    }
    if (webuiFormReturned(form, values, "Secwizardconfig")) {
        if (!webuiSecWizardStep(context, hide(form, values)))
            return reply(context, "/wizard_error.html");
        w.encryptionStrength = strength(webuiFormWord(form, values, "encStrength"));
        w.requireHttps = ticked(form, values, "encryptall");
        w.tlsProtocols = versions(values);
        return certWizardInWizard(context, 1);
    }
    if (!webuiFormReturned(form, values, "Apply"))
        return reply(context, kPage);
    return apply(context, values);
}

// The cipher table's rows: name, then one cell per strength class (low left out in FIPS mode).
char *getEncryList(EwsContext_s *context)
{
    (void)context;
    static char result[3500];
    char list[2046];
    memset(list, 0, sizeof list);
    getSSLCipherStrengh(list);
    result[0] = 0;
    bool fips = isFIPS140_Compliance() != 0;
    size_t used = 0;
    auto append = [&](const char *format, const char *a, const char *b) {
        if (used >= sizeof result)
            return;
        int n = snprintf(result + used, sizeof result - used, format, a, b);
        used = n < 0 ? sizeof result : used + (size_t)n;
        if (used >= sizeof result) // cut at a whole row: drop the partial one
            used = sizeof result;
    };
    char *save = nullptr;
    for (char *entry = strtok_r(list, ";", &save); entry != nullptr; entry = strtok_r(nullptr, ";", &save)) {
        size_t rowStart = used;
        char *part = nullptr;
        char *name = strtok_r(entry, ":", &part);
        if (name == nullptr)
            continue;
        char *escaped = ConvertForHtmlDisplay(name);
        append("%s<tr><td>%s</td>", "", escaped != nullptr ? escaped : "");
        for (char *letters = strtok_r(nullptr, ":", &part); letters != nullptr;
             letters = strtok_r(nullptr, ":", &part)) {
            if (!fips)
                append("%s <td> %s</td>", "", strchr(letters, 'L') != nullptr ? "X" : "");
            append("%s <td> %s</td>", "", strchr(letters, 'M') != nullptr ? "X" : "");
            append("%s <td> %s</td>", "", strchr(letters, 'H') != nullptr ? "X" : "");
        }
        append("%s%s</tr>", "", "");
        if (used >= sizeof result) {
            result[rowStart] = 0;
            break;
        }
    }
    return result;
}

} // extern "C"
