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
#include "vslPeriph.h"
#include "vslPlatform.h"

extern "C" {

// ---------------------------------------------------------------- weak stand-ins

#define VSL_WEAK __attribute__((weak))

VSL_WEAK int dmCreateUint32(uint32_t, DmGetFunc, DmSetFunc, DmValidateFunc, uint32_t, void *, uint32_t) { return -1; }
VSL_WEAK int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
VSL_WEAK int dmSetUint32(uint32_t, uint32_t, uint32_t) { return -1; }
VSL_WEAK int dmCreateString(uint32_t, DmGetFunc, DmSetFunc, DmValidateFunc, const char *, uint32_t, void *, uint32_t)
{
    return -1;
}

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
VSL_WEAK int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }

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

// The card's start task is the configuration store's (zvStart.cpp); binaries without it
// start nothing.
VSL_WEAK int zvStartup(void) { return 0; }

// The printer-UI application, started last by the backplane's start-up.
VSL_WEAK int pruiActv(void) { return 0; }

} // extern "C"

// ---------------------------------------------------------------- validators and text conversion

extern "C" {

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
VSL_WEAK int lmcSemStatsOn(int) { return 0; }
VSL_WEAK int lmcFdStatsOn(int) { return 0; }
VSL_WEAK int lmcMemStatsOn(int) { return 0; }
VSL_WEAK int lmcSemStatsShow(int) { return 0; }
VSL_WEAK int lmcFdStatsShow(int) { return 0; }
VSL_WEAK int lmcMemStatsShow(int) { return 0; }
// Board support's store kind (1 flash, 0 EEPROM), for binaries without the flash library.
VSL_WEAK int sysNOVRAMType(void) { return 1; }

// The security services, until they are built: no TPM; an item is
// present when it reads through the data access API and its first byte is not zero.
VSL_WEAK int secUtils_PrivateKeyWithTPM(void) { return 0; }
VSL_WEAK int secUtils_verifyItemExists(uint32_t key, uint32_t size)
{
    static uint8_t item[16347];
    if (size == 0 || size > sizeof item)
        return -1;
    int n = qvDataGet(key, 3, item, (int)size);
    if (n < 0)
        return -1;
    return n > 0 && item[0] != 0 ? 1 : 0;
}

// What the debug console calls of modules not built yet: each says so.
VSL_WEAK void lmcModTestList(void) { printf("Not available\n"); }
VSL_WEAK void lmcModTestDump(const char *) { printf("Not available\n"); }
VSL_WEAK void stack(void) { printf("Not available\n"); }

} // extern "C"
