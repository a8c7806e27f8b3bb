// The shared cloud records, their recursive lock, the converters of their states, and the
// printer configuration kept in the data store.
#include <stdio.h>
#include <string.h>

#include "cloudComm.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorAdapters.h"
#include "pellorKeys.h"
#include "pellorLog.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

// Builds the cloud records in offRamps from a row of the offRampStacks table and from what the
// data store kept of the last run. A record's texts point either into that table or at heap copies
// the record owns, which setters replace under offRampMutex. State changes are mirrored into the
// store in another numbering, and the constructor maps the registration state back at the next
// start. The printer configuration is a heap record that is read from, saved to and cleared in
// separate keys. offRampRecordsInit must run first, because it sets up the lock.
constexpr LmSource kLog = PELLOR_LOG_SOURCE("zvOffRampServer");
constexpr LmSource kRegLog = PELLOR_LOG_SOURCE("zvCloudRegistrationState");
// Twenty characters and the closing zero. getDefaultCloudName hands out this very buffer, so the
// text a caller holds changes with the next read or set.
char defaultCloudName[21];

// Null gives null without a report; a failed allocation is reported and also gives null. The
// caller owns the copy and releases it with VANTOR_free.
char *heapCopy(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)VANTOR_malloc((uint32_t)n);
    if (copy == nullptr) {
        PELLOR_FATAL(kLog);
        return nullptr;
    }
    memcpy(copy, text, n);
    return copy;
}

// A 256-byte area filled from a text key (byte 255 always 0).
char *readText(uint32_t key)
{
    char *area = (char *)VANTOR_malloc(256);
    if (area == nullptr) {
        PELLOR_FATAL(kLog);
        return nullptr;
    }
    dmGetStringOr(key, area, 256, "", 0);
    area[255] = 0;
    return area;
}

int saveFailed(const char *name)
{
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "zvPrinterConfigurationPtr::savePrinterConfiguration : Failed to set %s",
              name);
    return -1;
}

} // namespace

PellorMutex offRampMutex;
zvOffRampServer *offRamps[numberOfClouds];

// ---- the recursive lock

int pellorMutexInit(PellorMutex *m, const PellorMutexAttr *attr)
{
    if (m == nullptr || attr == nullptr || attr->type != PELLOR_MUTEX_RECURSIVE)
        return -1;
    m->magic = PELLOR_MUTEX_MAGIC;
    m->type = attr->type;
    m->count = 0;
    m->owner = 0;
    // field is held just for short looks at owner and count, lock for as long as a task owns the
    // mutex. Both start full, so the first take passes at once.
    m->field = semBCreate(0, 1);
    m->lock = semBCreate(0, 1);
    // One of the two may exist, so it is deleted and both pointers become null; the other calls
    // then refuse the object although its magic is set.
    if (m->field == nullptr || m->lock == nullptr) {
        if (m->field != nullptr)
            semDelete(m->field);
        if (m->lock != nullptr)
            semDelete(m->lock);
        m->field = m->lock = nullptr;
        return -1;
    }
    return 0;
}

// A nested call by the owner just counts: two locks leave count at 2, and two unlocks are needed
// before another task gets in.
int pellorMutexLock(PellorMutex *m)
{
    if (m == nullptr || m->magic != PELLOR_MUTEX_MAGIC || m->field == nullptr || m->lock == nullptr)
        return -1;
    int self = taskIdSelf();
    semTake(m->field, -1);
    if (m->owner == self && m->count > 0) {
        m->count++;
        semGive(m->field);
        return 0;
    }
    // field must be free before the wait on lock: the owner needs it to unlock, so waiting with it
    // held would block both tasks for good.
    semGive(m->field);
    if (semTake(m->lock, -1) != 0)
        return -1;
    semTake(m->field, -1);
    m->owner = self;
    m->count = 1;
    semGive(m->field);
    return 0;
}

int pellorMutexUnlock(PellorMutex *m)
{
    if (m == nullptr || m->magic != PELLOR_MUTEX_MAGIC || m->field == nullptr || m->lock == nullptr)
        return -1;
    semTake(m->field, -1);
    if (m->owner != taskIdSelf() || m->count < 1) {
        semGive(m->field);
        return -1;
    }
    bool release = --m->count == 0;
    // The owner is cleared before lock is given. In the other order the next task could already
    // have entered itself, and this would wipe its entry.
    if (release)
        m->owner = 0;
    semGive(m->field);
    if (release)
        semGive(m->lock);
    return 0;
}

