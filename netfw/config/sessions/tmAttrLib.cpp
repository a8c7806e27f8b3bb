// Per-object attributes: which configurator set each of a fixed list of TCP/IP objects last,
// the precedence check against the TCP/IP manager's precedence table, and the read and write
// permissions of device-management user roles. Everything goes through the caller's session.
#include <string.h>

#include "dmLib.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "mirlModule.h"
#include "netcfgBase.h"
#include "qvApi.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys52.h"
#include "dmKeys55.h"

extern "C" {
// Stays 0 until dataObjAttrLibInit has finished. Until then the precedence and role checks answer
// 0, so nothing is refused during start-up.
int dataObjAttrLibIsReady;
uint32_t dataObjAttrLib_ModuleLogId;
uint8_t dataObjAttrLibStorage[DOA_STORE_SIZE];
}

// Made once by dataObjAttrLibInit and kept from then on. While it is null, dataObjAttrLibCheck
// treats objects as having no attribute.
DataObjAttrLibParams *pDataObjAttrLibParams;

const DataObjAttrLibMetaParam dataObjAttrLibMetaParams[] = {
    {mirlKeyTcpConfigTcpMss, 0x20},
    {mirlKeyTcpConfigDhcpLeaseTime, 0x20},
    {mirlKeyTcpConfigDhcpRenewTime, 0x20},
    {mirlKeyTcpConfigDhcpRebindTime, 0x20},
    {mirlKeyTcpConfigDhcpCtrl, 0x20},
    {mirlKeyTcpConfigDhcpArbitration, 0x20},
    {mirlKeyTcpConfigIdleTimeout, 0x20},
    {mirlKeyTcpConfigDhcpMsgType, 0x20},
    {mirlKeyTcpConfigBadOptionTag, 0x20},
    {mirlKeyTcpConfigBadOptionLength, 0x20},
    {mirlKeyTcpConfigUserTimeout, 0x20},
    {mirlKeyTcpConfigMultTcpConn, 0x20},
    {mirlKeyTcpConfigSecurityReset, 0x20},
    {mirlKeyTcpConfigDefaultIp, 0x20},
    {mirlKeyTcpConfigWindowSize, 0x20},
    {mirlKeyTcpConfigTFTPInProgress, 0x20},
    {mirlKeyTcpPrintBusy, 0x20},
    {mirlKeyTcpConfigDhcpFqdn, 0x20},
    {mirlKeyTcpConfigDnsCacheTtl, 0x20},
    {mirlKeyTcpConfigFormatVersion, 0x20},
    {mirlKeyTcpConfigSlpTtl, 0x20},
    {mirlKeyTcpConfigGiaddr, 0x20},
    {mirlKeyTcpConfigTftpServerId, 0x20},
    {mirlKeyTcpConfigDNSNameServerId, 0x20},
    {mirlKeyTcpConfigDNSNameServerIdSec, 0x20},
    {mirlKeyTcpConfigAutoIpAddr, 0x20},
    {mirlKeyTcpConfigSysName, 0x20},
    {mirlKeyTcpConfigDomainName, 0x20},
    {mirlKeyTcpConfigTFTPFileName, 0x20},
    {mirlKeyTcpConfigParmFile, 0x20},
    {mirlKeyTcpConfigPasswdAdmin, 0x20},
    {mirlKeyTcpConfigSmtpServerId, 0x20},
    {mirlKeyTcpConfigUpgrade, 0x20},
    {mirlKeyTcpConfigBufferPacking, 0x20},
    {mirlKeyTcpConfigWriteMode, 0x20},
    {mirlKeyTcpConfigGwDisable, 0x20},
    {mirlKeyTcpConfigTCPIPState, 0x20},
    {mirlKeyTcpConfigFirstApplyPending, 0x20},
    {mirlKeyTcpConfigIPv4MCast, 0x20},
    {mirlKeyTcpConfigDefaultIpDhcp, 0x20},
    {cKeyTcpAppIppJobAcct, 0x20},
    {mirlKeyTcpConfigPeripheralUpgrade, 0x20},
    {mirlKeyTcpConfigDuid, 0x20},
    {mirlKeyWINSNameServerIdPri, 0x20},
    {mirlKeyWINSNameServerIdSec, 0x20},
    {mirlKeyTcpConfigIPv6DomainName, 0x20},
    {mirlKeyTcpConfigIPv6DNSAddrs, 0x20},
    {mirlKeySyslogServerId, 0x20},
    {mirlKeyTcpConfigSyslogFacility, 0x20},
    {mirlKeySyslogCtrl, 0x20},
    {mirlKeySyslogMax, 0x20},
    {mirlKeySyslogPriority, 0x20},
};
// A new row also needs the number in the assertion below changed. An existing store then gets the
// key from dataObjAttrUpdateStorageKey, provided it has a free slot.
const unsigned dataObjAttrLibMetaParamCount = sizeof dataObjAttrLibMetaParams / sizeof dataObjAttrLibMetaParams[0];
static_assert(sizeof dataObjAttrLibMetaParams / sizeof dataObjAttrLibMetaParams[0] == 52, "attribute list");

