// The SNMPv3 settings of the card: the engine ID and contexts, the account of the configurators
// (user name and two parameters into a USM user with localized keys and its group), key
// localization, the minimum security level, the defaults and the FIPS check.
#include <string.h>

#include <initializer_list>

#include <openssl/crypto.h>

#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpV3.h"
#include "snmpV3Card.h"
#include "tmLib.h"

namespace {

// Turns three separately written keys (user name, authentication and privacy parameter) into one
// SNMPv3 user in the engine, and keeps the stored records in step with the engine's tables.
// snmpV3DmSet collects the three values and calls snmpV3InstallAccount when the last one arrives;
// that derives the keys, replaces the user, stores the records and wipes the parameters. Changes
// made on the engine's side come in through tableChanged. g_account carries the progress of the
// collection and the marker that lets setSnmpV3Defaults clear the account state.
constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

// 4 is the stored account state of an installed account. 666 lives only in g_account.state;
// snmpV3DmValidate refuses it as a value of the key.
constexpr uint32_t kAccountInstalled = 4, kAccountResetting = 666;
constexpr uint32_t kAccessModeNone = 4, kAccessModeAll = 1;
constexpr uint32_t kParameter = 255;

// Each bit is 1 shifted by the index bitOf returns, so the two must change together.
enum AccountBit : uint32_t { BIT_USER = 1, BIT_AUTH = 2, BIT_PRIV = 4, BITS_ALL = 7 };

// bits gathers the keys set since the last install or reset. firstSet has one flag per key, in
// bitOf's order, and each is used up by that key's first accepted set.
struct Account {
    uint32_t bits = 0;
    bool firstSet[3] = {true, true, true};
    uint32_t state = 0; // in memory: kAccountResetting during the defaults
} g_account;

// The parameter keys hold at most 255 bytes, terminated.
int readParameter(uint32_t key, uint8_t *buffer)
{
    // The buffer must hold 256 bytes: 255 of value and the terminator. The length returned stops
    // at the first zero byte, so a raw key containing one counts as shorter.
    memset(buffer, 0, kParameter + 1);
    if (dmGetUniCode(key, buffer, kParameter + 1, 0) < 0)
        return -1;
    buffer[kParameter] = 0;
    return (int)strnlen((const char *)buffer, kParameter);
}

void wipeParameter(void *context)
{
    if (context != nullptr)
        OPENSSL_cleanse(context, kParameter + 1);
}

// Starts at the lowest level until snmpV3SyncMinSecurity has looked at the users.
int g_minSecurity = 1;

// An entry stays null until its parameter key is first set, which is why wipeParameter tests for
// null.
void *g_parameterContext[2]; // the two parameters' variables, to wipe them once used

int bitOf(uint32_t key)
{
    return key == cKeySnmpV3UserName ? 0 : key == cKeySnmpV3AuthParameter ? 1 : key == cKeySnmpV3PrivParameter ? 2 : -1;
}

} // namespace

