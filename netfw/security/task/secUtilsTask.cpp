// The security task "tSecUtils": the first start's identity certificate, the security requests
// with their key pairs (the generation thread "tSecurityCreateKeys"), the random generator's
// timer, the start-up check of the certificate items, and the registration of the security
// configuration manager.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys49.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCertItems.h"
#include "secStore.h"
#include "secUtilsPassword.h"
#include "secUtilsReset.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"

namespace {

constexpr int kItem = (int)SEC_ITEM_MAX;
constexpr int kSpareMax = 2048;
constexpr uint32_t kDefaultHttpsState = 1; // the web server's default HTTPS state: on
constexpr uint32_t kHttpsNotSaved = 0xFFFFFFFFu; // cKeyDaHttpsSaved while no test holds the state
constexpr int kRngPeriod = 300;
constexpr int kRngSize = 1024; // the saved random-generator state

struct KeyGenArgs {
    uint32_t item;
    uint32_t limit;
    int bits;
} g_keyGenArgs; // one generation at a time

struct TaskState {
    SecurityRequest pending;
    bool spareGeneration;
    bool identityExisted;
    std::vector<unsigned char> savedKey; // first start only: the key of an outstanding request
    int counter;
    int channel;
    int timer;
} g_task;

void logError(const char *text, int value)
{
    lmcLog(8, 0x60000000u | __LINE__, __FILE__, __LINE__, 0x60, 0, 0, text, value);
}

bool present(uint32_t key, uint32_t limit) { return secUtils_verifyItemExists(key, limit) == 1; }

int modulusBits()
{
    uint32_t bits = 0;
    return dmGetUint32(mirlKeySSLRSAModSize, &bits, 0) < 0 ? 1024 : (int)bits;
}

int keyGenThread(int, int, int, int, int, int, int, int, int, int)
{
    KeyGenArgs a = g_keyGenArgs;
    unsigned char *der = nullptr;
    int n = a.bits > 0 && a.limit > 0 ? createRSAKeyPair(a.bits, 65537, &der, 1) : -1;
    if (n <= 0 && secCertExiting())
        return 0; // the process ends: nothing more to report
    if (n <= 0 || (uint32_t)n > a.limit || secItemWrite(a.item, der, n) != 0)
        secUtils_deleteInfo(a.item, a.limit);
    if (der != nullptr) {
        OPENSSL_cleanse(der, n > 0 ? (size_t)n : 0);
        qvOSFree(der);
    }
    dmSetUint32(mirlKeySecurityKeyCreationDone, 1, 0);
    return 0;
}

// The identity that firmware before the certificate operations made for itself: self-signed,
// its name only a common name, its extended key usage server authentication alone. The card
// makes its own in its place.
bool identityOfEarlierFirmware()
{
    X509 *x = secItemCertificate(mirlKeySSLCertificate);
    if (x == nullptr)
        return false;
    const X509_NAME *name = X509_get_subject_name(x);
    bool earlier = X509_NAME_entry_count(name) == 1 && X509_NAME_get_index_by_NID(name, NID_commonName, -1) == 0 &&
                   X509_NAME_cmp(name, X509_get_issuer_name(x)) == 0;
    EXTENDED_KEY_USAGE *eku =
        earlier ? (EXTENDED_KEY_USAGE *)X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr) : nullptr;
    earlier = earlier && eku != nullptr && sk_ASN1_OBJECT_num(eku) == 1 &&
              OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)) == NID_server_auth;
    EXTENDED_KEY_USAGE_free(eku);
    X509_free(x);
    ERR_clear_error();
    return earlier;
}

// ---- handlers of the requests

int installZVCert()
{
    if (swapKeyCert() != 1 || dmSetUint32(mirlKeySSLWaitForCert, 0, 0) < 0 ||
        secUtils_deleteInfo(mirlKeySSLCertificateRequest, 1300) != 1)
        return 0;
    secUtilsSetCertType(2);
    secUtilsSetIdKeyBytes((uint32_t)secUtils_getRSAModulusSize(mirlKeySSLKeys));
    return dmSetUint32(mirlKeySSLCertState, 3, 0) >= 0 ? 1 : 0;
}

