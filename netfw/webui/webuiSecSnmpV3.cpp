// The security wizard's SNMPv3 credentials page "/snmpv3_creds.html": the user name and the two
// pass phrases with their algorithms (a kept pass phrase shows as the placeholder, which keeps it).
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "ewsPage.h"
#include "webuiForms.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiSecurity.h"
#include "webuiWizard.h"

using namespace secwzd;

namespace {

constexpr int kNlsMissing = 6167, kNlsBadUser = 4184, kNlsAuthPhrase = 3197, kNlsPrivPhrase = 3199,
              kNlsPhraseRule = 3198;
constexpr uint32_t kErrorBack = 4;
constexpr uint32_t kPassphrase = 59, kAuthMd5 = 60, kAuthSha1 = 61, kPrivDes = 62, kPrivAes = 63;

const VorawebFormRow *const form = &vorawebForm_snmpv3credsForm;

bool kept(const char *text) { return strcmp(text, WZD_PLACEHOLDER) == 0; }

// The pass phrase a post means: the record's for the placeholder, else the text typed.
const char *meant(const char *posted, const char *stored) { return kept(posted) ? stored : posted; }

void phrase(EwsContext_s *context, const char *posted, int which, bool &ok)
{
    if (posted[0] == 0 || kept(posted) || isValidSNMPv3Passphrase(posted))
        return;
    concatStrings(context, which, resultText(context), ". ");
    concatStrings(context, kNlsPhraseRule, resultText(context), ".<br />");
    ok = false;
}

} // namespace

extern "C" {

void *ewaFormServe_snmpv3credsForm(EwsContext_s *context, void *values)
{
    const PolicyWizard_t &w = policywizard;
    webuiFormSetText(form, values, "snmpusername", w.snmpV3User);
    if (w.snmpV3Passphrases == 1) {
        bool fips = VerifyWzdFipsMode(context) != 0;
        webuiFormSetWord(form, values, "snmpv3Type", kPassphrase);
        webuiFormSetWord(form, values, "authPassphraseAlgorithm", fips || w.authProtocol == 3 ? kAuthSha1 : kAuthMd5);
        webuiFormSetText(form, values, "authPassphrase", w.authPassphrase[0] != 0 ? WZD_PLACEHOLDER : "");
        webuiFormSetWord(form, values, "privacyPassphraseAlgorithm", fips || w.privProtocol == 3 ? kPrivAes : kPrivDes);
        webuiFormSetText(form, values, "privacyPassphrase", w.privPassphrase[0] != 0 ? WZD_PLACEHOLDER : "");
    }
    serveButtons(context, form, values, "Cancel");
    return nullptr;
}

void *ewaFormSubmit_snmpv3credsForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    resultText(context)[0] = 0;
    Step s = step(context, form, values, "Cancel");
    if (s == Step::Cancelled)
        return reply(context, "/welcome.html");
    if (s == Step::Stay)
        return reply(context, "snmpv3_creds.html");
    if (s == Step::Stale)
        return reply(context, "wizard_error.html");
    if (s == Step::Back) {
        webuiSecWizardRestore(context, 1);
        return reply(context, w.level == 3 && w.snmpV1V2Choice == 1 ? "/snmpv1v2_creds.html" : "/snmp.html");
    }
    for (const char *name : {"snmpusername", "authPassphraseAlgorithm", "authPassphrase", "privacyPassphraseAlgorithm",
                             "privacyPassphrase"})
        if (!webuiFormReturned(form, values, name))
            return nullptr;
    char user[33];
    snprintf(user, sizeof user, "%.32s", webuiFormText(form, values, "snmpusername"));
    const char *auth = webuiFormText(form, values, "authPassphrase");
    const char *priv = webuiFormText(form, values, "privacyPassphrase");
    bool ok = true;
    if (user[0] == 0 || meant(auth, w.authPassphrase)[0] == 0 || meant(priv, w.privPassphrase)[0] == 0) {
        concatStrings(context, kNlsMissing, resultText(context), "<br />");
        ok = false;
    }
    if (user[0] != 0 && !webuiSnmpUserValid(user)) {
        concatStrings(context, kNlsBadUser, resultText(context), "<br />");
        ok = false;
    }
    phrase(context, auth, kNlsAuthPhrase, ok);
    phrase(context, priv, kNlsPrivPhrase, ok);
    if (!ok) {
        CommonWizardInfo.errorBackPage = kErrorBack;
        return reply(context, "error_back.htm");
    }
    bool fips = VerifyWzdFipsMode(context) != 0;
    snprintf(w.snmpV3User, sizeof w.snmpV3User, "%s", user);
    w.snmpV3Passphrases = 1;
    w.authProtocol = fips || webuiFormWord(form, values, "authPassphraseAlgorithm") != kAuthMd5 ? 3 : 2;
    w.privProtocol = fips || webuiFormWord(form, values, "privacyPassphraseAlgorithm") != kPrivDes ? 3 : 2;
    if (!kept(auth))
        snprintf(w.authPassphrase, sizeof w.authPassphrase, "%s", auth);
    if (!kept(priv))
        snprintf(w.privPassphrase, sizeof w.privPassphrase, "%s", priv);
    webuiSecWizardRestore(context, 1);
    if (w.snmpV1V2Choice != 1)
        return reply(context, "snmp_legacy.html");
    return reply(context, IsACLPackage() ? "acl.html" : "protocols.html");
}

} // extern "C"
