/*
 * The multicast DNS responder core: a responder only (it browses for nothing and keeps no
 * cache). It probes, breaks ties, announces, answers multicast, QU and legacy unicast
 * questions with known-answer suppression, answers NSEC for names it holds without the type
 * asked and for no-such-service names, reports conflicts to the callbacks, picks next names
 * (" (2)" for services, "-2" for the host) and says goodbye when records go.
 *
 * What the core calls of the platform is its port, mdnsPlatform.h.
 *
 * Threads: every call below is made from one task (the advertiser's); the core takes the
 * platform lock (mDNSPlatformLock) around its own data, so another task may read the core's
 * records under that lock. Callbacks run in the calling task with the lock released; they may
 * call the core again.
 *
 * Time: ticks of mDNSPlatformTimeNow, which counts modulo 0x7fffffff; mDNSPlatformOneSecond
 * ticks are a second. The core compares times modulo that range, so it goes on across the
 * wrap. Nothing in the core sleeps: mDNS_Execute does what is due and says when to call again.
 */
#ifndef MDNS_CORE_H
#define MDNS_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses */
typedef int32_t MdnsStatus;
#define MDNS_OK 0
#define MDNS_ERR_FAILURE (-65537) /* the general error */
#define MDNS_ERR_UNSUPPORTED (-65544)
#define MDNS_ERR_NAME_CONFLICT (-65548)
#define MDNS_ERR_RELEASED (-65792) /* a deregistered record or record set is free again */

/* ---- names: wire form (length-prefixed labels, a zero label last) */
#define MDNS_MAX_LABEL 63
#define MDNS_MAX_NAME 255
typedef struct MdnsLabel {
    uint8_t c[1 + MDNS_MAX_LABEL];
} MdnsLabel;
typedef struct MdnsName {
    uint8_t c[MDNS_MAX_NAME + 1];
} MdnsName;

/* An address: family 4 or 6 (0 none), the address bytes in network order. */
typedef struct MdnsAddr {
    uint8_t family;
    uint8_t bytes[16];
} MdnsAddr;
#define MDNS_PORT 5353
#define MDNS_GROUP_V4 "224.0.0.251"
#define MDNS_GROUP_V6 "ff02::fb"

/* The interface identifier the platform gives (0: any interface). */
typedef uint32_t MdnsInterfaceId;

struct MdnsCore;
struct MdnsRecord;
struct MdnsServiceSet;

typedef void (*MdnsCoreCallback)(struct MdnsCore *core, MdnsStatus status);
typedef void (*MdnsRecordCallback)(struct MdnsCore *core, struct MdnsRecord *record, MdnsStatus status);
typedef void (*MdnsServiceCallback)(struct MdnsCore *core, struct MdnsServiceSet *set, MdnsStatus status);

/* ---- records */
#define MDNS_TYPE_A 1
#define MDNS_TYPE_PTR 12
#define MDNS_TYPE_TXT 16
#define MDNS_TYPE_AAAA 28
#define MDNS_TYPE_SRV 33
#define MDNS_TYPE_NSEC 47
#define MDNS_TYPE_ANY 255
#define MDNS_RDATA_MAX 1024

/* kind: shared (many hosts may hold it) or unique (this host alone owns the name). */
#define MDNS_KIND_SHARED 1
#define MDNS_KIND_UNIQUE 2

typedef struct MdnsRecord {
    /* what the caller sets (mDNS_SetupResourceRecord) */
    MdnsName name;
    uint16_t type;
    uint16_t rdlength;
    uint32_t ttl;
    uint8_t kind;
    MdnsInterfaceId interfaceId;
    uint8_t rdata[MDNS_RDATA_MAX];
    MdnsRecordCallback callback;
    void *context;
    /* the core's own */
    struct MdnsRecord *next;
    struct MdnsServiceSet *set;
    uint8_t state;
    uint8_t count; /* probes or announcements left */
    uint8_t answerFlags;
    uint8_t releasePending;
    int32_t nextTime;
    int32_t lastMulticast;
    int32_t answerTime;
} MdnsRecord;

/* One further record of a service (a second TXT record): its record and the list link. */
typedef struct MdnsExtraRecord {
    struct MdnsExtraRecord *next;
    MdnsRecord record;
} MdnsExtraRecord;

