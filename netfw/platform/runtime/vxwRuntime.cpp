// Per-task errno, ticks, the interrupt lock, the memory operators and the RTOS-style calls
// that this firmware answers with a fixed result.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "ezvHost.h"
#include "iosLib.h"
#include "vslPlatform.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

extern "C" {

// ---------------------------------------------------------------- errno

int *__errno(void) { return taskErrno(0); }

int errnoSet(int value)
{
    *taskErrno(0) = value;
    return 0;
}

int errnoGet(void) { return *taskErrno(0); }

int errnoOfTaskGet(int tid) { return *taskErrno(tid); }

int errnoOfTaskSet(int tid, int value)
{
    *taskErrno(tid) = value;
    return 0;
}

void printErrno(int value) { printf("printErrno: errno(0x%x)\n", (unsigned)value); }

void perror(const char *text) { printf("errno(0x%x):%s\n", (unsigned)errnoGet(), text ? text : ""); }

// ---------------------------------------------------------------- ticks and locks

uint32_t tickGet(void) { return ezvTickGet(); }
uint64_t tick64Get(void) { return (uint64_t)ezvTickGet(); }
int sysClkRateGet(void) { return ezvTickRateGet(); }

int intLock(void)
{
    taskLock();
    return 0;
}

int intUnlock(int)
{
    taskUnlock();
    return 0;
}

int intContext(void) { return ezvIntContext(); }

// ---------------------------------------------------------------- fixed results

uint32_t codePartnHdr[16];

void romInit(void) {}
void trcStack(void) {}
void ezvAdjustStackSize(void) {}
void debug_print_stack_trace(void) {}
void debug_print_call_trace(void) {}
void debug_set_io_trace_flag(int) {}
void debug_register_dispatcher_hook(void *) {}
void debug_unregister_dispatcher_hook(void *) {}
int debug_get_symbol_info(void *, char *, int) { return 0; }
int debug_get_stack_size(int) { return 0; }
int debug_get_time_stamp(void) { return 0; }
int debug_get_current_tid_address(void) { return 0; }
int logMsg(const char *, int, int, int, int, int, int) { return 0; }
int sysCalcChecksum(void *, int) { return 0; }
int sysctl_rtable(int *, int, void *, size_t *) { return 0; }
int sysPointerChk(void *) { return -1; }
char *getenv(const char *) noexcept { return nullptr; }
void *sysGetCurrentPartition(void) { return codePartnHdr; }

void ioDefPathGet(char *buffer)
{
    if (buffer != nullptr)
        strcpy(buffer, "/");
}

int sysSetStartupBits(int bits)
{
    printf("sysSetStartupBits: Not supported, attempt to set 0x%x\n", (unsigned)bits);
    return 0;
}

// Callers compiled against the host's headers take abort as never returning, so the
// calling task stops here instead of going on.
void abort(void) noexcept
{
    printf("abort: task 0x%x stopped\n", (unsigned)taskIdSelf());
    for (;;)
        taskSuspend(0);
}

void __cxa_pure_virtual(void) { printf("Panic: __pure_virtual function called\n"); }

} // extern "C"

// ---------------------------------------------------------------- memory operators

// Inside libZVK these stay the firmware's own (the library exports only the host entries)
// and take the heap. A program that links the firmware statically, such as a test, uses them
// throughout, and there they take host memory, so that the firmware's heap holds what the
// firmware allocates itself (vslNew). Either way a block of the heap goes back to it.

void *operator new(size_t size) { return vslNew(size); }
void *operator new[](size_t size) { return vslNew(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return vslNew(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return vslNew(size); }
void operator delete(void *block) noexcept { vslDeleteBlock(block, 0); }
void operator delete[](void *block) noexcept { vslDeleteBlock(block, 1); }
void operator delete(void *block, size_t) noexcept { vslDeleteBlock(block, 0); }
void operator delete[](void *block, size_t) noexcept { vslDeleteBlock(block, 1); }
void operator delete(void *block, const std::nothrow_t &) noexcept { vslDeleteBlock(block, 0); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { vslDeleteBlock(block, 1); }
