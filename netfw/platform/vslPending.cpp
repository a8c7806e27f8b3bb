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
// Data manager, the other value types (the portability API's data access calls them): the real
// ones are netfw/config's; without it every call fails (-1).
VSL_WEAK int dmGetString(uint32_t, char *, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmSetString(uint32_t, const char *, uint32_t) { return -1; }
VSL_WEAK int dmGetStruct(uint32_t, void *, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmSetStruct(uint32_t, const void *, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmGetIpAddr(uint32_t, uint32_t *, uint32_t) { return -1; }
VSL_WEAK int dmSetIpAddr(uint32_t, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmGetUniCode(uint32_t, unsigned char *, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmSetUniCode(uint32_t, const unsigned char *, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmIncrement(uint32_t, int32_t, uint32_t) { return -1; }
VSL_WEAK int tmSet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int tmGet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

VSL_WEAK int sysPartitionSearch(void)
{
    printf("sysPartitionSearch stubbed out!\n");
    return 0;
}

// Language support start (netfw/nls), for binaries that do not link it.
VSL_WEAK int vantorNLSInit(void) { return 0; }

// Backplane: the fields of the printer's IEEE 1284 device id (data-manager string 0x180B001A,
// instance = printer). Fields are cut at ";", leading white space and white space before ":"
// skipped, names matched exactly; the value after ":" is copied unchanged.
static int deviceIdField(int printer, const char *first, const char *second, char *buffer, int size)
{
    static char id[1025];
    if (dmGetString(0x180B001Au, id, sizeof id - 1, (uint32_t)printer) < 0)
        return -1;
    id[sizeof id - 1] = 0;
    const char *const names[2] = {first, second};
    for (const char *wanted : names) {
        for (const char *p = id; *p != 0;) {
            const char *end = strchr(p, ';');
            size_t fieldLength = end != nullptr ? (size_t)(end - p) : strlen(p);
            const char *f = p;
            while (f < p + fieldLength && (*f == ' ' || *f == '\t'))
                f++;
            const char *colon = (const char *)memchr(f, ':', (size_t)(p + fieldLength - f));
            if (colon != nullptr) {
                const char *nameEnd = colon;
                while (nameEnd > f && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t'))
                    nameEnd--;
                if ((size_t)(nameEnd - f) == strlen(wanted) && strncmp(f, wanted, strlen(wanted)) == 0) {
                    if (size < 1)
                        return 0;
                    size_t n = (size_t)(p + fieldLength - (colon + 1));
                    if (n > (size_t)size - 1)
                        n = (size_t)size - 1;
                    memcpy(buffer, colon + 1, n);
                    buffer[n] = 0;
                    return 0;
                }
            }
            if (end == nullptr)
                break;
            p = end + 1;
        }
    }
    return -1;
}
VSL_WEAK int deviceIdGetModel(int printer, char *buffer, int size)
{
    return deviceIdField(printer, "MDL", "MODEL", buffer, size);
}
VSL_WEAK int deviceIdGetManufacturer(int printer, char *buffer, int size)
{
    return deviceIdField(printer, "MFG", "MANUFACTURER", buffer, size);
}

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

// The card's start task is the configuration store's (zvStart.cpp); binaries without it
// start nothing.
VSL_WEAK int zvStartup(void) { return 0; }

// Entries the start sequence and the module tables call, of modules built elsewhere: the
// build information and status table, the module framework, the transaction manager and
// the attribute library, the persistence writer, the backup and restore service.
VSL_WEAK int init_build_info(void) { return 0; }
VSL_WEAK int ws_status_init(void) { return 0; }
VSL_WEAK int voredadInit(void) { return 0; }
VSL_WEAK int vantor_modtestinit(void) { return 0; }
VSL_WEAK int vantor_tmInit(void) { return 0; }
VSL_WEAK int vantor_tmActv(void) { return 0; }
VSL_WEAK int vantor_dataobjattrlibinit(void) { return 0; }
VSL_WEAK int vantor_dataobjattrlibactv(void) { return 0; }
VSL_WEAK int br_startup(void) { return 0; }
// Whether the last start applied a restore: read once from the data manager's flag, which is
// then cleared.
VSL_WEAK int check_restore_mode(void)
{
    static int known = -1;
    if (known < 0) {
        uint32_t flag = 0;
        known = dmGetUint32(0x88330005u, &flag, 0) >= 0 && flag == 1 ? 1 : 0;
        dmSetUint32(0x88330005u, 0, 0);
    }
    printf("[%s:%d] restore_mode =0x%x \n", __func__, __LINE__, (unsigned)known);
    return known;
}
// The printer-UI application, started last by the backplane's start-up.
VSL_WEAK int pruiActv(void) { return 0; }

}  // extern "C"

// Print buffers: the job stream's zero-copy write is not built yet; it fails (0x80000004).
extern "C" {
VSL_WEAK int qvJobStreamWriteZbuf(void *, void *, int) { return (int)0x80000004u; }
}  // extern "C"

// ---------------------------------------------------------------- validators and text conversion

extern "C" {

// The host answers for the interface until the network stack's request lands.
VSL_WEAK int netIfInfoRequest(const char *name) { return name != nullptr && if_nametoindex(name) != 0 ? 1 : 0; }
// No network stack to configure yet: every change is refused.
VSL_WEAK int ifAddrSet(char *, char *) { return -1; }
VSL_WEAK int ifMaskSet(char *, int) { return -1; }
VSL_WEAK int hostAdd(char *, char *) { return -1; }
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
// Board support's store kind (1 flash, 0 EEPROM), for binaries without the flash library.
VSL_WEAK int sysNOVRAMType(void) { return 1; }

}  // extern "C"
