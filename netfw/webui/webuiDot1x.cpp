// The 802.1X page's settings record: defaults, transfer from and to the store through sessions,
// the page record with its marker, the single-value and whole-set checks, and the summaries.
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "securityLib.h"
#include "tmLib.h"
#include "webuiDot1x.h"
#include "webuiPage.h"

static_assert(sizeof(Dot1xEwsConfig) == 560, "the page record is 560 bytes");
static_assert(sizeof(Dot1xServerId) == 260, "the server identity is 260 bytes");

extern "C" {
Dot1xEwsConfig gDot1xConfig;
Dot1xEwsConfig webuiDot1xStatus;
}

namespace {

constexpr uint32_t kItemSize = 21251;
bool keptByWizard; // the page record holds the security wizard's step
constexpr uint32_t kWireless = 12;
constexpr int kNlsNone = 4220, kNlsSet = 107, kNlsNotSet = 108, kNlsExact = 4206;

int getWord(void *session, uint32_t key, uint32_t *value)
{
    *value = 0;
    return tmGetValue(session, key, value, 4, 0, 0);
}

int setWord(void *session, uint32_t key, uint32_t value) { return tmSetValue(session, key, &value, 4, 0, 0); }

uint32_t itemState(uint32_t key) { return secUtils_verifyItemExists(key, kItemSize) == 1 ? 2 : 0; }

Dot1xServerId serverIdOf(const Dot1xEwsConfig *record)
{
    Dot1xServerId s{};
    memcpy(s.name, record->serverId, sizeof s.name);
    s.name[sizeof s.name - 1] = 0;
    s.requireExactMatch = record->serverIdExact;
    return s;
}

void *openReadWrite()
{
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    if (session != nullptr && (uint32_t)error == TM_E_SESSION_OPEN) {
        tmAbort(session);
        return nullptr;
    }
    return session;
}

// One value recorded in a session of its own that is then aborted.
template <typename Set> int checkOne(Set set)
{
    void *session = openReadWrite();
    if (session == nullptr)
        return -1;
    int r = set(session);
    tmAbort(session);
    return r == 0 ? 0 : (r < 0 ? r : -1);
}

int textLength(const char *text, size_t size) { return (int)strnlen(text, size - 1); }

} // namespace