/* A registered service: PTR from its type (and each subtype), the enumeration PTR, SRV, TXT. */
typedef struct MdnsServiceSet {
    MdnsServiceCallback callback;
    void *context;
    MdnsLabel instance;
    MdnsName type;
    MdnsName domain;
    uint16_t port; /* network order */
    uint8_t conflict;
    uint8_t released;
    MdnsRecord ptr;
    MdnsRecord enumeration;
    MdnsRecord srv;
    MdnsRecord txt;
    MdnsRecord *subtypes;
    uint32_t subtypeCount;
    MdnsExtraRecord *extras;
} MdnsServiceSet;

/* One address of an interface, registered by the platform; the core keeps its host record. */
typedef struct MdnsInterface {
    MdnsInterfaceId id;
    MdnsAddr address;
    MdnsAddr mask;
    uint8_t advertise;
    uint8_t multicastSend;
    uint8_t multicastReceive;
    struct MdnsInterface *next; /* the core's */
    MdnsRecord host; /* the core's: A or AAAA of the host name */
} MdnsInterface;

/* The core. The caller keeps it (cleared before mDNS_Init); the fields below the line are the
 * core's. The host labels are the advertiser's to set before mDNS_SetFQDN. */
typedef struct MdnsCore {
    void *platform;
    MdnsLabel niceLabel; /* the host name as configured */
    MdnsLabel hostLabel; /* the same under host-name rules */
    MdnsName hostName; /* hostLabel.local. */
    /* ---- */
    MdnsCoreCallback callback;
    void *callbackContext;
    MdnsInterface *interfaces;
    MdnsRecord *records;
    uint8_t initialised;
    uint8_t exiting;
    uint8_t hostConflict;
    uint8_t inCallback;
    uint32_t random;
    uint32_t lockDepth;
    int32_t now;
    uint32_t sent; /* messages the core sent */
    uint32_t received; /* messages it took in */
    uint32_t dropped; /* messages it refused as malformed */
    uint32_t pendingCount;
    struct {
        uint8_t kind;
        uint8_t afterSend;
        MdnsStatus status;
        void *target;
    } pending[32];
    /* working space of the receive and send paths (no large buffers on the task's stack) */
    uint64_t work[3072];
} MdnsCore;

/* ---- the core's calls */
/* Brings the core up: calls mDNSPlatformInit and returns its result (0 on success). No cache
 * is kept: cache and cacheSize must be null and 0. */
MdnsStatus mDNS_Init(MdnsCore *core, void *platform, void *cache, uint32_t cacheSize, int advertiseLocalAddresses,
                     MdnsCoreCallback callback, void *context);
/* The platform tells the core that its start-up ended with result; the core calls the init
 * callback with it. */
void mDNSCoreInitComplete(MdnsCore *core, MdnsStatus result);
/* Runs what is due (probes, announcements, answers, goodbyes, callbacks) and returns the time
 * at which it wants to run next. */
int32_t mDNS_Execute(MdnsCore *core);
/* The core's present time (mDNSPlatformTimeNow). */
int32_t mDNS_TimeNow(const MdnsCore *core);
/* Ticks from now until time t, taking the wrap into account (negative: past). */
int32_t mDNS_TimeUntil(const MdnsCore *core, int32_t t);
/* Deregisters everything with goodbyes (sent by the next mDNS_Execute or mDNS_FinalExit). */
void mDNS_StartExit(MdnsCore *core);
/* Sends what is left, drops the interfaces, calls mDNSPlatformClose. */
void mDNS_FinalExit(MdnsCore *core);

/* Rebuilds hostName from hostLabel and "local."; host records (and the targets of the
 * services) follow, probing the new name. */
void mDNS_SetFQDN(MdnsCore *core);

/* Interfaces (one record per address; several may share an identifier). 0 or -65537. */
MdnsStatus mDNS_RegisterInterface(MdnsCore *core, MdnsInterface *iface, int flapping);
void mDNS_DeregisterInterface(MdnsCore *core, MdnsInterface *iface, int flapping);

/* A datagram that came in on interface id: source and destination addresses and ports (in
 * network order). Malformed messages are dropped. */
void mDNSCoreReceive(MdnsCore *core, const void *message, const uint8_t *end, const MdnsAddr *source,
                     uint16_t sourcePort, const MdnsAddr *destination, uint16_t destinationPort, MdnsInterfaceId id);

/* Sets up a record: rdata (copied when not null) of length, interface, type, TTL, kind
 * (0: shared), callback and context. The name is set by the caller. */