// Whether a task still holds or awaits the mutex is not checked, so the caller must make sure.
// Afterwards the other calls return -1 until pellorMutexInit runs again.
int pellorMutexDestroy(PellorMutex *m)
{
    if (m == nullptr || m->magic != PELLOR_MUTEX_MAGIC || m->field == nullptr || m->lock == nullptr)
        return -1;
    semDelete(m->field);
    semDelete(m->lock);
    m->field = m->lock = nullptr;
    m->magic = 0;
    return 0;
}

// ---- converters

int crStateToWSState(int state)
{
    // Indexed by the registration state: 0 gives 2 and 4 gives 1. Outside 0 to 5 the result is 0,
    // which wsStateToCRState turns into 6.
    static const int kMap[] = {2, 3, 4, 5, 1, 6};
    return state >= 0 && state <= 5 ? kMap[state] : 0;
}

int wsStateToCRState(int status)
{
    // Inverse of the table in crStateToWSState, so the two must change together: state 3 is stored
    // as 5, and entry 5 here is 3 again. Entry 0 is never reached, as the range starts at 1.
    static const int kMap[] = {6, 4, 0, 1, 2, 3, 5};
    return status >= 1 && status <= 6 ? kMap[status] : 6;
}

int ccStateToPellorCCState(int state)
{
    // State 3 becomes 4 and 4 becomes 2; state 2 has no case and gives 3, like unknown values.
    // Nothing here maps these back, since the constructor starts from eCloudDisconnected.
    switch (state) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 4;
    case 4: return 2;
    default: return 3;
    }
}

// ---- the record

void zvOffRampServer::loadStack(int row)
{
    if (row < 0 || row >= offRampStackCount)
        row = 0;
    // The old copies can go first because the assignments below repoint each field that may have
    // referred to one.
    releaseOwnTexts();
    const offRampStack &s = offRampStacks[row];
    name = s.name;
    description = s.description;
    registrationUrl = s.registrationUrl;
    schemaNamespace = s.schemaNamespace;
    schemaVersion = s.schemaVersion;
    apiVersion = s.apiVersion;
    sipRootUrl = s.sipRootUrl;
    cloudCertValidation = s.registrationCertValidation;
    sipCertValidation = s.sipCertValidation;
    useDevCredentials = s.developmentCredential;
    if (strcmp(s.name, "CUSTOM") == 0) {
        // The custom stack's registration URL and certificate check are settings of their own.
        char url[PELLOR_STRING_MAX];
        if (dmGetStringOr(cKeyPellorCloudServerAddr, url, sizeof url, nullptr, 0) == 0 && url[0] != 0) {
            // The copy is needed because url ends with this block. If the setting is empty or the
            // copy fails, the table's URL stays in use.
            ownRegistrationUrl_ = heapCopy(url);
            if (ownRegistrationUrl_ != nullptr)
                registrationUrl = ownRegistrationUrl_;
        }
        cloudCertValidation = (int)dmGetUint32Or(cKeyPellorOffRampCertValidation, 1, 0);
    }
}

// Leaves the public fields alone, so the caller must repoint them, as loadStack does, or be ending
// the record. Nulling the pointers keeps a second call from freeing a copy twice.
void zvOffRampServer::releaseOwnTexts()
{
    VANTOR_free(ownRegistrationUrl_);
    VANTOR_free(ownSipRootUrl_);
    VANTOR_free(ownApiVersion_);
    VANTOR_free(ownSchemaVersion_);
    VANTOR_free(ownSchemaNamespace_);
    ownRegistrationUrl_ = ownSipRootUrl_ = ownApiVersion_ = ownSchemaVersion_ = ownSchemaNamespace_ = nullptr;
}