// {key, mask of role 2, mask of roles 0 and 3}: bit 0 read, bit 1 write.
const RoleObjAttrLibMetaParam roleObjAttrLibMetaParams[] = {
    {mirlKeySuPartNum, 3, 1},     {mirlKeySuFwRev, 3, 1},        {cKeySuMfgDate, 3, 1},
    {cKeySuMfgDate, 3, 1},        {cKeySuProdName, 3, 1},        {cKeyPmIpsecState, 3, 1},
    {cKeyPmIkeRetries, 3, 0},     {cKeyPmIkeRetryTimer, 3, 0},   {cKeyPmIpsecPolicy, 3, 0},
    {cKeyPmIpsecService, 3, 0},   {cKeyPmServiceTemplate, 3, 0}, {cKeyPmIdPolicy, 3, 0},
    {cKeyPmRule, 3, 0},           {cKeyPmFailSafe, 3, 0},        {cKeyPmPassXcastService, 3, 0},
    {mirlKeyKrbConfigInfo, 3, 0}, {mirlKeyKrbConfigFile, 3, 0},  {mirlKeyKrbKeytabFile, 3, 0},
    {mirlKeyKrbSntpInfo, 3, 0},   {mirlKeyKrbState, 3, 0},       {mirlKeyInterfaceMacAddress, 3, 1},
};
const unsigned numOfAttributeParams = sizeof roleObjAttrLibMetaParams / sizeof roleObjAttrLibMetaParams[0];
static_assert(sizeof roleObjAttrLibMetaParams / sizeof roleObjAttrLibMetaParams[0] == 21, "role table");

namespace {

// One entry of the store as it is kept (little-endian words).
struct StoreEntry {
    // 0 marks a free slot, so findEntry with key 0 finds the first one.
    uint32_t key;
    uint32_t configurator;
};
static_assert(sizeof(StoreEntry) * DOA_STORE_ENTRIES == DOA_STORE_SIZE, "attribute store");

struct Store {
    // The store is read and written as one block. A change to one entry is therefore a read, an
    // edit of the copy and a write of the whole.
    StoreEntry e[DOA_STORE_ENTRIES];
};

const uint32_t kDhcpv6 = 0x20000;

bool readStore(void *session, Store *store)
{
    // Clearing first means that a failed read leaves free slots and not stack contents.
    memset(store, 0, sizeof *store);
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = cKeyDoaStore;
    o.type = 2;
    o.value = store;
    o.length = DOA_STORE_SIZE;
    return tmGet(session, &o) >= 0;
}

int writeStore(void *session, Store *store)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = cKeyDoaStore;
    o.type = 2;
    o.value = store;
    o.length = DOA_STORE_SIZE;
    return tmSet(session, &o);
}

