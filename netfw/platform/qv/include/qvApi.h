/*
 * The portability API of the service modules.
 *
 * Handle family (qvOS..., qvHandle..., vantorResource..., qvBlock, qvData..., qvEvent...,
 * qvTimer..., qvNet...): resources are vantor_resource_t records, calls return 0 (or a count)
 * or a QV_* status code, time-outs are qvTimeout_t.
 * Descriptor family (qvNgOS..., vantorNgResource..., qvNgData..., qvNgEvent..., qvNgTimer...,
 * qvBSD..., qvSelect, qvIoctl, qvFcntl): resources are descriptors, calls return 0 (or a count)
 * or -1 with the calling task's errno, time-outs are struct timeval.
 *
 * Sockets are those of the network stack (sockLib.h): addresses carry a length byte and a
 * family byte, IPv6 is family 28, errno and option numbers are the stack's.
 */
#ifndef QV_API_H
#define QV_API_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "sockLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes of the handle family */
#define QV_OK 0u
#define QV_ERR_NO_FAMILY 0x80000000u
#define QV_ERR_FAILURE 0x80000001u
#define QV_ERR_LOWER 0x80000004u
#define QV_ERR_NOT_FOUND 0x80000005u
#define QV_ERR_INVALID_OBJECT 0x80000008u
#define QV_ERR_BAD_VALUE 0x8000000Bu
#define QV_ERR_TIMEOUT 0x8000000Cu
#define QV_ERR_BAD_LENGTH 0x80000015u
#define QV_ERR_ADDR_IN_USE 0x80000040u
#define QV_ERR_IN_PROGRESS 0x80000050u
#define QV_ERR_WOULD_BLOCK 0x80000056u
#define QV_ERR_NOT_AVAILABLE 0x8000006Au
#define QV_ERR_MUTEX_HELD 0x8000006Fu
#define QV_ERR_MSG_LENGTH 0x80000075u
#define QV_ERR_INVALID_RESOURCE 0x90110008u

/* ---- resource records */
#define VANTOR_RESOURCE_START_MAGIC 0x18436572u
#define VANTOR_RESOURCE_END_MAGIC 0x78563412u
#define VANTOR_RESOURCE_MAX_FD 499
#define VANTOR_NG_BANK_SLOTS 100

enum {
    VANTOR_RESOURCE_ANY = 0,
    VANTOR_RESOURCE_SOCKET = 1,
    VANTOR_RESOURCE_JOB = 2,
    VANTOR_RESOURCE_EVENT = 3,
    VANTOR_RESOURCE_TIMER = 4,
};

typedef struct vantor_resource_t {
    uint32_t startMagic;
    void *owner; /* the blocking handle it was last added to */
    uint32_t kind;
    int32_t descriptor;
    void *alarm; /* timer: the timer-manager alarm */
    uint32_t messageWord;
    uint32_t armedTicks;
    char pipeName[30];
    uint32_t endMagic;
} vantor_resource_t;

typedef struct qvTimeout_t {
    uint32_t seconds;
    uint32_t microseconds;
} qvTimeout_t;

typedef void *qvHandle_t;

extern vantor_resource_t *vantor_ng_resource_bank[VANTOR_NG_BANK_SLOTS];

int vantorResourceMalloc(vantor_resource_t **out);
int vantorResourceValidate(vantor_resource_t *r, uint32_t kind);
int vantorResourceFree(vantor_resource_t *r);
vantor_resource_t *vantorNgResourceMalloc(int descriptor);
vantor_resource_t *vantorNgResourcePtr(int descriptor);
int vantorNgResourceValidate(int descriptor, uint32_t kind);
int vantorNgResourceFree(int descriptor);
/* Closes a descriptor, its record (if any) dropped first: once closed, the number may be another
 * task's, with a record of its own. The close's result. */
int qvNgResourceClose(int descriptor);

uint32_t vantorConvertTimeoutToTicks(const qvTimeout_t *timeout);
int vantorNgConvertTimeoutToTicks(const struct timeval *timeout);

