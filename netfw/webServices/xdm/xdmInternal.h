// The device-management library's classes: exceptions, the calls, the tag table and its walks.
#ifndef XDM_INTERNAL_H
#define XDM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pmPolicy.h"
#include "pmService.h"
#include "tmLib.h"
#include "xdmLib.h"
#include "xmlFramer.h"
#include "netsecLib.h"

struct mgrMapEntry {
    const char *name;
    uint32_t value;
};

enum ExceptionType : uint32_t { XDM_EXC_NONE = 0, XDM_EXC_FATAL = 1, XDM_EXC_DATA = 2 };

extern const char kXdmFatalInternal[];
extern const char kXdmOtherConfig[];

struct ResponseTableEntry {
    std::vector<char> name;
    std::vector<char> value; // empty: none
    uint32_t level;
};
struct responseTableRequest {
    const char *name;
    const char *value;
    uint32_t level;
};

// The per-object exception state: the first exception only.
class XdmMgr {
public:
    virtual ~XdmMgr();
    int createException(const char *message, ExceptionType type);
    void addExceptionDetails(const char *name, const char *value);
    // Fatal: a heap copy of the message (caller frees); else the message itself.
    char *getErrorMsg() const;
    int setTMKey(TransactionManager *session, tmSessionObject_t *request);
    int getMapEntryFromTag(const char *text, const mgrMapEntry *map, uint32_t entries);

    ExceptionType exceptionType = XDM_EXC_NONE;
    const char *message = nullptr;
    std::vector<ResponseTableEntry> *details = nullptr;
};

struct xdmLibResultDetails {
    const char *group;
    const char *result;
    const char *description;
    const char *knownFailures;
    const std::vector<ResponseTableEntry> *details;
};

// Base of the get and set calls: the framer, the ticket body, the role.
class XdmLibCall : public XdmMgr {
public:
    explicit XdmLibCall(eUserRole role);
    ~XdmLibCall() override;

    void buildResponseRequestEntry(int event, uint32_t ns, const char *name, const char *value);
    void openResponseTicket();
    void addToResponseTicket(const std::vector<xmlFramerInstruction *> &events);
    char *closeResponseTicket();
    char *closeDeviceTicket();
    void buildTicket(const responseTableRequest *requests, int count);
    void frameResults(const xdmLibResultDetails &details);
    static int getMapEntryFromMgr(uint32_t number, const mgrMapEntry *map, uint32_t entries);
    TransactionManager *getTransactionManager() const { return session; }
    void setTransactionManager(TransactionManager *s) { session = s; }

    xmlFramer *framer = nullptr;
    TransactionManager *session = nullptr;
    std::vector<xmlFramerInstruction *> body;
    eUserRole role;
};

// The tag record every handler receives.
struct TagRecord {
    const char *tag;
    const mgrMapEntry *map;
    uint32_t mapEntries;
    void *setObject;
    tmSessionObject_t object; // key, type, value, length, list flag, instance index
    uint32_t spare;
    uint32_t level;
    void *getObject;
    const char *const *atts;
    uint32_t valueLength;
};

class XdmLibGet;
class XdmLibSet;
typedef int (XdmLibGet::*GetHandler)(TagRecord *record, char *next);
typedef void (XdmLibGet::*FrameHandler)(TagRecord *record);

// The set side's handlers by name (the set call dispatches them).
enum SetHandler : uint8_t {
    S_NONE = 0,
    S_commitChanges,
    S_createPolicy,
    S_setPolicy,
    S_appendCurrentTagValue,
    S_mapAndSet,
    S_setBypassValue,
    S_setUnsignedIntKey,
    S_createKerberosSettings,
    S_setKerberosSettings,
    S_addKerberosConfig,
    S_appendTagValue,
    S_setUnsignedIntItemKer,
    S_setUnsignedIntItem,
    S_addSNTPConfig,
    S_createRule,
    S_addRule,
    S_setMappedItem,
    S_createIdTemp,
    S_setIdTemp,
    S_clearAddressRange,
    S_addLocalAddressRange,
    S_addRemoteAddressRange,
    S_createServiceTemp,
    S_addServiceTemp,
    S_setServiceId,
    S_createService,
    S_setService,
    S_clearPortRange,
    S_addSendPortRange,
    S_addReceivePortRange,
    S_createIPsecTemp,
    S_setIPsecTemp,
    S_saveCurrentEncrAuth,
    S_addRestoreEncrAuth,
    S_setBitMappedItem,
    S_clearManualConfig,
    S_clearIKEConfig,
    S_addPhaseOneFlags,
    S_saveCurrentDHGroups,
    S_addRestoreDHGroups,
    S_setAuthenticationType,
    S_clearSALife,
    S_setPhaseOneSALife,
    S_setPhaseTwoSALife,
};

