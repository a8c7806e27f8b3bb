// For tests that build an RTOS library on its own: the kernel with the host's heap, installed
// as the test program loads.
#include <stdlib.h>

#include "rtosKernel.h"

namespace {

void *hostAlloc(size_t size) { return malloc(size); }
void *hostAllocZeroed(size_t count, size_t size) { return calloc(count, size); }
void *hostResize(void *block, size_t size) { return realloc(block, size); }
void hostRelease(void *block) { free(block); }

RtosKernel g_kernel;

struct Install {
    Install()
    {
        g_kernel = *rtosKernel();
        g_kernel.alloc = hostAlloc;
        g_kernel.allocZeroed = hostAllocZeroed;
        g_kernel.resize = hostResize;
        g_kernel.release = hostRelease;
        rtosKernelInstall(&g_kernel);
    }
} g_install;

} // namespace