/* ---- blocking handle */
uint32_t qvHandleCreate(qvHandle_t *out);
uint32_t qvHandleDestroy(qvHandle_t *handle);
uint32_t qvHandleAddResourceMode(qvHandle_t handle, vantor_resource_t *r, uint32_t mode);
uint32_t qvHandleClearResourceMode(qvHandle_t handle, vantor_resource_t *r, uint32_t mode);
uint32_t qvHandleClearAllResources(qvHandle_t handle);
uint32_t qvBlock(qvHandle_t handle, const qvTimeout_t *timeout);
uint32_t qvHandleQueryResource(qvHandle_t handle, vantor_resource_t *r, uint32_t mode);
uint32_t qvUnblock(void);

/* ---- threads, locks, queues, memory (ids are those of the task, semaphore and queue
 * libraries, passed through as words) */
typedef int (*qvThreadEntry_t)(int argument);
typedef void *qvMutex_t;
typedef void *qvSem_t;
typedef void *qvMsgQ_t;

uint32_t qvOSThreadCreate(int *out, const char *name, int priority, int stackSize, qvThreadEntry_t entry, int argument);
int qvOSThreadSelf(void);
void qvOSThreadExit(void);
uint32_t qvOSThreadDelay(const qvTimeout_t *timeout);
uint32_t qvOSThreadMutexCreate(qvMutex_t *out, const void *attributes);
uint32_t qvOSThreadMutexLock(qvMutex_t *mutex);
uint32_t qvOSThreadMutexTryLock(qvMutex_t *mutex);
uint32_t qvOSThreadMutexUnlock(qvMutex_t *mutex);
uint32_t qvOSThreadMutexDestroy(qvMutex_t *mutex);
uint32_t qvOSSemCreate(qvSem_t *out, int type, int initial);
uint32_t qvOSSemWait(qvSem_t semaphore);
uint32_t qvOSSemTryWait(qvSem_t semaphore);
uint32_t qvOSSemTimedWait(qvSem_t semaphore, const qvTimeout_t *timeout);
uint32_t qvOSSemPost(qvSem_t semaphore);
uint32_t qvOSSemDestroy(qvSem_t semaphore);
uint32_t qvOSMsgQCreate(qvMsgQ_t *out, int maxLength, int maxMessages);
uint32_t qvOSMsgQDestroy(qvMsgQ_t queue);
uint32_t qvOSMsgQCount(qvMsgQ_t queue, int *count);
uint32_t qvOSMsgQSend(qvMsgQ_t queue, const void *buffer, int length);
uint32_t qvOSMsgQTimedSend(qvMsgQ_t queue, const void *buffer, int length, const qvTimeout_t *timeout);
uint32_t qvOSMsgQReceive(qvMsgQ_t queue, void *buffer, int size, int *length);
uint32_t qvOSMsgQTimedReceive(qvMsgQ_t queue, void *buffer, int size, int *length, const qvTimeout_t *timeout);
void *qvOSMalloc(size_t size);
void *qvOSCalloc(size_t count, size_t size);
void *qvOSRealloc(void *pointer, size_t size);
void qvOSFree(void *pointer);
uint32_t qvOSThreadKeyCreate(unsigned int *key);
uint32_t qvOSThreadKeyDestroy(unsigned int key);
uint32_t qvOSThreadKeySetSpecific(unsigned int *key, void **value);
uint32_t qvOSThreadKeyGetSpecific(unsigned int *key, void *value);

int qvNgOSThreadCreate(int *out, const char *name, int priority, int stackSize, qvThreadEntry_t entry, int argument);
int qvNgOSThreadSelf(void);
void qvNgOSThreadExit(void);
int qvNgOSThreadDelay(const struct timeval *timeout);
int qvNgOSThreadMutexCreate(qvMutex_t *out, const void *attributes);
int qvNgOSThreadMutexLock(qvMutex_t *mutex);
int qvNgOSThreadMutexTryLock(qvMutex_t *mutex);
int qvNgOSThreadMutexUnlock(qvMutex_t *mutex);
int qvNgOSThreadMutexDestroy(qvMutex_t *mutex);
int qvNgOSSemCreate(qvSem_t *out, int type, int initial);
int qvNgOSSemWait(qvSem_t semaphore);
int qvNgOSSemTryWait(qvSem_t semaphore);
int qvNgOSSemTimedWait(qvSem_t semaphore, const struct timeval *timeout);
int qvNgOSSemPost(qvSem_t semaphore);
int qvNgOSSemDestroy(qvSem_t semaphore);
int qvNgOSMsgQCreate(qvMsgQ_t *out, int maxLength, int maxMessages);
int qvNgOSMsgQDestroy(qvMsgQ_t queue);
int qvNgOSMsgQCount(qvMsgQ_t queue, int *count);
int qvNgOSMsgQSend(qvMsgQ_t queue, const void *buffer, int length);
int qvNgOSMsgQTimedSend(qvMsgQ_t queue, const void *buffer, int length, const struct timeval *timeout);
int qvNgOSMsgQReceive(qvMsgQ_t queue, void *buffer, int size, int *length);
int qvNgOSMsgQTimedReceive(qvMsgQ_t queue, void *buffer, int size, int *length, const struct timeval *timeout);