int importZVCert()
{
    if (dmSetUint32(mirlKeySSLWaitForCert, 0, 0) < 0 || swapKeyCert() != 1 ||
        secUtils_deleteInfo(mirlKeySSLCertificateRequest, 1300) != 1)
        return 0;
    int type = secUtils_getCertificateType(mirlKeySSLCertificate);
    secUtilsSetCertType(type < 0 ? 0 : (uint32_t)type);
    secUtilsSetIdKeyBytes((uint32_t)secUtils_getRSAModulusSize(mirlKeySSLKeys));
    return dmSetUint32(mirlKeySSLCertState, 3, 0) >= 0 ? 1 : 0;
}

int createCertReqHandler(int phase)
{
    if (phase != 1)
        return 1;
    if (dmSetUint32(mirlKeySSLCertState, 2, 0) < 0)
        return 0;
    int rc = secUtils_createCertRequest(mirlKeySSLCertificateRequest, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName);
    if (rc != 1)
        return rc;
    return dmSetUint32(mirlKeySSLCertState, 2, 0) >= 0 && dmSetUint32(mirlKeySSLWaitForCert, 1, 0) >= 0 ? 1 : 0;
}

// Phase 0 of codes 1, 2 and 7: the key pair; *ready when it is there already.
int provideKeys(uint32_t code, uint32_t argument, bool *ready)
{
    *ready = false;
    if (code == 7) {
        int r = keyReq_createKeys(argument, kSpareMax, modulusBits());
        *ready = r == 1 && present(argument, argument == mirlKeySSLSpareKeys ? kSpareMax : kItem);
        return r;
    }
    if (dmGetUint32Or(mirlKeySSLCertState, 1, 0) == 1 || cancelCertReq(mirlKeySSLCertificateRequest) != 1)
        return 0;
    int r = keyReq_createKeys(mirlKeySSLNewKeys, kItem, modulusBits());
    *ready = r == 1 && present(mirlKeySSLNewKeys, kItem);
    return r;
}

int finishWithKeys(uint32_t code)
{
    switch (code) {
    case 1: return certReq_createSSCert(1);
    case 2: return createCertReqHandler(1);
    default: return 1; // code 7: the key pair is the result
    }
}

bool readEvent(int channel, qvEvent_t *event)
{
    memset(event, 0, sizeof *event);
    return qvNgEventRead(channel, event) > 0;
}

// Step 4 of the loop: closes a request whose result has left "working".
void closeRequest()
{
    if (secUtilsResult() == 1 || dmGetUint32Or(mirlKeySSLReqInProg, 0, 0) != 1)
        return;
    secUtils_deleteInfo(mirlKeySSLNewCertificate, kItem);
    if (g_task.savedKey.empty()) {
        g_task.savedKey.shrink_to_fit();
    } else if (g_task.pending.code == 1 || g_task.pending.code == 3 || g_task.pending.code == 4) {
        secUtils_deleteInfo(mirlKeySSLNewKeys, kItem);
    }
    secUtils_deleteSubjectName(mirlKeySSLNewCertSubjectName);
    secUtils_deleteDates(mirlKeySSLNewStartDate, mirlKeySSLNewEndDate);
    secUtilsClearStoredRequest();
    g_task.pending = {0, 0};
    dmSetUint32(mirlKeySSLReqInProg, 0, 0);
}

// The first identity gives HTTPS its default state. While the diagnostics' HTTP test holds the
// state (its saved copy set), the copy takes the default: the test runs on with its own state
// and puts the default back at its end.
void setFirstHttpsState()
{
    if (dmGetUint32Or(cKeyDaHttpsSaved, kHttpsNotSaved, 0) != kHttpsNotSaved &&
        dmSetUint32(cKeyDaHttpsSaved, kDefaultHttpsState, 0) >= 0)
        return;
    dmSetUint32(mirlKeyVoraWebSSLState, kDefaultHttpsState, 0);
}