void zvOffRampServer::setRegistrationState(CloudRegistrationState state)
{
    registrationState = state;
    if (state == eCloudNotRegistered && printerConfiguration != nullptr) {
        // The identity goes with the registration.
        PrinterConfiguration *cfg = printerConfiguration;
        // Blanks just the texts in memory; the stored id and key are blanked by
        // clearPrinterConfiguration.
        if (cfg->printerID != nullptr)
            cfg->printerID[0] = 0;
        if (cfg->printerKey != nullptr)
            cfg->printerKey[0] = 0;
    }
    if (dmSetUint32(cKeyPellorWebServiceStatus, (uint32_t)crStateToWSState(state), 0) == -1)
        lmcReport(&kRegLog, LM_LEVEL_ERROR, __LINE__,
                  "zvCloudRegistrationState::operator= : Failed to set cKeyPellorWebServiceStatus");
}

void zvOffRampServer::setConnectionState(CloudConnectionState state)
{
    connectionState = state;
    if (dmSetUint32(cKeyPellorConnectionStatus, (uint32_t)ccStateToPellorCCState(state), 0) == -1)
        lmcReport(&kRegLog, LM_LEVEL_ERROR, __LINE__,
                  "zvCloudRegistrationState::operator= : Failed to set cKeyPellorConnectionStatus");
}

// Settles what the last run left: it loads the stack, takes up the stored state, resolves an
// interrupted command, and keeps the printer configuration only for eCloudRegisteredConfirmed. Any
// other state ends as eCloudNotRegistered with the stored configuration cleared.
zvOffRampServer::zvOffRampServer()
    : name(nullptr),
      description(nullptr),
      registrationUrl(nullptr),
      schemaNamespace(nullptr),
      schemaVersion(nullptr),
      apiVersion(nullptr),
      sipRootUrl(nullptr),
      registrationState(eCloudNotRegistered),
      connectionState(eCloudDisconnected),
      cloudCertValidation(1),
      sipCertValidation(1),
      useDevCredentials(0),
      printerConfiguration(nullptr)
{
    loadStack((int)dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0));
    // A missing status reads as 2, which maps to 0, the state that crStateToWSState stores as 2.
    CloudRegistrationState state =
        (CloudRegistrationState)wsStateToCRState((int)dmGetUint32Or(cKeyPellorWebServiceStatus, 2, 0));
    setRegistrationState(state);
    setConnectionState(eCloudDisconnected);

    // An operation that a restart interrupted.
    uint32_t command = dmGetUint32Or(cKeyPellorMgrCommand, 0, 0);
    char text[PELLOR_STRING_MAX];
    dmGetStringOr(cKeyPellorEmailAddr, text, sizeof text, "", 0);
    // (An interrupted deregistration's "UnRegistering" also holds "Registering": it ends
    // unregistered too.)
    if (command == 2 && strstr(text, "UnRegistering") != nullptr)
        dmSetString(cKeyPellorEmailAddr, "", 0);
    // Commands 2 and 3 drop the registration only if the mark was found. text was read before the
    // key was blanked above, so the mark of a deregistration is still seen here; command 1 drops
    // the registration with or without it.
    if (command == 2 || command == 3) {
        if (strstr(text, "Registering") != nullptr) {
            state = eCloudNotRegistered;
            dmSetString(cKeyPellorEmailAddr, "", 0);
        }
    } else if (command == 1) {
        state = eCloudNotRegistered;
        if (strstr(text, "Registering") != nullptr)
            dmSetString(cKeyPellorEmailAddr, "", 0);
    }

    if (state == eCloudRegisteredConfirmed) {
        PrinterConfiguration *cfg = nullptr;
        if (createPrinterConfiguration(&cfg) == 0 && cfg != nullptr) {
            printerConfiguration = cfg;
            savePrinterConfiguration(cfg);
        } else {
            // If the configuration cannot be read, for instance with a stored port count of 5, the
            // confirmed state is dropped too, so that state and configuration agree.
            clearPrinterConfiguration();
            state = eCloudNotRegistered;
        }
    } else {
        clearPrinterConfiguration();
        state = eCloudNotRegistered;
    }
    setRegistrationState(state);
    // The command is dealt with; left in place, it would be acted on again at the next start.
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
}

zvOffRampServer::~zvOffRampServer()
{
    if (printerConfiguration != nullptr)
        freeMem(printerConfiguration, VANTOR_free);
    releaseOwnTexts();
}

