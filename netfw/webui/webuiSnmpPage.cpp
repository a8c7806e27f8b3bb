// The SNMP settings page "/snmp_creds.html": SNMPv1/v2 access with its communities and the
// "public" read community, and SNMPv3 with its user and pass phrases, through one session.
// Secrets never go to the browser: a configured one shows as the placeholder, which keeps it.
#include <string.h>

#include <initializer_list>

#include "dmKeys43.h"
#include "dmKeys0A.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiSecurity.h"
#include "webuiTcpip.h"

namespace {

constexpr const char kPlaceholder[] = "**********";
constexpr uint32_t kRW = 51, kRO = 52, kOff = 53;
constexpr uint32_t kAuthMD5 = 60, kAuthSHA1 = 61, kPrivDES = 62, kPrivAES = 63;
constexpr int kNlsDone = 6000, kNlsBusy = 6001, kNlsBadSet = 6161, kNlsBadGet = 6211, kNlsSetDiffers = 6209,
              kNlsGetDiffers = 6210, kNlsReadOnly = 6206, kNlsV3Missing = 6167, kNlsBadUser = 4184,
              kNlsAuthPhrase = 3197, kNlsPrivPhrase = 3199, kNlsPhraseRule = 3198, kNlsV3Off = 6309, kNlsFailed = 6081,
              kNlsFipsFailed = 3279, kNlsCommitFailed = 6236;
constexpr uint32_t kKeyCommitState = mirlKeyFipsValidationErrCode;

const VorawebFormRow *const form = &vorawebForm_snmpcredsForm;

struct Post {
    EwsContext_s *context;
    void *values;
    bool ok = true;
    const char *text(const char *name) const { return webuiFormText(form, values, name); }
    bool returned(const char *name) const { return webuiFormReturned(form, values, name) != 0; }
    void add(int id) { concatStrings(context, id, resultTextOf(), "<br />"); }
    void addPhrase(int id)
    {
        concatStrings(context, id, resultTextOf(), ". ");
        concatStrings(context, kNlsPhraseRule, resultTextOf(), ".<br />");
    }
    char *resultTextOf() const
    {
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        return c != nullptr ? c->resultText : nullptr;
    }
};

bool placeholder(const char *text) { return strcmp(text, kPlaceholder) == 0; }
bool fresh(const char *text) { return text[0] != 0 && !placeholder(text); }

uint32_t word(uint32_t key, uint32_t fallback = 0)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? fallback : v;
}

bool communitySet(uint32_t key)
{
    char v[256] = "";
    return qvNgDataGet(key, QV_DATA_STRING, v, sizeof v) >= 0 && strncmp(v, "SET", 4) == 0;
}

void storedUser(char *out, size_t size)
{
    out[0] = 0;
    if (qvNgDataGet(cKeySnmpV3UserName, QV_DATA_STRING, out, (int)size) < 0)
        out[0] = 0;
    out[size - 1] = 0;
}

void *replyByButton(Post &p)
{
    const char *page = p.returned("Applie") ? "snmp_result.htm" : "snmp_resultmgmt.htm";
    ewsContextSendReply(p.context, page);
    return nullptr;
}

int setWord(void *session, uint32_t key, uint32_t value) { return tmSetValue(session, key, &value, 4, 0, 0); }
int setText(void *session, uint32_t key, const char *text)
{
    size_t n = strnlen(text, 255);
    char value[256];
    memcpy(value, text, n);
    value[n] = 0;
    return qvUtilSetStrValue(session, key, value, (int)n, 0);
}

} // namespace

