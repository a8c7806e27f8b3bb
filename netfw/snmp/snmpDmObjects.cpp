// The SNMP agent's configuration objects (group 0x0A): creation with defaults and callbacks,
// the validators, the computed read-only objects, the transaction-manager registration and the
// post-set commit of the agent's session.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys43.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"
#include "snmpLeaf.h"
#include "snmpV3.h"
#include "sockLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"

extern "C" {
// Defined beside the community variables they read and write; declared here so that snmpDmInit can
// register them as callbacks.
int snmpDmAccessGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpDmAccessSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
}

// Start at 2; snmpDmInit sets both again and makes them 3 when FIPS mode is on. They stay outside
// Values because they are visible to other code.
uint32_t snmpV3AuthAlgorithm = 2;
uint32_t snmpV3PrivAlgorithm = 2;
uint32_t snmpV3PassPhrase = 0;

namespace {

// Six rows of 556 bytes make a table of 3336 bytes, which has to fit in the zero default of
// createStruct.
constexpr uint32_t kInetTrapRow = 556;
constexpr uint32_t kInetTrapRows = 6;

// The values of the objects kept in plain variables.
struct Values {
    // snmpDmInit hands the addresses of many of these to the data manager as the objects' storage,
    // so the instance must exist as long as the objects do. createU32 and v3U32 write the number
    // defaults again at creation.
    uint32_t adminAsSet = 1, defaultRead = 1, enable = 1, access = SNMP_ACCESS_V12_RW;
    char sysContact[256] = "", sysLocation[256] = "";
    uint8_t gdPassword[256] = {};
    char ippUrl[255] = "", qvHttpMgDefaultURL[255] = "";
    uint32_t trapDestNum = 0, trap0B = 0, authTrap = 1, authTrapEvent = 0, trap34 = 0, trap38 = 0;
    uint8_t trapTable[1260] = {}, trap35[780] = {}, inetTrapTable[kInetTrapRow * kInetTrapRows] = {};
    uint32_t inetTrapTest = 0, trap3B = 50, trap3C = 2, trap3D = 3, trap3E = 10, trap3F = 1, trap40 = 1;
    uint32_t trap0E = 0, trap0F = 50, trapTest = 0, trapReady = 0;
    uint8_t laa[6] = {};
    uint32_t engineBoots = 0, accountState = 0, v3Default = 0;
    char v3UserName[33] = "";
    uint8_t v3AuthKey[20] = {}, v3PrivKey[16] = {}, v3AuthParameter[256] = {}, v3PrivParameter[256] = {};
    char asset2[256] = "", asset3[256] = "", lastPmlSet[47] = "";
} g;

// The validators the transaction manager runs on a session value: the data manager's verdict.
int sessionVerdict(tmSessionObject_t *o)
{
    if (o == nullptr)
        return -1;
    // The key's type decides how the session value is checked for shape and which data-manager
    // validator judges it. The result is 0 to accept and -1 to refuse.
    int r;
    uint32_t key = o->key;
    if (isType(key, DM_TYPE_UINT32)) {
        uint32_t v = 0;
        if (o->value == nullptr || o->length < 4)
            return -1;
        memcpy(&v, o->value, 4);
        r = dmValidateUint32(key, v);
    } else if (isType(key, DM_TYPE_STRING)) {
        // strnlen reaching the full length means that there is no terminator inside the value.
        // Such a text is refused, because dmValidateString gets no length to stop at.
        if (o->value == nullptr || strnlen((const char *)o->value, o->length) >= o->length)
            return -1;
        r = dmValidateString(key, (const char *)o->value);
    } else if (isType(key, DM_TYPE_UNICODE)) {
        r = dmValidateUniCode(key, (const unsigned char *)o->value, o->length, o->index);
    } else {
        r = dmValidateStruct(key, o->value);
    }
    // An object without a validator shows up as an error with S_dm_NO_VALIDATE; that means nobody
    // objects, so it is accepted.
    if (r == 0 || errnoGet() == S_dm_NO_VALIDATE)
        return 0;
    return -1;
}

// Copies byte by byte, so the value may lie at any alignment. The result is signed, and callers
// that test just an upper limit cast it back.
int u32At(const void *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return (int)v;
}

// The agent's statistics hold a second copy of this switch. It is changed after the store
// succeeded, so a refused set leaves the two equal.
int authTrapSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    int r = dmSetDefault(context, value, key, length, index);
    if (r == 0)
        snmpStats.snmpEnableAuthenTraps = (uint32_t)u32At(value);
    return r;
}

