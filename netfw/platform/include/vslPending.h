/* Entries of the runtime platform that start-up, the host thread layer, the task library, the
 * containers, the device layer, the descriptor layer and the message queues call and that are
 * not built yet (vslPending.cpp). Each is replaced by its real module as that lands. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

/* errno and the interrupt lock are the descriptor layer's. */
#include "iosLib.h"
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
int address_to_symbol(void *address, char *text);

/* Until the debug consoles land: the console input of the firmware. */
int consoleInApp(char *buffer, int length);

/* ---- logging manager: a report with a level (8 error, 16 fatal), a location code (module,
 * file and line number), the reporting module and sub-module, a cause and a text. */
int lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, int subModule, int cause,
           const char *format, ...) __attribute__((format(printf, 8, 9)));
/* Until the logging manager keeps its histories: the number of error and fatal reports so
 * far and the level and location code of the last one. */
extern volatile int lmcPendingReports;
extern volatile int lmcPendingLastLevel;
extern volatile uint32_t lmcPendingLastLocation;

/* ---- Stand-ins for the callers of the text services (language support, tracked allocator,
 * JSON, utility library). Each is weak and does the least: the real module replaces it, and
 * a test may supply its own. */
/* Data manager, unsigned family: no store yet, every call fails (-1). */
typedef int (*DmAccessFunc)(void *context, void *buffer, uint32_t key, int length, int index);
typedef int (*DmValidateFunc)(void *context, void *buffer, uint32_t key, int length, int index);
int dmCreateUint32(uint32_t key, DmAccessFunc get, DmAccessFunc set, DmValidateFunc validate, uint32_t value,
                   void *context, int count);
int dmGetUint32(uint32_t key, uint32_t *out, int index);
/* The data manager's default callbacks: the value lives in the context. */
int dmGetDefault(void *context, void *buffer, uint32_t key, int length, int index);
int dmSetDefault(void *context, void *value, uint32_t key, int length, int index);
/* Network status warnings: not built, -1. */
int statusWarn(uint32_t key, uint32_t code, uint32_t argument);
/* Portability data access: not built, -1. */
int qvDataGet(uint32_t key, int type, void *buffer, int length);
int qvDataSet(uint32_t key, int type, const void *value, int length);
/* Transaction sessions: not built; every call fails with the null-session code 0x9000000f. */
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
/* The portability API's IPv4 address (network order). */
typedef struct qvInaddr {
    uint32_t s_addr;
} qvInaddr;
/* PML access to the printer: no printer yet, -1. */
int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag);
/* Board support: the board reports no language partition. */
int sysPartitionSearch(void);
/* Portability sockets: the BSD forms pass through to the stack; the resource form is not built. */
struct sockaddr;
int qvBSDGetpeername(int descriptor, struct sockaddr *address, int *length);
const char *qvBSDInet_ntop(int family, const void *address, char *text, int size);
int qvNetGetPeerName(void *resource, struct sockaddr *address, int *length);

#ifdef __cplusplus
}
#endif
#endif
