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
#include <net/if.h>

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

// The printer-UI application, started last by the backplane's start-up.
VSL_WEAK int pruiActv(void) { return 0; }

}  // extern "C"

// Print buffers: the portability API's zero-copy receive is not built yet; it fails
// (0x80000004) and yields no chain.
extern "C" {
VSL_WEAK int qvNetZbufSockRecv(void *, void **zbuf, int, int *)
{
    if (zbuf != nullptr)
        *zbuf = nullptr;
    return (int)0x80000004u;
}
}  // extern "C"

// ---------------------------------------------------------------- validators and text conversion

extern "C" {

// The host answers for the interface until the network stack's request lands.
VSL_WEAK int netIfInfoRequest(const char *name) { return name != nullptr && if_nametoindex(name) != 0 ? 1 : 0; }
// No network stack to configure yet: every change is refused.
VSL_WEAK int ifAddrSet(char *, char *) { return -1; }
VSL_WEAK int ifMaskSet(char *, int) { return -1; }
VSL_WEAK int hostAdd(char *, char *) { return -1; }
VSL_WEAK void *tmOpenSession(uint32_t, int *error)
{
    if (error != nullptr)
        *error = (int)0xa0000011u;
    return nullptr;
}
VSL_WEAK int tmCommit(void *, int *error)
{
    if (error != nullptr)
        *error = (int)0xa0000002u;
    return (int)0x9000000fu;
}
VSL_WEAK int tmAbort(void *) { return (int)0x9000000fu; }
VSL_WEAK int dataObjAttrLibClearObject(void *, uint32_t *) { return 0; }
VSL_WEAK int dataObjAttrLibSet(void *, tmSessionObject_t *) { return 0; }
VSL_WEAK int qvDataMGet(uint32_t, int, void *, int, int) { return -1; }
VSL_WEAK uint32_t qvInet_addr(const char *text) { return text != nullptr ? inet_addr(text) : 0xffffffffu; }
VSL_WEAK void qvInet_ntoa_b(qvInaddr address, char *buffer)
{
    const unsigned char *b = (const unsigned char *)&address.s_addr;
    sprintf(buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
VSL_WEAK void vslLaunchConsole(void) {}
// The advertised name: the running name while Bonjour and IPv4 multicast are on, else the
// configured one when set.
VSL_WEAK int getMDNSServiceName_new(char *buffer)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    uint32_t bonjour = 0, multicast = 0;
    bool running = qvDataGet(0x8847001E, 0, &bonjour, 4) >= 0 && qvDataGet(0x8801103E, 0, &multicast, 4) >= 0 &&
                   bonjour != 0 && multicast != 0;
    if (!running && qvDataGet(0x98470003, 1, buffer, 64) >= 0 && buffer[0] != '\0') {
        buffer[63] = '\0';
        return 0;
    }
    if (qvDataGet(0x18470001, 1, buffer, 64) < 0)
        buffer[0] = '\0';
    buffer[63] = '\0';
    return 0;
}
VSL_WEAK int sdprintf(void *, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    fputs(text, stdout);
    return n;
}
VSL_WEAK void mirl_ConvertCharToQStr(const char *source, char *destination, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (destination == nullptr || size <= 0)
        return;
    int n = 0;
    for (; source != nullptr && *source != '\0'; source++) {
        unsigned char c = (unsigned char)*source;
        if (c >= 0x20 && c <= 0x7e) {
            if (n + 1 >= size)
                break;
            destination[n++] = (char)c;
        } else {
            if (n + 3 >= size)
                break;
            destination[n++] = '\\';
            destination[n++] = digits[c >> 4];
            destination[n++] = digits[c & 15];
        }
    }
    destination[n] = '\0';
}
VSL_WEAK int qvUtilStrTcpTftpUpgrade(void *, int, char *, int, int) { return (int)0x8000000bu; }
VSL_WEAK int bTelnetNovellConfigured;
VSL_WEAK int telMDNSHPSConfigured;
VSL_WEAK int lmcSemStatsOn(int) { return 0; }
VSL_WEAK int lmcFdStatsOn(int) { return 0; }
VSL_WEAK int lmcMemStatsOn(int) { return 0; }
VSL_WEAK int lmcSemStatsShow(int) { return 0; }
VSL_WEAK int lmcFdStatsShow(int) { return 0; }
VSL_WEAK int lmcMemStatsShow(int) { return 0; }
VSL_WEAK int memory_info_debug(void) { return 0; }

}  // extern "C"
