/* The card's DNS resolver: its configuration from the TCP/IP keys ("mirlResCfg"), the
 * search-suffix list and its stored wire form, the resolver's parameter record and start.
 *
 * Suffix entries (key mirlKeyTcpConfigDnsSuffixList, 32 of them) are texts whose first
 * character tells where they came from: "$" configured, "@" DHCPv4, "#" DHCPv6. Their
 * persistent form (cKeyTcpAppDNSSearchListStore, 258 bytes) is a run of DNS wire-format names,
 * tags inside the first label, compressed by one-byte offsets (0xC0, offset); it ends at a zero
 * byte where a name would begin or at its end.
 *
 * The store codec (resolverEncodeSuffix ... resolverStoreEncode) makes no platform calls. */
#ifndef RESOLV_LIB_H
#define RESOLV_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESOLV_SUFFIX_MAX 32
#define RESOLV_SUFFIX_LEN 258 /* an entry's buffer: tag, up to 256 characters, zero */
#define RESOLV_STORE_LEN 258
#define RESOLV_NAME_LEN 256
#define RESOLV_SERVERS 4
#define RESOLV_SERVER_LEN 46
#define RESOLV_TM_ERROR 0x90000000u /* the session accessors' failure */

/* ---- the store codec (no platform calls) */
/* A name (1 to 256 characters) as wire labels ending in a zero byte into output (room for
 * 255 bytes): its length, or -1 for an empty or over-long label or more than 255 bytes. */
int resolverEncodeSuffix(const char *name, uint8_t *output);
/* Appends an encoded name to the store's first storeLength bytes, as a pointer to the first of
 * its tails already in the store: the new used length, or -1 when it would pass 258 bytes. */
int resolverAddSuffix(uint8_t *store, int storeLength, const uint8_t *encoded, int encodedLength);
/* 0 when the name at offset of the store (pointers followed) equals the encoded name. */
int resolverDnsCompare(const uint8_t *store, int offset, int storeLength, const uint8_t *encoded);
/* The names of a store (n bytes, at most 258 read) into names[0 .. max-1], dotted: their
 * number. A malformed name ends the walk. */
int resolverStoreDecode(const uint8_t *store, size_t n, char (*names)[RESOLV_SUFFIX_LEN], int max);
/* The non-empty entries (tags kept) as a store of 258 bytes: the used length, or -1 with
 * *failed set to the index of the first entry that does not fit (or cannot be encoded). */
int resolverStoreEncode(const char (*entries)[RESOLV_SUFFIX_LEN], int count, uint8_t *store, int *failed);
/* Compaction of 32 entries: tags dropped and added as the configuration task does (inTask),
 * learned DHCPv4 entries emptied for a DHCPv4 session, later duplicates (without tags,
 * ignoring case) emptied, the rest moved up in order. Returns the number left. */
int resolverCompactEntries(char (*entries)[RESOLV_SUFFIX_LEN], int inTask, int dhcpv4Session);

/* ---- answers (no platform calls) */
/* The resolver's error codes (the task's error word). */
#define RESOLV_NO_RECOVERY 0x6B0001
#define RESOLV_TRY_AGAIN 0x6B0002
#define RESOLV_HOST_NOT_FOUND 0x6B0003
#define RESOLV_NO_DATA 0x6B0004
#define RESOLV_BUFFER_SMALL 0x6B0005
#define RESOLV_INVALID_PARAMETER 0x6B0006
#define RESOLV_INVALID_ADDRESS 0x6B0007
#define RESOLV_MAX_ALIASES 19
#define RESOLV_MAX_ADDRESSES 19
#define RESOLV_LIFETIME_MAX 172800u

/* A host entry with the answer's lifetime (seconds it may be kept). */
typedef struct resolvHostent {
    char *h_name;
    char **h_aliases;
    int h_addrtype;
    int h_length;
    char **h_addr_list;
    uint32_t h_ttl;
} resolvHostent;

/* 1 when the name is a host name: labels of letters, digits and hyphens, underscores inside. */
int res_hnok(const char *name);
/* An answer (n bytes) into result, its names and addresses in buffer: address mode takes the A
 * or AAAA records (at most 19) and the CNAME owners as aliases (at most 19), pointer mode the
 * first PTR target as the name. Result or null with *error one of the codes above. */
