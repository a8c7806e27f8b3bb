// Configuration sessions: open with the one read-write session rule, record with checks,
// read through the session, commit after the managers have validated and applied, hand-over
// for re-configuration, abort and release; the C interface and the shell entries.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "qvApi.h"
#include "dmKeys01.h"
#include "dmKeys4E.h"

uint32_t TransactionManager::sTransId;
uint32_t TransactionManager::sTransInProgress;
TransactionManager *TransactionManager::sFirstNumbered;
TransactionManager *TransactionManager::sLastNumbered;

namespace {

uint32_t wordOf(const tmSessionObject_t *o)
{
    uint32_t w = 0;
    if (o->value != nullptr)
        memcpy(&w, o->value, o->length < 4 ? o->length : 4);
    return w;
}

void setWord(uint32_t key, uint32_t value) { qvDataSet(key, 0, &value, 4); }

// The data manager's validation by the key's type; 0 accepts.
int validateByKeyType(const tmSessionObject_t *o)
{
    errnoSet(0);
    int r;
    switch (dmKeyType(o->key)) {
    case DM_TYPE_UINT32: r = dmValidateUint32(o->key, wordOf(o)); break;
    case DM_TYPE_IPADDR: r = dmValidateIpAddr(o->key, wordOf(o)); break;
    case DM_TYPE_STRUCT: r = dmValidateStruct(o->key, o->value); break;
    case DM_TYPE_STRING: {
        // The validator reads up to the terminator: hand it a terminated copy.
        char *text = (char *)malloc((size_t)o->length + 1);
        if (text == nullptr)
            return -1;
        if (o->length > 0)
            memcpy(text, o->value, o->length);
        text[o->length] = 0;
        r = dmValidateString(o->key, text);
        free(text);
        break;
    }
    case DM_TYPE_UNICODE: r = dmValidateUniCode(o->key, (const unsigned char *)o->value, o->length, 0); break;
    default: r = -1; break;
    }
    if (r == 0 || errnoGet() == S_dm_NO_VALIDATE)
        return 0;
    return -1;
}

// Changes of the set of read-write sessions; open and release count them under the task lock.
uint32_t sStateVersion;

} // namespace

// ---------------------------------------------------------------- life of a session

TransactionManager::TransactionManager(eSessionConfigurator word, int *error)
    : cTcpParams(word),
      configurator(tmGetConfigurator(word)),
      mode(tmGetConfiguratorMode(word) == 0 ? (uint32_t)eCfgReadWrite : tmGetConfiguratorMode(word)),
      updateOnly((word & eCfgUpdateOnly) != 0 ? 1 : 0),
      sessionNumber(0),
      referenceCount(1),
      reConfigPending(0),
      userRole(eRoleAdmin),
      reConfigLevel(0),
      reConfigManager(0),
      reConfigArgument(0),
      reConfigFlags(0),
      ownerTask(taskIdSelf()),
      ownerThread((unsigned long)pthread_self()),
      prevNumbered(nullptr),
      nextNumbered(nullptr)
{
    // An opener outside the task table (a full table) cannot be watched: its session is kept.
    if (ownerTask != 0 && taskIdVerify(ownerTask) != 0)
        ownerTask = 0;
    if (error != nullptr)
        *error = 0;
}

TransactionManager::~TransactionManager() { discardAll(); }

void TransactionManager::discardAll()
{
    while (cTcpParam *p = params.pop_back())
        delete p;
}

bool TransactionManager::ownerAlive(int task, unsigned long thread)
{
    if (task == 0)
        return true;
    if (taskIdVerify(task) != 0)
        return false;
    Tcb *tcb = taskTcb(task);
    return tcb != nullptr && (unsigned long)tcb->thread == thread;
}

void TransactionManager::releaseOrphans()
{
    // Looking a task up may wait and let another task open or release a session meanwhile:
    // the session's owner is read before, and the walk starts over when the list changed.
    // A release may wait too (its state writes): start over after each.
    for (bool again = true; again;) {
        again = false;
        uint32_t version = sStateVersion;
        for (TransactionManager *s = sFirstNumbered; s != nullptr; s = s->nextNumbered) {
            int task = s->ownerTask;
            unsigned long thread = s->ownerThread;
            if (task == 0)
                continue;
            bool alive = ownerAlive(task, thread);
            if (version != sStateVersion) {
                again = true;
                break;
            }
            if (!alive && s->ownerTask == task) {
                remove(s);
                again = true;
                break;
            }
        }
    }
}