// The result points into the caller's copy, so a change to it is lost unless writeStore follows.
StoreEntry *findEntry(Store *store, uint32_t key)
{
    for (unsigned i = 0; i < DOA_STORE_ENTRIES; i++)
        if (store->e[i].key == key)
            return &store->e[i];
    return nullptr;
}

// The configurator as the store keeps it: every manual configurator counts as the user.
uint32_t storedConfigurator(void *session)
{
    // The precedence check puts the current configurator through the same mapping as
    // dataObjAttrLibSet uses for the stored one, so the two can be compared.
    uint32_t c = tmGetSessionConfigurator(session);
    return manualConfiged(c) ? (uint32_t)eCfgUser : c;
}

const RoleObjAttrLibMetaParam *roleEntry(uint32_t key)
{
    // The first match wins, so of two rows with the same key the second has no effect.
    for (unsigned i = 0; i < numOfAttributeParams; i++)
        if (roleObjAttrLibMetaParams[i].key == key)
            return &roleObjAttrLibMetaParams[i];
    return nullptr;
}

// 0 when the session's role has the permission bit for the object, else -1.
int rolePermits(void *session, const tmSessionObject_t *o, uint32_t bit)
{
    if (!dataObjAttrLibIsReady || numOfAttributeParams == 0 || o == nullptr)
        return 0;
    const RoleObjAttrLibMetaParam *entry = roleEntry(o->key);
    // An object that is not in the table is open to every role, even one the switch below does not
    // know.
    if (entry == nullptr)
        return 0;
    uint32_t mask;
    switch (tmGetSessionUserRole(session)) {
    case eRoleAdmin: mask = entry->adminMask; break;
    case eRoleDefault:
    case eRoleGuest: mask = entry->guestMask; break;
    default: return -1;
    }
    // For example, a guest mask of 1 permits reading (1 & 1) and refuses writing (1 & 2 is 0). A
    // mask of 0 refuses both.
    return (mask & bit) != 0 ? 0 : -1;
}

} // namespace

// ---------------------------------------------------------------- attribute list in memory

DataObjAttrLibParams::DataObjAttrLibParams() : params(100, 20)
{
    for (unsigned i = 0; i < dataObjAttrLibMetaParamCount; i++)
        AddDataObjectAttributes(
            new DataObjAttrLibParam(dataObjAttrLibMetaParams[i].key, dataObjAttrLibMetaParams[i].configurator));
}

// Takes over the entry: it is deleted when it cannot be added, so the caller must not use or
// delete it afterwards.
int DataObjAttrLibParams::AddDataObjectAttributes(DataObjAttrLibParam *entry)
{
    if (entry == nullptr)
        return -1;
    if (params.push_back(entry) != 0) {
        delete entry;
        return -1;
    }
    return 0;
}

bool DataObjAttrLibParams::contains(uint32_t key) const
{
    for (unsigned i = 0; i < params.size(); i++)
        if (params[i]->key == key)
            return true;
    return false;
}

// ---------------------------------------------------------------- checks

int isConfiguratorHigherPreced(void *session, tmSessionObject_t *o)
{
    Store store;
    // An unreadable store refuses the change, while an object without an entry is allowed, as
    // there is no earlier configurator to protect.
    if (!readStore(session, &store))
        return 0;
    StoreEntry *entry = findEntry(&store, o->key);
    if (entry == nullptr)
        return 1;
    uint32_t prev = entry->configurator;
    uint32_t cur = storedConfigurator(session);
    // Level 0 is the strongest. 100 stands for a configurator found on no level and ranks behind
    // the levels.
    int prevRank = 100, curRank = 100;
    for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++) {
        uint32_t mask = 0;
        tmSessionObject_t p;
        memset(&p, 0, sizeof p);
        p.key = mirlKeyTcpConfigPrecedence;
        p.type = 0;
        p.value = &mask;
        p.length = 4;
        p.multiBit = 1;
        // The index picks the word of one level. A level that cannot be read ends the check with a
        // refusal, since the ranks would be incomplete.
        p.index = i;
        if (tmGet(session, &p) < 0)
            return 0;
        // All bits of the configurator must be in the mask. The loop does not stop at a match, so
        // with several matching levels the last one counts.
        if ((mask & prev) == prev)
            prevRank = (int)i;
        if ((mask & cur) == cur)
            curRank = (int)i;
    }
    // A lower rank wins and a tie is allowed, so a configurator can change its own setting.
    // Previous 1 and current 0 gives 1; previous 0 and current 100 gives 0; two unknown ones, 100
    // and 100, give 1.
    return prevRank >= curRank ? 1 : 0;
}