resolvHostent *dnsParseAnswer(const uint8_t *answer, size_t n, int pointerMode, resolvHostent *result, char *buffer,
                              size_t size, int *error);
/* The addresses of type (1 or 28) of an answer with one question whose name passes the
 * host-name check, following its CNAME records: their number (at most max), the final name in
 * canonical and the TTL of the last record read in *ttl; -1 for an unusable answer. */
int dnsAddressAnswer(const uint8_t *answer, size_t n, int type, uint8_t (*out)[16], int max, char *canonical,
                     size_t size, uint32_t *ttl);
/* 1 when the reply's questions are all among the query's (as many of them), 0 when not, -1 for
 * a message too short for its header or unreadable questions. */
int res_queriesmatch(const uint8_t *query, const uint8_t *queryEnd, const uint8_t *answer, const uint8_t *answerEnd);
/* 1 when the question (name, type, class) is among the message's questions. */
int res_nameinquery(const char *name, int type, int cls, const uint8_t *message, const uint8_t *end);
/* A name compressed into comp (length bytes) against the names of dnptrs (dnptrs[0] the
 * message's start, then earlier names, null-terminated, lastdnptr its end; the new name is
 * added when there is room): its length, or -1. */
int resolvDNComp(const char *name, uint8_t *comp, int length, uint8_t **dnptrs, uint8_t **lastdnptr);
/* The name at comp of the message [msg, eom) as text: the bytes it takes there, or -1. */
int resolvDNExpand(const uint8_t *msg, const uint8_t *eom, const uint8_t *comp, char *name, int length);
/* A standard query (operation 0) for name: its length, or -1. The identifier is the caller's. */
int dnsMkQuery(const char *name, int cls, int type, uint16_t id, int recurse, uint8_t *buffer, int size);

/* ---- the caches: 16 host answers, 5 names known not to exist (per family); aged by
 * dnsCacheTimer, one pass a second. No platform calls: the settings come through the hook. */
#define DNS_CACHE_SLOTS 16
#define DNS_NEGATIVE_SLOTS 5
#define DNS_CACHE_ALIASES 20
#define DNS_CACHE_ADDRESSES 90
typedef struct dnsCacheSettings {
    uint32_t (*negativeLifetime)(void); /* seconds a name that does not exist is kept */
    void (*domainName)(char *out, size_t size); /* the configured domain, for short names */
} dnsCacheSettings;
void dnsCacheConnect(const dnsCacheSettings *settings);
/* Empties the caches and enables them. */
int dnsCacheInit(void);
void dnsCacheDisable(void);
int dnsCacheIsEnabled(void);
/* One ageing pass: every lifetime one second less, the entries that run out freed. */
void dnsCacheTimer(void);
/* A null name or a non-zero all empties both caches; else the name's entries of family (0:
 * both families, 2 or 28: that one). */
void dnsCacheFlush(const char *name, int family, int all);
/* A host answer found by its name (or name.domain) or an alias, case-sensitive, of family,
 * copied into result and buffer: result, or null when none (or it does not fit). */
resolvHostent *dnsCacheLookup(const char *name, int family, resolvHostent *result, char *buffer, size_t size);
/* Keeps an answer (its first 90 addresses), unless its name is held already: then the
 * answer's lifetime becomes the held entry's remaining one. 0, or -1 when not kept. */
int dnsCacheStore(resolvHostent *answer);
/* Copies entry into result with its strings and first address in buffer: 0, or -1 when the
 * buffer is too small (result is then unusable). */
int dnsCacheCopyEntry(resolvHostent *result, const resolvHostent *entry, char *buffer, size_t size);
/* 1 when name (or name.domain, case ignored) is known not to exist for family. */
int dnsCacheIsNegative(const char *name, int family);
/* Records that name does not exist for family (0 taken as 2): 0, 5 for another family. */
int setAddrInfoEntryInDnsCacheNoName(const char *name, int family);
/* The cached addresses of name (or name.domain, case ignored) for family, each in 16 bytes, with
 * the entry's name as canonical name: their number, 0 when nothing is cached, -1 when the name
 * is known not to exist for family. */
