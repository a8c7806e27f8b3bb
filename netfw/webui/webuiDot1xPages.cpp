// The 802.1X pages: "/dot1x_config.htm" on its own (Apply, Cancel, Restore Defaults) and as the
// security wizard's step (Back, Next, Cancel), with the certificate wizard's detours that keep
// the page's edits in the page record; "/dot1x_reset_conf.htm" restores the defaults.
#include <openssl/crypto.h>
#include <string.h>

#include <initializer_list>

#include "dmLib.h"
#include "dmKeys43.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "securityLib.h"
#include "tmLib.h"
#include "webuiDot1x.h"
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

const VorawebFormRow *const form = &vorawebForm_dot1xCfgForm;
const VorawebFormRow *const resetForm = &vorawebForm_dot1xResetConfForm;

constexpr uint32_t kLow = 142, kMedium = 143, kHigh = 144, kConnect = 145, kBlock = 146;
constexpr int kNlsCancelled = 83, kNlsDiffer = 6299, kNlsNoMethod = 3110, kNlsServerId = 3111, kNlsBadUser = 4184,
              kNlsBadServerId = 4183, kNlsNoCa = 4186, kNlsDone = 6000, kNlsRefused = 6236, kNlsRestore = 4075,
              kNlsOk = 4073, kNlsCancel = 4070;
constexpr uint32_t kResultPage = 24, kErrorBackPage = 23;
constexpr const char kShownPassword[] = "****************"; // sixteen: a password is stored
constexpr const char kOptionPage[] = "/websecurity/cert_option.html";

uint32_t strengthOption(uint32_t strength) { return strength == 2 ? kHigh : strength == 1 ? kMedium : kLow; }
uint32_t strengthOf(uint32_t option) { return option == kMedium ? 1 : option == kHigh ? 2 : 0; }

// The page record kept for the page's next serve (marked) or not (shown once already).
void keep(const Dot1xEwsConfig &working, bool marked, bool wizard = false)
{
    dot1xEwsConfigToCookie(&working, nullptr, 0);
    gDot1xConfig.marker = marked ? DOT1X_EWS_MARKER : 0;
    webuiDot1xKeptBy(wizard);
}

// The working record of a submit: the page's kept edits, else the stored settings. The page on
// its own never starts from the security wizard's step.
void working(Dot1xEwsConfig &w, bool wizard)
{
    if (gDot1xConfig.marker == DOT1X_EWS_MARKER && (wizard || !webuiDot1xKeptByWizard()))
        dot1xEwsCookieToConfig(nullptr, 0, &w);
    else
        dot1xReadConfigFromDm(&w);
}

bool newPassword(void *values)
{
    if (!webuiFormReturned(form, values, "dot1x_auth_eap_passwd"))
        return false;
    const char *p = webuiFormText(form, values, "dot1x_auth_eap_passwd");
    return strlen(p) <= 130 && strcmp(p, kShownPassword) != 0;
}

void methodsFromPage(Dot1xEwsConfig &w, void *values)
{
    w.methods = 0;
    if (ticked(form, values, "dot1x_auth_eap_enable_peap"))
        w.methods |= DOT1X_EAP_PEAP;
    if (ticked(form, values, "dot1x_auth_eap_enable_tls"))
        w.methods |= DOT1X_EAP_TLS;
    w.enabled = w.methods != 0 ? 1 : 0;
}

void copyText(char *out, size_t size, const char *text, size_t limit)
{
    memset(out, 0, size);
    memcpy(out, text, strnlen(text, limit < size - 1 ? limit : size - 1));
}