// The key-creation event; false when the step failed.
bool keysCreated()
{
    secUtilsClearKeyCreationDone();
    uint32_t item = mirlKeySSLSpareKeys, limit = kSpareMax;
    const SecurityRequest &p = g_task.pending;
    if (!g_task.spareGeneration && (p.code == 1 || p.code == 2)) {
        item = mirlKeySSLNewKeys;
        limit = kItem;
    } else if (!g_task.spareGeneration && p.code == 7 && p.argument != mirlKeySSLSpareKeys) {
        item = p.argument;
        limit = kItem;
    }
    int there = secUtils_verifyItemExists(item, limit);
    bool failed = there < 0 || (there == 0 && !g_task.spareGeneration);
    if (!failed && there == 1) {
        if (p.code != 0 && requestHandler(p.code, p.argument, g_task.spareGeneration ? 0 : 1) == 0)
            failed = true;
        if (!g_task.identityExisted && !failed) {
            if (!g_task.savedKey.empty() &&
                secItemWrite(mirlKeySSLNewKeys, g_task.savedKey.data(), (int)g_task.savedKey.size()) == 0 &&
                dmSetUint32(mirlKeySSLCertState, 2, 0) >= 0)
                dmSetUint32(mirlKeySSLWaitForCert, 1, 0);
            if (!g_task.savedKey.empty())
                OPENSSL_cleanse(g_task.savedKey.data(), g_task.savedKey.size());
            g_task.savedKey.clear();
            secUtilsSetResult(0);
            setFirstHttpsState();
            g_task.identityExisted = true;
        }
    }
    g_task.spareGeneration = false;
    return !failed;
}

bool requestEvent()
{
    SecurityRequest r;
    if (dmGetStruct(mirlKeySecurityRequest, &r, sizeof r, 0) < 0)
        return false;
    g_task.pending = r;
    if (g_task.spareGeneration)
        return true; // the key-creation event starts it
    return requestHandler(r.code, r.argument, 0) != 0;
}

// A new host name or Bonjour name: the card's own self-signed identity is made again with it.
// Without the printer's clock the validity is the firmware's, as at the first start.
void renewIdentity(uint32_t nameKey)
{
    char start[21] = "", end[21] = "";
    if (secUtils_getCertificateType(mirlKeySSLCertificate) != 1 || secUtils_CheckMacField() != 1)
        return;
    getCertDates(start, end);
    if (start[0] == 0 || end[0] == 0)
        return;
    bool written = dmSetString(mirlKeySSLNewStartDate, start, 0) >= 0 &&
                   dmSetString(mirlKeySSLNewEndDate, end, 0) >= 0 && dmSetUint32(mirlKeySSLRSAModSize, 2048, 0) >= 0 &&
                   dmSetUint32(mirlKeyCertificateHashType, 2, 0) >= 0;
    SubjectNameRecord name;
    char changed[65];
    memset(changed, 0, sizeof changed);
    uint32_t room = nameKey == mirlKeyMDNSServiceNameCurrent ? 64 : 33;
    if (!written || dmGetStruct(mirlKeySSLNewCertSubjectName, &name, sizeof name, 0) < 0 ||
        dmGetStringOr(nameKey, changed, room, nullptr, 0) != 0)
        return;
    memset(name.commonName, 0, sizeof name.commonName);
    snprintf(name.commonName, sizeof name.commonName, "%s", changed);
    SecurityRequest request = {1, 0};
    if (dmSetStruct(mirlKeySSLNewCertSubjectName, &name, sizeof name, 0) < 0 ||
        dmSetStruct(mirlKeySecurityRequest, &request, sizeof request, 0) < 0)
        return;
    uint32_t address = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0) {
        struct in_addr in;
        in.s_addr = address;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in, text, sizeof text) != nullptr)
            dmSetString(mirlKeySyslogLastClientIP, text, 0);
    }
}