/* ---- data access, events, timers */
typedef enum qvDatatype_t {
    QV_DATA_UINT32 = 0,
    QV_DATA_STRING = 1,
    QV_DATA_STRUCT = 2,
    QV_DATA_UNICODE = 3,
    QV_DATA_IPADDR = 4,
    QV_DATA_ENUM = 5,
} qvDatatype_t;

typedef struct qvEvent_t {
    uint32_t key;
    uint32_t value;
    uint32_t index;
} qvEvent_t;

#define QV_TIMER_MESSAGE_WORD 4660u

int qvDataGet(uint32_t key, int type, void *buffer, int length);
int qvDataMGet(uint32_t key, int type, void *buffer, int length, int instance);
int qvDataSet(uint32_t key, int type, const void *value, int length);
int qvDataMSet(uint32_t key, int type, const void *value, int length, int instance);
int qvDataIncrement(uint32_t key, int32_t amount);
int qvDataMIncrement(uint32_t key, int32_t amount, int instance);
int qvNgDataGet(uint32_t key, int type, void *buffer, int length);
int qvNgDataMGet(uint32_t key, int type, void *buffer, int length, int instance);
int qvNgDataSet(uint32_t key, int type, const void *value, int length);
int qvNgDataMSet(uint32_t key, int type, const void *value, int length, int instance);
int qvNgDataIncrement(uint32_t key, int32_t amount);
int qvNgDataMIncrement(uint32_t key, int32_t amount, int instance);

uint32_t qvEventOpen(vantor_resource_t **out);
uint32_t qvEventRegister(vantor_resource_t *r, uint32_t key);
uint32_t qvEventUnregister(vantor_resource_t *r, uint32_t key);
uint32_t qvEventRead(vantor_resource_t *r, qvEvent_t *event);
uint32_t qvEventClose(vantor_resource_t **r);
int qvNgEventOpen(void);
int qvNgEventRegister(int descriptor, uint32_t key);
int qvNgEventUnregister(int descriptor, uint32_t key);
int qvNgEventRead(int descriptor, qvEvent_t *event);
int qvNgEventClose(int descriptor);

uint32_t qvTimerOpen(vantor_resource_t **out);
uint32_t qvTimerSet(vantor_resource_t *r, const qvTimeout_t *timeout);
uint32_t qvTimerCancel(vantor_resource_t *r);
uint32_t qvTimerClear(vantor_resource_t *r);
uint32_t qvTimerClose(vantor_resource_t **r);
int qvNgTimerOpen(void);
int qvNgTimerSet(int descriptor, const struct timeval *timeout);
int qvNgTimerCancel(int descriptor);
int qvNgTimerClear(int descriptor);
int qvNgTimerClose(int descriptor);

int qvSelect(int count, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);
int qvIoctl(int descriptor, int code, int argument);
int qvFcntl(int descriptor, int command, int argument);

/* ---- sockets, handle family (addresses in the stack's layout) */
struct sockaddr;
typedef struct qvRecvInfo_t {
    uint32_t reserved;
    struct rtos_sockaddr_storage source;
    struct rtos_sockaddr_in6 destination; /* IPv4: length 8, family 2, port 0, the address */
} qvRecvInfo_t;

