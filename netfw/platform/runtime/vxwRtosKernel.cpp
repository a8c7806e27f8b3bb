// The kernel the RTOS support libraries run under (rtosKernel.h): the firmware's heap, task
// library and descriptor layer, installed when the descriptor layer comes up.
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <atomic>

#include "iosLib.h"
#include "rtosKernel.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"
#include "vxwDevice.h"

static_assert(RTOS_KERNEL_FDS == IOS_MAX_FDS, "the RTOS libraries index the descriptor table");

namespace {

void *heapAlloc(size_t size) { return malloc(size); }
void *heapAllocZeroed(size_t count, size_t size) { return calloc(count, size); }
void *heapResize(void *block, size_t size) { return realloc(block, size); }
void heapRelease(void *block) { free(block); }

int taskHookAdd(void (*hook)(int taskId)) { return taskDeleteHookAdd(hook); }

// The libraries' host waits are gated waits of the task lock (vslWaitBegin).
int releaseForWait(void)
{
    int rc = taskReleaseLock();
    vslWaitBegin();
    return rc;
}

int relockAfterWait(void)
{
    vslWaitEnd();
    return taskRelock();
}

int runEntry(int entry, int argument, int, int, int, int, int, int, int, int)
{
    return ((int (*)(int))(intptr_t)entry)(argument);
}

int spawn(const char *name, int priority, int stackSize, int (*entry)(int), int argument)
{
    return taskSpawn(name, priority, 0, stackSize, runEntry, (int)(intptr_t)entry, argument, 0, 0, 0, 0, 0, 0, 0, 0);
}

int fdIoctl(int fd, int code, int argument) { return ioctl(fd, code, argument); }

unsigned fdGeneration(int fd) { return iosFdGeneration(fd); }

// The devices of the RTOS libraries: the device header and the name each was added under.
struct Device {
    DEV_HDR header;
    const char *name;
};
constexpr int kDevices = 4;
Device g_devices[kDevices];
std::atomic<int> g_deviceCount{0};

int deviceAdd(const char *name, const RtosDriver *driver)
{
    if (name == nullptr || driver == nullptr)
        return -1;
    int slot = g_deviceCount.fetch_add(1);
    if (slot >= kDevices)
        return -1;
    int drv = iosDrvInstall(nullptr, nullptr, nullptr, driver->close, driver->read, driver->write, driver->ioctl);
    if (drv < 0)
        return -1;
    g_devices[slot].header.drvNum = (uint16_t)drv;
    if (iosDevAdd(&g_devices[slot].header, name, drv) != 0)
        return -1;
    g_devices[slot].name = name;
    return slot;
}

int fdNew(int device, int value)
{
    if (device < 0 || device >= kDevices || g_devices[device].name == nullptr)
        return -1;
    return iosFdNew(&g_devices[device].header, g_devices[device].name, value);
}

const RtosKernel kKernel = {heapAlloc,  heapAllocZeroed,  heapResize,      heapRelease, errnoGet, errnoSet,
                            taskIdSelf, releaseForWait,   relockAfterWait, taskHookAdd, spawn,    taskDelay,
                            iosFdValue, iosFdDriverValue, fdIoctl,         deviceAdd,   fdNew,    fdGeneration};

} // namespace

void vxwRtosKernelInstall(void) { rtosKernelInstall(&kKernel); }