// May be called again: the lock is set up once and filled slots keep their record. After
// offRampRecordsRelease, another call builds new records under the same lock.
int offRampRecordsInit(void)
{
    static bool locked;
    if (!locked) {
        PellorMutexAttr attr = {PELLOR_MUTEX_RECURSIVE};
        if (pellorMutexInit(&offRampMutex, &attr) != 0)
            return -1;
        locked = true;
    }
    pellorMutexLock(&offRampMutex);
    for (int i = 0; i < numberOfClouds; i++)
        if (offRamps[i] == nullptr)
            offRamps[i] = new zvOffRampServer();
    pellorMutexUnlock(&offRampMutex);
    return offRamps[0] != nullptr ? 0 : -1;
}

// Pointers obtained from getOfframpServer end here. The slots become null, so later lookups find
// nothing; the lock itself stays usable.
void offRampRecordsRelease(void)
{
    pellorMutexLock(&offRampMutex);
    for (int i = 0; i < numberOfClouds; i++) {
        delete offRamps[i];
        offRamps[i] = nullptr;
    }
    pellorMutexUnlock(&offRampMutex);
}

const char *getCloudName(int i)
{
    if (i < 0 || i >= numberOfClouds || offRamps[i] == nullptr)
        return nullptr;
    return offRamps[i]->name;
}

// The match is exact and the first one wins. No lock is taken here, so onRecord holds it around
// the call.
zvOffRampServer *getOfframpServer(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < numberOfClouds; i++)
        if (offRamps[i] != nullptr && offRamps[i]->name != nullptr && strcmp(offRamps[i]->name, name) == 0)
            return offRamps[i];
    return nullptr;
}

const char *getDefaultCloudName(void)
{
    memset(defaultCloudName, 0, sizeof defaultCloudName);
    getIAppVarCIO_Intf()->get(11, 0, sizeof defaultCloudName - 1, (unsigned char *)defaultCloudName);
    return defaultCloudName;
}

// Returns 1 after the switch, and 0 for a null, overlong or unknown name or when deregister gives
// eBadRegistrationState. Any other result of deregister lets the switch go on.
int setDefaultCloudName(const char *name)
{
    if (name == nullptr || strlen(name) > 20 || getOfframpServer(name) == nullptr)
        return 0;
    {
        CloudComm comm("setDefaultCloudName", nullptr, nullptr, nullptr, nullptr, 0);
        if (comm.deregister() == eBadRegistrationState)
            return 0;
    }
    pellorMutexLock(&offRampMutex);
    strncpy(defaultCloudName, name, sizeof defaultCloudName - 1);
    getIAppVarCIO_Intf()->set(11, 0, (uint16_t)strlen(name), (const unsigned char *)name);
    pellorMutexUnlock(&offRampMutex);
    return 1;
}

namespace {

// Lookup and change happen in one hold of the lock, so the record cannot be released in between.
// Returns 1 if f ran and 0 if no record has the name.
template <typename F> int onRecord(const char *name, F f)
{
    pellorMutexLock(&offRampMutex);
    zvOffRampServer *record = getOfframpServer(name);
    if (record != nullptr)
        f(record);
    pellorMutexUnlock(&offRampMutex);
    return record != nullptr ? 1 : 0;
}

} // namespace

// version must not be the record's own copy, which is freed before the new one is made. The change
// is not stored, and loadStack puts the table's version back.
int setDefaultAPIVersion(const char *version)
{
    return onRecord(getDefaultCloudName(), [&](zvOffRampServer *r) {
        VANTOR_free(r->ownApiVersion_);
        r->ownApiVersion_ = heapCopy(version);
        r->apiVersion = r->ownApiVersion_;
    });
}

int setDefaultSchemaVersion(const char *version)
{
    return onRecord(getDefaultCloudName(), [&](zvOffRampServer *r) {
        VANTOR_free(r->ownSchemaVersion_);
        r->ownSchemaVersion_ = heapCopy(version);
        r->schemaVersion = r->ownSchemaVersion_;
    });
}

int setDefaultSchemaNamespace(const char *text)
{
    return onRecord(getDefaultCloudName(), [&](zvOffRampServer *r) {
        VANTOR_free(r->ownSchemaNamespace_);
        r->ownSchemaNamespace_ = heapCopy(text);
        r->schemaNamespace = r->ownSchemaNamespace_;
    });
}