extern "C" {

// ---- engine ID and contexts

int getLocalEngineId(uint8_t *buffer, int size)
{
    if (buffer == nullptr || size < 12)
        return -1;
    uint8_t mac[6];
    if (dmGetStruct(cKeyFpMacAddress, mac, sizeof mac, 0) < 0)
        return -1;
    // In the SNMP engine ID format a clear high bit marks the fixed 12-byte form. The number goes
    // out high byte first, so 0x00001234 would become 00 00 12 34. Localized keys are bound to
    // these bytes: if the ID changes, keys derived from a pass phrase no longer match.
    uint32_t ent = SNMP_ENTERPRISE & 0x7FFFFFFFu; // the 12-byte form: high bit clear
    for (int i = 0; i < 4; i++)
        buffer[i] = (uint8_t)(ent >> (24 - 8 * i));
    memcpy(buffer + 4, mac, 6);
    buffer[10] = 0x00;
    buffer[11] = 0x01;
    return 12;
}

// After a manager's change of the engine's user table: the record, the level, and when no user
// that is not permanent is left, SNMP access without SNMPv3 and no account.
static void userTableChanged(void)
{
    SnmpUsmUser u;
    bool any = false;
    for (int i = 0; !any && snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++)
        any = u.storage != SNMP_STORAGE_PERMANENT;
    OPENSSL_cleanse(&u, sizeof u);
    if (!any) {
        dmSetUint32(cKeySnmpAccess, kAccessModeNone, 0);
        // The marker must be up around this write: snmpV3DmValidate refuses to take an installed
        // account's state from 4 to 0 without it.
        g_account.state = kAccountResetting;
        dmSetUint32(cKeySnmpV3AccountState, 0, 0);
        g_account.state = 0;
    }
    // This may restore every default and so change the users; the security level is therefore
    // computed after it.
    snmpV3SyncUsmUserTableToDmCheck();
    snmpV3SyncMinSecurity();
}

// After a manager's set on one of the engine's tables: its record.
static void tableChanged(int table)
{
    // Only the user table needs more than a store, because losing its last user also affects SNMP
    // access and the account state.
    switch (table) {
    case SNMP_V3_USER: userTableChanged(); break;
    case SNMP_V3_GROUP: snmpV3SyncSecToGroupTableToDm(); break;
    case SNMP_V3_ACCESS: snmpV3SyncAccessTableToDm(); break;
    case SNMP_V3_VIEW: snmpV3SyncViewTableToDm(); break;
    case SNMP_V3_TARGET_ADDR: snmpV3SyncTargetAddrTableToDm(); break;
    case SNMP_V3_TARGET_PARAMS: snmpV3SyncTargetParamsTableToDm(); break;
    case SNMP_V3_NOTIFY: snmpV3SyncNotifyTableToDm(); break;
    case SNMP_V3_FILTER: snmpV3SyncNotifyFilterTableToDm(); break;
    case SNMP_V3_FILTER_PROFILE: snmpV3SyncNotifyFilterProfileTableToDm(); break;
    default: break;
    }
}

int snmpV3InitEngineId(void)
{
    uint8_t id[12];
    // Without a readable MAC address a fixed tail completes the 12 bytes, so the engine still gets
    // an ID of the same length.
    if (getLocalEngineId(id, sizeof id) < 0) {
        static const uint8_t kTail[8] = {0x01, 0x02, 0x03, 0x04, 0x7F, 0x50, 0x60, 0x01};
        uint32_t ent = SNMP_ENTERPRISE & 0x7FFFFFFFu;
        for (int i = 0; i < 4; i++)
            id[i] = (uint8_t)(ent >> (24 - 8 * i));
        memcpy(id + 4, kTail, sizeof kTail);
    }
    // From here on the engine reports table changes to tableChanged, which writes them to the
    // records.
    snmpdV3TableChangeInstall(tableChanged);
    snmpdV3RowFitsInstall(snmpV3RowFits);
    return snmpdV3EngineSet(id, sizeof id, dmGetUint32Or(cKeySnmpV3EngineBoots, 0, 0), 0);
}

int snmpV3InitContextTable(void)
{
    int r = 0;
    for (const char *name : {"public", "Service", "Netvora"}) {
        int rc = snmpdV3ContextAdd(name);
        // A context that already exists counts as success, so the call can be repeated. One
        // failure does not stop the remaining names from being added.
        if (rc != 0 && rc != SNMP_V3_EEXIST)
            r = -1;
    }
    return r;
}

// ---- key localization

void password_to_key_md5(const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key)
{
    // The RFC 3414 method repeats the password to fill a megabyte, and an empty one has nothing to
    // repeat. The caller's key keeps its old content, so the caller must rule out length 0 or
    // preset the key.
    if (passwordLength == 0) {
        lmcReport(&kLog, 2, __LINE__, "password_to_key_md5 called with passwordlen of 0");
        return;
    }
    snmpdV3PasswordToKey(SNMP_USM_AUTH_MD5, password, passwordLength, engineId, engineIdLength, key);
}

void password_to_key_sha(const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key)
{
    if (passwordLength == 0) {
        lmcReport(&kLog, 2, __LINE__, "password_to_key_sha called with passwordlen of 0");
        return;
    }
    snmpdV3PasswordToKey(SNMP_USM_AUTH_SHA, password, passwordLength, engineId, engineIdLength, key);
}

// ---- the account

int snmpV3InstallAccount(void)
{
    // With a pass phrase setting of 1 the parameters are pass phrases to be hashed with the engine
    // ID; otherwise they are taken as the key bytes themselves.
    uint32_t passPhrase = dmGetUint32Or(cKeySnmpV3PassPhrase, 0, 0);
    uint32_t authAlg = dmGetUint32Or(cKeySnmpV3AuthAlgorithm, 2, 0),
             privAlg = dmGetUint32Or(cKeySnmpV3PrivAlgorithm, 2, 0);
    char name[33] = "";
    uint8_t auth[kParameter + 1], priv[kParameter + 1];
    int authLength = readParameter(cKeySnmpV3AuthParameter, auth);
    int privLength = readParameter(cKeySnmpV3PrivParameter, priv);
    dmGetString(cKeySnmpV3UserName, name, sizeof name, 0);
    // Algorithm 3 means a 20-byte SHA-1 key, anything else a 16-byte MD5 key. With raw keys an
    // 18-byte authentication parameter is thus refused for SHA-1, while for MD5 its first 16 bytes
    // are used.
    uint32_t authKeyLength = authAlg == 3 ? 20 : 16;
    uint8_t authKey[20] = {}, privKey[16] = {};
    int r = -1;
    // an empty or short parameter would make a key everybody knows
    if (name[0] == 0 || authLength <= 0 || privLength <= 0 ||
        (passPhrase != 1 && ((uint32_t)authLength < authKeyLength || privLength < 16))) {
        lmcReport(&kLog, 2, __LINE__, "SNMPv3 account incomplete: nothing installed");
    } else {
        if (passPhrase == 1) {
            uint8_t id[12], sha[20];
            // Leaves through out like the other failures, so the secrets are wiped and the
            // collection starts over.
            if (getLocalEngineId(id, sizeof id) < 0)
                goto out;
            if (authAlg == 3)
                password_to_key_sha(auth, (uint32_t)authLength, id, sizeof id, authKey);
            else
                password_to_key_md5(auth, (uint32_t)authLength, id, sizeof id, authKey);
            if (authAlg == 3) {
                // The privacy key is localized with the authentication hash. SHA-1 yields 20
                // bytes, of which the first 16 are kept; MD5 yields exactly 16 and can write into
                // privKey directly.
                password_to_key_sha(priv, (uint32_t)privLength, id, sizeof id, sha);
                memcpy(privKey, sha, 16);
                OPENSSL_cleanse(sha, sizeof sha);
            } else {
                password_to_key_md5(priv, (uint32_t)privLength, id, sizeof id, privKey);
            }
        } else {
            memcpy(authKey, auth, authKeyLength);
            memcpy(privKey, priv, 16);
        }
        dmSetUniCode(cKeySnmpV3AuthKey, authKey, sizeof authKey, 0);
        dmSetUniCode(cKeySnmpV3PrivKey, privKey, sizeof privKey, 0);
        dmGetUniCode(cKeySnmpV3AuthKey, authKey, sizeof authKey, 0);
        dmGetUniCode(cKeySnmpV3PrivKey, privKey, sizeof privKey, 0);
        uint8_t row[72];
        snmpV3CreateDmUsmUser(row, name, authKey, (int)authKeyLength, privKey, (int)(authAlg == 3 ? 3 : 2),
                              (int)(privAlg == 3 ? 3 : 2));
        // the account's user again: the one installed before gives way
        SnmpUsmUser old;
        // Name length and bytes must both match, so "admin" does not remove "admin2". Permanent
        // users are left alone. The loop ends at the removal, since the indexes after it need no
        // longer be valid.
        for (int i = 0; snmpdV3RowGet(SNMP_V3_USER, i, &old) == 0; i++)
            if (old.storage != SNMP_STORAGE_PERMANENT && old.name.length == strlen(name) &&
                memcmp(old.name.text, name, old.name.length) == 0) {
                snmpdV3RowRemove(SNMP_V3_USER, &old);
                break;
            }
        OPENSSL_cleanse(&old, sizeof old);
        int added = snmpV3AddDmUsmUserToTable(row, SNMP_STORAGE_NONVOLATILE);
        OPENSSL_cleanse(row, sizeof row);
        if (added != 0) {
            lmcReport(&kLog, 2, __LINE__, "SNMPv3 account user not installed");
            goto out;
        }
        // The record is stored from the engine's rows, so the new user must be in the engine
        // first.
        snmpV3SyncUsmUserTableToDm();
        snmpV3SyncMinSecurity();
        uint8_t group[68];
        if (snmpV3CreateDmSecToGroup(group, name, "FullAccess", SNMP_SEC_MODEL_USM) == 0 &&
            snmpV3AddDmSecToGroupToTable(group, SNMP_STORAGE_NONVOLATILE) == 0)
            snmpV3SyncSecToGroupTableToDm();
        dmSetUint32(cKeySnmpV3AccountState, kAccountInstalled, 0);
        // Undoes the mode that userTableChanged sets when the last user goes. Any other access
        // mode is left as it is.
        if (dmGetUint32Or(cKeySnmpAccess, 0, 0) == kAccessModeNone)
            dmSetUint32(cKeySnmpAccess, kAccessModeAll, 0);
        r = 0;
    }
out:
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on buffers that are about
    // to go out of scope.
    OPENSSL_cleanse(auth, sizeof auth);
    OPENSSL_cleanse(priv, sizeof priv);
    OPENSSL_cleanse(authKey, sizeof authKey);
    OPENSSL_cleanse(privKey, sizeof privKey);
    // the parameters are secrets: once used they read back empty, and a new account needs all three
    wipeParameter(g_parameterContext[0]);
    wipeParameter(g_parameterContext[1]);
    // Cleared on failure too: a further attempt has to set all three keys again.
    g_account.bits = 0;
    return r;
}

int snmpV3SetAccount(const char *userName, const char *authParameter, const char *privParameter)
{
    if (userName == nullptr || authParameter == nullptr || privParameter == nullptr)
        return -1;
    // The lengths passed on include one byte for the terminator. The privacy parameter goes last,
    // and its set completes the three bits and runs the installation before the call returns, so
    // the state can be read right after.
    size_t a = strnlen(authParameter, kParameter), p = strnlen(privParameter, kParameter);
    if (dmSetString(cKeySnmpV3UserName, userName, 0) < 0 ||
        dmSetUniCode(cKeySnmpV3AuthParameter, (const unsigned char *)authParameter, (uint32_t)a + 1, 0) < 0 ||
        dmSetUniCode(cKeySnmpV3PrivParameter, (const unsigned char *)privParameter, (uint32_t)p + 1, 0) < 0)
        return -1;
    return dmGetUint32Or(cKeySnmpV3AccountState, 0, 0) == kAccountInstalled ? 0 : -1;
}

// ---- the keys' routines

int snmpV3DmGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    // This key is a trigger, not a value, and reads as 0.
    if (key == cKeySnmpV3Default) {
        if (buffer == nullptr || length < 4)
            return -1;
        memset(buffer, 0, 4);
        return 0;
    }
    if (key == cKeySnmpV3AuthParameter || key == cKeySnmpV3PrivParameter) {
        if (context == nullptr || buffer == nullptr || index != 0)
            return -1;
        // Copies at most 256 bytes and ends the copy inside the caller's buffer: with a length of
        // 10, nine bytes of value and a terminator arrive.
        uint32_t n = length < kParameter + 1 ? length : kParameter + 1;
        memcpy(buffer, context, n);
        ((uint8_t *)buffer)[n - 1 < kParameter ? n - 1 : kParameter] = 0;
        return 0;
    }
    return dmGetDefault(context, buffer, key, length, index);
}