extern "C" {

int dot1xConfigSetSecurityDefault(Dot1xEwsConfig *record)
{
    uint32_t fips = 0;
    int r = qvNgDataGet(mirlKeyFipsModeStatus, QV_DATA_UINT32, &fips, sizeof fips);
    record->enabled = 0;
    record->methods = 0;
    OPENSSL_cleanse(record->userName, sizeof record->userName);
    OPENSSL_cleanse(record->password, sizeof record->password);
    memset(record->serverId, 0, sizeof record->serverId);
    record->serverIdExact = 0;
    record->strength = r >= 0 && fips == 1 ? 2 : 0;
    record->failureAction = 0;
    record->reauthenticate = 1;
    return r;
}

void dot1xConfigSetDefault(Dot1xEwsConfig *record)
{
    OPENSSL_cleanse(record, sizeof *record);
    record->marker = DOT1X_EWS_MARKER;
    dot1xConfigSetSecurityDefault(record);
}

int dot1xReadConfigFromTrans(Dot1xEwsConfig *record, void *session)
{
    OPENSSL_cleanse(record, sizeof *record);
    int r;
    if ((r = getWord(session, mirlKeyTmDot1xServerAuthentication, &record->methods)) < 0 ||
        (r = getWord(session, cKeyDot1xMgrEnabled, &record->enabled)) < 0)
        return r;
    uint32_t interface = 0;
    if (qvNgDataGet(cKeyFpNetworkType, QV_DATA_UINT32, &interface, sizeof interface) >= 0 && interface == kWireless) {
        uint32_t type = 0;
        if ((r = getWord(session, cKeyDot1xSuppEapMethod, &type)) < 0)
            return r;
        record->wirelessMethod = type == 13 ? DOT1X_EAP_TLS : type == 25 ? DOT1X_EAP_PEAP : 0;
    }
    if ((r = tmGetValue(session, mirlKeyTmDot1xMD5Identity, record->userName, sizeof record->userName - 1, 0, 0)) < 0 ||
        (r = tmGetValue(session, mirlKeyTmDot1xMD5Secret, record->password, sizeof record->password - 1, 0, 0)) < 0)
        return r;
    record->userName[sizeof record->userName - 1] = 0;
    record->password[sizeof record->password - 1] = 0;
    Dot1xServerId s{};
    if ((r = tmGetValue(session, mirlKeyTcpConfigDot1xRecord, &s, sizeof s, 0, 0)) < 0)
        return r;
    memcpy(record->serverId, s.name, sizeof record->serverId);
    record->serverId[sizeof record->serverId - 1] = 0;
    record->serverIdExact = s.requireExactMatch;
    record->identityCert = itemState(mirlKeySSLCertificate);
    record->caCert = itemState(mirlKeyTLSTrustedCACertificate);
    if ((r = getWord(session, mirlKeySSLEncryptStrength, &record->strength)) < 0)
        return r;
    record->reauthenticate = 1;
    if ((r = getWord(session, cKeyDot1xMgrFailSafe, &record->failureAction)) < 0)
        return r;
    record->spare = 0;
    return 0;
}

int dot1xReadConfigFromDm(Dot1xEwsConfig *record)
{
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (session == nullptr)
        return -1;
    int r = dot1xReadConfigFromTrans(record, session);
    if (tmAbort(session) != 0) {
        errnoSet(-1);
        return -1;
    }
    return r < 0 ? -1 : 0;
}

int dot1xWriteConfigToTrans(const Dot1xEwsConfig *record, void *session)
{
    Dot1xEwsConfig stored;
    dot1xReadConfigFromDm(&stored);
    bool refused = false;
    if (record->enabled != stored.enabled)
        refused |= setWord(session, cKeyDot1xMgrEnabled, record->enabled) != 0;
    if (!refused && record->methods != stored.methods)
        refused |= setWord(session, mirlKeyTmDot1xServerAuthentication, record->methods) != 0;
    if (!refused && strcmp(record->userName, stored.userName) != 0) {
        char name[sizeof record->userName];
        memcpy(name, record->userName, sizeof name);
        name[sizeof name - 1] = 0;
        refused |= qvUtilSetStrValue(session, mirlKeyTmDot1xMD5Identity, name, textLength(name, sizeof name), 0) != 0;
    }
    if (!refused && strcmp(record->password, stored.password) != 0) {
        char secret[sizeof record->password];
        memcpy(secret, record->password, sizeof secret);
        secret[sizeof secret - 1] = 0;
        refused |=
            tmSetValue(session, mirlKeyTmDot1xMD5Secret, secret, textLength(secret, sizeof secret) + 1, 0, 0) != 0;
        OPENSSL_cleanse(secret, sizeof secret);
    }
    OPENSSL_cleanse(stored.password, sizeof stored.password);
    if (!refused && (strcmp(record->serverId, stored.serverId) != 0 || record->serverIdExact != stored.serverIdExact)) {
        Dot1xServerId s = serverIdOf(record);
        if (tmSetValue(session, mirlKeyTcpConfigDot1xRecord, &s, sizeof s, 0, 0) != 0)
            return DOT1X_SERVER_ID_REFUSED;
    }
    if (!refused && record->strength != stored.strength)
        refused |= setWord(session, mirlKeySSLEncryptStrength, record->strength) != 0;
    if (!refused && record->reauthenticate == 1)
        refused |= setWord(session, cKeyDot1xSuppInitialize, 1) != 0;
    if (!refused)
        refused |= setWord(session, cKeyDot1xMgrFailSafe, record->failureAction != 0 ? 1 : 0) != 0;
    if (refused) {
        errnoSet(-1);
        return -1;
    }
    return 0;
}

int dot1xWriteConfigToDm(const Dot1xEwsConfig *record)
{
    void *session = openReadWrite();
    if (session == nullptr)
        return -1;
    if (dot1xWriteConfigToTrans(record, session) != 0) {
        tmAbort(session);
        return -1;
    }
    int error = 0;
    return tmCommit(session, &error) == 0 ? 0 : -1;
}

void dot1xEwsConfigToCookie(const Dot1xEwsConfig *record, void *, int)
{
    if (record != &gDot1xConfig)
        memcpy(&gDot1xConfig, record, sizeof gDot1xConfig);
}

int dot1xEwsCookieToConfig(void *, int, Dot1xEwsConfig *record)
{
    if (record != &gDot1xConfig)
        memcpy(record, &gDot1xConfig, sizeof *record);
    record->identityCert = itemState(mirlKeySSLCertificate);
    record->caCert = itemState(mirlKeyTLSTrustedCACertificate);
    return 0;
}

void dot1xEwsClearCookie(void *, int)
{
    OPENSSL_cleanse(&gDot1xConfig, sizeof gDot1xConfig);
    keptByWizard = false;
}

void dot1xewsCookieShow(void)
{
    Dot1xEwsConfig scratch;
    dot1xEwsCookieToConfig(nullptr, 0, &scratch);
    OPENSSL_cleanse(&scratch, sizeof scratch);
}

int Validatedot1xServerId(const Dot1xEwsConfig *record)
{
    Dot1xServerId s = serverIdOf(record);
    return checkOne(
        [&](void *session) { return tmSetValue(session, mirlKeyTcpConfigDot1xRecord, &s, sizeof s, 0, 0); });
}

int Validatedot1xEAPPassword(const Dot1xEwsConfig *record)
{
    char secret[sizeof record->password];
    memcpy(secret, record->password, sizeof secret);
    secret[sizeof secret - 1] = 0;
    int r = checkOne([&](void *session) {
        return tmSetValue(session, mirlKeyTmDot1xMD5Secret, secret, textLength(secret, sizeof secret) + 1, 0, 0);
    });
    OPENSSL_cleanse(secret, sizeof secret);
    return r;
}

int Validatedot1xEAPUserName(const Dot1xEwsConfig *record)
{
    char name[sizeof record->userName];
    memcpy(name, record->userName, sizeof name);
    name[sizeof name - 1] = 0;
    return checkOne([&](void *session) {
        return qvUtilSetStrValue(session, mirlKeyTmDot1xMD5Identity, name, textLength(name, sizeof name), 0);
    });
}

int webUI_dot1xVerifyDependencyCheck(const Dot1xEwsConfig *record, int *error)
{
    void *session = openReadWrite();
    if (session == nullptr)
        return -1;
    int r = dot1xWriteConfigToTrans(record, session);
    if (r != 0) {
        tmAbort(session);
        return r;
    }
    errnoSet(0);
    int consistent = validateDot1xInterdependencies(session);
    int code = errnoGet();
    tmAbort(session);
    if (consistent == 0)
        return 0;
    if (error != nullptr)
        *error = code;
    printf("function is %s, line number is %d errorNom is %d, errno is %d \n", "webUI_dot1xVerifyDependencyCheck", 389,
           code, code);
    return -1;
}

void webuiDot1xExplain(EwsContext_s *context, int code)
{
    static const struct {
        uint32_t code;
        int nls;
    } kMessages[] = {
        {0x3270022, 3112}, {0x3270023, 3112}, {0x3270024, 3113}, {0x3270034, 3113}, {0x3270025, 3111},
        {0x3270035, 3111}, {0x3270026, 3114}, {0x3270027, 4186}, {0x3270028, 3110}, {0x327000d, 3110},
    };
    int nls = 6236; // a refusal no message explains
    for (const auto &m : kMessages)
        if (m.code == (uint32_t)code)
            nls = m.nls;
    concatStrings(context, nls, ewsContextNetHandle(context) != nullptr ? ewsContextNetHandle(context)->resultText : "",
                  "<br />");
}

int webDot1xIncludeEAPUserName(const Dot1xEwsConfig *record) { return record->methods != 0; }

int webDot1xIncludeEAPPassword(const Dot1xEwsConfig *record)
{
    return (record->methods & (DOT1X_EAP_TLS | DOT1X_EAP_PEAP)) == (DOT1X_EAP_TLS | DOT1X_EAP_PEAP);
}

int webDot1xIncludeServerID(const Dot1xEwsConfig *record)
{
    return record->methods != 0 && (record->methods & (DOT1X_EAP_TLS | DOT1X_EAP_PEAP)) != 0;
}

char *webdot1xGetAuthType(EwsContext_s *context, const Dot1xEwsConfig *record)
{
    static char text[64];
    uint32_t methods = 0;
    if (record != nullptr && record->enabled != 0)
        methods = record->methods;
    else if (qvNgDataGet(mirlKeyTmDot1xServerAuthentication, QV_DATA_UINT32, &methods, sizeof methods) < 0)
        methods = 0;
    bool tls = (methods & DOT1X_EAP_TLS) != 0, peap = (methods & DOT1X_EAP_PEAP) != 0;
    if (!tls && !peap)
        return zvwebGetNlsStrBuf(context, kNlsNone, strNlsBuf);
    snprintf(text, sizeof text, "%s",
             tls && peap ? "802.1x [EAP-TLS, EAP-PEAP]"
             : peap      ? "802.1x [EAP-PEAP]"
                         : "802.1x [EAP-TLS]");
    return text;
}

char *webSecurityDot1xEAPUsernameSet(EwsContext_s *context, const Dot1xEwsConfig *record)
{
    static char text[768];
    snprintf(text, sizeof text, "%.129s", record->userName);
    if (text[0] == 0 || EncodeHTMLSpecialCharacters(text, sizeof text) != 0)
        return zvwebGetNlsStr(context, kNlsNotSet);
    return text;
}

char *webSecurityDot1xEAPPasswordSet(EwsContext_s *context, const Dot1xEwsConfig *record)
{
    return zvwebGetNlsStr(context, record->password[0] != 0 ? kNlsSet : kNlsNotSet);
}

char *websecurityDot1xServerId(EwsContext_s *context, const Dot1xEwsConfig *record)
{
    static char text[768];
    if (record->serverId[0] == 0)
        return zvwebGetNlsStr(context, kNlsNotSet);
    char id[sizeof record->serverId];
    memcpy(id, record->serverId, sizeof id);
    id[sizeof id - 1] = 0;
    const char *shown = ConvertForHtmlDisplay(id);
    if (record->serverIdExact == 1) {
        char exact[ZVWEB_NLS_TEXT];
        snprintf(text, sizeof text, "%s (%s)", shown, zvwebGetNlsStrBuf(context, kNlsExact, exact));
    } else {
        snprintf(text, sizeof text, "%s", shown);
    }
    return text;
}

int webuiDot1xWizardPending(void) { return keptByWizard && gDot1xConfig.marker == DOT1X_EWS_MARKER; }

void webuiDot1xKeptBy(int wizard) { keptByWizard = wizard != 0; }

int webuiDot1xKeptByWizard(void) { return keptByWizard; }

void webuiDot1xWizardEnded(void)
{
    if (keptByWizard)
        dot1xEwsClearCookie(nullptr, 0);
}

} // extern "C"