// What the page posted, into the working record. fips: the strength is high whatever is chosen.
void fromPage(Dot1xEwsConfig &w, void *values, bool fips)
{
    methodsFromPage(w, values);
    if (webuiFormReturned(form, values, "dot1x_auth_eap_username"))
        copyText(w.userName, sizeof w.userName, webuiFormText(form, values, "dot1x_auth_eap_username"), 129);
    if (newPassword(values))
        copyText(w.password, sizeof w.password, webuiFormText(form, values, "dot1x_auth_eap_passwd"), 129);
    if (webuiFormReturned(form, values, "dot1x_auth_eap_serverid"))
        copyText(w.serverId, sizeof w.serverId, webuiFormText(form, values, "dot1x_auth_eap_serverid"), 255);
    w.serverIdExact = ticked(form, values, "dot1x_auth_eap_serverid_match") && w.serverId[0] != 0 ? 1 : 0;
    w.strength = fips ? 2 : strengthOf(webuiFormWord(form, values, "dot1x_auth_eap_encrstr"));
    w.reauthenticate = ticked(form, values, "dot1x_auth_reauth");
    w.failureAction =
        webuiFormReturned(form, values, "AuthState") && webuiFormWord(form, values, "AuthState") == kBlock ? 0 : 1;
}

bool confirmationDiffers(void *values)
{
    return newPassword(values) && strcmp(webuiFormText(form, values, "dot1x_auth_eap_passwd"),
                                         webuiFormText(form, values, "dot1x_auth_eap_passwd_conf")) != 0;
}

// A pending CA certificate the wizard chose but has not stored yet.
bool pendingCa()
{
    return CertificateCA[0] != 0 &&
           dmValidateUniCode(mirlKeyTLSTrustedCACertificate, CertificateCA, WEBUI_CERT_INSTALL_LIMIT, 0) >= 0;
}

void *errorBack(EwsContext_s *context)
{
    CommonWizardInfo.errorBackPage = kErrorBackPage;
    return reply(context, "/error_back.htm");
}

// The wizard's Next: each value checked by the store, then the whole set by the 802.1X manager.
void *next(EwsContext_s *context, void *values, Dot1xEwsConfig &w)
{
    char *text = resultText(context);
    bool fips = policywizard.fipsMode == 1;
    fromPage(w, values, fips);
    bool error = false;
    if (Validatedot1xEAPUserName(&w) != 0) {
        concatStrings(context, kNlsBadUser, text, "<br />");
        return errorBack(context);
    }
    if (newPassword(values)) {
        if (confirmationDiffers(values)) {
            concatStrings(context, kNlsDiffer, text, "<br />");
            error = true;
        }
        if (Validatedot1xEAPPassword(&w) != 0) {
            OPENSSL_cleanse(w.password, sizeof w.password);
            return errorBack(context);
        }
    }
    if (Validatedot1xServerId(&w) != 0) {
        concatStrings(context, kNlsBadServerId, text, "<br />");
        error = true;
    }
    if ((w.methods & DOT1X_EAP_PEAP) != 0 &&
        secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, WEBUI_CERT_INSTALL_LIMIT) != 1 && !pendingCa()) {
        concatStrings(context, kNlsNoCa, text, "<br />");
        error = true;
    }
    if (error) {
        OPENSSL_cleanse(w.password, sizeof w.password);
        return errorBack(context);
    }
    keep(w, true, true);
    // One strength for the card: the wizard applies the one chosen last.
    policywizard.encryptionStrength = w.strength;
    int code = 0;
    if (webUI_dot1xVerifyDependencyCheck(&w, &code) == 0)
        return reply(context, "review.html");
    webuiDot1xExplain(context, code);
    return errorBack(context);
}

void *apply(EwsContext_s *context, void *values, Dot1xEwsConfig &w)
{
    char *text = resultText(context);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = kResultPage;
    fromPage(w, values, isFIPS140_Compliance() != 0);
    if (confirmationDiffers(values)) {
        concatStrings(context, kNlsDiffer, text, "\n");
    } else if (w.methods == 0) {
        concatStrings(context, kNlsNoMethod, text, "\n");
    } else {
        void *session = webuiOpenWebSession(context);
        if (session == nullptr) {
            keep(w, true);
        } else if (int r = dot1xWriteConfigToTrans(&w, session); r != 0) {
            tmAbort(session);
            concatStrings(context, r == DOT1X_SERVER_ID_REFUSED ? kNlsServerId : kNlsRefused, text, "<br />");
            keep(w, true);
        } else {
            int error = 0;
            errnoSet(0);
            if (tmCommit(session, &error) == 0) {
                setLastConfigIP(context);
                concatStrings(context, kNlsDone, text, "<br>");
                dot1xEwsClearCookie(nullptr, 0);
                sysLogWebUI(context);
            } else {
                // The 802.1X manager's reason, when it gave one.
                webuiDot1xExplain(context, errnoGet());
            }
        }
    }
    OPENSSL_cleanse(w.password, sizeof w.password);
    return reply(context, "success_result.htm");
}

