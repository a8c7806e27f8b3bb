// The security module's data-manager objects: their creation with types, defaults, hooks and
// validators, the moves of older generations' values, the store-backed items, and the
// module's start entries.
#include "securityObjects.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "nmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "secPassword.h"
#include "secStore.h"
#include "securityLib.h"
#include "zvStop.h"

SEM_ID secStoreSem;
SEM_ID sslMutex;
int bsslProtocolFirstInit = 1;
uint32_t sslProtocolType;
uint32_t encrypt_strength = 1;
uint32_t gfipsStatus;
int secUtilsProtocolKeyNew;

namespace {

constexpr uint32_t kSubjectSize = 477, kDateSize = 21, kRequestSize = 1300, kRngSize = 1024;
constexpr uint32_t kFipsErrors = 8;
constexpr int kErrValue = 0x3130015, kErrTooLong = 0x3130002, kErrStore = 0x313000a;

const unsigned char kEmpty[1] = {0};
uint32_t securityStorageAddress = 0x20000, securityStorageLength = 0x10000;
uint32_t fipsModeStatus, ca_type, canExportPrivateKeyFlag = 1, rtc_enforce, rsa_mode_size = 2048;
uint32_t sslUseHwAccel = 1, waitForCertFlag, keyCreationDoneFlag, sslProxyLoopback = 1;
uint32_t security_result, rsaModSize, reqInProgFlag, cert_state, certificate_type;
uint32_t cannotExportCSRPrivateKeyFlag = 1, certificateHashType, old_encrypt_strength, allowLegacyReneg = 1;
uint32_t passwdValidationStatus, fipsErr[kFipsErrors];
uint32_t security_request[2];
unsigned char cert_request[kRequestSize + 1], rng_state[kRngSize + 1];
char valid_start_date[kDateSize], valid_end_date[kDateSize], new_valid_start_date[kDateSize],
    new_valid_end_date[kDateSize];
unsigned char certSubjectName[kSubjectSize], newCertSubjectName[kSubjectSize];
unsigned char security_new_keys[SEC_ITEM_MAX];
char caCertDeletedFPrint[41];
unsigned char secUtilIntermediateKey[64], secUtilEncryptedPassword[32], secUtilAES256Key[32];
unsigned char legacyKeys[2048 + 1], legacyNewKeys[2048 + 1], legacyCertificate[3584 + 1], legacyCa[3584 + 1];

int refuse(int code)
{
    errnoSet(code);
    return -1;
}

uint32_t word(const void *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v;
}

int validateSSLRTCEnforce(uint32_t, const void *value, uint32_t) { return word(value) <= 2 ? 0 : refuse(kErrValue); }
int validateSSLRSAModSize(uint32_t, const void *value, uint32_t)
{
    return word(value) == 1024 || word(value) == 2048 ? 0 : refuse(kErrValue);
}
int validateCertificateHashType(uint32_t, const void *value, uint32_t)
{
    return word(value) <= 4 ? 0 : refuse(kErrValue);
}
int validateSSLEncryptStrength(uint32_t, const void *value, uint32_t)
{
    return word(value) <= 2 ? 0 : refuse(kErrValue);
}
int validateFipsErr(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLProtocolType(uint32_t, const void *value, uint32_t)
{
    uint32_t v = word(value);
    return (v >= 2 && v <= 15) || (v == 1 && bsslProtocolFirstInit) ? 0 : refuse(kErrValue);
}
int setWord(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    memcpy(context, value, 4);
    return 0;
}
int getWord(void *context, void *buffer, uint32_t, uint32_t, uint32_t)
{
    memcpy(buffer, context, 4);
    return 0;
}

int setSSLProtocolType(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    uint32_t v = word(value);
    if (!bsslProtocolFirstInit) {
        v &= ~1u;
        memcpy((void *)value, &v, 4); // the caller sees what is kept
    }
    memcpy(context, &v, 4);
    return 0;
}

int setSecurityRequest(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    if (word(value) != 0) {
        reqInProgFlag = 1;
        security_result = 1;
    }
    memcpy(context, value, 8);
    return 0;
}

// Copies the value and stirs it into the random pool without credit.
int setStirred(void *context, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t size = isType(key, DM_TYPE_STRUCT) ? kSubjectSize : kDateSize;
    uint32_t n = length < size ? length : size;
    memset(context, 0, size);
    memcpy(context, value, n);
    RAND_add(context, (int)size, 0);
    return 0;
}

int setSized(void *context, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t size = key == mirlKeySSLCertificateRequest ? kRequestSize : kRngSize;
    uint32_t n = length < size ? length : size;
    memset(context, 0, size + 1);
    memcpy(context, value, n);
    return 0;
}

int fipsErrGet(void *, void *buffer, uint32_t key, uint32_t, uint32_t index)
{
    if (key != mirlKeyFipsValidationErrCode || index >= kFipsErrors)
        return -1;
    memcpy(buffer, &fipsErr[index], 4);
    return 0;
}
int fipsErrSet(void *, const void *value, uint32_t key, uint32_t, uint32_t index)
{
    if (key != mirlKeyFipsValidationErrCode || index >= kFipsErrors)
        return -1;
    memcpy(&fipsErr[index], value, 4);
    return 0;
}

// ---- the store-backed items

int storeGet(int tag, void *buffer, uint32_t length)
{
    if (!secStoreIsInited())
        return 0;
    unsigned char *data = nullptr;
    int n = getSecStoreDataObject(tag, &data);
    if (n < 0 || data == nullptr)
        return refuse(kErrStore);
    uint32_t copy = length;
    if (copy > (uint32_t)(n == 0 ? 1 : n))
        copy = (uint32_t)(n == 0 ? 1 : n);
    memset(buffer, 0, length);
    if (n > 0)
        memcpy(buffer, data, copy);
    return 0;
}

// The store's answer is the hook's: a value the store could not keep is refused.
int storeSet(int tag, const void *value, uint32_t length)
{
    if (!secStoreIsInited())
        return 0;
    if (setSecStoreDataObject(tag, (int)length, (unsigned char *)value) != 0)
        return refuse(kErrTooLong);
    return 0;
}

bool created(int rc) { return rc == 0 || errnoGet() == S_dm_KEY_EXISTS; }

int createU(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, uint32_t *holder)
{
    return dmCreateUint32(key, get, set, validate, def, holder, 1);
}

// Moves the value of an older, smaller object into its successor: read, remove, create anew.
void moveText(uint32_t from, uint32_t fromSize, uint32_t to, uint32_t toSize, unsigned char *buffer,
              DmValidateFunc validate)
{
    memset(buffer, 0, toSize + 1);
    uint32_t n = 0;
    if (dmCreateUniCode(from, dmGetDefault, dmSetDefault, validate, kEmpty, 0, fromSize, buffer, 1) == 0 &&
        dmGetLength(from, &n, 0) == 0 && n > fromSize)
        n = fromSize;
    dmDestroy(from);
    static unsigned char value[3584 + 1];
    memcpy(value, buffer, n);
    dmCreateUniCode(to, dmGetDefault, dmSetDefault, validate, n > 0 ? value : kEmpty, n, toSize, buffer, 1);
}

void resetState()
{
    bsslProtocolFirstInit = 1;
    memset(cert_request, 0, sizeof cert_request);
    cert_state = 0;
    char start[kDateSize] = {}, end[kDateSize] = {};
    secUtils_getDefaultDateInfo(start, end);
    memcpy(valid_start_date, start, kDateSize);
    memcpy(new_valid_start_date, start, kDateSize);
    memcpy(valid_end_date, end, kDateSize);
    memcpy(new_valid_end_date, end, kDateSize);
    memset(rng_state, 0, sizeof rng_state);
    waitForCertFlag = 0;
    SubjectNameRecord name;
    secUtils_getDefaultSubjNameInfo(&name);
    memcpy(certSubjectName, &name, kSubjectSize);
    memcpy(newCertSubjectName, &name, kSubjectSize);
    reqInProgFlag = certificate_type = 0;
    memset(security_request, 0, sizeof security_request);
    security_result = 0;
    memset(security_new_keys, 0, sizeof security_new_keys);
    sslUseHwAccel = sslProxyLoopback = 1;
    keyCreationDoneFlag = rsaModSize = 0;
    memset(caCertDeletedFPrint, 0, sizeof caCertDeletedFPrint);
    canExportPrivateKeyFlag = cannotExportCSRPrivateKeyFlag = 1;
    rtc_enforce = gfipsStatus = 0;
}

} // namespace

extern "C" {

int validateBOOL(uint32_t, const void *value, uint32_t) { return word(value) <= 1 ? 0 : refuse(kErrValue); }
int validateSSLCertState(uint32_t, const void *value, uint32_t) { return word(value) <= 3 ? 0 : refuse(kErrValue); }
int validateSecurityRequest(uint32_t, const void *value, uint32_t)
{
    uint32_t busy = 0;
    if (dmGetUint32(mirlKeySSLReqInProg, &busy, 0) < 0 || busy == 1)
        return refuse(kErrValue);
    uint32_t code = word(value), argument = word((const unsigned char *)value + 4);
    if (code >= 8 || (code == 7 && argument == 0))
        return refuse(kErrValue);
    return 0;
}

uint32_t secUtilsResult(void) { return security_result; }
// The result is a read-only key: its change record is sent here, so that the web server sees
// a finished certificate operation and takes up the new identity.
void secUtilsSetResult(uint32_t result)
{
    if (security_result == result)
        return;
    security_result = result;
    nmThrow(mirlKeycmStatus, 0, result);
}
void secUtilsSetCertType(uint32_t type) { certificate_type = type; }
void secUtilsSetIdKeyBytes(uint32_t bytes) { rsaModSize = bytes; }
void secUtilsClearKeyCreationDone(void) { keyCreationDoneFlag = 0; }
void secUtilsClearStoredRequest(void) { memset(security_request, 0, sizeof security_request); }

void secUtilsKeyReset(void)
{
    security_result = 0;
    waitForCertFlag = 0;
}

int getSSLNewKeys(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return storeGet(1, buffer, length); }
int getSSLNewCertificate(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return storeGet(2, buffer, length);
}
int getSSLKeys(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return storeGet(3, buffer, length); }
int getSSLCertificate(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return storeGet(4, buffer, length); }
int getTLSTrustedCACertificate(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return storeGet(5, buffer, length);
}
int setSSLNewKeys(void *, const void *value, uint32_t, uint32_t length, uint32_t) { return storeSet(1, value, length); }
int setSSLNewCertificate(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    return storeSet(2, value, length);
}
int setSSLKeys(void *, const void *value, uint32_t, uint32_t length, uint32_t) { return storeSet(3, value, length); }
int setSSLCertificate(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    return storeSet(4, value, length);
}
int setTLSTrustedCACertificate(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    unsigned char *old = nullptr;
    int n = secStoreIsInited() ? getSecStoreDataObject(5, &old) : 0;
    if (n > 0 && old != nullptr) {
        char print[41] = "";
        if (secCertFingerPrintText(old, n, print) == 0)
            dmSetUniCode(mirlKeySSLFingerPrint, (const unsigned char *)print, (uint32_t)strlen(print) + 1, 0);
    }
    return storeSet(5, value, length);
}

int validateSSLKeys(uint32_t key, const void *, uint32_t)
{
    if (key == mirlKeySSLSpareKeys)
        return 0;
    int left = getSecStoreLenLeft(key == mirlKeySSLKeys ? 3 : 1);
    return left >= 0 && left <= 3 ? refuse(kErrTooLong) : 0;
}

int secUtils_verifyItemExists(uint32_t key, uint32_t size)
{
    int tag = getSecStoreTagFromDMKey(key);
    if (size == SEC_ITEM_MAX && tag < 0)
        return 0;
    // Without the store its objects read empty: the data access read below gives that answer.
    if (size == SEC_ITEM_MAX && secStoreIsInited()) {
        unsigned char *data;
        int n = getSecStoreDataObject(tag, &data);
        return n > 0 ? 1 : n < 0 ? -1 : 0;
    }
    if (size == 0)
        return -1;
    unsigned char *item = (unsigned char *)calloc(1, size);
    if (item == nullptr)
        return -1;
    int n = qvDataGet(key, 3, item, (int)size);
    int present = n < 0 ? -1 : n > 0 && item[0] != 0 ? 1 : 0;
    OPENSSL_cleanse(item, size);
    free(item);
    return present;
}

int initSecStorage(void)
{
    if (!created(
            createU(mirlKeySecStorageAddress, dmGetDefault, dmSetDefault, nullptr, 0x20000, &securityStorageAddress)))
        return -1;
    return created(
               createU(mirlKeySecStorageLength, dmGetDefault, dmSetDefault, nullptr, 0x10000, &securityStorageLength))
               ? 0
               : -1;
}

int createSecurityDMKeys(void)
{
    uint32_t length = 0;
    if (dmGetUint32(mirlKeySecStorageLength, &length, 0) < 0)
        return -1;
    resetState();
    DmGetFunc G = dmGetDefault;
    DmSetFunc S = dmSetDefault;
    // Rows 1 to 14.
    createU(mirlKeyFipsMode, G, S, validateBOOL, 0, &gfipsStatus);
    createU(mirlKeyFipsModeStatus, G, S, validateBOOL, gfipsStatus, &fipsModeStatus);
    createU(mirlKeyCAType, G, S, validateBOOL, 0, &ca_type);
    createU(mirlKeySSLCanExportPrivateKey, G, setWord, validateBOOL, 1, &canExportPrivateKeyFlag);
    createU(mirlKeySSLRTCEnforce, G, S, validateSSLRTCEnforce, 0, &rtc_enforce);
    createU(mirlKeySSLRSAModSize, G, S, validateSSLRSAModSize, 2048, &rsa_mode_size);
    createU(mirlKeySSLUseHwAccel, G, S, validateBOOL, 1, &sslUseHwAccel);
    createU(mirlKeySSLWaitForCert, G, setWord, validateBOOL, 0, &waitForCertFlag);
    createU(mirlKeySecurityKeyCreationDone, G, setWord, validateBOOL, 0, &keyCreationDoneFlag);
    createU(mirlKeySSLProxyLoopback, G, S, validateBOOL, 1, &sslProxyLoopback);
    createU(mirlKeycmStatus, getWord, nullptr, nullptr, 0, &security_result);
    createU(mirlKeySSLIdKeyBytes, G, nullptr, nullptr, 0, &rsaModSize);
    createU(mirlKeySSLReqInProg, G, setWord, validateBOOL, 0, &reqInProgFlag);
    static const uint32_t zeroRequest[2] = {0, 0};
    dmCreateStruct(mirlKeySecurityRequest, G, setSecurityRequest, validateSecurityRequest, zeroRequest, 8,
                   security_request, 1);
    // Rows 15 to 18: the key pairs and the certificate of earlier generations.
    dmCreateUniCode(mirlKeySSLLegacyKeys, G, S, validateSSLKeys, kEmpty, 0, 2048, legacyKeys, 1);
    dmCreateUniCode(mirlKeySSLLegacyNewKeys, G, S, validateSSLKeys, kEmpty, 0, 2048, legacyNewKeys, 1);
    moveText(mirlKeySSLOldestCertificate, 3072, mirlKeySSLLegacyCertificate, 3584, legacyCertificate,
             validateSSLCertificate);
    // Rows 19 to 30.
    createU(mirlKeySSLCertState, getWord, setWord, validateSSLCertState, 0, &cert_state);
    dmCreateUniCode(mirlKeySSLCertificateRequest, G, setSized, validateSSLCertificateRequest, kEmpty, 0, kRequestSize,
                    cert_request, 1);
    dmCreateUniCode(mirlKeySSLRNGSeedLegacy, G, setSized, validateSSLRNGSeedData, kEmpty, 0, kRngSize, rng_state, 1);
    dmCreateUniCode(mirlKeySSLRNGState, G, setSized, validateSSLRNGSeedData, kEmpty, 0, kRngSize, rng_state, 1);
    char start[kDateSize] = {}, end[kDateSize] = {};
    secUtils_getDefaultDateInfo(start, end);
    SubjectNameRecord name;
    secUtils_getDefaultSubjNameInfo(&name);
    dmCreateString(mirlKeySSLStartDate, G, setStirred, validateSSLDate, start, kDateSize, valid_start_date, 1);
    dmCreateString(mirlKeySSLEndDate, G, setStirred, validateSSLDate, end, kDateSize, valid_end_date, 1);
    dmCreateStruct(mirlKeySSLCertSubjectName, G, setStirred, validateSSLCertSubjectName, &name, kSubjectSize,
                   certSubjectName, 1);
    dmCreateString(mirlKeySSLNewStartDate, G, setStirred, validateSSLDate, start, kDateSize, new_valid_start_date, 1);
    dmCreateString(mirlKeySSLNewEndDate, G, setStirred, validateSSLDate, end, kDateSize, new_valid_end_date, 1);
    dmCreateStruct(mirlKeySSLNewCertSubjectName, G, setStirred, validateSSLCertSubjectName, &name, kSubjectSize,
                   newCertSubjectName, 1);
    static char obsoleteDate[kDateSize];
    static unsigned char obsoleteName[kSubjectSize];
    for (uint32_t key : {mirlKeySSLObsoleteStartDate, mirlKeySSLObsoleteEndDate}) {
        dmCreateString(key, nullptr, nullptr, nullptr, "", kDateSize - 1, obsoleteDate, 1);
        dmDestroy(key);
    }
    dmCreateStruct(mirlKeySSLObsoleteSubjectName, nullptr, nullptr, nullptr, obsoleteName, kSubjectSize, obsoleteName,
                   1);
    dmDestroy(mirlKeySSLObsoleteSubjectName);
    // Rows 31 to 34.
    moveText(mirlKeyTLSOldestCACertificate, 3072, mirlKeyTLSLegacyCACertificate, 3584, legacyCa,
             validateTLSTrustedCACertificate);
    createU(mirlKeySSLCertificateType, getWord, nullptr, nullptr, 0, &certificate_type);
    dmCreateUniCode(mirlKeySSLSpareKeys, G, S, validateSSLKeys, kEmpty, 0, 2048, security_new_keys, 1);
    // Rows 35 to 39: the store-backed items.
    dmCreateUniCode(mirlKeySSLKeys, getSSLKeys, setSSLKeys, validateSSLKeys, kEmpty, 0, SEC_ITEM_MAX, nullptr, 1);
    dmCreateUniCode(mirlKeySSLNewKeys, getSSLNewKeys, setSSLNewKeys, validateSSLKeys, kEmpty, 0, SEC_ITEM_MAX, nullptr,
                    1);
    dmCreateUniCode(mirlKeySSLCertificate, getSSLCertificate, setSSLCertificate, validateSSLCertificate, kEmpty, 0,
                    SEC_ITEM_MAX, nullptr, 1);
    dmCreateUniCode(mirlKeyTLSTrustedCACertificate, getTLSTrustedCACertificate, setTLSTrustedCACertificate,
                    validateTLSTrustedCACertificate, kEmpty, 0, SEC_ITEM_MAX, nullptr, 1);
    dmCreateUniCode(mirlKeySSLNewCertificate, getSSLNewCertificate, setSSLNewCertificate, validateSSLNewCertificate,
                    kEmpty, 0, SEC_ITEM_MAX, nullptr, 1);
    // Rows 40 to 45.
    createU(mirlKeySSLCSRPrivateKeyWithTPM, G, S, nullptr, 1, &cannotExportCSRPrivateKeyFlag);
    dmCreateStruct(mirlKeyPasswdIntermediateKey, G, S, nullptr, secUtilIntermediateKey, 64, secUtilIntermediateKey, 1);
    dmCreateStruct(mirlKeyPasswdEncryptedPassword, G, S, nullptr, secUtilEncryptedPassword, 32,
                   secUtilEncryptedPassword, 1);
    memset(secUtilAES256Key, 0, sizeof secUtilAES256Key); // derived again after each start
    dmCreateStruct(mirlKeySecUtilAES256Key, G, S, nullptr, secUtilAES256Key, 32, secUtilAES256Key, 1);
    createPasswordObject();
    createU(mirlKeyCertificateHashType, G, S, validateCertificateHashType, 0, &certificateHashType);
    // Row 46: protocol versions; SSL 3.0 is no longer offered.
    uint32_t def = getDefaultTLSProtocolInfo();
    secUtilsProtocolKeyNew = dmCheckPersKey(mirlKeySSLProtocolType) == 0 ? 1 : 0;
    createU(mirlKeySSLProtocolType, getWord, setSSLProtocolType, validateSSLProtocolType, def, &sslProtocolType);
    uint32_t protocol = def;
    if (dmGetUint32(mirlKeySSLProtocolType, &protocol, 0) >= 0 && (protocol & 1)) {
        protocol &= ~1u;
        if (protocol == 0 || protocol == 2)
            protocol = def;
    }
    dmSetUint32(mirlKeySSLProtocolType, protocol, 0);
    // Rows 47 and 48: the strength, and the legacy one moved into it.
    bsslProtocolFirstInit = 0;
    createU(mirlKeySSLEncryptStrength, getWord, setWord, validateSSLEncryptStrength, 1, &encrypt_strength);
    if (dmCheckPersKey(mirlKeySSLOldEncryptStrength) == -1 && errnoGet() == S_dm_KEY_EXISTS) {
        createU(mirlKeySSLOldEncryptStrength, getWord, setWord, validateSSLEncryptStrength, 0, &old_encrypt_strength);
        uint32_t old = old_encrypt_strength == 2 ? 1 : old_encrypt_strength;
        dmSetUint32(mirlKeySSLEncryptStrength, old, 0);
        dmDestroy(mirlKeySSLOldEncryptStrength);
    }
    // Rows 49 and 50.
    dmCreateUint32(mirlKeyFipsValidationErrCode, fipsErrGet, fipsErrSet, validateFipsErr, 0, fipsErr, kFipsErrors);
    createU(mirlKeySSLAllowLegacyReneg, G, S, validateBOOL, 1, &allowLegacyReneg);
    // The store, then its records into their objects.
    int rc = createSecStorage1_1();
    unsigned char *buffer = rc == 0 ? (unsigned char *)malloc(SEC_ITEM_MAX) : nullptr;
    static const uint32_t objects[5] = {mirlKeySSLNewKeys, mirlKeySSLNewCertificate, mirlKeySSLKeys,
                                        mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate};
    for (int tag = 1; tag <= 5 && rc == 0; tag++) {
        unsigned char *data = nullptr;
        int n = getSecStoreDataObject(tag, &data);
        if (n < 0 || buffer == nullptr) {
            rc = -1;
        } else if (n > 0) {
            memcpy(buffer, data, n);
            if (dmSetUniCode(objects[tag - 1], buffer, (uint32_t)n, 0) < 0)
                rc = -1;
        }
    }
    if (buffer != nullptr) {
        OPENSSL_cleanse(buffer, SEC_ITEM_MAX);
        free(buffer);
    }
    // Rows 51 and 52.
    if (dmCreateUniCode(mirlKeySSLFingerPrint, G, S, validateFingerPrint, kEmpty, 0, 41, caCertDeletedFPrint, 1) != 0)
        rc = -1;
    createU(mirlKeyPasswdValidationStatus, G, S, validateBOOL, 0, &passwdValidationStatus);
    return rc;
}

int isAdvancedSecuritySupported(void) { return 0; }
int isEnhancedSecLogin(void) { return 0; }
int isCertificateLogin(void) { return 0; }
int isLegacyRenegotiationEnabled(void)
{
    uint32_t v = 0;
    return dmGetUint32(mirlKeySSLAllowLegacyReneg, &v, 0) >= 0 && v != 0 ? 1 : 0;
}

// Tells only whether a password is set: the buffer gets a marker, never the password.
int secUtilGetPassword(char *buffer)
{
    char password[17] = "";
    if (buffer == nullptr || dmGetString(mirlKeyTcpConfigPasswdAdmin, password, sizeof password, 0) < 0)
        return -1;
    bool set = password[0] != 0;
    OPENSSL_cleanse(password, sizeof password);
    strcpy(buffer, set ? "********" : "");
    return 0;
}

} // extern "C"