int dnsCacheAddresses(const char *name, int family, uint8_t (*out)[16], int max, char *canonical, size_t size);
/* Keeps one address of name (added to its entry when it has one, at most 90): 0, or -1. */
int setAddrInfoEntryInDnsCache(const char *name, int family, const uint8_t *address, const char *canonical,
                               uint32_t lifetime);
/* The number of entries held in all caches. */
int dnsCacheCount(void);

/* ---- the query path (errors in the task's error word: the codes above, or the platform's
 * 60 timed out, 61 refused, 36 message too long from the send) */
/* One question of a chain: its answer goes into answer (size bytes), its length into
 * answerLength when the reply carried answer records. */
typedef struct resolvQueryDesc {
    struct resolvQueryDesc *next;
    int cls, type;
    uint8_t *answer;
    int size;
    int answerLength;
} resolvQueryDesc;
/* A standard query (op 0) with a random identifier: its length, or -1. */
int resolvMkQuery(int op, const char *name, int cls, int type, const uint8_t *data, int dataLength,
                  const uint8_t *newRecord, uint8_t *buffer, int size);
/* The query to the servers in rounds (UDP; TCP when truncated or asked for): the reply's length,
 * or -1. Replies from another address, with another id or question are dropped. */
int resolvSend(const uint8_t *query, int queryLength, uint8_t *answer, int size);
/* One question, no search: the answer's length, or -1. */
int resolvSendAndRecvQuery(const char *name, int cls, int type, uint8_t *answer, int size);
int resolvQueryN(const char *name, resolvQueryDesc *chain);
int res_querydomain(const char *name, const char *domain, int cls, int type, uint8_t *answer, int size);
int res_querydomainN(const char *name, const char *domain, resolvQueryDesc *chain);
/* The search over the name as given, the domain names and the suffixes. */
int resSearch(const char *name, int cls, int type, uint8_t *answer, int size);
int resSearchN(const char *name, resolvQueryDesc *chain);
/* One question with a raw answer; SRV (33) and TXT (16) answers kept and answered from the
 * caches: the answer's length (a message of the cache's own carries the id 0xCACE), or -1 (a
 * name known not to exist leaves its negative answer in the buffer). */
int resolvQuery(const char *name, int cls, int type, uint8_t *answer, int size);
/* The 16-bit flags of a message's header, or -1. */
int getFlags(const uint8_t *answer);
/* The pointer question of an address: "d.c.b.a.in-addr.arpa" or the nibbles and "ip6.arpa". */
int resolvPtrName(const uint8_t *address, int length, int family, char *out, size_t size);
/* Host look-ups by DNS (family 2 or 28) into result with its strings in buffer. */
resolvHostent *_gethostbyname(const char *name, resolvHostent *result, char *buffer, int size, int family);
resolvHostent *_gethostbyaddr(const void *address, int length, int family, resolvHostent *result, char *buffer,
                              int size);
/* The same through the caches: a name known not to exist is not asked again while its entry
 * lives; answers are kept. */
resolvHostent *_gethostbynamewithcache(const char *name, resolvHostent *result, char *buffer, int size, int family);

/* ---- the SRV, TXT and no-such-name caches (9 slots each, at most 8 SRV records an answer;
 * no eviction), aged with the others. No platform calls. */
#define DNS_SRVTXT_SLOTS 9
#define DNS_SRV_RECORDS 8
/* 0 a negative answer was built into buffer, 1 a positive one, 2 nothing usable is cached. */
int dnsCacheSearchAndSendBuf(const char *name, uint8_t *buffer, int type, int size);
/* The same with the built message's length in *length. */
int dnsCacheAnswer(const char *name, uint8_t *buffer, int type, int size, int *length);
/* An answer parsed into a slot of the SRV or TXT cache: 0, or -1 when it cannot be kept. */
int dnsSrvCacheUpdate(const uint8_t *answer, int length, const char *name, int type, int slot);
int dnsTxtCacheUpdate(const uint8_t *answer, int length, const char *name, int type, int slot);
/* The answer kept in the first free slot of its cache: 0, or -1 (full, or not storable). */
int dnsSrvTxtCacheStore(const uint8_t *answer, int length, const char *name, int type);
/* Records that name has no record of type for 240 s, with the flags of the failed answer. */
int dnsSrvTxtNoSuchNameCacheUpdate(const uint8_t *answer, const char *name, int type);
/* A name error for the question: the message's length, or -1. */
int resolvMkNoSuchNameAnswer(uint8_t *buffer, const char *name, int type, uint32_t flags, int size);
void srvTxtCacheAge(void);
void srvTxtCacheFlush(void);
int srvTxtCacheCount(void);