int dataObjAttrLibCheck(void *session, tmSessionObject_t *o)
{
    if (!dataObjAttrLibIsReady || o == nullptr || o->key == mirlKeyTcpConfigPrecedence)
        return 0;
    // This answer differs from a refusal: the object is not tracked, so precedence says nothing
    // about it. A refusal returns 1 and also marks the object through lowerPrecedence.
    if (pDataObjAttrLibParams == nullptr || !pDataObjAttrLibParams->contains(o->key))
        return (int)TM_S_NO_ATTRIBUTE;
    if (isConfiguratorHigherPreced(session, o) == 0) {
        o->lowerPrecedence = 1;
        return 1;
    }
    return 0;
}

int dataObjAttrLibSet(void *session, tmSessionObject_t *o)
{
    if (!dataObjAttrLibIsReady || o == nullptr || o->key == mirlKeyTcpConfigPrecedence)
        return 0;
    Store store;
    if (!readStore(session, &store))
        return 0;
    StoreEntry *entry = findEntry(&store, o->key);
    // Objects without an entry are not added here; slots are handed out at start. The result is 0
    // even when the write fails, so a caller does not learn of that.
    if (entry != nullptr) {
        entry->configurator = storedConfigurator(session);
        writeStore(session, &store);
    }
    return 0;
}

int dataObjAttrLibGet(void *session, tmSessionObject_t *o)
{
    if (!dataObjAttrLibIsReady || o == nullptr || o->key == mirlKeyTcpConfigPrecedence)
        return 0;
    Store store;
    if (!readStore(session, &store))
        return 0;
    StoreEntry *entry = findEntry(&store, o->key);
    // 0 also stands for a library that is not ready, an unreadable store or an object without an
    // entry, so a caller cannot tell these apart.
    return entry == nullptr ? 0 : (int)entry->configurator;
}

int dataObjAttrLibClearObject(void *session, uint32_t *key)
{
    if (key == nullptr)
        return 0;
    Store store;
    if (!readStore(session, &store))
        return 0;
    StoreEntry *entry = findEntry(&store, *key);
    if (entry == nullptr)
        return 0;
    entry->configurator = DOA_UNSET_CONFIGURATOR;
    // A failed write is the one case reported as an error. A null key, an unreadable store and an
    // unknown object give 0, like success.
    return writeStore(session, &store) != 0 ? (int)TM_S_FAILED : 0;
}

int dataObjAttrLibClearAll(void *session)
{
    Store store;
    if (!readStore(session, &store))
        return 0;
    for (unsigned i = 0; i < DOA_STORE_ENTRIES; i++) {
        StoreEntry &e = store.e[i];
        // These two IPv6 entries keep their configurator through a general clear.
        if (e.key == mirlKeyTcpConfigIPv6DNSAddrs || e.key == mirlKeyTcpConfigIPv6DomainName)
            continue;
        // The system name keeps its entry if DHCPv6 set it; from another configurator it is
        // cleared like the rest.
        if (e.key == mirlKeyTcpConfigSysName && e.configurator == kDhcpv6)
            continue;
        // Free slots get this value too but keep key 0, so they can still be handed out later.
        e.configurator = DOA_UNSET_CONFIGURATOR;
    }
    writeStore(session, &store);
    return 0;
}