uint32_t qvNetSocket(vantor_resource_t **out, int family, int type, int protocol);
uint32_t qvNetClose(vantor_resource_t **r);
uint32_t qvNetBind(vantor_resource_t *r, const struct sockaddr *address, int length);
uint32_t qvNetListen(vantor_resource_t *r, int backlog);
uint32_t qvNetAccept(vantor_resource_t *r, vantor_resource_t **out, struct sockaddr *address, int *length);
uint32_t qvNetConnect(vantor_resource_t *r, const struct sockaddr *address, int length);
int qvNetSend(vantor_resource_t *r, const void *buffer, int length, int flags);
int qvNetRecv(vantor_resource_t *r, void *buffer, int length, int flags);
int qvNetSendTo(vantor_resource_t *r, const void *buffer, int length, int flags, const struct sockaddr *address,
                int addressLength);
int qvNetRecvFrom(vantor_resource_t *r, void *buffer, int length, int flags, struct sockaddr *address,
                  int *addressLength);
int qvNetRecvMsg(vantor_resource_t *r, void *buffer, int length, qvRecvInfo_t *info);
/* The received chain (zbufLib.h) into *out; the result is a status code. */
int qvNetZbufSockRecv(void *r, ZBUF_ID *out, int flags, int *length);
uint32_t qvNetShutdown(vantor_resource_t *r, int how);
uint32_t qvNetGetSockName(vantor_resource_t *r, struct sockaddr *address, int *length);
int qvNetGetPeerName(void *r, struct sockaddr *address, int *length);
uint32_t qvNetSetNonBlocking(vantor_resource_t *r, int flag);

uint32_t qvNetSetTcpReset(vantor_resource_t *r);
uint32_t qvNetSetRecvBuf(vantor_resource_t *r, int count, int size);
uint32_t qvNetSetSendBuf(vantor_resource_t *r, int count, int size);
uint32_t qvNetSetRecvLowWater(vantor_resource_t *r, int value);
uint32_t qvNetSetSendLowWater(vantor_resource_t *r, int value);
uint32_t qvNetSetReUseAddr(vantor_resource_t *r, int value);
uint32_t qvNetIPSetReuseAddr(vantor_resource_t *r, int value);
uint32_t qvNetIPSetReusePort(vantor_resource_t *r, int value);
uint32_t qvNetSetKeepAlive(vantor_resource_t *r, int value);
uint32_t qvNetIPSetBroadcast(vantor_resource_t *r, int value);
uint32_t qvNetSetLinger(vantor_resource_t *r, const struct rtos_linger *linger);
uint32_t qvNetIPSetNoDelay(vantor_resource_t *r, int value);
uint32_t qvNetIPSetUnicastHopLimit(vantor_resource_t *r, int value);
uint32_t qvNetIPSetRecvDstAddr(vantor_resource_t *r, int value);
uint32_t qvNetIPSetMulticastLoop(vantor_resource_t *r, int value);
uint32_t qvNetIPSetMulticastHopLimit(vantor_resource_t *r, int value);
uint32_t qvNetIPSetMulticastIf(vantor_resource_t *r, const char *interfaceName);
uint32_t qvNetIPSetMulticastJoin(vantor_resource_t *r, struct rtos_sockaddr_in group, int length,
                                 const char *interfaceName);
uint32_t qvNetIPSetMulticastLeave(vantor_resource_t *r, struct rtos_sockaddr_in group, int length,
                                  const char *interfaceName);
uint32_t qvNetIPv6SetPktInfo(vantor_resource_t *r, int value);
uint32_t qvNetIPv6SetV6Only(vantor_resource_t *r, int value);
uint32_t qvNetIPv6SetUnicastHopLimit(vantor_resource_t *r, int value);
uint32_t qvNetIPv6SetMulticastLoop(vantor_resource_t *r, int value);
uint32_t qvNetIPv6SetMulticastHopLimit(vantor_resource_t *r, int value);
uint32_t qvNetIPv6SetMulticastIf(vantor_resource_t *r, const char *interfaceName);
uint32_t qvNetIPv6SetMulticastJoin(vantor_resource_t *r, struct rtos_sockaddr_in6 group, int length,
                                   const char *interfaceName);
uint32_t qvNetIPv6SetMulticastLeave(vantor_resource_t *r, struct rtos_sockaddr_in6 group, int length,
                                    const char *interfaceName);

