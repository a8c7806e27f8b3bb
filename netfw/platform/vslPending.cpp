// Not yet built: the entries of later modules that start-up, the task library and the
// containers call. Each does the least its caller needs and is replaced here by the real module.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ezvHost.h"
#include "vslPending.h"
#include "vslPlatform.h"

extern "C" {

int vxwIfaceInit(void) { return 0; }
int vxwDriverIfaceInit(void) { return 0; }
int vxwInit(void) { return 0; }

int selectInit(int) { return 0; }
int selTaskDeleteHookAdd(void) { return 0; }

int zvStartup(void) { return 0; }

uint32_t tickGet(void) { return ezvTickGet(); }
int sysClkRateGet(void) { return ezvTickRateGet(); }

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

// The task's errno is the one in its task-table entry.
int errnoSet(int value)
{
    *taskErrno(0) = value;
    return 0;
}

int errnoGet(void) { return *taskErrno(0); }

// The interrupt lock is the task lock.
int intLock(void) { return taskLock(); }

int intUnlock(int)
{
    taskUnlock();
    return 0;
}

// ---- devices and descriptors: the generic devices only, on descriptors handed out in the
// order of their opens (0, 1, 2 for the standard devices).

struct GenericDevice {
    char name[32];
    GENERIC_IO read;
    GENERIC_IO write;
    GENERIC_CONTROL control;
};
static GenericDevice g_devices[8];
static int g_deviceCount;
static GenericDevice *g_descriptors[16];
static int g_descriptorCount;

int GenericIfaceDeviceInit(const char *name, GENERIC_IO readRoutine, GENERIC_IO writeRoutine,
                           GENERIC_CONTROL controlRoutine)
{
    if (name == nullptr || g_deviceCount == 8)
        return -1;
    GenericDevice &d = g_devices[g_deviceCount++];
    snprintf(d.name, sizeof d.name, "%s", name);
    d.read = readRoutine;
    d.write = writeRoutine;
    d.control = controlRoutine;
    return 0;
}

static GenericDevice *deviceOf(int fd)
{
    return fd >= 0 && fd < g_descriptorCount ? g_descriptors[fd] : nullptr;
}

int open(const char *path, int, ...)
{
    for (int k = 0; k < g_deviceCount; k++)
        if (strcmp(g_devices[k].name, path) == 0 && g_descriptorCount < 16) {
            g_descriptors[g_descriptorCount] = &g_devices[k];
            return g_descriptorCount++;
        }
    return -1;
}

ssize_t read(int fd, void *buffer, size_t length)
{
    GenericDevice *d = deviceOf(fd);
    return d == nullptr || d->read == nullptr ? -1 : d->read(buffer, (int)length);
}

ssize_t write(int fd, const void *buffer, size_t length)
{
    GenericDevice *d = deviceOf(fd);
    return d == nullptr || d->write == nullptr ? -1 : d->write((void *)buffer, (int)length);
}

int ioctl(int fd, unsigned long code, ...)
{
    va_list ap;
    va_start(ap, code);
    int argument = va_arg(ap, int);
    va_end(ap);
    GenericDevice *d = deviceOf(fd);
    if (d == nullptr)
        return -1;
    if (code == 28)
        return 1;  // select: always ready
    return d->control == nullptr ? -1 : d->control((int)code, argument);
}

int consoleInApp(char *buffer, int length) { return ezvConsoleIn(buffer, length); }

int dmCreateUint32(uint32_t, DM_GET_FUNC, DM_SET_FUNC, DM_VALIDATE_FUNC, uint32_t, void *, int)
{
    errnoSet(0x313000e);
    return -1;
}

// The logging manager is not running yet: nothing is kept and no task is stopped. Errors and
// fatal reports are shown on the console, one line each, so that they are not lost.
void lmcLog(int level, uint32_t location, const char *, int, uint32_t moduleId, uint32_t subModule, int cause,
            const char *format, ...)
{
    if (level != 8 && level != 16)
        return;
    int saved = errno;
    char text[701] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    printf("lmcLog: level %d loc 0x%x mod 0x%x sub %u cause %d: %s\n", level, (unsigned)location, (unsigned)moduleId,
           (unsigned)subModule, cause, text);
    errno = saved;
}

}  // extern "C"
