/* The IPsec and firewall service table: every network service of the card registers its
 * ports here; the policy names services only through this table. Three tables of PmService
 * records live in the data manager (dmKeys4F.h): the registered services (242), the IPsec
 * service table the stored service templates refer to (64, persistent) and the high-level
 * service table (64). Results: 0 or one of the PM_SVC_ codes, or -1; the code is also left in
 * the calling task's errno. */
#ifndef PM_SERVICE_H
#define PM_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One service entry, stored as a 124-byte structure value. */
typedef struct PmService {
    char name[80]; /* NUL-terminated, at most 79 characters */
    uint32_t protocol; /* 1 ICMPv4, 2 IGMP, 6 TCP, 17 UDP, 58 ICMPv6 */
    uint32_t direction; /* 0 the card serves, 1 the card is the client, 2 the empty entry */
    uint32_t localKind; /* PM_RANGE_ */
    uint32_t localLow; /* ICMP: the message type */
    uint32_t localHigh; /* 0 for a single port */
    uint32_t remoteKind;
    uint32_t remoteLow;
    uint32_t remoteHigh;
    uint32_t status; /* PM_STATUS_ */
    uint32_t source; /* PM_SOURCE_ */
    uint32_t templateBits; /* PM_BIT_ */
} PmService;

enum { PM_RANGE_NONE = 0, PM_RANGE_ANY = 1, PM_RANGE_SINGLE = 2, PM_RANGE_RANGE = 3 };
enum { PM_STATUS_FREE = 0, PM_STATUS_TEMPLATE = 1, PM_STATUS_REGISTERED = 2, PM_STATUS_IN_POLICY = 3 };
enum {
    PM_SOURCE_NONE = 0,
    PM_SOURCE_ADMIN = 1,
    PM_SOURCE_PRINTER = 2,
    PM_SOURCE_LEGACY = 3,
    PM_SOURCE_FIRMWARE = 4,
    PM_SOURCE_DEVICE_MGMT = 5
};

#define PM_BIT_ALL 0x1u
#define PM_BIT_EMPTY 0x10000000u
#define PM_BIT_CUSTOM 0x20000000u

#define PM_REG_SERVICES 242
#define PM_TABLE_SERVICES 64
#define PM_XCAST_SERVICES 10

#define PM_SVC_EXISTS 0x1000001 /* an equal or covering entry was updated: success */
#define PM_SVC_FULL 0x1000002
#define PM_SVC_IN_USE 0x1000004 /* the policy uses the service */
#define PM_SVC_BAD_ARG 0x1000008
#define PM_SVC_TABLE 0x1000040 /* a table could not be read or written */

/* ---- Record builders: never fail; a null record is left alone; the name is cut to 79. */
PmService *pmSetService(PmService *service, uint32_t direction, const char *name, uint32_t protocol,
                        uint32_t remoteKind, uint32_t remoteLow, uint32_t remoteHigh, uint32_t localKind,
                        uint32_t localLow, uint32_t localHigh, uint32_t status, uint32_t source, uint32_t templateBits);
/* One range on the remote side (direction 1) or the local side; the other side any port. */
PmService *pmSetSimpleService(PmService *service, const char *name, uint32_t direction, uint32_t low, uint32_t high,
                              uint32_t protocol, uint32_t source, uint32_t templateBits);
/* The range is local when (direction is 1) equals (side is 1). */
PmService *pmSetWellKnownService(PmService *service, const char *name, uint32_t direction, uint32_t side, uint32_t low,
                                 uint32_t high, uint32_t protocol, uint32_t source, uint32_t templateBits);
PmService *pmGetDefaultService(PmService *service);
PmService *pmUpdateXdmService(PmService *service);

/* ---- Registration. The caller's record is normalised and takes what was stored. */
int pmRegisterService(PmService *service);
int pmRegisterServiceTM(PmService *service, void *session);
int pmUnregisterService(PmService *service);
int pmAddCustomService(void *session, const char *name, uint32_t direction, uint32_t localLow, uint32_t localHigh,
                       uint32_t remoteLow, uint32_t remoteHigh, uint32_t protocol, uint32_t source);

/* ---- Look-ups over one of the three tables (a null session: a read-only one of its own). */
int pmGetServiceIndexByService(void *session, uint32_t key, const PmService *service);
int pmGetServiceIndexByPolicyMap(void *session, uint32_t key, uint32_t bits, int start);
int pmGetServiceIndexByStatus(void *session, uint32_t key, uint32_t status, int start);
int pmGetServiceIndexByNameAndCfg(void *session, uint32_t key, const char *name, uint32_t source, int start);

/* ---- The IPsec service table, within the caller's session. */
int pmAddOneIpsecService(void *session, const PmService *service);
int pmAddIpsecService(void *session, const char *name, uint32_t source);
int pmAddIpsecServiceByType(void *session, uint32_t templateBit);
int pmDeleteService(void *session, const char *name, uint32_t source);
int pmDeleteUnusedIpsecService(void *session);
int pmUpdateServiceStatus(void);

/* ---- Display order: sort keys 1 name, 2 protocol, 3 direction, 4 local low, 5 remote low. */
int pmGetServiceOrderedList(void *session, uint32_t key, PmService *array, int count, int key1, int key2, int key3,
                            int key4);
int pmServiceCompare(const PmService *a, const PmService *b, int sortKey);
int pmServiceDoSwap(const PmService *a, const PmService *b, int key1, int key2, int key3, int key4);
int pmMergeSortServices(PmService *array, int first, int last, int key1, int key2, int key3, int key4);
/* Merges the sorted runs first..middle and middle+1..last through scratch. */
void pmMergeServices(PmService *array, PmService *scratch, int first, int middle, int last, int key1, int key2,
                     int key3, int key4);

/* ---- Broadcast/multicast switches (index 0 to 9), within the caller's session. */
int pmSetXcastService(void *session, uint32_t index, uint32_t on);
int pmIsXcastServiceEnabled(void *session, uint32_t index);

#ifdef __cplusplus
}
static_assert(sizeof(PmService) == 124, "PmService is stored as 124 bytes");
#endif
#endif