// Finds a record only if its loaded row is named CUSTOM. A missing record is reported, but the
// result is 0 either way. The URL is not stored, unlike in setCloudServerAddr.
int setCustomCloudURL(const char *url)
{
    if (onRecord("CUSTOM", [&](zvOffRampServer *r) {
            VANTOR_free(r->ownRegistrationUrl_);
            r->ownRegistrationUrl_ = heapCopy(url);
            r->registrationUrl = r->ownRegistrationUrl_;
        }) == 0)
        PELLOR_FATAL(kLog);
    return 0;
}

int setCustomSIPURL(const char *url)
{
    if (onRecord("CUSTOM", [&](zvOffRampServer *r) {
            VANTOR_free(r->ownSipRootUrl_);
            r->ownSipRootUrl_ = heapCopy(url);
            r->sipRootUrl = r->ownSipRootUrl_;
        }) == 0)
        PELLOR_FATAL(kLog);
    return 0;
}

// Changes the address in the data store, in record 0 and in the table row in use. The store comes
// first; if it fails, the result is -1 and the other two are untouched.
int setCloudServerAddr(const char *url)
{
    if (url == nullptr || dmSetString(cKeyPellorCloudServerAddr, url, 0) == -1)
        return -1;
    uint32_t row = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    if (row >= (uint32_t)offRampStackCount)
        row = 0;
    pellorMutexLock(&offRampMutex);
    // The record needs a copy apart from the row's, because releaseOwnTexts frees it and the table
    // would then point at freed memory.
    zvOffRampServer *record = offRamps[0];
    if (record != nullptr) {
        VANTOR_free(record->ownRegistrationUrl_);
        record->ownRegistrationUrl_ = heapCopy(url);
        record->registrationUrl = record->ownRegistrationUrl_;
    }
    // The row's copy lives as long as the firmware (the row may be selected again).
    static char *rowCopy[offRampStackCount];
    VANTOR_free(rowCopy[row]);
    rowCopy[row] = heapCopy(url);
    if (rowCopy[row] != nullptr)
        offRampStacks[row].registrationUrl = rowCopy[row];
    pellorMutexUnlock(&offRampMutex);
    return 0;
}

// The flag lives in the record alone, and the next loadStack overwrites it.
int setCustomCloudCertValidation(const char *name, int flag)
{
    return onRecord(name, [&](zvOffRampServer *r) { r->cloudCertValidation = flag; });
}

int setCustomSIPCertValidation(const char *name, int flag)
{
    return onRecord(name, [&](zvOffRampServer *r) { r->sipCertValidation = flag; });
}

int setDevCredentialsUsage(const char *name, int flag)
{
    return onRecord(name, [&](zvOffRampServer *r) { r->useDevCredentials = flag; });
}

// The lock is held for the whole listing, because a setter in another task could otherwise free a
// text while it is printed.
int listClouds(int, const char **, TelnetDebug *debug)
{
    if (debug == nullptr)
        return 0;
    debug->sprintfAndSend("CLOUDS:");
    pellorMutexLock(&offRampMutex);
    for (int i = 0; i < numberOfClouds; i++) {
        zvOffRampServer *r = offRamps[i];
        if (r == nullptr)
            continue;
        debug->sprintfAndSend("%10s :", r->name);
        debug->sprintfAndSend("            offramp      : %s", r->registrationUrl ? r->registrationUrl : "none");
        debug->sprintfAndSend("            sips         : %s", r->sipRootUrl ? r->sipRootUrl : "none");
        debug->sprintfAndSend("            schema       : %s", r->schemaVersion);
        debug->sprintfAndSend("            api          : %s", r->apiVersion);
        debug->sprintfAndSend("%s", "");
    }
    pellorMutexUnlock(&offRampMutex);
    return 0;
}

// ---- the configuration store

