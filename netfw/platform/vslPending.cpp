// Not yet built: the entries of later modules that start-up, the host thread layer, the task
// library, the containers, the text services, the device layer, the descriptor layer and the
// message queues call. Each does the least its callers need and is replaced here by the real
// module.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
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

// ---------------------------------------------------------------- weak stand-ins

#define VSL_WEAK __attribute__((weak))

VSL_WEAK int dmCreateUint32(uint32_t, DmGetFunc, DmSetFunc, DmValidateFunc, uint32_t, void *, uint32_t) { return -1; }
VSL_WEAK int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
VSL_WEAK int dmSetUint32(uint32_t, uint32_t, uint32_t) { return -1; }

// Backplane stand-in until the board support lands.
VSL_WEAK void sysBoardHalt(uint16_t value)
{
    printf("board halt 0x%x: card stopped\n", (unsigned)value);
    fflush(stdout);
    ezvTaskDelete(0);
    for (;;)
        pthread_exit(nullptr);
}
VSL_WEAK int dmGetDefault(void *context, void *buffer, uint32_t, uint32_t, uint32_t index)
{
    if (index != 0 || context == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, context, 4);
    return 0;
}
VSL_WEAK int dmSetDefault(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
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

// The network stack's host lookup: the host's resolver, IPv4 only (weak: a test may supply its
// own, the host table replaces it).
VSL_WEAK int hostGetByName(char *name)
{
    if (name == nullptr)
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    int address = (int)((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

// Board support's store kind (1 flash, 0 EEPROM), for binaries without the flash library.
VSL_WEAK int sysNOVRAMType(void) { return 1; }

}  // extern "C"