// Puts the default into the variable itself as well as into the object, so the variable is right
// for code that reads it directly.
void createU32(uint32_t key, uint32_t *variable, uint32_t def, DmValidateFunc validate = nullptr,
               DmSetFunc set = dmSetDefault)
{
    *variable = def;
    dmCreateUint32(key, dmGetDefault, set, validate, def, variable, 1);
}

// Objects whose callbacks keep the text themselves pass a null variable and give just the size.
void createText(uint32_t key, char *variable, uint32_t size, DmGetFunc get = dmGetDefault, DmSetFunc set = dmSetDefault,
                DmValidateFunc validate = nullptr)
{
    dmCreateString(key, get, set, validate, "", size, variable, 1);
}

void createStruct(uint32_t key, uint8_t *variable, uint32_t size, const uint8_t *def = nullptr)
{
    // Without a default of its own a record starts as zeros from this array, so size may not
    // exceed 4096; the largest record here has 3336 bytes.
    static const uint8_t kZeros[4096] = {};
    dmCreateStruct(key, dmGetDefault, dmSetDefault, nullptr, def != nullptr ? def : kZeros, size, variable, 1);
}

} // namespace

extern "C" {

// ---- the test traps: the value a manager wrote, taken once by the trap daemon

uint32_t snmpTrapTestTake(uint32_t key)
{
    uint32_t *v = key == cKeyTrapTest ? &g.trapTest : key == cKeyInetTrapDestTest ? &g.inetTrapTest : nullptr;
    // Reading and clearing are one atomic step: a value is handed out once, and one written at the
    // same moment is either taken now or left for the next call. Other keys give 0.
    return v != nullptr ? __atomic_exchange_n(v, 0u, __ATOMIC_ACQ_REL) : 0;
}

// ---- computed objects

int snmpVersionsGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    uint32_t enable = 1, access = SNMP_ACCESS_V12_RW;
    dmGetUint32(cKeySNMPEnableDisable, &enable, 0);
    dmGetUint32(cKeySnmpAccess, &access, 0);
    int level = snmpV3MinSecurityLevel();
    // Stands for the combinations that none of the branches names, besides the switched-off agent.
    const char *text = "DISABLED";
    if (enable == 0) {
        text = "DISABLED";
    } else if (access == SNMP_ACCESS_V12_RW || access == SNMP_ACCESS_V12_RO) {
        text = "1;2";
    } else if (access == SNMP_ACCESS_V3_ONLY) {
        // The minimum security level picks the suffix: SNMPv3 only at level 2 reads "3-a/np".
        // Level 4 has no text here, but counts like level 1 when SNMPv1 and SNMPv2c are also on.
        text = level == 1 ? "3-na/np" : level == 2 ? "3-a/np" : level == 3 ? "3-a/p" : "DISABLED";
    } else if (access == SNMP_ACCESS_V12_RW_V3 || access == SNMP_ACCESS_V12_RO_V3) {
        text = level == 1 || level == 4 ? "1;2;3-na/np"
               : level == 2             ? "1;2;3-a/np"
               : level == 3             ? "1;2;3-a/p"
                                        : "DISABLED";
    }
    // Includes the terminator. The longest text, "1;2;3-na/np", needs 12 bytes and fits the 13
    // that snmpDmInit gives this object.
    size_t n = strlen(text) + 1;
    if (length < n) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    memcpy(buffer, text, n);
    return 0;
}

int snmpSysUpTimeGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (length < 4) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    uint32_t t = tickGet(), r = (uint32_t)sysClkRateGet();
    // Hundredths of a second. Whole seconds and the remainder are scaled apart, as t * 100 would
    // overflow from 42,949,673 ticks on. With 250 ticks at 60 a second: 4 * 100 + 1000 / 60 = 416.
    uint32_t v = r == 0 ? 0 : (t / r) * 100 + ((t % r) * 100) / r;
    memcpy(buffer, &v, 4);
    return 0;
}

int snmpInternalSetCommunityGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    // Yields the configured set community, where the public key's callback gives a placeholder.
    // snmpDmInit registers it without a setter, so nothing is written through this key.
    return snmpCommunityTextGet(mirlKeySnmpSetCommunity, (char *)buffer, length);
}

// ---- validators

int snmpAccessValidate(uint32_t, const void *value, uint32_t)
{
    int v = u32At(value);
    // The five access settings are numbered 1 to 5; 0 and negative values are refused with the
    // rest.
    if (v < 1 || v > 5) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

// The trap destination and FQDN counts and the trap source: 0 to 3.
int snmpDmTrapValidate(uint32_t, const void *value, uint32_t)
{
    // The cast turns a negative value into a large one, so the single upper test refuses it too.
    if ((uint32_t)u32At(value) > 3) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int snmpDmInetTrapValidate(uint32_t key, const void *value, uint32_t)
{
    uint32_t v = (uint32_t)u32At(value);
    // The limit for the keys without a case, such as the filter delay and the base timeout; a case
    // replaces the verdict instead of adding to it.
    bool ok = v <= 65535;
    switch (key) {
    // Must not exceed kInetTrapRows, the number of rows that the table holds.
    case cKeyInetTrapDestNum: ok = v <= 6; break;
    case cKeyInetTrapDestRetryNum: ok = v <= 255; break;
    // A set of separate values, not a range: 2 and 10 pass, 3 is refused.
    case cKeyInetTrapDestFQDNResolution: ok = v == 1 || v == 2 || v == 10; break;
    case cKeyInetTrapDestFQDNMultipleAddress: ok = v == 1 || v == 2; break;
    case cKeyInetTrapDestUseDNSCache: ok = v <= 1; break;
    default: break;
    }
    if (!ok) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int snmpEnableDisableValidate(uint32_t, const void *value, uint32_t)
{
    if ((uint32_t)u32At(value) > 1) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

// The limits follow the arrays in Values: 255 characters for the two asset texts and 46 for the
// address text, each leaving a byte for the terminator.
int snmpAssetTrackingValidate(uint32_t key, const void *value, uint32_t)
{
    size_t n = strnlen((const char *)value, 256);
    if (key == cKeySnmpAssetTracking2 || key == cKeySnmpAssetTracking3) {
        if (n >= 256) {
            errnoSet(S_dm_BAD_LEN);
            return -1;
        }
        return 0;
    }
    if (key == cKeySnmpLastPmlSetAddress) {
        if (n >= 47) {
            errnoSet(S_dm_BAD_LEN);
            return -1;
        }
        return 0;
    }
    errnoSet(S_dm_NO_KEY);
    return -1;
}

// Any content is accepted; snmpgdPasswordSet cuts what exceeds its 256 bytes.
int snmpgdPasswordValidate(uint32_t, const void *, uint32_t) { return 0; }

// ---- callbacks of the other read-write objects

int snmpgdPasswordGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    // Treated as raw bytes: the reader gets as many as it asked for, at most 256, and no
    // terminator is added.
    memcpy(buffer, g.gdPassword, length < sizeof g.gdPassword ? length : sizeof g.gdPassword);
    return 0;
}

int snmpgdPasswordSet(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    // Cleared first, so that a shorter password leaves no tail of the previous one.
    memset(g.gdPassword, 0, sizeof g.gdPassword);
    memcpy(g.gdPassword, value, length < sizeof g.gdPassword ? length : sizeof g.gdPassword);
    return 0;
}

int snmpLaaChangingGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    // A reader must have room for all 6 bytes; a part of the address is not given.
    if (length < 6)
        return -1;
    memcpy(buffer, g.laa, 6);
    return 0;
}

int snmpLaaChangingSet(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    // A value shorter than 6 bytes replaces the front and leaves the rest as it was.
    memcpy(g.laa, value, length < 6 ? length : 6);
    return 0;
}

// The one place that ties these keys to their arrays; creation, get and set all go through it, so
// their sizes agree. An unknown key gives null and leaves *size alone.
static char *assetText(uint32_t key, uint32_t *size)
{
    if (key == cKeySnmpAssetTracking2) {
        *size = sizeof g.asset2;
        return g.asset2;
    }
    if (key == cKeySnmpAssetTracking3) {
        *size = sizeof g.asset3;
        return g.asset3;
    }
    if (key == cKeySnmpLastPmlSetAddress) {
        *size = sizeof g.lastPmlSet;
        return g.lastPmlSet;
    }
    return nullptr;
}

int snmpAssetTrackingGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t size = 0;
    char *text = assetText(key, &size);
    if (text == nullptr) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    // Counts the terminator; searching size - 1 bytes keeps the result within the array even if no
    // zero is found.
    size_t n = strnlen(text, size - 1) + 1;
    if (length < n) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    memcpy(buffer, text, n);
    ((char *)buffer)[n - 1] = 0;
    return 0;
}

int snmpAssetTrackingSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t size = 0;
    char *text = assetText(key, &size);
    if (text == nullptr) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    memset(text, 0, size);
    // A value that fills or exceeds the array loses its end: 256 bytes for a 256-byte text store
    // 255, and the cleared last byte terminates it.
    memcpy(text, value, length < size ? length : size - 1);
    return 0;
}