void TransactionManager::publishState()
{
    // Another read-write session may still exist (the DHCPv4 client's, or the one beside it).
    // A write may wait for the data-manager lock and let another open or release run: the
    // state is written again until no change came between reading it and writing it.
    for (;;) {
        taskLock();
        uint32_t version = sStateVersion;
        uint32_t status = sFirstNumbered != nullptr ? 1u : 0u;
        uint32_t current = sLastNumbered != nullptr ? sLastNumbered->configurator : 0u;
        taskUnlock();
        setWord(mirlKeyTmSessionStatus, status);
        setWord(mirlKeyTmCurSessionConfigurator, current);
        taskLock();
        bool settled = version == sStateVersion;
        taskUnlock();
        if (settled)
            return;
    }
}

TransactionManager *TransactionManager::tmOpenSession(eSessionConfigurator word, int *error)
{
    int scratch;
    if (error == nullptr)
        error = &scratch;
    taskLock();
    TransactionManager *s = new TransactionManager(word, error);
    if (s == nullptr) {
        *error = (int)TM_E_CREATE;
        taskUnlock();
        return nullptr;
    }
    if (tmGetConfiguratorMode(word) != eCfgReadOnly) {
        bool dhcp = tmGetConfigurator(word) == eCfgDhcp;
        if (sTransInProgress != 0 && !dhcp)
            releaseOrphans();
        if (sTransInProgress != 0 && !dhcp) {
            *error = (int)TM_E_SESSION_OPEN;
            delete s;
            taskUnlock();
            return nullptr;
        }
        s->sessionNumber = ++sTransId;
        sTransInProgress++;
        s->prevNumbered = sLastNumbered;
        if (sLastNumbered != nullptr)
            sLastNumbered->nextNumbered = s;
        else
            sFirstNumbered = s;
        sLastNumbered = s;
        sStateVersion++;
        publishState();
    }
    s->sendSessionEvent(TM_EVENT_OPEN);
    taskUnlock();
    return s;
}

void TransactionManager::remove(TransactionManager *s)
{
    if (s == nullptr)
        return;
    taskLock();
    if (--s->referenceCount > 0) {
        // Handed over: the remaining reference is the system manager's.
        s->ownerTask = 0;
        taskUnlock();
        return;
    }
    if (s->sessionNumber != 0) {
        if (sTransInProgress != 0)
            sTransInProgress--;
        if (s->prevNumbered != nullptr)
            s->prevNumbered->nextNumbered = s->nextNumbered;
        else if (sFirstNumbered == s)
            sFirstNumbered = s->nextNumbered;
        if (s->nextNumbered != nullptr)
            s->nextNumbered->prevNumbered = s->prevNumbered;
        else if (sLastNumbered == s)
            sLastNumbered = s->prevNumbered;
        sStateVersion++;
    }
    if (s->mode != eCfgReadOnly)
        publishState();
    delete s;
    taskUnlock();
}

int TransactionManager::sendSessionEvent(unsigned event)
{
    int result = 0;
    TMRegConfigMgrs *registry = pTMRegConfigMgrs;
    if (registry == nullptr)
        return 0;
    for (unsigned i = 0; TMRegConfigMgr *m = registry->at(i); i++) {
        if ((m->reg.eventMask & event) != event || m->reg.sessionEventHandle == nullptr)
            continue;
        int scratch = 0;
        int r = m->reg.sessionEventHandle(this, event, &scratch);
        result = r < 0 ? 0 : r;
    }
    return result;
}

// ---------------------------------------------------------------- recording and reading

cTcpParam *TransactionManager::findRecorded(uint32_t key, uint32_t index) const
{
    for (unsigned i = 0; i < params.size(); i++) {
        cTcpParam *p = params[i];
        if (p->getMeta()->getKey() == key && p->getIndex() == index)
            return p;
    }
    return nullptr;
}

int TransactionManager::keyModified(uint32_t key, uint32_t index) const
{
    return findRecorded(key, index) != nullptr ? 1 : 0;
}

cTcpParam *TransactionManager::createTcpTransParam(uint32_t key, uint32_t type, const void *value, uint32_t length,
                                                   uint32_t multiBit, uint32_t index, int *error)
{
    cDmMetaParam *meta = new cDmMetaParam(key, type, length, multiBit);
    if (meta == nullptr) {
        *error = (int)TM_E_CREATE;
        return nullptr;
    }
    cTcpParam *p = cTcpParam::create(meta, index);
    if (p == nullptr) {
        *error = (int)TM_E_CREATE;
        delete meta;
        return nullptr;
    }
    int r = p->tcpSet(value, length);
    if (r != 0) {
        *error = r;
        delete p; // and its description
        return nullptr;
    }
    return p;
}