/* ---- in a configuration session */
int resolverEncodeDNSSearchList(void *session);
int resolverDecodeDNSSearchList(void *session);
int resolverCompactSuffixList(void *session);
uint32_t resolverGetTmSuffix(void *session, void *buffer, uint32_t length, uint32_t index);
uint32_t resolverSetTmSuffix(void *session, const void *buffer, uint32_t length, uint32_t index);
uint32_t resolverGetTmSuffixList(void *session, void *buffer, uint32_t length);
uint32_t resolverSetTmSuffixList(void *session, const void *buffer, uint32_t length);
uint32_t resolverGetTmSuffixListSize(void *session, uint32_t *value);
uint32_t resolverSetTmSuffixListSize(void *session, uint32_t value);

/* ---- the parameter record */
typedef struct qvRESOLV_PARAMS_S {
    uint8_t queryOrder; /* 1 host table then DNS, 2 DNS then host table, 3 DNS only */
    char domainName[2][RESOLV_NAME_LEN];
    char searchList[RESOLV_SUFFIX_MAX][RESOLV_NAME_LEN];
    char nameServers[RESOLV_SERVERS][RESOLV_SERVER_LEN];
    uint8_t pad[3];
} qvRESOLV_PARAMS_S;

int resolvParamsGet(qvRESOLV_PARAMS_S *record);
int resolvParamsSet(const qvRESOLV_PARAMS_S *record);
int vantor_resolvParamsGet(qvRESOLV_PARAMS_S *record);
int vantor_resolvParamsSet(const qvRESOLV_PARAMS_S *record);

/* The network start's record (9,036 bytes). */
typedef struct RESOLV_PARAMS_INIT {
    uint32_t length;
    uint32_t retransmission; /* seconds */
    uint32_t retries;
    uint32_t options;
    uint32_t serverCount;
    char nameServer[64 + 16]; /* an address, optionally "%" and an interface */
    char defaultDomain[RESOLV_NAME_LEN];
    uint32_t debug;
    uint8_t reserved[9036 - 24 - 80 - RESOLV_NAME_LEN];
} RESOLV_PARAMS_INIT;

/* The record the stack's start gives: 5 s, 4 rounds, options 0x2C0, 4 servers, no name. */
void resolvInitRecordDefaults(RESOLV_PARAMS_INIT *record);
typedef void (*resolvDebugHook)(const uint8_t *message, int length);
int dnsInstInit(const RESOLV_PARAMS_INIT *record);
int resolvInit(const char *nameServer, const char *domainName, resolvDebugHook hook);

/* ---- the configuration task "mirlResCfg" */
int resolverCfgInit(void);
void dnsResolverCfgTask(void);
int reconfigResolver(void);
/* 1 once the first pass restored the stored suffix list (or found none). The pass sets
 * mirlKeyTcpConfigKept2035 to 0 after a restore, and without a stored list when `waiting`
 * (set before the pass) answers 1, so that a writer waiting for the pass hears of it. */
int resolverStoredListRestored(void);
void resolverOnStoredListRestored(int (*waiting)(void));
/* The nine keys filtered on a change-notification descriptor: 0, or the first failure. */
int resolverEventRegister(int eventHandle);
int isResolverEvent(const void *changeRecord);

/* Debug entries: the entries and the store printed. */
int dnsSuffixShowList(void);
int displayListStore(void);

#ifdef __cplusplus
}
static_assert(sizeof(qvRESOLV_PARAMS_S) == 8892, "the resolver's parameter record");
static_assert(sizeof(RESOLV_PARAMS_INIT) == 9036, "the resolver's start-up record");
#endif
#endif
