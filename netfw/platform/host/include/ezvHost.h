/*
 * The host interface of libZVK: what the host process that loads the library supplies.
 * libZVK imports these functions by name; the host exports them. Every call returns -1 on
 * failure unless said otherwise.
 */
#ifndef EZV_HOST_H
#define EZV_HOST_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* POSIX calls on host files and devices. Paths are the product's; the host resolves them
 * (its own drivers by name, files under its run folder). ezvIoctlExternal returns 0, or -1
 * with errno set; a host driver whose requests answer a word of their own (the MAC driver
 * "/tmp/zvk_umac": its interrupt wait answers the interrupt status) returns that word. ezvMmapExternal returns MAP_FAILED on failure. */
int ezvOpenExternal(const char *path, int flags, int mode);
int ezvCloseExternal(int fd);
int ezvReadExternal(int fd, void *buffer, int length);
int ezvWriteExternal(int fd, const void *buffer, int length);
int ezvIoctlExternal(int fd, int code, int argument);
void *ezvMmapExternal(void *address, size_t length, int protection, int flags, int fd, off_t offset);
/* The job store: a fresh file for the copy of one print job, written with ezvWriteExternal and
 * closed with ezvCloseExternal; its descriptor, or -1. */
int ezvInitStoreJobFile(void);

/* Console: ezvConsoleIn waits for input and returns the bytes read (0 at end of input). */
int ezvConsoleIn(char *buffer, int length);
int ezvConsoleOut(const char *buffer, int length);
/* 1: copy console output into the host's error file from now on; 0: stop copying. */
int ezvSaveConsoleOutToErrorFile(int on);

/* Time of the host clock (starts near zero when the host starts); returns 0. */
int ezvgettimeofday(struct timeval *time, void *zone);
/* Kernel thread id of the calling thread; pthread_pid: that of a given live thread. */
int ezvGetThreadId(void);
int pthread_pid(pthread_t thread);

/* The 1280-byte manufacturing record; return the bytes moved. */
int ezvMfgInfoRead(int offset, void *buffer, int length);
int ezvMfgInfoWrite(int offset, const void *buffer, int length);
/* The device family's 512-byte key-derivation table (sixteen 32-byte entries), kept beside the
 * manufacturing record; returns the bytes moved (512), or -1 when it cannot be read. */
int ezvKeyTableRead(void *buffer, int length);

/* Persistent sectors (erased bytes read 0xFF). Read and write return the bytes moved. */
int ezvPersistentStorageReadExternal(int sector, int offset, void *buffer, int length);
int ezvPersistentStorageWriteExternal(int sector, int offset, const void *buffer, int length);
int ezvPersistentStorageEraseExternal(int sector);
int ezvPersistentStorageGetNumSectors(void);
int ezvPersistentStorageGetSectorSize(void);
int ezvPersistentStorageGetPageSize(void);
/* Ends a batch of persistent-storage writes; returns 0. */
int ezvStartFTP(void);

/* A small EEPROM (a host file); read and write return the bytes moved. */
int ezvEepromGetSize(void);
int ezvEepromRead(int offset, void *buffer, int length);
int ezvEepromWrite(int offset, const void *buffer, int length);

/* Firmware images: 1 the code image, 2 the short stack (language partition). */
int ezvImageRead(int image, int offset, void *data, int length);
int ezvImageWrite(int image, int offset, const void *data, int length);
int ezvImageErase(int image, void *data, int length);

/* The print engine's NVRAM; access type 0 deferred write, 1 immediate write. */
int ezvEngineNvramRead(int offset, void *buffer, int length);
int ezvEngineNvramWrite(int offset, const void *buffer, int length, int access);
int ezvEngineNvramWriteImmediate(int offset, const void *buffer, int length, int access);

/* The host's per-task statistics of semaphores, descriptors and memory: collecting starts
 * (and, for memory, stops) for a task id, and the collected figures are shown; 0 each. */
int lmcSemStatsOn(int taskId);
int lmcFdStatsOn(int taskId);
int lmcMemStatsOn(int taskId);
int lmcMemStatsOff(int taskId);
int lmcSemStatsShow(int taskId);
int lmcFdStatsShow(int taskId);
int lmcMemStatsShow(int taskId);

/* The host memory driver "/tmp/zvk_mem", opened with flags 0x1002. */
#define ZVKMEM_PATH "/tmp/zvk_mem"
enum {
    ZVKMEM_ALLOC_CACHED = 2, /* {size in, physical address out}; map through "/dev/mem" */
    ZVKMEM_ALLOC_UNCACHED = 3,
    ZVKMEM_GET_JIFFIES = 8, /* {word out} */
    ZVKMEM_BIN_SEM_INIT = 9, /* {initial in, id out}; id non-zero */
    ZVKMEM_MUTEX_SEM_INIT = 10,
    ZVKMEM_COUNT_SEM_INIT = 11,
    ZVKMEM_SEM_FREE = 12, /* id */
    ZVKMEM_SEM_POST = 13, /* id */
    ZVKMEM_SEM_WAIT = 14, /* id: blocking take; -1 errno EINTR when the thread's alarm ends it */
    ZVKMEM_SEM_TRYWAIT = 15, /* id: 0, or -1 errno EAGAIN */
    ZVKMEM_SEM_FLUSH = 16, /* id: every waiter returns 0 */
    ZVKMEM_SDISABLE = 17, /* {3 words} */
    ZVKMEM_SRESTORE = 18,
    ZVKMEM_ALLOC_DMA = 19, /* {size in, physical address out} */
    ZVKMEM_TASKLOCK_WORD = 20, /* lock-word address; the next word is the pending-unlock word */
    ZVKMEM_MANAGER_PID = 21, /* the threads' manager process */
    /* This host cannot watch a plain store, so the holder says when the lock word turns
     * set (22, before the store) and clear (23, after it). While it is set no other library
     * thread that takes the task lock runs; a holder that blocks in 14 with the
     * pending-unlock word set has both words cleared and the lock given up as it sleeps.
     * Nor does any other library thread run while it is set: a library thread that leaves a
     * wait of the driver (14, or one bracketed by 28 and 30) while another thread holds the
     * lock and is not itself asleep in such a wait waits until the lock is given up, and the
     * holder is raised above every task (where real-time scheduling is permitted) while a
     * library thread of higher priority is awake elsewhere, or on 24. */
    ZVKMEM_TASKLOCK_TAKE = 22,
    ZVKMEM_TASKLOCK_GIVE = 23,
    ZVKMEM_TASKLOCK_RAISE = 24,
    ZVKMEM_THREAD_ATTACH = 25, /* the calling thread is a library thread (waits like 30) */
    ZVKMEM_THREAD_DETACH = 26, /* the calling thread ends */
    ZVKMEM_THREAD_PRIORITY = 27, /* {thread handle, host priority}: its priority was changed */
    ZVKMEM_WAIT_BEGIN = 28, /* the calling thread waits in the host (nests) */
    ZVKMEM_WAIT_END = 30,
    ZVKMEM_PROBE_ADDR = 29, /* {address in, out}: out 0 readable, 1 not */
};

#ifdef __cplusplus
}
#endif
#endif