int TransactionManager::addToVector(uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t multiBit,
                                    uint32_t index)
{
    cTcpParam *held = findRecorded(key, index);
    if (held != nullptr)
        return held->tcpSet(value, length);
    int error = 0;
    cTcpParam *p = createTcpTransParam(key, type, value, length, multiBit, index, &error);
    if (p != nullptr && params.push_back(p) != 0) {
        delete p;
        error = (int)TM_E_CREATE;
    }
    return error;
}

int TransactionManager::tmSet(tmSessionObject_t *o)
{
    if (o == nullptr || (o->value == nullptr && o->length > 0))
        return (int)TM_S_REJECTED;
    if (o->multiBit == 0 && o->index != 0)
        return (int)TM_E_BAD_INDEX;
    if (mode != eCfgReadWrite)
        return TM_NOT_READ_WRITE;
    if (roleObjAttrLibSet(this, o) != 0)
        return (int)TM_E_ROLE_WRITE;
    int precedence = dataObjAttrLibCheck(this, o);
    if (precedence != 0 && precedence != (int)TM_S_NO_ATTRIBUTE)
        return (int)TM_E_PRECEDENCE;
    TMRegDataObject *reg = pTmRegDataObjects != nullptr ? pTmRegDataObjects->find(o->key) : nullptr;
    if (reg != nullptr && reg->reg.setHandler != nullptr) {
        int r = reg->reg.setHandler(this, o);
        if (r == -1)
            return (int)TM_S_REJECTED;
        if (r != 0)
            return r;
    } else if (validateByKeyType(o) != 0) {
        return (int)TM_S_REJECTED;
    }
    int result = addToVector(o->key, o->type, o->value, o->length, o->multiBit, o->index) != 0 ? (int)TM_S_FAILED : 0;
    // A value that was not recorded gets no attribute.
    if (precedence == 0 && result == 0)
        dataObjAttrLibSet(this, o);
    return result;
}

int TransactionManager::tmGet(tmSessionObject_t *o)
{
    if (o == nullptr)
        return (int)TM_S_REJECTED;
    int r = 0;
    TMRegDataObject *reg = pTmRegDataObjects != nullptr ? pTmRegDataObjects->find(o->key) : nullptr;
    if (reg != nullptr && reg->reg.getHandler != nullptr)
        r = reg->reg.getHandler(this, o);
    cTcpParam *p = findRecorded(o->key, o->index);
    if (p != nullptr) {
        unsigned held = p->getCurrentLength();
        // A buffer too short for the recorded value is a failure, not an empty success.
        if (o->value == nullptr || p->tcpGet(o->value, o->length) != 0)
            return (int)TM_S_LENGTH;
        // Texts leave terminated where the buffer has room.
        if (p->getMeta()->getDataType() == 1 && o->length > held)
            ((uint8_t *)o->value)[held] = 0;
        r = (int)held;
    } else if (o->multiBit != 0) {
        r = qvDataMGet(o->key, (int)o->type, o->value, (int)o->length, (int)o->index);
    } else {
        r = qvDataGet(o->key, (int)o->type, o->value, (int)o->length);
    }
    if (r < 0)
        return r;
    if (roleObjAttrLibGet(this, o) != 0)
        return (int)TM_E_ROLE_READ;
    dataObjAttrLibCheck(this, o);
    return r;
}

// ---------------------------------------------------------------- commit, save, abort

int TransactionManager::tmCommit(int *error)
{
    int scratch;
    if (error == nullptr)
        error = &scratch;
    *error = 0;
    if (mode != eCfgReadWrite) {
        *error = (int)TM_E_COMMIT_NOT_RW;
        return TM_NOT_READ_WRITE;
    }
    TMRegConfigMgrs *registry = pTMRegConfigMgrs;
    unsigned count = registry != nullptr ? registry->managers.size() : 0;
    for (unsigned i = 0; i < count; i++) {
        TMRegConfigMgr *m = registry->at(i);
        if (m->reg.commitValidate == nullptr)
            continue;
        int r = m->reg.commitValidate(this, error);
        if (r < 0) {
            if (*error >= 0)
                *error = (int)TM_E_VALIDATE;
            return r;
        }
    }
    for (unsigned i = 0; i < count; i++) {
        TMRegConfigMgr *m = registry->at(i);
        if ((m->reg.eventMask & TM_EVENT_COMMIT) != 0 && m->reg.sessionEventHandle != nullptr)
            m->reg.sessionEventHandle(this, TM_EVENT_COMMIT, error);
    }
    if (reConfigPending) {
        handOffThis();
        *error = TM_HANDED_OVER;
        return 0;
    }
    int r = tmSaveCommitted(error);
    if (r != 0)
        return r;
    discardAll();
    return 0;
}