int snmpV3DmSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    if (key == cKeySnmpV3Default) {
        uint32_t v = 0;
        memcpy(&v, value, 4);
        // Only 1 restores the defaults; other values are accepted without effect.
        if (v == 1)
            setSnmpV3Defaults();
        return 0;
    }
    if (key == cKeySnmpV3AuthAlgorithm || key == cKeySnmpV3PrivAlgorithm) {
        uint32_t v = 0;
        memcpy(&v, value, 4);
        // 0 stands for the default algorithm and is stored as 2, so the key does not keep a 0 set
        // here.
        if (v == 0)
            v = 2;
        return dmSetDefault(context, &v, key, 4, index);
    }
    int bit = bitOf(key);
    if (bit < 0)
        return dmSetDefault(context, value, key, length, index);
    if (key == cKeySnmpV3UserName) {
        if (dmSetDefault(context, value, key, length, index) != 0)
            return -1;
    } else {
        // bitOf gives 1 and 2 for the parameters, hence entries 0 and 1.
        g_parameterContext[bit - 1] = context;
        uint8_t *to = (uint8_t *)context;
        uint32_t n = length < kParameter ? length : kParameter;
        // Clearing all 256 bytes first keeps the tail of a longer old value from surviving a
        // shorter new one, and leaves the last byte as terminator.
        memset(to, 0, kParameter + 1);
        memcpy(to, value, n);
    }
    if (g_account.firstSet[bit]) {
        g_account.firstSet[bit] = false; // the store's set at the key's creation
        return 0;
    }
    // The order of the keys does not matter: user gives 1, privacy makes it 5, authentication 7,
    // and then the account is installed. Setting the same key twice adds nothing. The set returns
    // 0 whatever the installation returns; its outcome shows in the account state.
    g_account.bits |= 1u << bit;
    if (g_account.bits == BITS_ALL)
        snmpV3InstallAccount(); // sets the account state once the user is in

    return 0;
}

