/* Configuration transactions: sessions that record values, check them at once and write them
 * into the data manager at commit after the registered configuration managers have validated
 * and applied them; the registries of managers and data objects; the per-object attributes
 * (configurator precedence) and the user roles of device-management sessions.
 *
 * Only one read-write session exists at a time (the DHCPv4 client may open one beside it);
 * read-only sessions are not limited. A session belongs to the task that opened it; a
 * read-write session whose task has ended is released at the next refused open. */
#ifndef TM_LIB_H
#define TM_LIB_H

#include <stdint.h>

#include "netcfgBase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One value of a session: what tmSet records and tmGet reads. */
typedef struct tmSessionObject_t {
    uint32_t key;
    uint32_t type;
    void *value;
    uint32_t length;
    uint32_t multiBit;
    uint32_t index;
    uint32_t lowerPrecedence;
} tmSessionObject_t;

typedef enum eUserRole {
    eRoleDefault = 0,
    eRoleServiceAdmin = 1,
    eRoleAdmin = 2,
    eRoleGuest = 3,
    eRoleMonitor = 4,
    eRoleOther = 5
} eUserRole;

/* Configuration managers and owners of data objects. */
typedef uint32_t eConfigMgr;
enum { eCfgMgrGeneral = 1, eCfgMgrTcpIp = 2, eCfgMgrIpsec = 4, eCfgMgrIpv6 = 5, eCfgMgrSecurity = 7 };

/* ---- Results and detailed codes. */
#define TM_NOT_READ_WRITE 7 /* tmSet, tmCommit: the session is not read-write */
#define TM_HANDED_OVER 2 /* tmCommit's error: handed over for re-configuration */
#define TM_S_FAILED 0x80000000u /* value not recorded; save failed; abort refused */
#define TM_S_NO_ATTRIBUTE 0x80000005u /* the object carries no attribute */
#define TM_S_REJECTED 0x8000000bu /* value refused by its handler or validation */
#define TM_S_LENGTH 0x80000015u /* length above 4096, or buffer too short */
#define TM_S_NULL_SESSION 0x9000000fu /* null session */
#define TM_E_NULL_SESSION 0xa0000002u
#define TM_E_CREATE 0xa0000005u
#define TM_E_SAVE 0xa000000au /* a recorded value could not be written */
#define TM_E_PRECEDENCE 0xa000000cu /* lower precedence than the object's last setter */
#define TM_E_COMMIT_NOT_RW 0xa000000du
#define TM_E_SESSION_OPEN 0xa0000011u /* another read-write session exists */
#define TM_E_VALIDATE 0xa0000015u /* a manager refused the commit */
#define TM_E_ROLE_READ 0xa0000019u
#define TM_E_ROLE_WRITE 0xa0000020u
#define TM_E_BAD_INDEX 0xa0000021u /* index not 0 while multiBit is 0 */

/* ---- Attribute store and the TCP/IP manager's precedence table. */
#define DOA_STORE_ENTRIES 120
#define DOA_STORE_SIZE 960
#define DOA_UNSET_CONFIGURATOR 0x20u

#define TM_MAX_VALUE_LENGTH 4096u

/* ---- Registration records. The session is handed to callbacks untyped. */
typedef int (*tmCommitValidateFunc)(void *session, int *error);
typedef int (*tmSessionEventFunc)(void *session, unsigned event, int *error);
typedef int (*tmObjectHandlerFunc)(void *session, tmSessionObject_t *object);

#define TM_EVENT_OPEN 1u
#define TM_EVENT_COMMIT 2u
/* A committed session's values are all written: at the commit, or at the system manager's
   save of a handed-over session (tmSaveCommittedSession). */
#define TM_EVENT_SAVED 4u

typedef struct tmManagerRegistration_t {
    tmCommitValidateFunc commitValidate;
    tmSessionEventFunc sessionEventHandle;
    uint32_t eventMask;
} tmManagerRegistration_t;

typedef struct tmObjectRegistration_t {
    uint32_t key;
    uint32_t dataType;
    tmObjectHandlerFunc setHandler;
    tmObjectHandlerFunc getHandler;
} tmObjectRegistration_t;

/* ---- C interface. Every function that takes a session accepts a null one. */
uint32_t tmGetConfigurator(eSessionConfigurator word);
uint32_t tmGetConfiguratorMode(eSessionConfigurator word);