int TransactionManager::tmSaveCommitted(int *error)
{
    int r = tmSaveSessionObjects(error);
    if (r == 0)
        sendSessionEvent(TM_EVENT_SAVED);
    return r;
}

int TransactionManager::tmSaveSessionObjects(int *error)
{
    for (unsigned i = 0; i < params.size(); i++) {
        cTcpParam *p = params[i];
        cTcpMetaParam *meta = p->getMeta();
        int r;
        if (meta->getMultiBit() != 0)
            r = qvDataMSet(meta->getKey(), (int)meta->getDataType(), p->getValue(), (int)p->getCurrentLength(),
                           (int)p->getIndex());
        else
            r = qvDataSet(meta->getKey(), (int)meta->getDataType(), p->getValue(), (int)p->getCurrentLength());
        if (r < 0) {
            if (error != nullptr)
                *error = (int)TM_E_SAVE;
            return (int)TM_S_FAILED;
        }
    }
    return 0;
}

int TransactionManager::tmAbort()
{
    if (referenceCount > 1)
        return (int)TM_S_FAILED;
    discardAll();
    return 0;
}

void TransactionManager::handOffThis()
{
    taskLock();
    referenceCount++;
    taskUnlock();
    setWord(mirlKeyTmSessionObject, (uint32_t)(uintptr_t)this);
}

int TransactionManager::tmSetReConfig(eConfigMgr manager, unsigned level, unsigned flags, unsigned argument, int *)
{
    if (reConfigLevel == 0 || reConfigLevel > level) {
        reConfigLevel = level;
        reConfigManager = manager;
        reConfigArgument = argument;
    }
    reConfigFlags |= flags;
    reConfigPending = 1;
    return 0;
}

int TransactionManager::tmGetReConfig(eConfigMgr *manager, unsigned *level, unsigned *flags, unsigned *argument,
                                      int *) const
{
    if (manager != nullptr)
        *manager = reConfigManager;
    if (level != nullptr)
        *level = reConfigLevel;
    if (flags != nullptr)
        *flags = reConfigFlags;
    if (argument != nullptr)
        *argument = reConfigArgument;
    return 0;
}

// ---------------------------------------------------------------- C interface

namespace {

TransactionManager *sessionOf(void *session) { return (TransactionManager *)session; }

int nullSession(int *error)
{
    if (error != nullptr)
        *error = (int)TM_E_NULL_SESSION;
    return (int)TM_S_NULL_SESSION;
}

int record(void *session, uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t index)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.type = type;
    o.value = (void *)value;
    o.length = length;
    o.multiBit = 0;
    o.index = index;
    return tmSet(session, &o);
}

void fill(tmSessionObject_t *o, uint32_t key, uint32_t type, void *value, uint32_t length, uint32_t multiBit,
          uint32_t index)
{
    if (o == nullptr)
        return;
    o->key = key;
    o->type = type;
    o->value = value;
    o->length = length;
    o->multiBit = multiBit;
    o->index = index;
}

} // namespace