// ---- sysContact and sysLocation

int snmpDmSystemGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    char *text = key == mirlKeySysContact ? g.sysContact : key == mirlKeySysLocation ? g.sysLocation : nullptr;
    if (text == nullptr) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    // The size of sysContact serves both texts; it holds because the two arrays are declared with
    // the same length.
    size_t n = strnlen(text, sizeof g.sysContact - 1) + 1;
    if (length < n) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    memcpy(buffer, text, n);
    ((char *)buffer)[n - 1] = 0;
    return 0;
}

void snmpConvertInt32ToIpAddrStr(char *destination, uint32_t address)
{
    const uint8_t *b = (const uint8_t *)&address; // network order, as the data manager keeps it
    size_t n = strlen(destination);
    snprintf(destination + n, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int snmpDmQvHttpMgGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    if (key != cKeySnmpQvHttpMgDefaultURL) {
        snmpdLog(8, "snmpDmQvHttpMgGet: Unknown DM key %d\n", (int)key);
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    uint32_t address = 0;
    // The address is read at every get, so the URL follows a changed configuration without anyone
    // having to update it.
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0) {
        // the URL of the last address read stands (empty until one was)
        snmpdLog(8, "In snmpDmQvHttpMgGet: dmGetIpAddr for mirlKeyTcpConfigIp failed\n");
    } else {
        // The initializer zeroes the rest of the array, so copying it whole later leaves no
        // remains of an earlier URL. The longest result has 7 + 15 + 11 = 33 characters.
        char url[sizeof g.qvHttpMgDefaultURL] = "http://";
        snmpConvertInt32ToIpAddrStr(url, address);
        strcat(url, "/index.html");
        memcpy(g.qvHttpMgDefaultURL, url, sizeof url);
    }
    size_t n = strnlen(g.qvHttpMgDefaultURL, sizeof g.qvHttpMgDefaultURL - 1) + 1;
    if (length < n) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    memcpy(buffer, g.qvHttpMgDefaultURL, n);
    return 0;
}

int snmpDmSystemSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    char *text = key == mirlKeySysContact ? g.sysContact : key == mirlKeySysLocation ? g.sysLocation : nullptr;
    if (text == nullptr) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    // Clearing the array and copying at most 255 bytes keeps the text terminated, which
    // snmpDmSystemGet builds on.
    memset(text, 0, sizeof g.sysContact);
    memcpy(text, value, length < sizeof g.sysContact ? length : sizeof g.sysContact - 1);
    return 0;
}