void *tmOpenSession(eSessionConfigurator configurator, int *error);
int tmSet(void *session, tmSessionObject_t *object);
int tmGet(void *session, tmSessionObject_t *object);
/* tmCommit, tmAbort and tmDestroySession release the caller's handle, whatever the result. */
int tmCommit(void *session, int *error);
int tmAbort(void *session);
int tmDestroySession(void *session, int *error);
int tmSaveSessionObjects(void *session, int *error);
/* The system manager's save of a handed-over session: tmSaveSessionObjects, then
   TM_EVENT_SAVED to the managers when every value was written. */
int tmSaveCommittedSession(void *session, int *error);
int keyModifiedInTmSession(void *session, uint32_t key, uint32_t index, int *answer, int *error);
int getTmConfiguratorMode(void *session);
int tmGetReConfig(void *session, eConfigMgr *manager, unsigned *level, unsigned *flags, unsigned *argument, int *error);
int tmSetReConfig(void *session, eConfigMgr manager, unsigned level, unsigned flags, unsigned argument, int *error);
int tmRegisterManager(eConfigMgr manager, tmManagerRegistration_t *registration, int *error);
int tmRegisterObject(eConfigMgr owner, tmObjectRegistration_t *registration, int *error);

/* What the configuration managers read of a session (0 for a null session). */
uint32_t tmGetSessionConfigurator(void *session);
int tmGetSessionUpdateOnly(void *session);
eUserRole tmGetSessionUserRole(void *session);
void tmSetSessionUserRole(void *session, eUserRole role);

void tmFillSessObjUint32(tmSessionObject_t *object, uint32_t key, uint32_t *value, uint32_t multiBit, uint32_t index);
void tmFillSessObjString(tmSessionObject_t *object, uint32_t key, char *buffer, uint32_t length, uint32_t multiBit,
                         uint32_t index);
void tmFillSessObjStruct(tmSessionObject_t *object, uint32_t key, void *buffer, uint32_t length, uint32_t multiBit,
                         uint32_t index);
void tmFillSessObjVarStruct(tmSessionObject_t *object, uint32_t key, void *buffer, uint32_t length, uint32_t multiBit,
                            uint32_t index);

/* Shell entry points. */
void *tcpTransStart(int *error);
void *tcpReadOnlyTransStart(int *error);
int tcpTransSetUint32(void *session, uint32_t key, uint32_t value, uint32_t index);
int tcpTransSetIpAddr(void *session, uint32_t key, uint32_t address, uint32_t index);
/* Records the text with its terminating zero. */
int tcpTransSetString(void *session, uint32_t key, const char *text, uint32_t index);
int tcpTransSetStruct(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index);
int tcpTransSetUniCode(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index);
int tcpTransSet(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t index);
int tcpTransStrSet(void);
int tcpTransSetFromString(void);
int tcpTransGet(void);
int tcpTransGetUint32(void);
int tcpTransGetIpAddr(void);
int tcpTransGetString(void);
int tcpTransGetStruct(void);
int tcpTransGetUniCode(void);
int tcpTransStrGet(void);
int tcpTransGetToString(void);
int tcpTransCheckCommit(void);
int tcpTransCommit(void);
int tcpTransAbort(void);

/* Module start: the log id, the session-state objects and the two registries. */
int TransactionManagerInit(void);
int TransactionManagerActv(void);
int vantor_tmInit(void);
int vantor_tmActv(void);
int tmCreateDataObjects(void);
int transMgrModuleTest(void);
int transMgrShow(void);
extern uint32_t TM_ModuleLogId;
extern uint32_t tmSessionStatus;
extern uint32_t tmCurSessionConfigurator;
extern uint32_t tmSessionObject;

/* Attribute library start (module tables). */
int dataObjAttrLibInit(void);
int dataObjAttrLibActv(void);
int vantor_dataobjattrlibinit(void);
int vantor_dataobjattrlibactv(void);
int dataObjAttrLibTest(void);
int dataObjAttrLibShow(void);
int dataObjAttLibGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
extern int dataObjAttrLibIsReady;
extern uint32_t dataObjAttrLib_ModuleLogId;
extern uint8_t dataObjAttrLibStorage[DOA_STORE_SIZE];