/* ---- interface information */
typedef struct qvIPv4AddrEntry_t {
    uint32_t zero;
    uint8_t address[16]; /* 10, 0, 0, 0, the address, 8 bytes 0 */
    uint8_t mask[16];
    uint8_t reserved[32];
} qvIPv4AddrEntry_t;
typedef struct qvIPv6AddrEntry_t {
    uint32_t prefixLength;
    uint8_t address[16];
} qvIPv6AddrEntry_t;
typedef struct qvInterfaceInfo_t {
    uint32_t index;
    char name[64];
    uint8_t hwAddress[16];
    uint32_t hwAddressLength;
    uint8_t unset[20];
    uint32_t word8;
    uint16_t flags;
    uint32_t largestFrame;
    uint32_t ipv4Count;
    qvIPv4AddrEntry_t *ipv4List;
    uint32_t ipv6Count;
    qvIPv6AddrEntry_t *ipv6List;
    struct qvInterfaceInfo_t *next;
    uint8_t reserved[68];
} qvInterfaceInfo_t;
#ifdef __cplusplus
static_assert(sizeof(qvInterfaceInfo_t) == 208, "interface information record");
static_assert(sizeof(qvIPv4AddrEntry_t) == 68, "IPv4 address entry");
static_assert(sizeof(qvIPv6AddrEntry_t) == 20, "IPv6 address entry");
#endif
#define QV_IPV6_ENTRIES 7
/* The buffer qvNetIPGetAllInterfaceInfo needs: the record, the IPv4 entry, seven IPv6 ones. */
#define QV_INTERFACE_INFO_SIZE \
    (sizeof(qvInterfaceInfo_t) + sizeof(qvIPv4AddrEntry_t) + QV_IPV6_ENTRIES * sizeof(qvIPv6AddrEntry_t))

uint32_t qvNetIPGetAllInterfaceInfo(void *buffer, uint32_t *size, uint32_t *count, qvInterfaceInfo_t **first);
uint32_t qvNetIPFindInterfaceByIndex(qvInterfaceInfo_t *record, uint32_t index, qvInterfaceInfo_t **out);
uint32_t qvNetIPFindInterfaceByIPAddr(qvInterfaceInfo_t *record, uint32_t address, qvInterfaceInfo_t **out);
uint32_t qvNetIPFindInterfaceByName(qvInterfaceInfo_t *record, const char *name, qvInterfaceInfo_t **out);
uint32_t qvNetIPFindIndexByInterfaceName(qvInterfaceInfo_t *record, const char *name, qvInterfaceInfo_t **out);
uint32_t qvNetIPFindInterfaceByResource(qvInterfaceInfo_t *record, vantor_resource_t *r, qvInterfaceInfo_t **out);
uint32_t qvNetIPGetInterfaceState(void);
uint32_t qvNetIPConnectStatus(void);
uint32_t qvNetIPGetAvailableFamilies(uint32_t *ipv4, uint32_t *ipv6);
uint32_t qvNetIPGetPreferredFamily(void);
/* The name calls below go to the card's resolver, which connects its calls when it starts
 * (qvNetResolverConnect); before that, to the stack's own conversions. */
typedef struct QvNetResolver {
    int (*getaddrinfo)(const char *node, const char *service, const struct rtos_addrinfo *hints,
                       struct rtos_addrinfo **result);
    void (*freeaddrinfo)(struct rtos_addrinfo *list);
    int (*getnameinfo)(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host,
                       rtos_socklen_t hostLength, char *service, rtos_socklen_t serviceLength, int flags);
    const char *(*gai_strerror)(int code);
} QvNetResolver;
void qvNetResolverConnect(const QvNetResolver *resolver);
uint32_t qvNetIPGetAddrInfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                            struct rtos_addrinfo **result);
uint32_t qvNetIPGetNameInfo(const struct rtos_sockaddr *address, int length, char *host, int hostLength, char *service,
                            int serviceLength, int flags);
void qvNetIPFreeAddrInfo(struct rtos_addrinfo *list);
struct qvHostEnt {
    char *h_name;
    char **h_aliases;
    int h_addrtype;
    int h_length;
    char **h_addr_list;
};
uint32_t qvNetIPGetHostByName(const char *name, struct qvHostEnt *out, char *buffer);
uint32_t qvNetIPGetHostname(char *buffer, int length);