int snmpDmSysValidate(uint32_t key, const void *value, uint32_t)
{
    if (key != mirlKeySysContact && key != mirlKeySysLocation) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    const char *text = (const char *)value;
    // The length is settled before validateXSS, which gets no length and so needs a text known to
    // end.
    if (strnlen(text, 256) > 255) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    // Only a positive result refuses the text; 0 and negative ones let it through.
    if (validateXSS(text, 0) > 0) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

// ---- the transaction manager's validators

int mirlSnmpCommunityNameValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
// The names the registration table uses all lead to the same routine, which finds the right
// validator from the key in the session object.
int mirlSnmpDmSysValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
int mirlSnmpEnableDisableValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
int mirlSnmpDmWebValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
// The destination table is created through createStruct, which registers no validator, so there is
// no verdict to ask for.
int mirlSnmpDmTrapValidate(void *, tmSessionObject_t *) { return 0; }
int mirlSnmpV3DmValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
int mirlSnmpAccessValidate(void *, tmSessionObject_t *o) { return sessionVerdict(o); }
// 0 or 1 (the data-manager validator of 0x880A0041 does not exist: the session admits 0 or 1)
int mirlSnmpDefaultReadCmntyValidate(void *, tmSessionObject_t *o)
{
    // The session gives its own length, so a missing or short value has to be refused before four
    // bytes are read.
    if (o == nullptr || o->value == nullptr || o->length < 4)
        return -1;
    return (uint32_t)u32At(o->value) <= 1 ? 0 : -1;
}

// ---- creation

int snmpDmInit(void)
{
    // No variable is given: the value lives with the communities and is reached through the
    // callbacks. The 1 here agrees with what those variables start with.
    dmCreateUint32(cKeySnmpGetCommunitySource, snmpDmAccessGet, snmpDmAccessSet, snmpCommunitySourceValidate, 1,
                   nullptr, 1);
    dmCreateUint32(cKeySnmpSetCommunitySource, snmpDmAccessGet, snmpDmAccessSet, snmpCommunitySourceValidate, 1,
                   nullptr, 1);
    dmCreateString(mirlKeySnmpSetCommunity, snmpDmAccessGet, snmpDmAccessSet, snmpCommunityNameValidate, "", 256,
                   nullptr, 1);
    // Read-only through its null setter; the text is that of mirlKeySnmpSetCommunity, so there is
    // no second copy to keep equal.
    dmCreateString(cKeySnmpInternalSetCommunity, snmpInternalSetCommunityGet, nullptr, nullptr, "", 256, nullptr, 1);
    dmCreateString(mirlKeySnmpGetCommunity, snmpDmAccessGet, snmpDmAccessSet, snmpCommunityNameValidate, "", 256,
                   nullptr, 1);
    createU32(cKeySnmpAdminPasswdAsSetCmnty, &g.adminAsSet, 1);
    createText(mirlKeySysContact, nullptr, sizeof g.sysContact, snmpDmSystemGet, snmpDmSystemSet, snmpDmSysValidate);
    createText(mirlKeySysLocation, nullptr, sizeof g.sysLocation, snmpDmSystemGet, snmpDmSystemSet, snmpDmSysValidate);
    // Computed at each read from the tick count, hence neither a setter nor a variable.
    dmCreateUint32(cKeySnmpSysUpTime, snmpSysUpTimeGet, nullptr, nullptr, 0, nullptr, 1);
    dmCreateUniCode(cKeySnmpGdPassword, snmpgdPasswordGet, snmpgdPasswordSet, snmpgdPasswordValidate, g.gdPassword,
                    sizeof g.gdPassword, sizeof g.gdPassword, nullptr, 1);
    // These objects are created and destroyed at once, so none is left afterwards. One scratch
    // buffer is enough, because each object is gone before the next takes it.
    for (uint32_t key :
         {cKeySnmpFleetMgmtUrl, cKeySnmpFleetMgmtFrameName, cKeySnmpObsoleteWeb07, cKeySnmpObsoleteWeb08}) {
        static char scratch[255];
        dmCreateString(key, dmGetDefault, dmSetDefault, nullptr, "", sizeof scratch, scratch, 1);
        dmDestroy(key);
    }
    createText(cKeySnmpIppURL, g.ippUrl, sizeof g.ippUrl);
    // Has storage and a getter but a null setter: the getter itself refreshes the text.
    createText(cKeySnmpQvHttpMgDefaultURL, g.qvHttpMgDefaultURL, sizeof g.qvHttpMgDefaultURL, snmpDmQvHttpMgGet,
               nullptr);

    createU32(cKeyTrapDestNum, &g.trapDestNum, 0, snmpDmTrapValidate);
    createU32(cKeyTrapSource, &g.trap0B, 0, snmpDmTrapValidate);
    createU32(cKeySnmpEnableAuthenTraps, &g.authTrap, 1, nullptr, authTrapSet);
    // Creation does not go through authTrapSet, so the statistics copy is filled here once; later
    // sets keep it up to date.
    snmpStats.snmpEnableAuthenTraps = g.authTrap;
    createU32(cKeyAuthTrapEvent, &g.authTrapEvent, 0);
    createStruct(cKeyTrapDestTableWithPml, g.trapTable, sizeof g.trapTable);
    createU32(cKeyTrapFQDNNum, &g.trap34, 0, snmpDmTrapValidate);
    createStruct(cKeyTrapFQDNTable, g.trap35, sizeof g.trap35);
    createU32(cKeyInetTrapDestNum, &g.trap38, 0, snmpDmInetTrapValidate);
    // The default of the whole table: each row gets the same 8 leading bytes and the community
    // "public" at offset 264. Static storage starts as zeros, which terminates the text. Row 1
    // begins at byte 556, so its community is at 820.
    static uint8_t inetDefault[kInetTrapRow * kInetTrapRows];
    for (uint32_t i = 0; i < kInetTrapRows; i++) {
        uint8_t *row = inetDefault + i * kInetTrapRow;
        const uint8_t head[8] = {3, 2, 1, 1, 0, 0, 162, 0};
        memcpy(row, head, sizeof head);
        memcpy(row + 264, "public", 6);
    }
    createStruct(cKeyInetTrapDestTable, g.inetTrapTable, sizeof g.inetTrapTable, inetDefault);
    createU32(cKeyInetTrapDestTest, &g.inetTrapTest, 0);
    // The defaults of this group lie within what snmpDmInetTrapValidate accepts, so writing one
    // back is not refused.
    createU32(cKeyInetTrapDestFilterDelay, &g.trap3B, 50, snmpDmInetTrapValidate);
    createU32(cKeyInetTrapDestBaseTimeout, &g.trap3C, 2, snmpDmInetTrapValidate);
    createU32(cKeyInetTrapDestRetryNum, &g.trap3D, 3, snmpDmInetTrapValidate);
    createU32(cKeyInetTrapDestFQDNResolution, &g.trap3E, 10, snmpDmInetTrapValidate);
    createU32(cKeyInetTrapDestFQDNMultipleAddress, &g.trap3F, 1, snmpDmInetTrapValidate);
    createU32(cKeyInetTrapDestUseDNSCache, &g.trap40, 1, snmpDmInetTrapValidate);
    createU32(cKeyTrapExport, &g.trap0E, 0);
    createU32(cKeyTrapFilterDelay, &g.trap0F, 50);
    createU32(cKeyTrapTest, &g.trapTest, 0);
    createU32(iTrapReady, &g.trapReady, 0);

    dmCreateStruct(cKeySnmpLaaChanging, snmpLaaChangingGet, snmpLaaChangingSet, nullptr, g.laa, sizeof g.laa, nullptr,
                   1);
    createU32(cKeySNMPEnableDisable, &g.enable, 1, snmpEnableDisableValidate);
    createU32(cKeySnmpDefaultReadCmnty, &g.defaultRead, 1, snmpDefaultReadCmntyValidate);
    dmCreateString(cKeySnmpDefaultCommunity2, dmGetDefault, dmSetDefault, snmpDefaultCommunity2Validate, "vostrank", 32,
                   snmpDefaultCommunity2Text(), 1);

    // SNMPv3: the records with their built-in rows, then the account's keys (their routines
    // assemble the account)
    snmpV3DmCreateTables();
    // The SNMPv3 counterpart of createU32: the same filling of the variable, but with the SNMPv3
    // callbacks and validator in place of the default ones.
    auto v3U32 = [](uint32_t key, uint32_t *variable, uint32_t def) {
        *variable = def;
        dmCreateUint32(key, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, def, variable, 1);
    };
    // Default content of the key and parameter objects below; 256 bytes cover the largest of them.
    static const unsigned char kZeros[256] = {};
    v3U32(cKeySnmpV3EngineBoots, &g.engineBoots, 0);
    v3U32(cKeySnmpV3AccountState, &g.accountState, 0);
    dmCreateString(cKeySnmpV3UserName, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, "", sizeof g.v3UserName,
                   g.v3UserName, 1);
    dmCreateUniCode(cKeySnmpV3AuthKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, sizeof g.v3AuthKey,
                    sizeof g.v3AuthKey, g.v3AuthKey, 1);
    dmCreateUniCode(cKeySnmpV3AuthParameter, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, 255, 256,
                    g.v3AuthParameter, 1);
    dmCreateUniCode(cKeySnmpV3PrivKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, sizeof g.v3PrivKey,
                    sizeof g.v3PrivKey, g.v3PrivKey, 1);
    dmCreateUniCode(cKeySnmpV3PrivParameter, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, 255, 256,
                    g.v3PrivParameter, 1);
    uint32_t fips = 0;
    // 3 needs both a successful read and a value of 1; a FIPS key that cannot be read gives 2, as
    // does one that is off.
    uint32_t algorithm = dmGetUint32(mirlKeyFipsMode, &fips, 0) >= 0 && fips == 1 ? 3 : 2;
    v3U32(cKeySnmpV3AuthAlgorithm, &snmpV3AuthAlgorithm, algorithm);
    v3U32(cKeySnmpV3PrivAlgorithm, &snmpV3PrivAlgorithm, algorithm);
    v3U32(cKeySnmpV3PassPhrase, &snmpV3PassPhrase, 0);
    v3U32(cKeySnmpV3Default, &g.v3Default, 0);

    // Takes 12 characters and a terminator, one more than the longest text of snmpVersionsGet.
    dmCreateString(cKeySnmpVersions, snmpVersionsGet, nullptr, nullptr, "", 13, nullptr, 1);
    createU32(cKeySnmpAccess, &g.access, SNMP_ACCESS_V12_RW, snmpAccessValidate);
    for (uint32_t key : {cKeySnmpAssetTracking2, cKeySnmpAssetTracking3, cKeySnmpLastPmlSetAddress}) {
        uint32_t size = 0;
        // Fetched for the size; the returned array is not passed on, as the callbacks look it up
        // again by key.
        assetText(key, &size);
        dmCreateString(key, snmpAssetTrackingGet, snmpAssetTrackingSet, snmpAssetTrackingValidate, "", size, nullptr,
                       1);
    }
    return 1;
}

int registerDataObjectsWithTM(void)
{
    // In the table below, type 0 goes with the number objects, 1 with the texts and 2 with the
    // structures and binary values. It has to fit the way snmpDmInit created the key.
    struct Row {
        uint32_t key;
        uint32_t type;
        tmObjectHandlerFunc validate;
    };
    static const Row rows[] = {
        {mirlKeySnmpSetCommunity, 1, mirlSnmpCommunityNameValidate},
        {mirlKeySnmpGetCommunity, 1, mirlSnmpCommunityNameValidate},
        {mirlKeySysContact, 1, mirlSnmpDmSysValidate},
        {mirlKeySysLocation, 1, mirlSnmpDmSysValidate},
        {cKeySNMPEnableDisable, 0, mirlSnmpEnableDisableValidate},
        {cKeySnmpIppURL, 1, mirlSnmpDmWebValidate},
        {cKeyTrapDestTableWithPml, 2, mirlSnmpDmTrapValidate},
        {cKeySnmpV3AccountState, 0, mirlSnmpV3DmValidate},
        {cKeySnmpV3UserName, 1, mirlSnmpV3DmValidate},
        {cKeySnmpV3AuthKey, 2, mirlSnmpV3DmValidate},
        {cKeySnmpV3PrivKey, 2, mirlSnmpV3DmValidate},
        {cKeySnmpV3AuthParameter, 2, mirlSnmpV3DmValidate},
        {cKeySnmpV3PrivParameter, 2, mirlSnmpV3DmValidate},
        {cKeySnmpV3AuthAlgorithm, 0, mirlSnmpV3DmValidate},
        {cKeySnmpV3PrivAlgorithm, 0, mirlSnmpV3DmValidate},
        {cKeySnmpV3PassPhrase, 0, mirlSnmpV3DmValidate},
        {cKeySnmpAccess, 0, mirlSnmpAccessValidate},
        {cKeySnmpDefaultReadCmnty, 0, mirlSnmpDefaultReadCmntyValidate},
        {cKeySnmpDefaultCommunity2, 1, mirlSnmpCommunityNameValidate},
        {cKeySnmpAdminPasswdAsSetCmnty, 0, mirlSnmpDefaultReadCmntyValidate},
        {cKeySnmpV3Default, 0, mirlSnmpV3DmValidate},
    };
    // A failed registration does not stop the loop: the other objects are still registered, and -1
    // tells that at least one was not.
    int result = 0;
    for (const Row &row : rows) {
        tmObjectRegistration_t reg = {row.key, row.type, row.validate, nullptr};
        int error = 0;
        if (tmRegisterObject(eCfgMgrGeneral, &reg, &error) != 0)
            result = -1;
    }
    return result;
}

void generateTrap(void) {}

int snmpHookPostSet(SnmpPkt *pkt)
{
    // Only the task that opened the session may commit it; for another task, or with no session
    // open, there is nothing to do and 0 is returned. The acquire load pairs with the release
    // below, so the task id is read after the flag.
    if (!__atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) || snmpTmTaskId != taskIdSelf())
        return 0;
    void *session = pSnmpTmContext;
    int error = 0;
    // the commit releases the handle whatever its result: nothing is left to abort after it
    int r = tmCommit(session, &error);
    // The context and owner are cleared before the flag is released, so whoever sees the session
    // free cannot have its own values wiped here.
    pSnmpTmContext = nullptr;
    snmpTmTaskId = 0;
    __atomic_store_n(&snmpTmSessionInUse, 0, __ATOMIC_RELEASE);
    // The commit covers the request as a whole, so its failure cannot be traced to one var-bind:
    // the reply gets genErr with index 1.
    if (r != 0) {
        pkt->errorStatus = SNMP_ERR_GENERR;
        pkt->errorIndex = 1;
        return -1;
    }
    // After a successful commit the sender is recorded as the last to configure the device. The
    // object holds an IPv4 address, so an IPv6 sender leaves the previous entry standing.
    if (pkt->sender[1] == RTOS_AF_INET) {
        uint32_t address = snmpConvertIpToInt(pkt->sender + 2);
        dmSetIpAddr(mirlKeyTcpStatLastConfigIP, address, 0);
    }
    return 0;
}

} // extern "C"