int createPrinterConfiguration(PrinterConfiguration **out)
{
    // On success the caller owns the new record and releases it with freeMem and VANTOR_free. The
    // later failures leave null in *out.
    if (out == nullptr) {
        PELLOR_FATAL(kLog);
        return -1;
    }
    *out = nullptr;
    uint32_t ports = dmGetUint32Or(cKeyPellorXMPPTcpNumPort, 0, 0);
    // Counts 0 to 4 pass. The check bounds the loop that fills x->ports, and it comes before the
    // allocations, so there is nothing to free.
    if (ports >= 5) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "createPrinterConfiguration : Corrupted cKeyPellorXMPPTcpNumPort %d",
                  (int)ports);
        return -1;
    }
    uint32_t whitespace = dmGetUint32Or(cKeyPellorWhitespaceInterval, 0, 0);
    uint32_t backoff = dmGetUint32Or(cKeyPellorMaxBackoffLimit, 0, 0);
    uint32_t active = dmGetUint32Or(cKeyPellorActivePort, 0, 0);
    PrinterConfiguration *cfg = (PrinterConfiguration *)VANTOR_malloc(sizeof(PrinterConfiguration));
    XmppConfiguration *x = (XmppConfiguration *)VANTOR_malloc(sizeof(XmppConfiguration));
    if (cfg == nullptr || x == nullptr) {
        VANTOR_free(cfg);
        VANTOR_free(x);
        PELLOR_FATAL(kLog);
        return -1;
    }
    memset(cfg, 0, sizeof *cfg);
    memset(x, 0, sizeof *x);
    // readText gives null when memory runs out. The record is returned all the same, and saving
    // and freeing skip null texts.
    cfg->printerID = readText(cKeyPellorPrinterID);
    cfg->printerKey = readText(cKeyPellorPrinterKey);
    x->xmppVersion = readText(cKeyPellorXMPPVer);
    x->serverHostName = readText(cKeyPellorXMPPServHostName);
    x->serverDomainName = readText(cKeyPellorXMPPServDomainName);
    x->serverNodeName = readText(cKeyPellorXMPPServNodeName);
    x->printerNodeName = readText(cKeyPellorXMPPPrnNodeName);
    x->qdmResourceName = readText(cKeyPellorXMPPQdmResName);
    x->portCount = (uint8_t)ports;
    for (uint32_t i = 0; i < ports; i++)
        x->ports[i] = (uint16_t)dmGetUint32Or(cKeyPellorXMPPTcpPort, 0, i);
    x->maxBackoffLimit = backoff;
    x->whitespaceInterval = whitespace;
    x->activePort = (uint16_t)active;
    cfg->xmpp = x;
    *out = cfg;
    return 0;
}

// Null texts and zero numbers are skipped and leave the stored values as they were, so blanking is
// left to clearPrinterConfiguration. The first failure ends the save with -1, and keys written
// before it keep their new values.
int savePrinterConfiguration(const PrinterConfiguration *cfg)
{
    if (cfg == nullptr)
        return 0;
    if (cfg->printerID != nullptr && dmSetString(cKeyPellorPrinterID, cfg->printerID, 0) == -1)
        return saveFailed("cKeyPellorPrinterID");
    if (cfg->printerKey != nullptr && dmSetString(cKeyPellorPrinterKey, cfg->printerKey, 0) == -1)
        return saveFailed("cKeyPellorPrinterKey");
    const XmppConfiguration *x = cfg->xmpp;
    if (x == nullptr)
        return 0;
    const struct {
        uint32_t key;
        const char *name;
        const char *value;
    } texts[] = {
        {cKeyPellorXMPPVer, "cKeyPellorXMPPVer", x->xmppVersion},
        {cKeyPellorXMPPServHostName, "cKeyPellorXMPPServHostName", x->serverHostName},
        {cKeyPellorXMPPServDomainName, "cKeyPellorXMPPServDomainName", x->serverDomainName},
        {cKeyPellorXMPPServNodeName, "cKeyPellorXMPPServNodeName", x->serverNodeName},
        {cKeyPellorXMPPPrnNodeName, "cKeyPellorXMPPPrnNodeName", x->printerNodeName},
        {cKeyPellorXMPPQdmResName, "cKeyPellorXMPPQdmResName", x->qdmResourceName},
    };
    for (const auto &t : texts)
        if (t.value != nullptr && dmSetString(t.key, t.value, 0) == -1)
            return saveFailed(t.name);
    // With portCount 2, entries 0 and 1 are written; 2 and 3 keep old values, which
    // createPrinterConfiguration does not read because it stops at the count.
    if (x->portCount != 0) {
        if (dmSetUint32(cKeyPellorXMPPTcpNumPort, x->portCount, 0) == -1)
            return saveFailed("cKeyPellorXMPPTcpNumPort");
        for (uint32_t i = 0; i < x->portCount && i < 4; i++)
            if (dmSetUint32(cKeyPellorXMPPTcpPort, x->ports[i], i) == -1)
                return saveFailed("cKeyPellorXMPPTcpPort");
    }
    if (x->whitespaceInterval != 0 && dmSetUint32(cKeyPellorWhitespaceInterval, x->whitespaceInterval, 0) == -1)
        return saveFailed("cKeyPellorWhitespaceInterval");
    if (x->maxBackoffLimit != 0 && dmSetUint32(cKeyPellorMaxBackoffLimit, x->maxBackoffLimit, 0) == -1)
        return saveFailed("cKeyPellorMaxBackoffLimit");
    if (x->activePort != 0 && dmSetUint32(cKeyPellorActivePort, x->activePort, 0) == -1)
        return saveFailed("cKeyPellorActivePort");
    return 0;
}