// FIPS mode switched: the TLS library restarts in it; FIPS mode drops SSL 3.0 and weak ciphers.
void fipsChanged(uint32_t mode)
{
    if (mode > 1)
        return;
    zvSslRelease();
    zvSslInit();
    if (mode == 1) {
        uint32_t protocol = dmGetUint32Or(mirlKeySSLProtocolType, 0, 0);
        if (protocol > 1 && (protocol & 1))
            dmSetUint32(mirlKeySSLProtocolType, protocol & ~1u, 0);
        uint32_t strength = 0;
        if (dmGetUint32(mirlKeySSLEncryptStrength, &strength, 0) >= 0 && strength < 1)
            dmSetUint32(mirlKeySSLEncryptStrength, 1, 0);
    }
    getSSLCiphers();
    dmSetUint32(mirlKeyFipsModeStatus, zvSslFipsMode() ? 1 : 0, 0);
}

void executionModeChanged()
{
    if (!secUtilsProtocolKeyNew)
        return;
    dmSetUint32(mirlKeySSLProtocolType, dmGetUint32Or(cKeySuDeviceExecutionMode, 0, 0) == 1 ? 8 : 14, 0);
    secUtilsProtocolKeyNew = 0;
}

void handleEvent(const qvEvent_t &event)
{
    bool ok = true;
    switch (event.key) {
    case mirlKeySecurityKeyCreationDone: ok = keysCreated(); break;
    case mirlKeySecurityRequest: ok = requestEvent(); break;
    case cKeyBpState: secUtilPasswordBackplane(event.value); break;
    case mirlKeyFipsMode: fipsChanged(dmGetUint32Or(mirlKeyFipsMode, 2, 0)); break;
    case mirlKeyTcpConfigSysName: renewIdentity(mirlKeyTcpConfigSysName); break;
    case mirlKeyMDNSServiceNameCurrent:
        if (event.index == 0)
            renewIdentity(mirlKeyMDNSServiceNameCurrent);
        break;
    case cKeySuDeviceExecutionMode: executionModeChanged(); break;
    default: break;
    }
    if (!ok)
        secUtilsSetResult(3);
}

void armTimer()
{
    struct timeval t = {kRngPeriod, 0};
    if (g_task.timer >= 0)
        qvNgTimerSet(g_task.timer, &t);
}

void firstStart()
{
    dmSetUint32(mirlKeyCertificateHashType, 2, 0);
    dmSetUint32(mirlKeySSLRSAModSize, 2048, 0);
    if (present(mirlKeySSLKeys, kItem) && dmGetUint32Or(mirlKeySSLWaitForCert, 0, 0) == 1 &&
        secItemRead(mirlKeySSLKeys, kItem, &g_task.savedKey) <= 1)
        g_task.savedKey.clear();
    g_task.pending = {1, 0};
    if (createPreInstalledCert(1, 0) == 0)
        secUtilsSetResult(3);
}