#ifdef __cplusplus
}

/* ---- Attribute library (the caller's session, untyped as in the C interface). */
int dataObjAttrLibCheck(void *session, tmSessionObject_t *object);
int isConfiguratorHigherPreced(void *session, tmSessionObject_t *object);
int dataObjAttrLibSet(void *session, tmSessionObject_t *object);
int dataObjAttrLibGet(void *session, tmSessionObject_t *object);
int dataObjAttrLibClearObject(void *session, uint32_t *key);
int dataObjAttrLibClearAll(void *session);
int roleObjAttrLibGet(void *session, tmSessionObject_t *object);
int roleObjAttrLibSet(void *session, tmSessionObject_t *object);
/* Shell entry point: does nothing. */
int dataObjAttrLibSet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);

/* ---- Parameter model. */

/* An owning array of pointers that grows by a fixed step. */
template <typename T> class tmPtrVector {
public:
    tmPtrVector(unsigned room, unsigned step) : items(nullptr), count(0), capacity(0), initial(room), grow(step) {}
    ~tmPtrVector() { deleteAll(); }
    unsigned size() const { return count; }
    T *operator[](unsigned i) const { return i < count ? items[i] : nullptr; }
    /* 0, or -1 when there is no memory. */
    int push_back(T *item);
    /* Takes the last entry out without deleting it. */
    T *pop_back() { return count == 0 ? nullptr : items[--count]; }
    /* Deletes every entry, last first, and the array. */
    void deleteAll();

private:
    tmPtrVector(const tmPtrVector &) = delete;
    tmPtrVector &operator=(const tmPtrVector &) = delete;
    T **items;
    unsigned count;
    unsigned capacity;
    unsigned initial;
    unsigned grow;
};

class cTcpMetaParam {
public:
    cTcpMetaParam();
    cTcpMetaParam(uint32_t key, const void *initValue, uint32_t length, uint32_t numObjs);
    virtual ~cTcpMetaParam();
    virtual uint32_t getKey() const { return key; }
    virtual uint32_t getDataType() const { return dataType; }
    virtual uint32_t getMultiBit() const { return multiBit; }
    virtual uint32_t getNumObjs() const { return numObjs; }
    virtual uint32_t getLength() const { return length; }
    virtual uint32_t getMaxLength() const { return maxLength; }
    virtual bool validRange(const void *) const { return true; }
    virtual bool validLength(unsigned) const { return true; }
    virtual const void *getInitValue() const { return initValue; }
    virtual int isa() const { return 2; }
    bool validIpPort(const void *) const { return true; }
    bool validString(const void *) const { return true; }

protected:
    void commonInit(const void *value);
    uint32_t key;
    uint32_t dataType;
    uint32_t multiBit;
    uint8_t *initValue;
    uint32_t maxLength;
    uint32_t numObjs;
    uint32_t length;

private:
    cTcpMetaParam(const cTcpMetaParam &) = delete;
    cTcpMetaParam &operator=(const cTcpMetaParam &) = delete;
};

/* The description of one recorded session value. */
class cDmMetaParam : public cTcpMetaParam {
public:
    cDmMetaParam(uint32_t key, uint32_t dataType, uint32_t length, uint32_t multiBit);
    ~cDmMetaParam() override;
    uint32_t getKey() const override { return dmKey; }
    uint32_t getDataType() const override { return dmDataType; }
    uint32_t getMultiBit() const override { return dmMultiBit; }
    uint32_t getNumObjs() const override { return 1; }
    uint32_t getLength() const override { return dmLength; }
    uint32_t getMaxLength() const override { return dmLength; }
    const void *getInitValue() const override { return zero; }
    bool validRange(const void *) const override { return true; }
    bool validLength(unsigned n) const override { return n <= TM_MAX_VALUE_LENGTH; }
    int isa() const override { return 1; }

private:
    uint32_t dmKey;
    uint32_t dmDataType;
    uint32_t dmMultiBit;
    uint32_t dmLength;
    uint8_t *zero;
};

#define TCP_PARAM_NO_INDEX 0xffffffu