extern "C" {

uint32_t tmGetConfigurator(eSessionConfigurator word) { return word & 0xbffffff9u; }

uint32_t tmGetConfiguratorMode(eSessionConfigurator word) { return word & 6u; }

void *tmOpenSession(eSessionConfigurator configurator, int *error)
{
    return TransactionManager::tmOpenSession(configurator, error);
}

int tmSet(void *session, tmSessionObject_t *object)
{
    return session == nullptr ? (int)TM_S_NULL_SESSION : sessionOf(session)->tmSet(object);
}

int tmGet(void *session, tmSessionObject_t *object)
{
    return session == nullptr ? (int)TM_S_NULL_SESSION : sessionOf(session)->tmGet(object);
}

int tmCommit(void *session, int *error)
{
    if (session == nullptr)
        return nullSession(error);
    int r = sessionOf(session)->tmCommit(error);
    int saved = errnoGet();
    TransactionManager::remove(sessionOf(session));
    if (errnoGet() == 0)
        errnoSet(saved);
    return r;
}

int tmAbort(void *session)
{
    if (session == nullptr)
        return (int)TM_S_NULL_SESSION;
    int r = sessionOf(session)->tmAbort();
    TransactionManager::remove(sessionOf(session));
    return r;
}

int tmDestroySession(void *session, int *error)
{
    if (session == nullptr)
        return nullSession(error);
    return tmAbort(session);
}

int tmSaveSessionObjects(void *session, int *error)
{
    return session == nullptr ? nullSession(error) : sessionOf(session)->tmSaveSessionObjects(error);
}

int tmSaveCommittedSession(void *session, int *error)
{
    return session == nullptr ? nullSession(error) : sessionOf(session)->tmSaveCommitted(error);
}

int keyModifiedInTmSession(void *session, uint32_t key, uint32_t index, int *answer, int *error)
{
    if (session == nullptr)
        return nullSession(error);
    if (answer != nullptr)
        *answer = sessionOf(session)->keyModified(key, index);
    return 0;
}

int getTmConfiguratorMode(void *session) { return session == nullptr ? 0 : (int)sessionOf(session)->getMode(); }

int tmGetReConfig(void *session, eConfigMgr *manager, unsigned *level, unsigned *flags, unsigned *argument, int *error)
{
    if (session == nullptr)
        return nullSession(error);
    return sessionOf(session)->tmGetReConfig(manager, level, flags, argument, error);
}

int tmSetReConfig(void *session, eConfigMgr manager, unsigned level, unsigned flags, unsigned argument, int *error)
{
    if (session == nullptr)
        return nullSession(error);
    return sessionOf(session)->tmSetReConfig(manager, level, flags, argument, error);
}

uint32_t tmGetSessionConfigurator(void *session)
{
    return session == nullptr ? 0 : sessionOf(session)->getConfigurator();
}

int tmGetSessionUpdateOnly(void *session) { return session == nullptr ? 0 : sessionOf(session)->getUpdateOnly(); }

eUserRole tmGetSessionUserRole(void *session)
{
    return session == nullptr ? eRoleDefault : sessionOf(session)->getUserRole();
}

void tmSetSessionUserRole(void *session, eUserRole role)
{
    if (session != nullptr)
        sessionOf(session)->setUserRole(role);
}

void tmFillSessObjUint32(tmSessionObject_t *o, uint32_t key, uint32_t *value, uint32_t multiBit, uint32_t index)
{
    fill(o, key, 0, value, 4, multiBit, index);
}

void tmFillSessObjString(tmSessionObject_t *o, uint32_t key, char *buffer, uint32_t length, uint32_t multiBit,
                         uint32_t index)
{
    fill(o, key, 1, buffer, length, multiBit, index);
}

void tmFillSessObjStruct(tmSessionObject_t *o, uint32_t key, void *buffer, uint32_t length, uint32_t multiBit,
                         uint32_t index)
{
    fill(o, key, 2, buffer, length, multiBit, index);
}

void tmFillSessObjVarStruct(tmSessionObject_t *o, uint32_t key, void *buffer, uint32_t length, uint32_t multiBit,
                            uint32_t index)
{
    fill(o, key, 3, buffer, length, multiBit, index);
}

// ---------------------------------------------------------------- shell entries

void *tcpTransStart(int *error) { return tmOpenSession(eCfgUser, error); }

void *tcpReadOnlyTransStart(int *error) { return tmOpenSession(eCfgReadOnly, error); }

int tcpTransSetUint32(void *session, uint32_t key, uint32_t value, uint32_t index)
{
    return record(session, key, 0, &value, 4, index);
}

int tcpTransSetIpAddr(void *session, uint32_t key, uint32_t address, uint32_t index)
{
    return record(session, key, 2, &address, 4, index);
}

int tcpTransSetString(void *session, uint32_t key, const char *text, uint32_t index)
{
    if (text == nullptr)
        text = "";
    // With the terminator, as the data manager keeps texts.
    return record(session, key, 1, text, (uint32_t)strlen(text) + 1, index);
}

int tcpTransSetStruct(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index)
{
    return record(session, key, 2, buffer, length, index);
}

int tcpTransSetUniCode(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index)
{
    return record(session, key, 3, buffer, length, index);
}

int tcpTransSet(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index)
{
    return record(session, key, 0, buffer, length, index);
}

int tcpTransStrSet(void) { return 1; }
int tcpTransSetFromString(void) { return 1; }
int tcpTransGet(void) { return 1; }
int tcpTransGetUint32(void) { return 1; }
int tcpTransGetIpAddr(void) { return 1; }
int tcpTransGetString(void) { return 1; }
int tcpTransGetStruct(void) { return 1; }
int tcpTransGetUniCode(void) { return 1; }
int tcpTransStrGet(void) { return 1; }
int tcpTransGetToString(void) { return 1; }
int tcpTransCheckCommit(void) { return 1; }
int tcpTransCommit(void) { return 1; }
int tcpTransAbort(void) { return 1; }

} // extern "C"
