// The cloud connector's keys of group 0x60, their validators and indexed access, the stack
// table with its switch, and the display texts of the manager's codes.
#include <stdio.h>
#include <string.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "offRampServer.h"
#include "pellorKeys.h"
#include "pellorLib.h"
#include "pellorLog.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorKeys");

#define PELLOR_NS PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/cloud/offramp/printerregistration/2009/11/11"

enum class Kind { U32, Str, Struct };

struct KeyRow {
    uint32_t key;
    const char *name;
    Kind kind;
    uint32_t def; // 32-bit default
    uint32_t limit; // valid below it; 0: every value
    uint32_t count;
};

constexpr uint32_t kAny = 0;

const KeyRow kKeys[] = {
    {cKeyPellorMgrCommand, "cKeyPellorMgrCommand", Kind::U32, 0, 7, 1},
    {cKeyPellorConnectionCtrl, "cKeyPellorConnectionCtrl", Kind::U32, 1, 2, 1},
    {cKeyPellorWebServiceStatus, "cKeyPellorWebServiceStatus", Kind::U32, 2, 7, 1},
    {cKeyPellorConnectionStatus, "cKeyPellorConnectionStatus", Kind::U32, 0, 5, 1},
    {cKeyPellorOptInCtrl, "cKeyPellorOptInCtrl", Kind::U32, 1, 2, 1},
    {cKeyPellorMobileAppCtrl, "cKeyPellorMobileAppCtrl", Kind::U32, 1, 2, 1},
    {cKeyPellorSIPsCtrl, "cKeyPellorSIPsCtrl", Kind::U32, 0, 2, 1},
    {cKeyPellorEmailCtrl, "cKeyPellorEmailCtrl", Kind::U32, 1, 2, 1},
    {cKeyPellorCloudServerAddr, "cKeyPellorCloudServerAddr", Kind::Str, 0, 0, 1},
    {cKeyPellorCloudServerRegKey, "cKeyPellorCloudServerRegKey", Kind::Str, 0, 0, 1},
    {cKeyPellorEncKeys, "cKeyPellorEncKeys", Kind::Struct, 0, 0, 2},
    {cKeyPellorPrinterID, "cKeyPellorPrinterID", Kind::Str, 0, 0, 1},
    {cKeyPellorPrinterKey, "cKeyPellorPrinterKey", Kind::Str, 0, 0, 1},
    {cKeyPellorEmailAddr, "cKeyPellorEmailAddr", Kind::Str, 0, 0, 1},
    {cKeyPellorPrinterCode, "cKeyPellorPrinterCode", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPVer, "cKeyPellorXMPPVer", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPServHostName, "cKeyPellorXMPPServHostName", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPServDomainName, "cKeyPellorXMPPServDomainName", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPServNodeName, "cKeyPellorXMPPServNodeName", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPPrnNodeName, "cKeyPellorXMPPPrnNodeName", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPQdmResName, "cKeyPellorXMPPQdmResName", Kind::Str, 0, 0, 1},
    {cKeyPellorXMPPTcpNumPort, "cKeyPellorXMPPTcpNumPort", Kind::U32, 0, 5, 1},
    {cKeyPellorXMPPTcpPort, "cKeyPellorXMPPTcpPort", Kind::U32, 0, 65536, 4},
    {cKeyPellorCACertCnt, "cKeyPellorCACertCnt", Kind::U32, 0, 29, 1},
    {cKeyPellorCACert, "cKeyPellorCACert", Kind::Struct, 0, 0, PELLOR_CACERT_COUNT},
    {cKeyPellorCACertTestStack, "cKeyPellorCACertTestStack", Kind::Struct, 0, 0, 1},
    {cKeyPellorXMPPStatus, "cKeyPellorXMPPStatus", Kind::U32, 0, 2, 1},
    {cKeyPellorMgrState, "cKeyPellorMgrState", Kind::U32, 0, 19, 1},
    {cKeyPellorMgrLastError, "cKeyPellorMgrLastError", Kind::U32, 0, 17, 1},
    {cKeyPellorPrinterCloudSupport, "cKeyPellorPrinterCloudSupport", Kind::U32, 0, 2, 1},
    {cKeyPellorOfframpServerIndx, "cKeyPellorOfframpServerIndx", Kind::U32, 0, 8, 1},
    {cKeyPellorOffRampCertValidation, "cKeyPellorOffRampCertValidation", Kind::U32, 1, 2, 1},
    {cKeyPellorUseDevCredentials, "cKeyPellorUseDevCredentials", Kind::U32, 0, 2, 1},
    {cKeyPellorMyInterface, "cKeyPellorMyInterface", Kind::U32, 4, 5, 1},
    {cKeyPellorCloudModelNumber, "cKeyPellorCloudModelNumber", Kind::Str, 0, 0, 1},
    {cKeyPellorWhitespaceInterval, "cKeyPellorWhitespaceInterval", Kind::U32, 0, 65536, 1},
    {cKeyPellorMaxBackoffLimit, "cKeyPellorMaxBackoffLimit", Kind::U32, 0, 65536, 1},
    {cKeyPellorActivePort, "cKeyPellorActivePort", Kind::U32, 0, 65536, 1},
    {cKeyPellorAgingStamp, "cKeyPellorAgingStamp", Kind::U32, 0, kAny, 1},
    {cKeyPellorFirmwareVersion, "cKeyPellorFirmwareVersion", Kind::Str, 0, 0, 1},
    {cKeyPellorSubscribeIdentifier, "cKeyPellorSubscribeIdentifier", Kind::Str, 0, 0, 1},
};
constexpr int kKeyCount = (int)(sizeof kKeys / sizeof kKeys[0]);