void mDNS_SetupResourceRecord(MdnsRecord *record, const void *rdata, uint16_t length, MdnsInterfaceId id, uint16_t type,
                              uint32_t ttl, uint8_t kind, MdnsRecordCallback callback, void *context);
/* Registers a single record (probing it when unique). */
MdnsStatus mDNS_Register(MdnsCore *core, MdnsRecord *record);
/* Deregisters a single record: goodbye when it was announced, then its callback gets -65792
 * (null callback: nothing). */
MdnsStatus mDNS_Deregister(MdnsCore *core, MdnsRecord *record);

/* Registers a service: instance name, type ("_ipp._tcp"), domain ("local."), host (null: the
 * core's own), port (network order), TXT data (null or length 0: one zero byte), the subtype
 * records (set up by the caller with their names, e.g. "_universal._sub._ipp._tcp"), the
 * interface, the callback and its context. 0, or -65537 for bad arguments. */
MdnsStatus mDNS_RegisterService(MdnsCore *core, MdnsServiceSet *set, const MdnsLabel *name, const MdnsName *type,
                                const MdnsName *domain, const MdnsName *host, uint16_t port, const uint8_t *txt,
                                uint16_t txtLength, MdnsRecord *subtypes, uint32_t subtypeCount, MdnsInterfaceId id,
                                MdnsServiceCallback callback, void *context, uint32_t flags);
/* Says that the named instance of the type does not exist: a unique NSEC record at
 * "name.type.domain" that answers every question for that name. */
MdnsStatus mDNS_RegisterNoSuchService(MdnsCore *core, MdnsRecord *record, const MdnsLabel *name, const MdnsName *type,
                                      const MdnsName *domain, const MdnsName *host, MdnsInterfaceId id,
                                      MdnsRecordCallback callback, void *context, uint32_t flags);
/* Deregisters a service; type 0: goodbyes are sent. The callback later gets -65792. */
MdnsStatus mDNS_DeregisterService_drt(MdnsCore *core, MdnsServiceSet *set, int type);
/* Renames (newName null: the next name, "Name (2)", "Name (3)"...) and probes again. */
MdnsStatus mDNS_RenameAndReregisterService(MdnsCore *core, MdnsServiceSet *set, const MdnsLabel *newName);
/* A further record on the service's instance name (type and rdata set up by the caller). */
MdnsStatus mDNS_AddRecordToService(MdnsCore *core, MdnsServiceSet *set, MdnsExtraRecord *extra, uint32_t ttl);
MdnsStatus mDNS_RemoveRecordFromService(MdnsCore *core, MdnsServiceSet *set, MdnsExtraRecord *extra);

/* ---- names */
/* The text (UTF-8, cut at 63 bytes on a character boundary) as one label. */
void MakeDomainLabelFromLiteralString(MdnsLabel *label, const char *text);
/* A dotted name ("\." and "\ddd" escapes) into wire form; null when it does not fit. */
uint8_t *MakeDomainNameFromDNSNameString(MdnsName *name, const char *text);
/* Host-name rules: letters, digits and '-' (other runs become one '-', none at the ends).
 * pstring is a length byte and the text. Null when nothing is left. */
uint8_t *ConvertUTF8PstringToRFC1034HostLabel(const uint8_t *pstring, MdnsLabel *label);
/* Dotted text with '.' and '\' escaped by esc and other bytes below 0x21 as "\ddd";
 * returns the end of the text (its terminating zero). The buffer holds 1009 bytes at most. */
char *ConvertDomainNameToCString_withescape(const MdnsName *name, char *text, char esc);
char *ConvertDomainLabelToCString_withescape(const MdnsLabel *label, char *text, char esc);
/* Splits "instance.type.type.domain": 1 when it is a service name, else 0. */
int DeconstructServiceName(const MdnsName *fqdn, MdnsLabel *instance, MdnsName *type, MdnsName *domain);
/* Appends the label; null when the name would be too long. */
uint8_t *AppendDomainLabel(MdnsName *name, const MdnsLabel *label);
uint8_t *AppendDomainName(MdnsName *name, const MdnsName *append);
/* 1 when the names are the same (ASCII letters compared without case). */
int SameDomainName(const MdnsName *a, const MdnsName *b);
int SameDomainLabel(const uint8_t *a, const uint8_t *b);
/* Length of the wire form including the zero label. */
uint16_t DomainNameLength(const MdnsName *name);

#ifdef __cplusplus
}
#endif
#endif