int securityTask(int, int, int, int, int, int, int, int, int, int)
{
    g_task.pending = {0, 0};
    g_task.spareGeneration = false;
    g_task.savedKey.clear();
    g_task.counter = 28200;
    secUtilPasswordSyncStart();
    g_task.channel = registerForNM();
    g_task.timer = qvNgTimerOpen();
    if (g_task.channel < 0 || g_task.timer < 0)
        logError("The security task has no usable wait set (%d).\n", errnoGet());
    armTimer();
    g_task.identityExisted = present(mirlKeySSLCertificate, kItem);
    if (!g_task.identityExisted)
        firstStart();
    for (;;) {
        if (!present(mirlKeySSLSpareKeys, kSpareMax) && !g_task.spareGeneration && g_task.pending.code == 0 &&
            keyReq_createKeys(mirlKeySSLSpareKeys, kSpareMax, modulusBits()) != 0)
            g_task.spareGeneration = true;
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        for (int fd : {g_task.channel, g_task.timer})
            if (fd >= 0) {
                FD_SET(fd, &reads);
                width = fd + 1 > width ? fd + 1 : width;
            }
        if (width == 0) {
            taskDelay(sysClkRateGet() * kRngPeriod); // nothing to wait on
            continue;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) < 0) {
            if (errnoGet() != EINTR)
                taskDelay(1);
            continue;
        }
        if (g_task.channel >= 0 && FD_ISSET(g_task.channel, &reads)) {
            qvEvent_t event;
            if (readEvent(g_task.channel, &event))
                handleEvent(event);
            closeRequest();
        }
        if (g_task.timer >= 0 && FD_ISSET(g_task.timer, &reads)) {
            qvNgTimerClear(g_task.timer);
            g_task.counter += kRngPeriod;
            if (g_task.counter > 28799) {
                saveRNGState();
                g_task.counter = 0;
            }
            updateRNGState();
            armTimer();
        }
    }
    return 0;
}

// ---- the security configuration manager

int (*g_certFixup)(void);

int objectValidator(void *, tmSessionObject_t *object)
{
    return SecUtilsTMSetMethod(object->key, object->value, object->length);
}

int commitValidate(void *session, int *) { return fipsModeValidateInterdependencies(session); }

// A commit hands a new administrator password on to the printer; the save of its values
// carries the audit of a security reset recorded in the session.
int sessionEvent(void *session, unsigned event, int *)
{
    secUtilsResetSessionEvent(session, event);
    return secUtilPasswordSessionEvent(session, event);
}

} // namespace