int snmpV3DmValidate(uint32_t key, const void *value, uint32_t length)
{
    bool ok = true;
    uint32_t v = 0;
    // For keys of another type, or a value that is too short, v stays 0.
    if (isType(key, DM_TYPE_UINT32) && value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    switch (key) {
    case cKeySnmpV3AuthAlgorithm:
    case cKeySnmpV3PrivAlgorithm: ok = v == 0 || v == 2 || v == 3; break;
    case cKeySnmpV3PassPhrase: ok = v <= 1; break;
    case cKeySnmpV3AccountState:
        // 4 is accepted at any time. 0 is accepted when the state is 0 already or while the reset
        // marker is up, so an ordinary set cannot clear an installed account.
        ok = v == kAccountInstalled ||
             (v == 0 && (dmGetUint32Or(cKeySnmpV3AccountState, 0, 0) == 0 || g_account.state == kAccountResetting));
        break;
    case cKeySnmpV3UserName:
    case cKeySnmpV3AuthKey:
    case cKeySnmpV3PrivKey:
    case cKeySnmpV3AuthParameter:
    case cKeySnmpV3PrivParameter:
    case cKeySnmpV3EngineBoots:
    case cKeySnmpV3Default: break;
    case cKeySnmpV3UsmUserTable:
    case cKeySnmpV3SecToGroupTable:
    case cKeySnmpV3AccessTable:
    case cKeySnmpV3ViewTreeFamilyTable:
    case cKeySnmpV3TargetAddrTable:
    case cKeySnmpV3TargetParamsTable:
    case cKeySnmpV3NotifyTable:
    case cKeySnmpV3NotifyFilterTable:
    case cKeySnmpV3NotifyFilterProfileTable:
        ok = value != nullptr && snmpV3ValidateRecord(key, value, length) == 0;
        break;
    // A key routed here without a case of its own is refused, so a new key needs an entry above.
    default: ok = false; break;
    }
    if (!ok) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

// ---- the user table's changes, security level, defaults

int snmpV3SyncUsmUserTableToDmCheck(void)
{
    SnmpUsmUser u;
    // One active nonVolatile user is enough to keep the settings. A table holding only permanent
    // or inactive users leads to the full reset.
    bool any = false;
    for (int i = 0; !any && snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++)
        any = u.storage == SNMP_STORAGE_NONVOLATILE && u.status == SNMP_ROW_ACTIVE;
    OPENSSL_cleanse(&u, sizeof u);
    return any ? snmpV3SyncUsmUserTableToDm() : setSnmpV3Defaults();
}

int snmpV3MinSecurityLevel(void) { return __atomic_load_n(&g_minSecurity, __ATOMIC_RELAXED); }
// Relaxed atomics give a reader in another task a whole value but order no other data with it.
void snmpV3MinSecurityLevelSet(int level) { __atomic_store_n(&g_minSecurity, level, __ATOMIC_RELAXED); }

int snmpV3SyncMinSecurity(void)
{
    // Each user can only lower the level. One with both keys brings 4 to 3, one with just an
    // authentication key to 2, one with neither to 1. The key lengths decide, not the protocol
    // fields.
    int level = 4;
    SnmpUsmUser u;
    for (int i = 0; snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++) {
        bool auth = u.authKeyLength == 16 || u.authKeyLength == 20, priv = u.privKeyLength == 16;
        if (!auth && !priv)
            level = 1;
        else if (auth && !priv)
            level = level < 2 ? level : 2;
        else if (auth && priv)
            level = level < 3 ? level : 3;
    }
    OPENSSL_cleanse(&u, sizeof u);
    snmpV3MinSecurityLevelSet(level);
    return level;
}

int setSnmpV3Defaults(void)
{
    // Stays up until the account state has been written as 0 below; lowering it earlier would make
    // the validation refuse that write.
    g_account.state = kAccountResetting;
    setSnmpV3DefaultsAccess();
    setSnmpV3DefaultsTargetAddr();
    setSnmpV3DefaultsTargetParam();
    setSnmpV3DefaultsNotify();
    setSnmpV3DefaultsNotifyFilter();
    setSnmpV3DefaultsNotifyFilterProfile();
    setSnmpV3DefaultsSecToGroup();
    if (snmpdV3RowCount(SNMP_V3_USER) > 0)
        setSnmpV3DefaultsUsmUser();
    setSnmpV3DefaultsViewTreeFamily();
    static const uint8_t kZeros[kParameter + 1] = {};
    g_account.bits = 0;
    dmSetString(cKeySnmpV3UserName, "", 0);
    // Each set below may add its bit. Without clearing between them the three would add up to 7
    // and start an installation with empty values.
    g_account.bits = 0;
    dmSetUniCode(cKeySnmpV3AuthParameter, kZeros, 1, 0);
    g_account.bits = 0;
    dmSetUniCode(cKeySnmpV3PrivParameter, kZeros, 1, 0);
    g_account.bits = 0;
    dmSetUniCode(cKeySnmpV3AuthKey, kZeros, 20, 0);
    dmSetUniCode(cKeySnmpV3PrivKey, kZeros, 16, 0);
    g_account.bits = 0;
    // With FIPS mode on, the defaults must avoid the value 2, which snmpFipsErrorCheck reports as
    // weak.
    uint32_t algorithm = dmGetUint32Or(mirlKeyFipsMode, 0, 0) == 1 ? 3 : 2;
    dmSetUint32(cKeySnmpV3AuthAlgorithm, algorithm, 0);
    dmSetUint32(cKeySnmpV3PrivAlgorithm, algorithm, 0);
    dmSetUint32(cKeySnmpV3PassPhrase, 0, 0);
    // The result reflects this last write alone; failures of the earlier steps are not passed on.
    int r = dmSetUint32(cKeySnmpV3AccountState, 0, 0) < 0 ? -1 : 0;
    g_account.state = 0;
    snmpV3SyncMinSecurity();
    return r;
}

// ---- FIPS

int snmpFipsErrorCheck(int mask, void *session)
{
    if (session == nullptr)
        return mask;
    // A value the session cannot deliver counts as 0, which matches neither FIPS mode on nor a
    // weak algorithm.
    auto sessionU32 = [session](uint32_t key) {
        uint32_t v = 0;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, key, &v, 0, 0);
        return tmGet(session, &o) >= 0 ? v : 0;
    };
    auto inSession = [session](uint32_t key) {
        int answer = 0, error = 0;
        // Both the query must succeed and its answer be nonzero; a failed query counts as not
        // modified.
        return keyModifiedInTmSession(session, key, 0, &answer, &error) == 0 && answer != 0;
    };
    if (sessionU32(mirlKeyFipsMode) != 1)
        return mask;
    bool weak = (inSession(cKeySnmpV3AuthAlgorithm) && sessionU32(cKeySnmpV3AuthAlgorithm) == 2) ||
                (inSession(cKeySnmpV3PrivAlgorithm) && sessionU32(cKeySnmpV3PrivAlgorithm) == 2);
    // The engine's users are looked at only when this session turns the mode on, that is, when the
    // stored value is not yet 1. With the mode already on, only the algorithms set in the session
    // count.
    if (inSession(mirlKeyFipsMode) && dmGetUint32Or(mirlKeyFipsMode, 0, 0) != 1) { // switched on: the users count too
        SnmpUsmUser u;
        for (int i = 0; !weak && snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++)
            weak = u.authProtocol == SNMP_USM_AUTH_MD5 || u.privProtocol == SNMP_USM_PRIV_DES;
        OPENSSL_cleanse(&u, sizeof u);
    }
    // Bits set by other checks are kept: a mask of 4 becomes 5 when something weak was found and
    // stays 4 otherwise.
    return weak ? (mask | 1) : mask;
}

} // extern "C"