// The certificate wizard for the card's certificate (kind 1) or the CA certificate (kind 2).
void *certWizard(EwsContext_s *context, void *values, Dot1xEwsConfig &w, uint32_t kind, bool inWizard)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (inWizard) {
        if (!webuiSecWizardStep(context, hide(form, values)))
            return reply(context, "/wizard_error.html");
        fromPage(w, values, policywizard.fipsMode == 1);
        keep(w, true, true);
        InitCertWzdStruct();
        if (c != nullptr) {
            c->wizardId = CommonWizardInfo.wizardId;
            c->wizardRestore = 1;
        }
        policywizard.certWizardActive = 1;
    } else {
        // A wizard of its own, under the one-wizard rule; a refused page changes nothing.
        if (!webuiWizardStart(context, WEBUI_WIZARD_CERT))
            return reply(context, "wizard_error.html");
        fromPage(w, values, isFIPS140_Compliance() != 0);
        keep(w, true);
        InitCertWzdStruct();
        if (c != nullptr)
            c->wizardRestore = 0;
    }
    certwizard.certKind = kind;
    certwizard.origin = 3;
    return reply(context, kOptionPage);
}

} // namespace

extern "C" {

void *ewaFormServe_dot1xCfgForm(EwsContext_s *context, void *values)
{
    static Dot1xEwsConfig shown;
    static char user[130], server[256];
    dot1xEwsCookieToConfig(nullptr, 0, &shown);
    // A detour's edits are shown once; the security wizard's step stays until the wizard ends,
    // and only its pages show it.
    bool step = webuiDot1xKeptByWizard();
    if (shown.marker != DOT1X_EWS_MARKER || (step && !webuiSecWizardMode(context)))
        dot1xReadConfigFromDm(&shown);
    else if (!step)
        gDot1xConfig.marker = 0;
    webuiFormSetWord(form, values, "dot1x_auth_eap_enable_peap", (shown.methods & DOT1X_EAP_PEAP) != 0);
    webuiFormSetWord(form, values, "dot1x_auth_eap_enable_tls", (shown.methods & DOT1X_EAP_TLS) != 0);
    copyText(user, sizeof user, shown.userName, 129);
    webuiFormSetText(form, values, "dot1x_auth_eap_username", user);
    const char *password = shown.password[0] != 0 ? kShownPassword : "";
    webuiFormSetText(form, values, "dot1x_auth_eap_passwd", password);
    webuiFormSetText(form, values, "dot1x_auth_eap_passwd_conf", password);
    copyText(server, sizeof server, shown.serverId, 255);
    webuiFormSetText(form, values, "dot1x_auth_eap_serverid", server);
    webuiFormSetWord(form, values, "dot1x_auth_eap_serverid_match", shown.serverIdExact == 1);
    uint32_t strength = webuiSecWizardMode(context) ? policywizard.encryptionStrength : shown.strength;
    webuiFormSetWord(form, values, "dot1x_auth_eap_encrstr",
                     VerifyWzdFipsMode(context) ? kHigh : strengthOption(strength));
    webuiFormSetWord(form, values, "dot1x_auth_reauth", shown.reauthenticate == 1);
    webuiFormSetWord(form, values, "AuthState", shown.failureAction != 0 ? kConnect : kBlock);
    OPENSSL_cleanse(shown.password, sizeof shown.password);
    webuiFormSetText(form, values, "dot1xcfg_cancel", cancelbutton(context));
    for (const char *button : {"dot1x_cert_wiz", "dot1xcfg_cert", "dot1x_cacert_wiz", "dot1xcfg_cacert"})
        webuiFormSetText(form, values, button, configureButton(context));
    webuiFormSetText(form, values, "dot1xcfg_apply", applybutton(context));
    static char restore[ZVWEB_NLS_TEXT];
    webuiFormSetText(form, values, "dot1xcfg_reset", zvwebGetNlsStrBuf(context, kNlsRestore, restore));
    serveButtons(context, form, values, "WizCancel");
    return nullptr;
}

void *ewaFormSubmit_dot1xCfgForm(EwsContext_s *context, void *values)
{
    resultText(context)[0] = 0;
    Dot1xEwsConfig w;
    bool wizard = false;
    for (const char *button : {"WizCancel", "Next", "Back", "dot1x_cert_wiz", "dot1x_cacert_wiz"})
        wizard = wizard || webuiFormReturned(form, values, button);
    working(w, wizard);
    void *answer = nullptr;
    if (webuiFormReturned(form, values, "dot1xcfg_cancel")) {
        OPENSSL_cleanse(w.password, sizeof w.password);
        keep(w, false);
        concatStrings(context, kNlsCancelled, resultText(context), "\n");
        answer = reply(context, "dot1x_config.htm");
    } else if (webuiFormReturned(form, values, "WizCancel")) {
        webuiSecWizardCancel(context, hide(form, values));
        webuiSecWizardRestore(context, 0);
        answer = reply(context, "/welcome.html");
    } else if (webuiFormReturned(form, values, "Next")) {
        if (!webuiSecWizardStep(context, hide(form, values)))
            answer = reply(context, "wizard_error.html");
        else
            answer = next(context, values, w);
    } else if (webuiFormReturned(form, values, "Back")) {
        if (!webuiSecWizardStep(context, hide(form, values))) {
            answer = reply(context, "wizard_error.html");
        } else {
            fromPage(w, values, policywizard.fipsMode == 1);
            keep(w, true, true);
            webuiSecWizardRestore(context, 1);
            answer = reply(context, "protocols.html");
        }
    } else if (webuiFormReturned(form, values, "dot1x_cert_wiz")) {
        answer = certWizard(context, values, w, 1, true);
    } else if (webuiFormReturned(form, values, "dot1xcfg_cert")) {
        answer = certWizard(context, values, w, 1, false);
    } else if (webuiFormReturned(form, values, "dot1x_cacert_wiz")) {
        answer = certWizard(context, values, w, 2, true);
    } else if (webuiFormReturned(form, values, "dot1xcfg_cacert")) {
        answer = certWizard(context, values, w, 2, false);
    } else if (webuiFormReturned(form, values, "dot1xcfg_reset")) {
        fromPage(w, values, isFIPS140_Compliance() != 0);
        keep(w, true);
        answer = reply(context, "dot1x_reset_conf.htm");
    } else if (webuiFormReturned(form, values, "dot1xcfg_apply")) {
        answer = apply(context, values, w);
    }
    OPENSSL_cleanse(&w, sizeof w);
    return answer;
}

void *ewaFormServe_dot1xResetConfForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT], cancel[ZVWEB_NLS_TEXT];
    webuiFormSetText(resetForm, values, "reset_ok", zvwebGetNlsStrBuf(context, kNlsOk, ok));
    webuiFormSetText(resetForm, values, "reset_cancel", zvwebGetNlsStrBuf(context, kNlsCancel, cancel));
    return nullptr;
}

void *ewaFormSubmit_dot1xResetConfForm(EwsContext_s *context, void *values)
{
    resultText(context)[0] = 0;
    webuiSecWizardRestore(context, 1);
    if (webuiFormReturned(resetForm, values, "reset_ok")) {
        Dot1xEwsConfig defaults;
        dot1xConfigSetDefault(&defaults);
        dot1xWriteConfigToDm(&defaults);
        dot1xEwsClearCookie(nullptr, 0);
    }
    webuiSecWizardRestore(context, 0);
    return reply(context, "dot1x_config.htm");
}

} // extern "C"
