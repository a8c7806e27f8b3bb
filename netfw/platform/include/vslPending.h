/* Entries of the runtime platform that start-up, the host thread layer, the task library, the
 * containers, the device layer, the descriptor layer and the message queues call and that are
 * not built yet (vslPending.cpp). Each is replaced by its real module as that lands. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

/* errno and the interrupt lock are the descriptor layer's. */
#include "iosLib.h"
/* The network stack's calls. */
#include "netLib.h"
/* The built modules, for the callers of this header. */
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

#ifdef __cplusplus
extern "C" {
#endif

int zvStartup(void);

/* ---- the select-loop devices "/dev/fdsignal", "/dev/fdtimer" and "/dev/fdnslookup" */
int utilInit(void);

/* ---- Stand-ins for the callers of the text services (language support, tracked allocator,
 * JSON, utility library). Each is weak and does the least: the real module replaces it, and
 * a test may supply its own. */
/* Data manager, unsigned family (the real one is netfw/config's dmLib.h, whose declarations
 * these repeat): weak stand-ins for binaries that do not link it, every call fails (-1). */
typedef int (*DmGetFunc)(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
typedef int (*DmSetFunc)(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
typedef int (*DmValidateFunc)(uint32_t key, const void *value);
int dmCreateUint32(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count);
int dmGetUint32(uint32_t key, uint32_t *out, uint32_t index);
int dmCreateString(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const char *def,
                   uint32_t maxLength, void *context, uint32_t count);
/* The data manager's default callbacks: the value lives in the context. */
int dmGetDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
/* Data manager, writes of the unsigned family: no store yet, -1. */
int dmSetUint32(uint32_t key, uint32_t value, uint32_t index);
/* Board halt register (the backplane's last stop): on the host the card is stopped cleanly:
 * one console line, and the calling task ends. */
void sysBoardHalt(uint16_t value);
/* Network status warnings: not built, -1. */
int statusWarn(uint32_t key, uint32_t code, uint32_t argument);
/* Portability data access (qvApi.h). */
int qvDataGet(uint32_t key, int type, void *buffer, int length);
int qvDataSet(uint32_t key, int type, const void *value, int length);
/* Transaction sessions (netfw/config tmLib.h): for binaries without the configuration store,
 * every call fails with the null-session code 0x9000000f. */
typedef struct tmSessionObject_t {
    uint32_t key;
    uint32_t type;
    void *value;
    uint32_t length;
    uint32_t multiBit;
    uint32_t index;
    uint32_t lowerPrecedence;
} tmSessionObject_t;
int tmSet(void *session, tmSessionObject_t *object);
int tmGet(void *session, tmSessionObject_t *object);
/* Portability data access by instance, and the log-module registry: not built, -1. */
int qvDataMGet(uint32_t key, int type, void *buffer, int length, int instance);
int qvDataMSet(uint32_t key, int type, const void *value, int length, int instance);
int qvLogModuleRegister(uint32_t *moduleId, const char *name, int (*test)(void));
/* The portability API's IPv4 address (network order). */
typedef struct qvInaddr {
    uint32_t s_addr;
} qvInaddr;
/* PML access to the printer: no printer yet, -1. */
int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag);
/* Board support: the board reports no language partition. */
int sysPartitionSearch(void);
/* Portability sockets (qvApi.h): addresses in the network stack's layout (sockLib.h). */
struct sockaddr;
int qvBSDGetpeername(int descriptor, struct sockaddr *address, int *length);
const char *qvBSDInet_ntop(int family, const void *address, char *text, int size);
int qvNetGetPeerName(void *resource, struct sockaddr *address, int *length);

#ifdef __cplusplus
}
#endif
/* The logging manager: lmcLog and the module registry. */
#include "lmLib.h"

/* ---- Stand-ins for the callers of the validators and the value text conversion. */
#ifdef __cplusplus
extern "C" {
#endif
/* The address conversions. */
uint32_t qvInet_addr(const char *text);
void qvInet_ntoa_b(qvInaddr address, char *buffer);
/* The advertised Bonjour service name (64-byte buffer). */
int getMDNSServiceName_new(char *buffer);
/* Printable characters copied, every other byte as a backslash and two hexadecimal digits. */
void mirl_ConvertCharToQStr(const char *source, char *destination, int size);
/* The firmware-upgrade command value (set only). */
int qvUtilStrTcpTftpUpgrade(void *session, int operation, char *text, int length, int index);
/* Formatted text on the active console (the first argument is not used). */
int sdprintf(void *console, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The host's per-task statistics and the debug reports. */
int lmcSemStatsOn(int taskId);
int lmcFdStatsOn(int taskId);
int lmcMemStatsOn(int taskId);
int lmcSemStatsShow(int taskId);
int lmcFdStatsShow(int taskId);
int lmcMemStatsShow(int taskId);
#ifdef __cplusplus
}
#endif

#endif