struct xdmLibRequest {
    const char *tag;
    SetHandler start, text, end;
    const mgrMapEntry *map;
    uint32_t mapEntries;
    uint32_t key;
    uint32_t keyType;
    uint32_t listFlag;
    void *setObject;
    uint32_t level;
    GetHandler get;
    FrameHandler frame;
    void *getObject;
    const char *const *atts;
    uint32_t valueLength;
};

extern const xdmLibRequest XDM_LIB_TAGS[];
extern const int XDM_LIB_TAG_ROWS; // with the end row
extern const char *const DEVICE_DEFS[];
extern const char *const xdmNamespaces[];
const int XDM_NAMESPACES = 12;

// The scratch records the table points into.
struct staticSerTemp {
    PmServicePolicy policy;
};
// A range being read from an intent ticket, or a lifetime.
struct xdmPortRange {
    uint32_t kind, low, high;
};
struct templateStruct {
    PmRule rule;
    PmIdPolicy idPolicy;
    PmIpsecPolicy ipsec;
    PmService service;
    PmServicePolicy serviceTemplate;
    xdmPortRange portRange;
    PmIpId addressRange;
    // The set side's working fields: the template names a rule or template gives, the number
    // of the service being built, the numbers a service template lists, the lifetime being
    // read, and the bit words of the container open with the saved words of the one around it.
    char addressName[81];
    char ipsecName[81];
    char serviceTemplateName[81];
    int32_t serviceNumber;
    int32_t serviceIds[PM_TEMPLATE_SLOTS];
    uint32_t serviceIdCount;
    PmSaLifetime lifetime;
    uint32_t dhGroups, encryption, authentication;
    uint32_t savedDhGroups, savedEncryption, savedAuthentication;
};
struct kerbTempStruct {
    KrbConfigInfo config;
    KrbSntpInfo sntp;
};
extern templateStruct templateObj;
extern kerbTempStruct kerbObj;
extern xdmLibService serCompObj;

struct TagProcessInstruction {
    const xdmLibRequest *row;
    TagRecord record;
    void clearDataObject()
    {
        record.object.length = 0;
        record.object.index = 0;
        record.spare = 0;
    }
};

class XdmIPsecPolicyMgr;
class XdmKerberosMgr;

// The set call: one write session for the whole ticket, committed at the end of
// ixasi:SetIntent; the policy and Kerberos containers hand over to their managers.
class XdmLibSet : public XdmLibCall {
public:
    explicit XdmLibSet(eUserRole role);
    ~XdmLibSet() override;
    XdmLibSet(const XdmLibSet &) = delete;
    XdmLibSet &operator=(const XdmLibSet &) = delete;

    // A fatal status, or a data fault with one detail, on the active manager or the call.
    virtual void setCallStatus(const char *status);
    virtual void setCallStatus(const char *fault, const char *detailName, const char *detailValue);
    bool failed() const { return getCallStatus() != XDM_EXC_NONE; }
    ExceptionType getCallStatus() const;
    const char *getResponseException() const;
    virtual void handleStart(SetHandler h, TagRecord *record, const char **atts);
    virtual void handleText(SetHandler h, const char *text, int length, TagRecord *record);
    virtual void handleEnd(SetHandler h, TagRecord *record);
    // The response of the call (null when none is wanted).
    virtual char *getResponseTicket();

    int openTMSession(bool recordError);
    bool currentTagSet() const { return collected.size() > 1; }
    const char *currentValue() const { return collected.empty() ? "" : collected.data(); }
    void transferExceptionDetails(const char *name, const char *value);
    // The active manager's exception state (the call's own with none active).
    XdmMgr *activeState();

    // The first status recorded anywhere in the call (for the callers' logs and tests).
    const char *status = nullptr;
    std::vector<char> collected;
    XdmIPsecPolicyMgr *ipsecMgr = nullptr;
    XdmKerberosMgr *kerbMgr = nullptr;
    int activeMgr = 0; // 0 none, 1 IPsec policy, 2 Kerberos

private:
    void appendTagValue(const char *text, int length, TagRecord *record);
    void appendCurrentTagValue(const char *text, int length);
    bool number(uint32_t *out);
    void mapAndSet(TagRecord *record);
    void setUnsignedIntKey(TagRecord *record);
    void setIntKey(TagRecord *record, uint32_t value);
    void setMappedItem(TagRecord *record, bool bits);
    void setUnsignedIntItem(TagRecord *record);
    void setUnsignedIntItemKer(TagRecord *record);
    void setAuthenticationType(TagRecord *record);
    void createPolicy(TagRecord *record, const char **atts);
    void setPolicy();
    void commitChanges();
    void setIPsecTemp(TagRecord *record);
    void note(const char *text);
    void noteFirst();
    bool admitted(SetHandler h, TagRecord *record);
};