// Unlike the save, this writes empty texts and zeros outright, including all four port entries. It
// stops at the first failure, so later keys may still hold old values.
int clearPrinterConfiguration(void)
{
    const struct {
        uint32_t key;
        const char *name;
    } texts[] = {
        {cKeyPellorPrinterID, "cKeyPellorPrinterID"},
        {cKeyPellorPrinterKey, "cKeyPellorPrinterKey"},
        {cKeyPellorXMPPVer, "cKeyPellorXMPPVer"},
        {cKeyPellorXMPPServHostName, "cKeyPellorXMPPServHostName"},
        {cKeyPellorXMPPServDomainName, "cKeyPellorXMPPServDomainName"},
        {cKeyPellorXMPPServNodeName, "cKeyPellorXMPPServNodeName"},
        {cKeyPellorXMPPPrnNodeName, "cKeyPellorXMPPPrnNodeName"},
        {cKeyPellorXMPPQdmResName, "cKeyPellorXMPPQdmResName"},
    };
    for (const auto &t : texts)
        if (dmSetString(t.key, "", 0) == -1)
            return saveFailed(t.name);
    if (dmSetUint32(cKeyPellorXMPPTcpNumPort, 0, 0) == -1)
        return saveFailed("cKeyPellorXMPPTcpNumPort");
    for (uint32_t i = 0; i < 4; i++)
        if (dmSetUint32(cKeyPellorXMPPTcpPort, 0, i) == -1)
            return saveFailed("cKeyPellorXMPPTcpPort");
    if (dmSetUint32(cKeyPellorWhitespaceInterval, 0, 0) == -1)
        return saveFailed("cKeyPellorWhitespaceInterval");
    if (dmSetUint32(cKeyPellorMaxBackoffLimit, 0, 0) == -1)
        return saveFailed("cKeyPellorMaxBackoffLimit");
    if (dmSetUint32(cKeyPellorActivePort, 0, 0) == -1)
        return saveFailed("cKeyPellorActivePort");
    return 0;
}

void dumpPrinterConfiguration(const PrinterConfiguration *) {}

// release must match the allocator, VANTOR_free for records of createPrinterConfiguration. The
// texts go first, since their pointers are lost with the record.
void freeMem(XmppConfiguration *record, PellorFreeFunc release)
{
    if (record == nullptr || release == nullptr)
        return;
    char *texts[] = {record->xmppVersion,    record->serverHostName,  record->serverDomainName,
                     record->serverNodeName, record->printerNodeName, record->qdmResourceName};
    for (char *t : texts)
        if (t != nullptr)
            release(t);
    release(record);
}

// The nested xmpp record belongs to this one and is freed with it, so it must not be released
// separately.
void freeMem(PrinterConfiguration *record, PellorFreeFunc release)
{
    if (record == nullptr || release == nullptr)
        return;
    if (record->printerID != nullptr)
        release(record->printerID);
    if (record->printerKey != nullptr)
        release(record->printerKey);
    if (record->xmpp != nullptr)
        freeMem(record->xmpp, release);
    release(record);
}