class cTcpParam {
public:
    explicit cTcpParam(cTcpMetaParam *meta);
    cTcpParam(cTcpMetaParam *meta, unsigned index);
    virtual ~cTcpParam();
    /* 0, or TM_S_LENGTH when the value is longer than the buffer (nothing copied). */
    virtual int tcpGet(void *buffer, unsigned length) const;
    virtual int tcpSet(const void *value, unsigned length);
    virtual const void *getValue() const { return value; }
    virtual unsigned getIndex() const { return index; }
    virtual cTcpParam *operator[](unsigned) { return this; }
    unsigned getCurrentLength() const { return length; }
    cTcpMetaParam *getMeta() const { return meta; }
    static cTcpParam *create(cTcpMetaParam *meta, unsigned index);
    static cTcpParam *create(cTcpMetaParam *meta);

protected:
    unsigned length;
    unsigned index;
    cTcpMetaParam *meta;
    /* Owned; one zero byte beyond the length keeps texts terminated. */
    uint8_t *value;

private:
    cTcpParam(const cTcpParam &) = delete;
    cTcpParam &operator=(const cTcpParam &) = delete;
};

typedef tmPtrVector<cTcpParam> cParamVector;

class cTcpCompositeParam : public cTcpParam {
public:
    explicit cTcpCompositeParam(cTcpMetaParam *meta);
    ~cTcpCompositeParam() override;
    cTcpParam *operator[](unsigned i) override;

private:
    cParamVector elements;
};

class cTcpParams {
public:
    cTcpParams();
    explicit cTcpParams(eSessionConfigurator configurator);
    virtual ~cTcpParams();
    eSessionConfigurator getParamsConfigurator() const { return paramsConfigurator; }

protected:
    eSessionConfigurator paramsConfigurator;
    cParamVector params;
};

/* ---- Registries. */
class TMRegConfigMgr {
public:
    TMRegConfigMgr(eConfigMgr manager, const tmManagerRegistration_t *registration);
    int getConfigMgrInfo(tmManagerRegistration_t *out) const;
    eConfigMgr manager;
    tmManagerRegistration_t reg;
};

class TMRegDataObject {
public:
    TMRegDataObject(eConfigMgr owner, const tmObjectRegistration_t *registration);
    int getObjectInfo(tmObjectRegistration_t *out) const;
    eConfigMgr owner;
    tmObjectRegistration_t reg;
};

typedef tmPtrVector<TMRegConfigMgr> ConfigMgrsVector;
typedef tmPtrVector<TMRegDataObject> DataObjVector;

/* Registrations come from several tasks while sessions read the registries: each access to a
   list holds the task lock (a registration may move the list to a bigger array). */
class TMRegConfigMgrs {
public:
    TMRegConfigMgrs() : managers(100, 20) {}
    virtual ~TMRegConfigMgrs() {}
    int AddConfigManager(eConfigMgr manager, const tmManagerRegistration_t *registration);
    /* The i-th registration, or null past the last. */
    TMRegConfigMgr *at(unsigned i) const;
    ConfigMgrsVector managers;
};

class TMRegDataObjects {
public:
    TMRegDataObjects() : objects(250, 20) {}
    virtual ~TMRegDataObjects() {}
    int AddDataObject(eConfigMgr owner, const tmObjectRegistration_t *registration);
    /* The first registration of the key, or null. */
    TMRegDataObject *find(uint32_t key) const;
    /* The i-th registration, or null past the last. */
    TMRegDataObject *at(unsigned i) const;
    DataObjVector objects;
};

extern TMRegConfigMgrs *pTMRegConfigMgrs;
extern TMRegDataObjects *pTmRegDataObjects;
int transmgrRegisterManager(eConfigMgr manager, tmManagerRegistration_t *registration);
int transmgrRegisterObject(eConfigMgr owner, tmObjectRegistration_t *registration);

/* ---- One session. */
class TransactionManager : public cTcpParams {
public:
    static TransactionManager *tmOpenSession(eSessionConfigurator configurator, int *error);
    /* Gives up one reference; the last one destroys the session. */
    static void remove(TransactionManager *session);