/* ---- plain BSD calls (descriptor family) */
int qvBSDSocket(int family, int type, int protocol);
int qvBSDBind(int s, const struct sockaddr *address, int length);
int qvBSDListen(int s, int backlog);
int qvBSDAccept(int s, struct sockaddr *address, int *length);
int qvBSDConnect(int s, const struct sockaddr *address, int length);
int qvBSDShutdown(int s, int how);
int qvBSDClose(int s);
int qvBSDSend(int s, const void *buffer, int length, int flags);
int qvBSDRecv(int s, void *buffer, int length, int flags);
int qvBSDSendto(int s, const void *buffer, int length, int flags, const struct sockaddr *to, int toLength);
int qvBSDRecvfrom(int s, void *buffer, int length, int flags, struct sockaddr *from, int *fromLength);
int qvBSDRecvfrom_flags(int s, void *buffer, int length, int *flags, struct sockaddr *from, int *fromLength);
int qvBSDGetsockname(int s, struct sockaddr *address, int *length);
int qvBSDGetpeername(int s, struct sockaddr *address, int *length);
int qvBSDSetsockopt(int s, int level, int option, const void *value, int length);
int qvBSDGetsockopt(int s, int level, int option, void *value, int *length);
int qvBSDGetaddrinfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                     struct rtos_addrinfo **result);
int qvBSDGetnameinfo(const struct rtos_sockaddr *address, int length, char *host, int hostLength, char *service,
                     int serviceLength, int flags);
void qvBSDFreeaddrinfo(struct rtos_addrinfo *list);
const char *qvBSDGai_strerror(int code);
const char *qvBSDInet_ntop(int family, const void *address, char *text, int size);
int qvBSDInet_pton(int family, const char *text, void *address);

/* ---- address utilities */
const char *qvInet_ntop(int family, const void *address, char *text, int size);
uint32_t qvInet_pton(int family, const char *text, void *address);
/* The portability API's IPv4 address (network order). */
typedef struct qvInaddr {
    uint32_t s_addr;
} qvInaddr;

/* The stack's IPv4 conversions on a qvInaddr. inet_aton style:
 * 1 valid, 0 not. */
uint32_t qvInet_addr(const char *text);
int qvInet_aton(const char *text, struct qvInaddr *out);
char *qvInet_ntoa(struct qvInaddr address);
void qvInet_ntoa_b(struct qvInaddr address, char *buffer);
uint32_t qvInet_network(const char *text);
uint32_t qvInet_netof(struct qvInaddr address);
void qvInet_netof_string(const char *text, char *network);
uint32_t qvInet_lnaof(struct qvInaddr address);
struct qvInaddr qvInet_makeaddr(uint32_t network, uint32_t host);
void qvInet_makeaddr_b(uint32_t network, uint32_t host, struct qvInaddr *out);
int inet_verify_addr(const char *text, void *address, int *length, int *prefixLength);
int inet_preferred_family(void);
char *sock_ntop(const struct rtos_sockaddr *address, int length, char *buffer, int size);
const char *sec2str(uint32_t seconds);

/* ---- interface address list of the stack */
#define IFI_NAME 16
#define IFI_HADDR 8
#define IFI_ALIAS 1
typedef struct ifi_info {
    char ifi_name[IFI_NAME];
    int ifi_index;
    uint8_t ifi_haddr[IFI_HADDR];
    uint16_t ifi_hlen;
    int16_t ifi_flags; /* RTOS_IFF_* (low 16 bits) */
    int16_t ifi_myflags; /* IFI_ALIAS for a further address of an interface already listed */
    struct rtos_sockaddr *ifi_addr;
    struct rtos_sockaddr *ifi_brdaddr;
    struct rtos_sockaddr *ifi_dstaddr;
    struct rtos_sockaddr *ifi_netmask;
    uint16_t ifi_plen; /* IPv6 prefix length */
    uint16_t ifi_addrtype; /* 1 loopback, 2 IPv6 link-local, 3 other IPv6, IPv4 by configuration */
    uint32_t ifi_vltime; /* seconds, 0xFFFFFFFF infinite (IPv6) */
    uint32_t ifi_pltime;
    uint32_t ifi_6flags;
    struct ifi_info *ifi_next;
} ifi_info;
/* flags: bit 0 also list aliases, bit 1 skip loopback interfaces */
struct ifi_info *get_ifi_info(int family, int flags);
void free_ifi_info(struct ifi_info *list);
void get_rtaddrs(int mask, struct rtos_sockaddr *addresses, struct rtos_sockaddr **table);

#ifdef __cplusplus
}
#endif
#endif