extern "C" {

void secUtilsConnectCertFixup(int (*check)(void)) { g_certFixup = check; }

int secUtilsStartSecurityTask(void)
{
    return taskSpawn("tSecUtils", 70, 0, 12288, securityTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

int registerForNM(void)
{
    tmManagerRegistration_t manager = {commitValidate, sessionEvent, TM_EVENT_OPEN | TM_EVENT_COMMIT | TM_EVENT_SAVED};
    int error = 0;
    if (tmRegisterManager(eCfgMgrSecurity, &manager, &error) != 0)
        return -1;
    static const struct {
        uint32_t key;
        uint32_t type;
    } kObjects[] = {
        {mirlKeySSLUseHwAccel, 0},     {mirlKeySSLWaitForCert, 0},        {mirlKeySecurityKeyCreationDone, 0},
        {mirlKeySSLProxyLoopback, 0},  {mirlKeySSLReqInProg, 0},          {mirlKeyFipsMode, 0},
        {mirlKeySecurityRequest, 2},   {mirlKeySSLCertSubjectName, 2},    {mirlKeySSLNewCertSubjectName, 2},
        {mirlKeySSLCertState, 0},      {mirlKeySSLCertificateRequest, 3}, {mirlKeySSLRNGSeedLegacy, 3},
        {mirlKeySSLRNGState, 3},       {mirlKeySSLSpareKeys, 3},          {mirlKeySSLKeys, 3},
        {mirlKeySSLNewKeys, 3},        {mirlKeySSLCertificate, 3},        {mirlKeyTLSTrustedCACertificate, 3},
        {mirlKeySSLNewCertificate, 3}, {mirlKeySSLNewEndDate, 1},         {mirlKeySSLNewStartDate, 1},
        {mirlKeySSLEndDate, 1},        {mirlKeySSLStartDate, 1},
    };
    for (const auto &o : kObjects) {
        tmObjectRegistration_t r = {o.key, o.type, objectValidator, nullptr};
        if (tmRegisterObject(eCfgMgrSecurity, &r, &error) != 0)
            return -1;
    }
    int channel = qvNgEventOpen();
    if (channel < 0)
        return -1;
    // A key that cannot be watched is reported; the task still hears the others.
    for (uint32_t key : {mirlKeySecurityRequest, mirlKeySecurityKeyCreationDone, cKeyBpState, mirlKeyFipsMode,
                         mirlKeyTcpConfigSysName, mirlKeyMDNSServiceNameCurrent, cKeySuDeviceExecutionMode})
        if (qvNgEventRegister(channel, key) != 0)
            logError("The security task cannot watch key 0x%x.\n", (int)key);
    return channel;
}

int keyReq_createKeys(uint32_t item, uint32_t limit, int bits)
{
    std::vector<unsigned char> spare;
    uint32_t busy = 0;
    int n = secItemRead(mirlKeySSLSpareKeys, kSpareMax, &spare);
    if (n < 0 || dmGetUint32(mirlKeySSLReqInProg, &busy, 0) < 0)
        return 0;
    bool there = n > 1 || (n == 1 && spare[0] != 0);
    bool fits = (bits == 1024 && n < 1024) || (bits == 2048 && n > 1024);
    if (there && fits && item != mirlKeySSLSpareKeys) {
        int rc = secItemWrite(item, spare.data(), n) == 0 ? 1 : 0;
        OPENSSL_cleanse(spare.data(), spare.size());
        if (rc == 1 && busy == 1)
            secUtils_deleteInfo(mirlKeySSLSpareKeys, kSpareMax);
        return rc;
    }
    OPENSSL_cleanse(spare.data(), spare.size());
    if (there && !fits && busy == 1)
        secUtils_deleteInfo(mirlKeySSLSpareKeys, kSpareMax);
    g_keyGenArgs = {item, limit, bits};
    return taskSpawn("tSecurityCreateKeys", 80, 0, 11264, keyGenThread, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? 0 : 1;
}

int cancelCertReq(uint32_t item)
{
    dmSetUint32(mirlKeySSLWaitForCert, 0, 0);
    dmSetUint32(mirlKeySSLCertState, 0, 0);
    secUtils_deleteInfo(mirlKeySSLNewKeys, kItem);
    return secUtils_deleteInfo(item, kItem);
}

int swapKeyCert(void)
{
    std::vector<unsigned char> key, cert;
    SubjectNameRecord name;
    char start[21] = {}, end[21] = {};
    bool ok = secItemRead(mirlKeySSLNewKeys, kItem, &key) > 0 &&
              secItemRead(mirlKeySSLNewCertificate, kItem, &cert) > 0 &&
              dmGetStruct(mirlKeySSLNewCertSubjectName, &name, sizeof name, 0) >= 0 &&
              dmGetString(mirlKeySSLNewStartDate, start, sizeof start, 0) >= 0 &&
              dmGetString(mirlKeySSLNewEndDate, end, sizeof end, 0) >= 0;
    ok = ok && secItemWrite(mirlKeySSLKeys, key.data(), (int)key.size()) == 0 &&
         secItemWrite(mirlKeySSLCertificate, cert.data(), (int)cert.size()) == 0 &&
         dmSetStruct(mirlKeySSLCertSubjectName, &name, sizeof name, 0) >= 0 &&
         dmSetString(mirlKeySSLStartDate, start, 0) >= 0 && dmSetString(mirlKeySSLEndDate, end, 0) >= 0;
    if (!key.empty())
        OPENSSL_cleanse(key.data(), key.size());
    return ok ? 1 : 0;
}

int certReq_createSSCert(int phase)
{
    if (phase != 1)
        return 1;
    if (dmSetUint32(mirlKeySSLCertState, 2, 0) < 0 ||
        secUtils_createSelfSignedCert(mirlKeySSLNewCertificate, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName,
                                      mirlKeySSLNewStartDate, mirlKeySSLNewEndDate) != 1 ||
        swapKeyCert() != 1)
        return 0;
    secUtilsSetCertType(1);
    secUtilsSetIdKeyBytes((uint32_t)secUtils_getRSAModulusSize(mirlKeySSLKeys));
    return dmSetUint32(mirlKeySSLCertState, 3, 0) >= 0 ? 1 : 0;
}

int requestHandler(uint32_t code, uint32_t argument, int phase)
{
    uint32_t state = 0, wait = 0;
    if (dmGetUint32(mirlKeySSLCertState, &state, 0) < 0 || dmGetUint32(mirlKeySSLWaitForCert, &wait, 0) < 0)
        return 0;
    bool keyed = code == 1 || code == 2 || code == 7;
    int rc = 1;
    bool done = true;
    if (keyed && phase == 0) {
        bool ready = false;
        rc = provideKeys(code, argument, &ready);
        if (rc == 1 && ready)
            rc = finishWithKeys(code);
        else
            done = false; // waits for its key pair
    } else if (keyed) {
        rc = finishWithKeys(code);
    } else {
        switch (code) {
        case 3: rc = state == 2 ? installZVCert() : 0; break;
        case 4: rc = importZVCert(); break;
        case 5: rc = 1; break; // the configurator wrote the item
        case 6: rc = secUtils_deleteInfo(mirlKeyTLSTrustedCACertificate, kItem); break;
        default: rc = 1; break;
        }
    }
    if (rc != 0) {
        if (done)
            secUtilsSetResult(2);
        return rc;
    }
    dmSetUint32(mirlKeySSLCertState, state, 0);
    dmSetUint32(mirlKeySSLWaitForCert, wait, 0);
    if (code == 7)
        secUtils_deleteInfo(argument, kItem);
    if (code == 5 || code == 6)
        secUtils_deleteInfo(mirlKeyTLSTrustedCACertificate, kItem);
    if (code == 2 || code == 4) {
        if (wait == 0)
            secUtils_deleteInfo(mirlKeySSLNewKeys, kItem);
        secUtils_deleteInfo(mirlKeySSLCertificateRequest, 1300);
    }
    return 0;
}

int createPreInstalledCert(uint32_t code, uint32_t argument)
{
    dmSetUint32(mirlKeySSLReqInProg, 0, 0);
    secUtilsSetResult(1);
    return requestHandler(code, argument, 0);
}

int securityResetKeys(void)
{
    secUtilsSetResult(0);
    dmSetUint32(mirlKeySSLWaitForCert, 0, 0);
    int rc = 0;
    for (uint32_t key : {mirlKeySSLKeys, mirlKeySSLNewKeys, mirlKeySSLCertificate, mirlKeySSLNewCertificate,
                         mirlKeyTLSTrustedCACertificate})
        rc = secUtils_deleteInfo(key, kItem);
    return rc;
}

int securityResetPersistentKeys(void)
{
    secUtilsSetResult(0);
    int rc = securityResetKeys();
    // A generator state left behind is a failure too.
    return secUtils_deleteInfo(mirlKeySSLRNGState, kRngSize) == 1 ? rc : 0;
}

int secUtilsLogTest(void) { return 0; }

int startupRecovery(void)
{
    uint32_t wait = 0;
    bool sound = dmGetUint32(mirlKeySSLWaitForCert, &wait, 0) >= 0;
    int c = secUtils_verifyItemExists(mirlKeySSLCertificate, kItem);
    int nc = secUtils_verifyItemExists(mirlKeySSLNewCertificate, kItem);
    int k = secUtils_verifyItemExists(mirlKeySSLKeys, kItem);
    int nk = secUtils_verifyItemExists(mirlKeySSLNewKeys, kItem);
    sound = sound && c >= 0 && nc >= 0 && k >= 0 && nk >= 0;
    if (secUtils_getCertificateType(mirlKeySSLCertificate) == 1 &&
        ((g_certFixup != nullptr && g_certFixup() != 0) ||
         secUtils_triggerNewSelfSignedCert(mirlKeySSLCertificate) == 1 || identityOfEarlierFirmware())) {
        dmSetUint32(mirlKeyCertificateHashType, 2, 0);
        dmSetUint32(mirlKeySSLRSAModSize, 2048, 0);
        if (secUtils_deleteInfo(mirlKeySSLKeys, kItem) != 1 || secUtils_deleteInfo(mirlKeySSLCertificate, kItem) != 1)
            sound = false;
        k = c = 0;
        if (wait == 1 && nk == 1) {
            std::vector<unsigned char> key;
            if (secItemRead(mirlKeySSLNewKeys, kItem, &key) > 1) {
                secItemWrite(mirlKeySSLKeys, key.data(), (int)key.size());
                OPENSSL_cleanse(key.data(), key.size());
                k = 1;
            }
        }
    }
    dmSetUint32(mirlKeySSLCertState, 0, 0);
    if (wait == 1) {
        if ((k == 1 && c == 0) || (nk == 1 && nc == 0))
            dmSetUint32(mirlKeySSLCertState, 2, 0);
        else
            dmSetUint32(mirlKeySSLWaitForCert, 0, 0);
    } else {
        if (k == 1 && c == 0)
            secUtils_deleteInfo(mirlKeySSLKeys, kItem);
        if (nk == 1 && nc == 0)
            secUtils_deleteInfo(mirlKeySSLNewKeys, kItem);
    }
    int type = secUtils_getCertificateType(mirlKeySSLCertificate);
    secUtilsSetCertType(type < 0 ? 0 : (uint32_t)type);
    if (type == -1) {
        secUtilsSetCertType(0);
        if (dmGetUint32Or(mirlKeyVoraWebSSLState, 0, 0) != 0)
            dmSetUint32(mirlKeyVoraWebSSLState, 0, 0);
        securityResetKeys();
    } else if (type == 1 || type == 2) {
        secUtilsSetCertType((uint32_t)type);
        secUtilsSetIdKeyBytes((uint32_t)secUtils_getRSAModulusSize(mirlKeySSLKeys));
        uint32_t https = 0;
        if (dmGetUint32(mirlKeyVoraWebSSLState, &https, 0) < 0 ||
            (https == 0 && dmSetUint32(mirlKeyVoraWebSSLState, kDefaultHttpsState, 0) < 0))
            securityResetKeys();
    }
    if (!sound)
        securityResetKeys();
    return 0;
}

int vantorInitSecUtils(void)
{
    secStoreForget();
    createSslMutex();
    if (secStoreSem == nullptr)
        secStoreSem = semMCreate(13);
    if (createSecurityDMKeys() != 0)
        lmcLog(8, 0x60010000u | __LINE__, __FILE__, __LINE__, 0x60, 0, 0, "createSecurityDMKeys failed.");
    startupRecovery();
    InitRNG(64);
    return zvSslInit() == 1 ? 0 : -1;
}

int vantorActivateSecUtils(void)
{
    InitRNG(128);
    int rc = secUtilsStartSecurityTask() == -1 ? -1 : 0;
    if (secUtils_deleteSubjectName(mirlKeySSLCertSubjectName) == 1)
        secUtils_deleteSubjectName(mirlKeySSLNewCertSubjectName);
    getSSLCiphers();
    return rc;
}

int vantorSecUtilsInit(void) { return vantorInitSecUtils(); }
int vantorSecUtilsActv(void) { return vantorActivateSecUtils(); }

int fipsReconfig(void)
{
    if (sslMutex == nullptr || semTake(sslMutex, -1) != 0)
        return -1;
    uint32_t mode = dmGetUint32Or(mirlKeyFipsMode, 0, 0) & 1;
    if ((int)mode != zvSslFipsMode())
        zvSslFipsModeSet((int)mode);
    semGive(sslMutex);
    return 0;
}

} // extern "C"