class TicketMgr {
public:
    TicketMgr();
    virtual ~TicketMgr();

    void processIntentTicket(const char *ticket, XdmLibSet *set);
    void buildDeviceTicket(int path, XdmLibGet *get, std::vector<xdmLibService *> *services);
    void buildTicketEntries(const char *tag);
    static TagProcessInstruction *findTag(const char *tag);
    TagProcessInstruction *addTagToStack(const char *tag);
    TagProcessInstruction *removeTagFromStack(const char *tag);
    void resetSet();
    void resetGet();
    static bool isPrintable(const char *text, int length);

    // expat's callbacks.
    void startElement(const char *name, const char **atts);
    void endElement(const char *name);
    void charHandler(const char *text, int length);

    static std::vector<TagProcessInstruction *> *setTagVector;
    static const char *const xdmTag[7];
    static bool KerbParentTag, manualConfigTag, ipAddressStartTag;

    int depth = 0;
    XdmLibSet *setCall = nullptr;
    XdmLibGet *getCall = nullptr;
    std::vector<TagProcessInstruction *> processing;
    void *parser = nullptr;
    bool firstElement = false;
};

// The ticket manager's single instance and the services registry.
class ServicesMgr {
public:
    static std::vector<xdmLibService *> *getServicesVector();
    static int registerService(const xdmLibService *service);
    static int unregisterService(const char *id);
    static const xdmLibService *getRegisteredService(const char *id);
    static void clear();
};

class XdmLib {
public:
    static int get(eUserRole role, int path, char **answer);
    static int set(eUserRole role, int responseWanted, const char *ticket, char **answer, XdmLibSet *call = nullptr);
    static TicketMgr *intentTicketMgr();
};

// The get call: a read-only session, the ticket's events, the walk's lists and cursors.
class XdmLibGet : public XdmLibCall {
public:
    explicit XdmLibGet(eUserRole role);
    ~XdmLibGet() override;

    int nullGetHandler(TagRecord *, char *next);
    int addString(TagRecord *, char *next);
    int getAndMap(TagRecord *, char *next);
    int mapMacAddr(TagRecord *, char *next);
    int mapMapped(TagRecord *, char *next);
    int mapInteger(TagRecord *, char *next);
    int mapPositiveInteger(TagRecord *, char *next);
    int mapIntegerKer(TagRecord *, char *next);
    int getBitMappedItems(TagRecord *, char *next);
    int buildBypassEntries(TagRecord *, char *next);
    int setupIterations(TagRecord *, char *next);
    int mapTmKey(TagRecord *, char *next);
    int mapTemplateName(TagRecord *, char *next);
    int processServiceIDs(TagRecord *, char *next);
    int getServiceId(TagRecord *, char *next);
    int addAddressRange(TagRecord *, char *next);
    int addPortRange(TagRecord *, char *next);
    int addCypher(TagRecord *, char *next);
    int addNegotiationMethod(TagRecord *, char *next);
    int copyServiceComponent(TagRecord *, char *next);

    void nullFrameHandler(TagRecord *);
    void addEmptyTag(TagRecord *);
    void addStaticAtts(TagRecord *);
    void addRangeAtts(TagRecord *);
    void addNamespaces(const char *tag, const char *const *table);

    bool moreIterations(TagRecord *record);
    void closeElement();
    void dropEventsFrom(size_t mark);
    char *getResponseTicket();
    char *getResponseException();
    void setServices(std::vector<xdmLibService *> *s) { services = s; }

    int getTMKey(tmSessionObject_t *object);
    int getNextIndex(const char *itemTag);
    static uint32_t getComponentSize(const char *itemTag);
    static int getTagFromMap(uint32_t value, const mgrMapEntry *map, uint32_t count);
    static bool inIndex(const int32_t *list, int count, int32_t value);
    void appendAddressTemplateIndex(PmIdPolicy *policy, int index);
    bool verifyIfIKEv2InRule(int32_t ipsecIndex);

private:
    void addText(const char *text);
    template <typename Holds> int reportEntries(TagRecord *r, Holds holds);
    void addRef(int32_t *list, int *count, int max, int32_t value);

    char text[256];
    char second[256];
    std::vector<xdmLibService *> *services = nullptr;
    int serviceCursor = 0;
    int32_t addrRefs[PM_ID_POLICIES], ipsecRefs[PM_IPSEC_POLICIES], serTempRefs[PM_SERVICE_POLICIES],
        serviceRefs[PM_TEMPLATE_SLOTS];
    int addrCount = 0, ipsecCount = 0, serTempCount = 0, serviceCount = 0;
    int addrCursor = 0, ipsecCursor = 0, serTempCursor = 0, serviceRefCursor = 0;
    int slotCursor = 0;
    int ruleCursor = 1;
    int32_t currentService = 0;
};

#endif
