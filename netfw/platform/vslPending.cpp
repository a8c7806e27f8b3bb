// Not yet built: the entries of later modules that start-up, the host thread layer, the task
// library, the containers, the text services, the device layer, the descriptor layer and the
// message queues call. Each does the least its callers need and is replaced here by the real
// module.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "ezvHost.h"
#include "iosLib.h"
#include "vslPending.h"
#include "vslPlatform.h"

extern "C" {

int zvStartup(void) { return 0; }

int address_to_symbol(void *address, char *text)
{
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        strcpy(text, info.dli_sname);
        return (int)((char *)address - (char *)info.dli_saddr);
    }
    strcpy(text, "unknown");
    return -1;
}

int consoleInApp(char *buffer, int length) { return ezvConsoleIn(buffer, length); }

// ---------------------------------------------------------------- logging manager

volatile int lmcPendingReports;
volatile int lmcPendingLastLevel;
volatile uint32_t lmcPendingLastLocation;

#define VSL_WEAK __attribute__((weak))

// Nothing is kept and no task is stopped. Errors and fatal reports are shown on the console,
// one line each, so that they are not lost. Weak: a test may supply its own.
VSL_WEAK int lmcLog(int level, uint32_t location, const char *, int, uint32_t moduleId, int subModule, int cause,
                    const char *format, ...)
{
    if (level != 8 && level != 16)
        return 0;
    int saved = errno;
    char text[701] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    lmcPendingLastLevel = level;
    lmcPendingLastLocation = location;
    lmcPendingReports = lmcPendingReports + 1;
    printf("lmcLog: level %d loc 0x%x mod 0x%x sub %u cause %d: %s\n", level, (unsigned)location, (unsigned)moduleId,
           (unsigned)subModule, cause, text);
    errno = saved;
    return 0;
}

VSL_WEAK int dmCreateUint32(uint32_t, DmAccessFunc, DmAccessFunc, DmValidateFunc, uint32_t, void *, int) { return -1; }
VSL_WEAK int dmGetUint32(uint32_t, uint32_t *, int) { return -1; }
VSL_WEAK int dmGetDefault(void *context, void *buffer, uint32_t, int, int index)
{
    if (index != 0 || context == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, context, 4);
    return 0;
}
VSL_WEAK int dmSetDefault(void *context, void *value, uint32_t, int, int index)
{
    if (index != 0 || context == nullptr || value == nullptr)
        return -1;
    memcpy(context, value, 4);
    return 0;
}
VSL_WEAK int statusWarn(uint32_t, uint32_t, uint32_t) { return -1; }
VSL_WEAK int qvDataGet(uint32_t, int, void *, int) { return -1; }
VSL_WEAK int qvDataSet(uint32_t, int, const void *, int) { return -1; }
VSL_WEAK int tmSet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int tmGet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

VSL_WEAK int sysPartitionSearch(void)
{
    printf("sysPartitionSearch stubbed out!\n");
    return 0;
}

VSL_WEAK int qvBSDGetpeername(int descriptor, struct sockaddr *address, int *length)
{
    if (address == nullptr || length == nullptr) {
        errno = 22;
        return -1;
    }
    socklen_t n = (socklen_t)*length;
    int rc = getpeername(descriptor, address, &n);
    *length = (int)n;
    return rc;
}

VSL_WEAK const char *qvBSDInet_ntop(int family, const void *address, char *text, int size)
{
    return inet_ntop(family, address, text, (socklen_t)size);
}

VSL_WEAK int qvNetGetPeerName(void *, struct sockaddr *, int *) { return (int)0x80000004u; }

}  // extern "C"