// Bit 1 asks for read permission; roleObjAttrLibSet asks for write permission with bit 2. Both
// give 0 for permitted and -1 for refused.
int roleObjAttrLibGet(void *session, tmSessionObject_t *o) { return rolePermits(session, o, 1); }

int roleObjAttrLibSet(void *session, tmSessionObject_t *o) { return rolePermits(session, o, 2); }

// This overload with five arguments records nothing; the one with two arguments updates the store.
int dataObjAttrLibSet(void *, void *, uint32_t, uint32_t, uint32_t) { return 0; }

// ---------------------------------------------------------------- start

namespace {

void dataObjAttrLibStoreInitArch()
{
    Store image;
    // Slots beyond the list stay zero and so remain free for keys added later.
    memset(&image, 0, sizeof image);
    for (unsigned i = 0; i < dataObjAttrLibMetaParamCount && i < DOA_STORE_ENTRIES; i++) {
        image.e[i].key = dataObjAttrLibMetaParams[i].key;
        image.e[i].configurator = DOA_UNSET_CONFIGURATOR;
    }
    dmCreateStruct(cKeyDoaStore, dmGetDefault, dmSetDefault, nullptr, &image, DOA_STORE_SIZE, dataObjAttrLibStorage, 1);
}

void dataObjAttrUpdateStorageKey()
{
    Store store;
    memset(&store, 0, sizeof store);
    // The data is read directly, because no session exists at start. If that fails the store is
    // left as it is.
    if (qvDataGet(cKeyDoaStore, 2, &store, DOA_STORE_SIZE) < 0)
        return;
    for (unsigned i = 0; i < pDataObjAttrLibParams->params.size(); i++) {
        uint32_t key = pDataObjAttrLibParams->params[i]->key;
        // Known keys keep their slot and configurator, so the history of a store made with a
        // shorter list survives. Keys that are no longer listed stay as well.
        if (findEntry(&store, key) != nullptr)
            continue;
        StoreEntry *spare = findEntry(&store, 0);
        // With no free slot left the key is dropped silently. Precedence checks then find no entry
        // and allow changes to that object.
        if (spare != nullptr)
            spare->key = key;
    }
    qvDataSet(cKeyDoaStore, 2, &store, DOA_STORE_SIZE);
}

} // namespace

extern "C" {

int dataObjAttrLibTest(void)
{
    for (int i = 0; i < TCP_PREC_LEVELS; i++) {
        uint32_t mask;
        if (qvDataMGet(mirlKeyTcpConfigPrecedence, 0, &mask, 4, i) < 0)
            break;
    }
    Store store;
    qvDataGet(cKeyDoaStore, 2, &store, DOA_STORE_SIZE);
    return 0;
}

int dataObjAttrLibShow(void) { return dataObjAttrLibTest(); }

int dataObjAttrLibInit(void)
{
    qvLogModuleRegister(&dataObjAttrLib_ModuleLogId, "DATAOBJATTRLIB ASSET", dataObjAttrLibTest);
    // A second call keeps the list that exists, so pointers to it stay valid.
    if (pDataObjAttrLibParams == nullptr)
        pDataObjAttrLibParams = new DataObjAttrLibParams();
    if (pDataObjAttrLibParams == nullptr)
        return -1;
    // The order matters: the update goes through the list made above and reads the object created
    // here. The ready flag comes last, so the checks do not start on a store that is still being
    // filled.
    dataObjAttrLibStoreInitArch();
    dataObjAttrUpdateStorageKey();
    dataObjAttrLibIsReady = 1;
    return 0;
}

int dataObjAttrLibActv(void) { return 0; }

int vantor_dataobjattrlibinit(void) { return dataObjAttrLibInit(); }

int vantor_dataobjattrlibactv(void) { return dataObjAttrLibActv(); }

int dataObjAttLibGet(void *, void *, uint32_t, uint32_t, uint32_t) { return 0; }

} // extern "C"