// Storage of the keys whose value lives here.
uint32_t g_u32[kKeyCount];
char g_str[kKeyCount][PELLOR_STRING_MAX];
uint32_t g_ports[4];
uint8_t g_encKeys[2][PELLOR_CRED_SLOT];
uint8_t g_caCerts[PELLOR_CACERT_COUNT][PELLOR_CACERT_SIZE];
uint8_t g_caTest[PELLOR_CACERT_SIZE];
const uint8_t kZeros[PELLOR_CACERT_SIZE] = {};
bool g_indexValidated;

const KeyRow *rowOf(uint32_t key)
{
    for (const KeyRow &r : kKeys)
        if (r.key == key)
            return &r;
    return nullptr;
}

} // namespace

offRampStack offRampStacks[offRampStackCount] = {
    {"PRODXN", "ZRB 11.1 Prodxn", "https://" PELLOR_REG_HOST_PRODXN, PELLOR_NS, "1.02", "1.2",
     "https://" PELLOR_SIP_HOST_PRODXN, 1, 1, 0},
    {"STAGE01", "ZRB 11.1 Staging", "https://" PELLOR_REG_HOST_STAGE01, PELLOR_NS, "1.02", "1.2",
     "https://" PELLOR_SIP_HOST_STAGE01 ":443/sbs/01.00/sip/root/v/01.00/cui/main", 1, 1, 0},
    {"Test1", "12.9 RC 2", "https://" PELLOR_REG_HOST_TEST1, PELLOR_NS, "1.02", "1.2", "NOT AVAILABLE", 1, 1, 1},
    {"Test2", "12.9 RC 2", "https://" PELLOR_REG_HOST_TEST2, PELLOR_NS, "1.02", "1.2", "NOT AVAILABLE", 1, 1, 1},
    {"Test3", "12.9 RC 2", "https://" PELLOR_REG_HOST_TEST3, PELLOR_NS, "1.02", "1.2", "NOT AVAILABLE", 1, 1, 1},
    {"Ref1", "12.7 production release", "https://" PELLOR_REG_HOST_REF1, PELLOR_NS, "1.02", "1.2", "NOT AVAILABLE", 1,
     1, 1},
    {"Ref2", "12.7 production release", "https://" PELLOR_REG_HOST_REF2, PELLOR_NS, "1.02", "1.2", "NOT AVAILABLE", 1,
     1, 1},
    {"CUSTOM", "TA.11.1", "https://" PELLOR_REG_HOST_CUSTOM, PELLOR_NS, "1.02", "1.2",
     "https://" PELLOR_SIP_HOST_CUSTOM, 1, 1, 1},
};

