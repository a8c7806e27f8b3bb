/*
 * The kernel under the RTOS support libraries: what the select library, the socket layer,
 * the zero-copy buffers and the network stack's start calls use of the card firmware's
 * heap, task library and descriptor layer.
 *
 * The firmware's runtime platform installs it (rtosKernelInstall) as it brings up its
 * descriptor layer, before any of these libraries is called. Until then they have no heap
 * (allocations fail), use the host's errno, know no task (id 0, no locks, no hooks, no
 * spawns) and no descriptor (none is open, no device can be added).
 */
#ifndef RTOS_KERNEL_H
#define RTOS_KERNEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptors of the kernel's table: 0 to RTOS_KERNEL_FDS - 1. */
#define RTOS_KERNEL_FDS 1000

/* The calls of a device whose descriptors a library makes itself (rtosKernelFdNew): each gets
 * the value the descriptor was made with. Results as the descriptor layer's. */
typedef struct RtosDriver {
    int (*close)(int value);
    int (*read)(int value, char *buffer, int length);
    int (*write)(int value, const char *buffer, int length);
    int (*ioctl)(int value, int code, int argument);
} RtosDriver;

typedef struct RtosKernel {
    /* The firmware's heap. */
    void *(*alloc)(size_t size);
    void *(*allocZeroed)(size_t count, size_t size);
    void *(*resize)(void *block, size_t size);
    void (*release)(void *block);
    /* The calling task's errno. */
    int (*errnoGet)(void);
    int (*errnoSet)(int value);
    /* The calling task's id; its task locks let go for a host wait and taken back to the same
     * depth afterwards; a routine called with the id of every task deleted from now on (0, or
     * -1 when the table of hooks is full). */
    int (*taskIdSelf)(void);
    int (*taskReleaseLock)(void);
    int (*taskRelock)(void);
    int (*taskDeleteHookAdd)(void (*hook)(int taskId));
    /* A task of that name running entry(argument): its id, or -1. */
    int (*taskSpawn)(const char *name, int priority, int stackSize, int (*entry)(int argument), int argument);
    int (*taskDelay)(int ticks);
    /* The value of an open descriptor (-1 when it is not open); the driver value of a
     * descriptor (0 when it is not open); a control request on a descriptor. */
    int (*fdValue)(int fd);
    int (*fdDriverValue)(int fd);
    int (*fdIoctl)(int fd, int code, int argument);
    /* Adds a device of that name with the calls of driver (kept by the kernel): a device
     * number, or -1. A new descriptor of that device holding value: the descriptor, or -1. */
    int (*deviceAdd)(const char *name, const RtosDriver *driver);
    int (*fdNew)(int device, int value);
    /* Changes whenever the descriptor number is let go: an equal reading later means the same
     * open descriptor. May be null (then nothing is known to stay the same). */
    unsigned (*fdGeneration)(int fd);
} RtosKernel;

/* kernel is kept (not copied) and used from then on. */
void rtosKernelInstall(const RtosKernel *kernel);
/* The kernel in use: the installed one, or the host's stand-in described above. */
const RtosKernel *rtosKernel(void);

#ifdef __cplusplus
}
#endif
#endif