extern "C" {

void *ewaFormServe_snmpcredsForm(EwsContext_s *context, void *values)
{
    static char user[33];
    const char *apply = applybutton(context);
    webuiFormSetText(form, values, "Apply", apply);
    webuiFormSetText(form, values, "Applie", apply);
    webuiFormSetWord(form, values, "snmpv1v2config", !IsSnmpv1v2Enabled() ? kOff : IsSnmpv1v2RW() ? kRW : kRO);
    const char *set = communitySet(mirlKeySnmpSetCommunity) ? kPlaceholder : "";
    const char *get = communitySet(mirlKeySnmpGetCommunity) ? kPlaceholder : "";
    webuiFormSetText(form, values, "setcomm", set);
    webuiFormSetText(form, values, "confsetcomm", set);
    webuiFormSetText(form, values, "getcomm", get);
    webuiFormSetText(form, values, "confgetcomm", get);
    webuiFormSetWord(form, values, "dispublic", word(cKeySnmpDefaultReadCmnty, 1) == 0 ? 1 : 0);
    bool fips = zvSslFipsMode() != 0;
    if (IsSnmpv3Enabled()) {
        storedUser(user, sizeof user);
        webuiFormSetText(form, values, "username", user);
        webuiFormSetWord(form, values, "snmpv3status", 1);
        webuiFormSetText(form, values, "authPassphrase", kPlaceholder);
        webuiFormSetText(form, values, "privacyPassphrase", kPlaceholder);
        webuiFormSetWord(form, values, "authPassphraseAlgorithm",
                         fips || word(cKeySnmpV3AuthAlgorithm) == 3 ? kAuthSHA1 : kAuthMD5);
        webuiFormSetWord(form, values, "privacyPassphraseAlgorithm",
                         fips || word(cKeySnmpV3PrivAlgorithm) == 3 ? kPrivAES : kPrivDES);
    } else {
        webuiFormSetWord(form, values, "snmpv3status", 0);
        webuiFormSetText(form, values, "username", "");
        webuiFormSetText(form, values, "authPassphrase", "");
        webuiFormSetText(form, values, "privacyPassphrase", "");
        webuiFormSetWord(form, values, "authPassphraseAlgorithm", fips ? kAuthSHA1 : kAuthMD5);
        webuiFormSetWord(form, values, "privacyPassphraseAlgorithm", fips ? kPrivAES : kPrivDES);
    }
    return nullptr;
}

void *ewaFormSubmit_snmpcredsForm(EwsContext_s *context, void *values)
{
    Post p{context, values};
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr) {
        ewsContextSendReply(context, "success_result.htm");
        return nullptr;
    }
    c->resultText[0] = 0;
    bool fips = zvSslFipsMode() != 0;
    auto stop = [&]() {
        tmAbort(session);
        return replyByButton(p);
    };
    // Lengths first.
    if (strnlen(p.text("getcomm"), 256) >= 256 || strnlen(p.text("confgetcomm"), 256) >= 256)
        p.add(kNlsBadGet), p.ok = false;
    if (strnlen(p.text("setcomm"), 256) >= 256 || strnlen(p.text("confsetcomm"), 256) >= 256)
        p.add(kNlsBadSet), p.ok = false;
    if (!p.ok)
        return stop();

    uint32_t choice = webuiFormWord(form, values, "snmpv1v2config");
    uint32_t mode = choice == kRO ? 5 : choice == kOff ? 6 : 4;
    bool v3 = p.returned("snmpv3status") && webuiFormWord(form, values, "snmpv3status") != 0;
    if (v3)
        mode -= 3;
    bool readWrite = mode == 1 || mode == 4;
    const char *setc = p.text("setcomm"), *confset = p.text("confsetcomm");
    const char *getc = p.text("getcomm"), *confget = p.text("confgetcomm");
    if (readWrite) {
        if (strcmp(setc, confset) != 0)
            p.add(kNlsSetDiffers), p.ok = false;
        else if (fresh(setc) && !webuiSnmpCommunityValid(setc))
            p.add(kNlsBadSet), p.ok = false;
        if (strcmp(getc, confget) != 0)
            p.add(kNlsGetDiffers), p.ok = false;
        else if (fresh(getc) && !webuiSnmpCommunityValid(getc))
            p.add(kNlsBadGet), p.ok = false;
    } else {
        if (fresh(setc) || fresh(confset) || fresh(getc) || fresh(confget))
            p.add(kNlsReadOnly), p.ok = false;
        if (communitySet(mirlKeySnmpSetCommunity) && (setc[0] == 0 || confset[0] == 0))
            p.add(kNlsReadOnly), p.ok = false;
        if (communitySet(mirlKeySnmpGetCommunity) && (getc[0] == 0 || confget[0] == 0))
            p.add(kNlsReadOnly), p.ok = false;
    }

    char stored[33];
    storedUser(stored, sizeof stored);
    const char *user = p.text("username"), *auth = p.text("authPassphrase"), *priv = p.text("privacyPassphrase");
    uint32_t authAlgorithm = webuiFormWord(form, values, "authPassphraseAlgorithm") == kAuthMD5 ? 2 : 3;
    uint32_t privAlgorithm = webuiFormWord(form, values, "privacyPassphraseAlgorithm") == kPrivDES ? 2 : 3;
    bool userChanged = strcmp(user, stored) != 0;
    if (v3) {
        for (const char *f : {"username", "authPassphrase", "privacyPassphrase", "authPassphraseAlgorithm",
                              "privacyPassphraseAlgorithm"})
            if (!p.returned(f)) {
                tmAbort(session);
                return nullptr;
            }
        // A new user name needs new pass phrases.
        if (userChanged && (placeholder(auth) || placeholder(priv)))
            user = "";
        bool algorithmChanged =
            authAlgorithm != word(cKeySnmpV3AuthAlgorithm) || privAlgorithm != word(cKeySnmpV3PrivAlgorithm);
        if (user[0] == 0 || auth[0] == 0 || priv[0] == 0 ||
            (algorithmChanged && (placeholder(auth) || placeholder(priv))))
            p.add(kNlsV3Missing), p.ok = false;
        if (user[0] != 0 && strcmp(user, "*****") != 0 && !webuiSnmpUserValid(user))
            p.add(kNlsBadUser), p.ok = false;
        if (fresh(auth) && !isValidSNMPv3Passphrase(auth))
            p.addPhrase(kNlsAuthPhrase), p.ok = false;
        if (fresh(priv) && !isValidSNMPv3Passphrase(priv))
            p.addPhrase(kNlsPrivPhrase), p.ok = false;
    } else if (fresh(auth) || fresh(priv) || (user[0] != 0 && userChanged)) {
        p.add(kNlsV3Off);
        return stop();
    }
    if (!p.ok)
        return stop();

    bool failed = false;
    if (word(cKeySNMPEnableDisable) == 0 && mode != 6)
        failed |= setWord(session, cKeySNMPEnableDisable, 1) != 0;
    if (mode == 6)
        failed |= setWord(session, cKeySNMPEnableDisable, 0) != 0;
    if (readWrite) {
        if (p.returned("setcomm") && !placeholder(setc)) {
            failed |= setWord(session, cKeySnmpAdminPasswdAsSetCmnty, 0) != 0;
            failed |= setText(session, mirlKeySnmpSetCommunity, setc) != 0;
        }
        if (p.returned("getcomm") && !placeholder(getc))
            failed |= setText(session, mirlKeySnmpGetCommunity, getc) != 0;
        bool refuse = p.returned("dispublic") && webuiFormWord(form, values, "dispublic") != 0;
        failed |= setWord(session, cKeySnmpDefaultReadCmnty, refuse ? 0 : 1) != 0;
    }
    if (mode >= 4)
        failed |= setWord(session, cKeySnmpV3Default, 1) != 0;
    if (mode <= 3 && !(placeholder(auth) && placeholder(priv) && !userChanged)) {
        failed |= setWord(session, cKeySnmpV3Default, 1) != 0;
        if (p.returned("username") && user[0] != 0)
            failed |= setText(session, cKeySnmpV3UserName, user) != 0;
        failed |= setWord(session, cKeySnmpV3PassPhrase, 1) != 0;
        failed |= setWord(session, cKeySnmpV3AuthAlgorithm, authAlgorithm) != 0;
        if (fresh(auth))
            failed |= webuiSetSnmpPassphrase(session, cKeySnmpV3AuthParameter, auth) != 0;
        failed |= setWord(session, cKeySnmpV3PrivAlgorithm, privAlgorithm) != 0;
        if (fresh(priv))
            failed |= webuiSetSnmpPassphrase(session, cKeySnmpV3PrivParameter, priv) != 0;
    }
    if (mode != 6 && setWord(session, cKeySnmpAccess, mode) != 0)
        failed = true;
    if (failed) {
        p.add(fips ? kNlsFipsFailed : kNlsFailed);
        return stop();
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        p.add((word(kKeyCommitState) & 1) ? kNlsFipsFailed : kNlsCommitFailed);
        return replyByButton(p);
    }
    setLastConfigIP(context);
    sysLogWebUI(context);
    TcpSyslog::tcpSyslogFormat(0, IsSnmpv3Enabled() ? 64 : 65, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    c->resultText[0] = 0;
    concatStrings(context, kNlsDone, "", "<br />");
    return replyByButton(p);
}

} // extern "C"