    int tmSet(tmSessionObject_t *object);
    int tmGet(tmSessionObject_t *object);
    int keyModified(uint32_t key, uint32_t index) const;
    int tmCommit(int *error);
    int tmSaveSessionObjects(int *error);
    /* tmSaveSessionObjects, then TM_EVENT_SAVED when it passed. */
    int tmSaveCommitted(int *error);
    int tmAbort();
    void handOffThis();
    int sendSessionEvent(unsigned event);
    eUserRole getUserRole() const { return userRole; }
    void setUserRole(eUserRole role) { userRole = role; }
    int tmSetReConfig(eConfigMgr manager, unsigned level, unsigned flags, unsigned argument, int *error);
    int tmGetReConfig(eConfigMgr *manager, unsigned *level, unsigned *flags, unsigned *argument, int *error) const;
    cTcpParam *createTcpTransParam(uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t multiBit,
                                   uint32_t index, int *error);
    int addToVector(uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t multiBit, uint32_t index);

    uint32_t getConfigurator() const { return configurator; }
    uint32_t getMode() const { return mode; }
    int getUpdateOnly() const { return updateOnly; }
    uint32_t getSessionNumber() const { return sessionNumber; }
    int getReferenceCount() const { return referenceCount; }
    int isReConfigPending() const { return reConfigPending; }
    unsigned recordedCount() const { return params.size(); }

    static uint32_t sTransId;
    static uint32_t sTransInProgress;
    friend void tmSessionsReset(void);

    ~TransactionManager() override;

private:
    TransactionManager(eSessionConfigurator word, int *error);
    void discardAll();
    cTcpParam *findRecorded(uint32_t key, uint32_t index) const;
    /* Releases read-write sessions whose opening task has ended; under the task lock. */
    static void releaseOrphans();
    static void publishState();
    static bool ownerAlive(int task, unsigned long thread);

    uint32_t configurator;
    uint32_t mode;
    uint8_t updateOnly;
    uint32_t sessionNumber;
    int referenceCount;
    int reConfigPending;
    eUserRole userRole;
    uint32_t reConfigLevel;
    uint32_t reConfigManager;
    uint32_t reConfigArgument;
    uint32_t reConfigFlags;
    /* The opening task and its thread; 0 once the session is handed over. */
    int ownerTask;
    unsigned long ownerThread;
    /* Numbered sessions that still exist, in order of opening. */
    TransactionManager *prevNumbered;
    TransactionManager *nextNumbered;
    static TransactionManager *sFirstNumbered;
    static TransactionManager *sLastNumbered;
};

/* ---- Attribute list in memory. */
class DataObjAttrLibParam {
public:
    DataObjAttrLibParam(uint32_t k, uint32_t c) : key(k), configurator(c) {}
    int setObjectAttribute(uint32_t c)
    {
        configurator = c;
        return 0;
    }
    uint32_t key;
    uint32_t configurator;
};

typedef tmPtrVector<DataObjAttrLibParam> DataObjAttrLibParamVector;

class DataObjAttrLibParams {
public:
    DataObjAttrLibParams();
    virtual ~DataObjAttrLibParams() {}
    int AddDataObjectAttributes(DataObjAttrLibParam *entry);
    bool contains(uint32_t key) const;
    DataObjAttrLibParamVector params;
};

extern DataObjAttrLibParams *pDataObjAttrLibParams;

struct DataObjAttrLibMetaParam {
    uint32_t key;
    uint32_t configurator;
};
struct RoleObjAttrLibMetaParam {
    uint32_t key;
    uint32_t adminMask;
    uint32_t guestMask;
};
extern const DataObjAttrLibMetaParam dataObjAttrLibMetaParams[];
extern const unsigned dataObjAttrLibMetaParamCount;
extern const RoleObjAttrLibMetaParam roleObjAttrLibMetaParams[];
extern const unsigned numOfAttributeParams;

/* ---- tmPtrVector. The array lives in the firmware's heap whoever instantiates it. */
void *tmVectorResize(void *items, unsigned bytes);
void tmVectorFree(void *items);
template <typename T> int tmPtrVector<T>::push_back(T *item)
{
    if (count == capacity) {
        unsigned room = capacity == 0 ? initial : capacity + grow;
        T **bigger = (T **)tmVectorResize(items, room * (unsigned)sizeof(T *));
        if (bigger == nullptr)
            return -1;
        items = bigger;
        capacity = room;
    }
    items[count++] = item;
    return 0;
}

template <typename T> void tmPtrVector<T>::deleteAll()
{
    while (count > 0)
        delete items[--count];
    tmVectorFree(items);
    items = nullptr;
    capacity = 0;
}
#endif

#endif