int Pellor_validateUint32(uint32_t key, const void *value, uint32_t length)
{
    uint32_t v = 0;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    const KeyRow *r = rowOf(key);
    if (r != nullptr && r->kind == Kind::U32 && value != nullptr) {
        if (key == cKeyPellorOfframpServerIndx && !g_indexValidated) {
            // The stored index is checked by the manager's set-up.
            g_indexValidated = true;
            return 0;
        }
        if (r->limit == kAny || v < r->limit)
            return 0;
    }
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Validation Failed key 0x%08x Value %d ", __func__, key, (int)v);
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int Pellor_validateString(uint32_t key, const void *value, uint32_t)
{
    const KeyRow *r = rowOf(key);
    if (r != nullptr && r->kind == Kind::Str && value != nullptr)
        return 0;
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Validation Failed key 0x%08x ", __func__, key);
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int Pellor_validateStruct(uint32_t key, const void *value, uint32_t)
{
    if (value != nullptr && (key == cKeyPellorEncKeys || key == cKeyPellorCACert || key == cKeyPellorCACertTestStack))
        return 0;
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Validation Failed key 0x%08x ", __func__, key);
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

namespace {

uint8_t *indexedSlot(uint32_t key, uint32_t index, uint32_t *size)
{
    if (key == cKeyPellorXMPPTcpPort && index < 4) {
        *size = 4;
        return (uint8_t *)&g_ports[index];
    }
    if (key == cKeyPellorEncKeys && index < 2) {
        *size = PELLOR_CRED_SLOT;
        return g_encKeys[index];
    }
    if (key == cKeyPellorCACert && index < PELLOR_CACERT_COUNT) {
        *size = PELLOR_CACERT_SIZE;
        return g_caCerts[index];
    }
    return nullptr;
}

} // namespace

int Pellor_getIndexed(void *, void *buffer, uint32_t key, uint32_t size, uint32_t index)
{
    uint32_t slotSize = 0;
    uint8_t *slot = indexedSlot(key, index, &slotSize);
    if (slot != nullptr && buffer != nullptr)
        memcpy(buffer, slot, size < slotSize ? size : slotSize);
    return 0;
}

int Pellor_setIndexed(void *, const void *value, uint32_t key, uint32_t size, uint32_t index)
{
    uint32_t slotSize = 0;
    uint8_t *slot = indexedSlot(key, index, &slotSize);
    if (slot != nullptr && value != nullptr) {
        memset(slot, 0, slotSize);
        memcpy(slot, value, size < slotSize ? size : slotSize);
    }
    return 0;
}

int Pellor_getString(void *, void *buffer, uint32_t key, uint32_t size, uint32_t)
{
    if (key != cKeyPellorCloudServerRegKey || buffer == nullptr || size == 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : getString Failed key 0x%08x ", __func__, key);
        return -1;
    }
    const char *credential = pellorActiveDevCredential() ? PELLOR_DEV_CREDENTIAL : PELLOR_DEVICE_CREDENTIAL;
    char *out = (char *)buffer;
    strncpy(out, credential, size - 1);
    out[size - 1] = 0;
    return 0;
}

int pellorActiveDevCredential(void)
{
    zvOffRampServer *record = offRamps[0];
    if (record != nullptr)
        return record->useDevCredentials;
    uint32_t row = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    return row < (uint32_t)offRampStackCount ? offRampStacks[row].developmentCredential : 0;
}

int PellorCreateKeys(void)
{
    int result = 0;
    for (int i = 0; i < kKeyCount; i++) {
        const KeyRow &r = kKeys[i];
        switch (r.kind) {
        case Kind::U32:
            if (r.count > 1)
                result = dmCreateUint32(r.key, Pellor_getIndexed, Pellor_setIndexed, Pellor_validateUint32, r.def,
                                        nullptr, r.count);
            else
                result = dmCreateUint32(r.key, dmGetDefault, dmSetDefault, Pellor_validateUint32, r.def, &g_u32[i], 1);
            break;
        case Kind::Str:
            if (r.key == cKeyPellorCloudServerRegKey)
                result = dmCreateString(r.key, Pellor_getString, dmSetDefault, Pellor_validateString,
                                        PELLOR_DEV_CREDENTIAL, PELLOR_STRING_MAX, g_str[i], 1);
            else if (r.key == cKeyPellorPrinterID || r.key == cKeyPellorPrinterKey)
                result = dmCreateString(r.key, PellorMgrGetEncryptedKey, PellorMgrSetEncryptedKey,
                                        Pellor_validateString, "", PELLOR_STRING_MAX, nullptr, 1);
            else
                result = dmCreateString(r.key, dmGetDefault, dmSetDefault, Pellor_validateString,
                                        r.key == cKeyPellorCloudServerAddr ? offRampStacks[0].registrationUrl : "",
                                        PELLOR_STRING_MAX, g_str[i], 1);
            break;
        case Kind::Struct:
            if (r.key == cKeyPellorCACertTestStack)
                result = dmCreateStruct(r.key, dmGetDefault, dmSetDefault, Pellor_validateStruct, kZeros,
                                        PELLOR_CACERT_SIZE, g_caTest, 1);
            else
                result = dmCreateStruct(r.key, Pellor_getIndexed, Pellor_setIndexed, Pellor_validateStruct, kZeros,
                                        r.key == cKeyPellorEncKeys ? PELLOR_CRED_SLOT : PELLOR_CACERT_SIZE, nullptr,
                                        r.count);
            break;
        }
        if (result != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to create %s", __func__, r.name);
            return result;
        }
        if (r.key == cKeyPellorUseDevCredentials && dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0) == 0)
            dmSetUint32(cKeyPellorUseDevCredentials, 0, 0);
    }
    return result;
}

int PellorMgrActvStack(void)
{
    uint32_t row = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    if (row >= (uint32_t)offRampStackCount)
        row = 0;
    uint32_t status = dmGetUint32Or(cKeyPellorWebServiceStatus, 2, 0);
    if (status == 1 || status == 4)
        PellorMgrDeRegisterWithCloud();
    if (offRamps[0] != nullptr) {
        pellorMutexLock(&offRampMutex);
        offRamps[0]->loadStack((int)row);
        pellorMutexUnlock(&offRampMutex);
    }
    dmSetUint32(cKeyPellorUseDevCredentials, (uint32_t)offRampStacks[row].developmentCredential, 0);
    dmSetUint32(cKeyPellorOffRampCertValidation, (uint32_t)offRampStacks[row].registrationCertValidation, 0);
    return 0;
}

int setUseDevCredential(int flag)
{
    flag = flag != 0;
    uint32_t row = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    dmSetUint32(cKeyPellorUseDevCredentials, (uint32_t)flag, 0);
    if (row < (uint32_t)offRampStackCount)
        offRampStacks[row].developmentCredential = flag;
    if (offRamps[0] != nullptr) {
        pellorMutexLock(&offRampMutex);
        offRamps[0]->useDevCredentials = flag;
        pellorMutexUnlock(&offRampMutex);
    }
    return 0;
}

namespace {

const char *pick(const char *const *texts, uint32_t count, uint32_t code)
{
    return code < count ? texts[code] : "Unknown";
}

} // namespace

const char *PellorGetBooleanValDmStr(uint32_t code)
{
    static const char *const t[] = {"Disabled", "Enabled"};
    return pick(t, 2, code);
}

const char *PellorGetWebServiceStatusDmStr(uint32_t code)
{
    static const char *const t[] = {"Registration Disabled", "Successfully Registered", "Not Registered", "Registering",
                                    "Have Credentials",      "ReRegistering",           "Deregistering"};
    return pick(t, 7, code);
}

const char *PellorGetConnectionStatusDmStr(uint32_t code)
{
    static const char *const t[] = {"Inactive", "Connecting", "Active", "Connection Error", "Authentication Error"};
    return pick(t, 5, code);
}

const char *PellorGetStateDmStr(uint32_t code)
{
    static const char *const t[] = {"Inactive",
                                    "Registering",
                                    "HTTP Registration Done",
                                    "XMPP Tunnel Established",
                                    "Received Welcome Page",
                                    "Fetching Email Address",
                                    "Email Fetch Failed",
                                    "Got Email Address",
                                    "Updating Configuration",
                                    "Update Configuration Failed",
                                    "Configuration Set",
                                    "Registration Success",
                                    "Registration Failed",
                                    "Deregistering",
                                    "Deregistration Success",
                                    "Deregistration Failed",
                                    "Requesting to Print Welcome Page",
                                    "Request to print Welcome Page Failed",
                                    "Request to print welcome page successfully submitted"};
    return pick(t, 19, code);
}

const char *PellorGetLastErrorDmStr(uint32_t code)
{
    static const char *const t[] = {"Success",
                                    "Not Registered to Cloud",
                                    "Not Implemented Yet",
                                    "Programming Error",
                                    "Out of Memory",
                                    "User Cancelled",
                                    "Timeout",
                                    "Connection Error",
                                    "Authentication Error",
                                    "Service Unavilable",
                                    "Certificate Time Issue",
                                    "Client Error",
                                    "Server Error",
                                    "CURL Error",
                                    "Invalid State for Operation",
                                    "Disabled",
                                    "Internal Error"};
    return pick(t, 17, code);
}

const char *PellorGetCommandDmStr(uint32_t code)
{
    static const char *const t[] = {"No Command Pending", "Do Register",        "Do Unregister",
                                    "Caccel Operation",   "Print Welcome Page", "Update Printer Config",
                                    "Fetch EMail Address"};
    return pick(t, 7, code);
}
