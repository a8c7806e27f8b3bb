// The kernel under the RTOS support libraries (rtosKernel.h) and its stand-in until the
// firmware installs its own.
#include "rtosKernel.h"

#include <errno.h>

namespace {

// No heap of its own: the libraries' objects use the C library's names only through the
// kernel, so that the firmware's heap serves them once it is installed.
void *noAlloc(size_t) { return nullptr; }
void *noAllocZeroed(size_t, size_t) { return nullptr; }
void *noResize(void *, size_t) { return nullptr; }
void noRelease(void *) {}
int hostErrnoGet(void) { return errno; }
int hostErrnoSet(int value)
{
    errno = value;
    return 0;
}
int noTask(void) { return 0; }
int noHook(void (*)(int)) { return -1; }
int noSpawn(const char *, int, int, int (*)(int), int) { return -1; }
int noDelay(int) { return -1; }
int notOpen(int) { return -1; }
int noDriverValue(int) { return 0; }
int noIoctl(int, int, int)
{
    errno = 9;
    return -1;
}
int noDevice(const char *, const RtosDriver *) { return -1; }
int noFd(int, int) { return -1; }

const RtosKernel kNone = {noAlloc, noAllocZeroed, noResize, noRelease, hostErrnoGet, hostErrnoSet,
                          noTask,  noTask,        noTask,   noHook,    noSpawn,      noDelay,
                          notOpen, noDriverValue, noIoctl,  noDevice,  noFd,         nullptr};

const RtosKernel *volatile g_kernel = &kNone;

} // namespace

extern "C" {

void rtosKernelInstall(const RtosKernel *kernel) { g_kernel = kernel != nullptr ? kernel : &kNone; }

const RtosKernel *rtosKernel(void) { return g_kernel; }

} // extern "C"
