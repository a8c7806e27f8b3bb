/*
 * The descriptor layer of the card firmware: a table of 500 devices found by name prefix and
 * a table of 1000 descriptors, the RTOS-style I/O calls on them, the driver-side calls, the
 * per-task errno, the tick calls and the calls answered with a fixed result.
 *
 * The path and descriptor calls keep the C library's names and prototypes (open, read,
 * write, ioctl, close, ...); inside firmware objects they are the firmware's own (the build
 * renames them, tools/firmware-symbols.txt). Host code reaches them as zvk_<name>.
 */
#ifndef IOS_LIB_H
#define IOS_LIB_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    IOS_MAX_DEVICES = 500,
    IOS_MAX_FDS = 1000,
    IOS_NAME_MAX = 31, /* device names and descriptor paths keep this many characters */
};

/* Errno values of the runtime. */
enum {
    IOS_EBADF = 9,
    IOS_EBUSY = 13,
    IOS_EINVAL = 22,
    IOS_ENODEV = 0xd00de, /* remove or unlink of a path no device serves */
};

/* The header of a classic driver's device. */
typedef struct DevHdr {
    struct DevHdr *next;
    struct DevHdr *previous;
    uint16_t drvNum;
    char *name;
} DEV_HDR;

/* Routines of a classic driver. Descriptor values are 32-bit words (often addresses). */
typedef int (*IosCreateRoutine)(DEV_HDR *device, const char *name, int mode);
typedef int (*IosOpenRoutine)(DEV_HDR *device, const char *name, int flags, int mode);
typedef int (*IosCloseRoutine)(int value);
typedef int (*IosReadRoutine)(int value, char *buffer, int length);
typedef int (*IosWriteRoutine)(int value, const char *buffer, int length);
typedef int (*IosIoctlRoutine)(int value, int code, int argument);
typedef int (*IosRemoveRoutine)(DEV_HDR *device, const char *name);

/* Start: both tables (before vxwDriverIfaceInit and vxwInit); installs the kernel of the RTOS
 * support libraries (vxwRtosKernelInstall, rtosKernel.h). */
int vxwIfaceInit(void);
void vxwRtosKernelInstall(void);

/* Driver side. */
int iosDrvInstall(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open, IosCloseRoutine close,
                  IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl);
int iosDrvRemove(int drvNum, int force);
int iosDevAdd(DEV_HDR *device, const char *name, int drvNum);
DEV_HDR *iosDevFind(const char *path, const char **rest);
void iosDevDelete(DEV_HDR *device);
int iosFdNew(DEV_HDR *device, const char *name, int value);
int iosFdValue(int fd);
void iosFdShow(void);
void iosFdFree(int fd);
int iosFdSet(int fd, DEV_HDR *device, const char *name, int value);

/* The driver value (the context's entry) behind an open descriptor; 0 when the descriptor is
 * free or out of range. */
int iosFdDriverValue(int fd);
/* Changes whenever the descriptor number is let go (a close, a failed open): the same number
 * and generation is the same open descriptor. 0 out of range. */
uint32_t iosFdGeneration(int fd);
/* The newest device header for which matches (header, key) is true; null when none. */
DEV_HDR *iosDevFindMatch(const void *key, int (*matches)(DEV_HDR *header, const void *key));

/* Errno. */
int *__errno(void);
int errnoSet(int value);
int errnoGet(void);
int errnoOfTaskGet(int tid);
int errnoOfTaskSet(int tid, int value);
void printErrno(int value);

/* Ticks and the interrupt lock (the global task lock). */
uint32_t tickGet(void);
uint64_t tick64Get(void);
int sysClkRateGet(void);
int intLock(void);
int intUnlock(int key);
int intContext(void);

/* Fixed results. */
void romInit(void);
void trcStack(void);
void ezvAdjustStackSize(void);
void debug_print_stack_trace(void);
void debug_print_call_trace(void);
void debug_set_io_trace_flag(int flag);
void debug_register_dispatcher_hook(void *hook);
void debug_unregister_dispatcher_hook(void *hook);
int debug_get_symbol_info(void *address, char *name, int length);
int debug_get_stack_size(int tid);
int debug_get_time_stamp(void);
int debug_get_current_tid_address(void);
int logMsg(const char *format, int a1, int a2, int a3, int a4, int a5, int a6);
int sysCalcChecksum(void *buffer, int length);
int sysctl_rtable(int *name, int nameLength, void *buffer, size_t *length);
int sysPointerChk(void *pointer);
void *sysGetCurrentPartition(void);
void ioDefPathGet(char *buffer);
int sysSetStartupBits(int bits);
extern uint32_t codePartnHdr[16];

#ifdef __cplusplus
}
#endif
#endif
