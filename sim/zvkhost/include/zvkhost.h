/*
 * The host process of libZVK on this PC: its own controls, for the zvkhost program and for
 * tests. The host interface the firmware sees is ezvHost.h.
 *
 * Contract of the host beside ezvHost.h:
 *  - The run folder holds everything the host keeps: "flash.bin" (32 sectors of 64 KiB,
 *    erased bytes 0xFF), "mfginfo.bin" (1280 bytes), "image1.bin", "image2.bin",
 *    "engine-nvram.bin", "eeprom.bin" (8192 bytes, erased 0xFF), "console-error.log",
 *    "keytable.bin" (512 random bytes made at the folder's first start: the table of the
 *    secure storage's key derivation; a store written under one table is lost without it).
 *    The zvkhost program also keeps "zvkhost.lock" there: one printer per run folder.
 *    Its virtual printer keeps there what the card told it of the administrator password (the
 *    printer's side, in the clear as the printer holds it): "printer-password-sync.log", each
 *    document posted to its web server's password synchronisation followed by an empty line,
 *    and, with --password-sync pml, "printer-pml-password", the last value the card set to its
 *    PML password object (the symbol-set prefix, then the text).
 *  - The persistent sectors keep the rules of NOR flash: a write can only clear bits (by
 *    default the new bytes are ANDed into what is there; in the refusing mode a write that
 *    would set a cleared bit changes nothing and fails); an erase sets a whole sector to 0xFF.
 *    Write and erase return -1 when they did not complete. A product path opened through
 *    ezvOpenExternal that no host driver serves is resolved under the run folder.
 *  - Host drivers ("/tmp/zvk_mem", "/dev/mem", later "/tmp/zvkbp" and others) are served in
 *    this process; a descriptor of one is a real descriptor number reserved for it.
 *  - One clock: ezvgettimeofday starts near zero and runs at the clock rate; the process's
 *    sleeps (nanosleep) and its ITIMER_REAL alarms run on it too. ITIMER_REAL is per thread,
 *    as on the product's kernel: it sends SIGALRM to the thread that armed it.
 *  - mlockall is refused unless permitted (tests run many processes side by side).
 */
#ifndef ZVKHOST_H
#define ZVKHOST_H

#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the run folder (created when missing) and the host's files in it; 0 or -1. */
int zvkhostInit(const char *root);
const char *zvkhostRoot(void);
/* Resolves a product path under the run folder into out; returns out. */
char *zvkhostPath(const char *productPath, char *out, size_t size);

/* Chooses a processor and sets the process's mask to it; returns the processor. Call before
 * any firmware thread exists. The processor is the one the test harness handed out (ctest's
 * resource group "cpus"), else one that no other host process holds through a lock file
 * "cpu-N.lock" in the folder ZVKHOST_CPU_LOCKS (the run folder when unset). Never waits: when
 * every processor is held, one is shared. */
int zvkhostChooseProcessor(void);
// The address checker's builds (elsewhere both do nothing): a thread of the real-time policy
// that has run 80 ms of each of three 100 ms samples in a row without a block, in user space, is
// sent SIGXCPU by a watch thread at the top real-time priority; its handler calls
// zvkhostCheckerStepAside. takeSignal: install that handler (a process without a SIGXCPU handler
// of its own); otherwise the process's handler calls it first.
void zvkhostStartCheckerWatch(int takeSignal);
// From a SIGXCPU handler: a thread stopped inside the checker's runtime runs under the ordinary
// policy for 50 ms (the watch gives its policy back) and the line says so; 1 when the signal is
// dealt with (that, or the watch's question found the thread elsewhere), 0 otherwise.
int zvkhostCheckerStepAside(const siginfo_t *info);
void zvkhostPermitMemoryLock(int permit);

/* Clock: rate 1 is real time; a rate of 60 runs a minute a second. */
void zvkhostClockSetRate(double rate);
double zvkhostClockRate(void);
/* Holds the clock at a fixed reading (tests of time arithmetic); zvkhostClockRun lets it go
 * on from there. */
void zvkhostClockFreeze(uint32_t seconds, uint32_t microseconds);
void zvkhostClockRun(void);
/* Steps the clock forward (running or frozen). From the first call on (a step of 0 is one),
 * every sleep on the clock (nanosleep, so taskDelay) ends within a few milliseconds of real
 * time once the clock has passed its end, so a step ends the sleeps it passes; while the
 * clock is frozen they end only so. A step also brings every armed alarm (ITIMER_REAL, so the
 * timed waits of semaphores, queues and watchdogs) to the clock's new reading: one it passed
 * rings at once, the others at their end on the running clock. */
void zvkhostClockAdvance(uint32_t seconds, uint32_t microseconds);
/* A host driver's timed wait on the card's behalf: takes the semaphore, waiting up to ns
 * nanoseconds of the card's clock (ns < 0: no end). 0 once taken; -1 with ETIMEDOUT once the
 * clock has passed the end without it (a step passes it as it passes a sleep's end: the wait
 * counts among zvkhostClockSleepers), or with the error of sem_clockwait. */
int zvkhostClockSemWait(sem_t *sem, int64_t ns);
/* Threads asleep on the stepped clock now (a test steps once the sleep it means has begun). */
int zvkhostClockSleepers(void);
/* The clock's control for tests that run the zvkhost program (its option --clock-control
 * opens "clock.sock" in the run folder; the card firmware never sees it). A Unix stream socket
 * at path (mode 0600; a socket already there is replaced), served by host threads of its own,
 * one per client, from the call on. Requests are lines; each gets one answer line, "ok MS"
 * with the card's clock (ezvgettimeofday) in milliseconds once the request is carried out, or
 * "error TEXT" (the connection stays usable; a line over 127 bytes ends it):
 *   "now"      reads the clock.
 *   "hold"     holds the clock at its reading (zvkhostClockFreeze there, then a step of 0):
 *              from then on only steps move it.
 *   "run"      lets it run on from its reading at the clock rate (zvkhostClockRun).
 *   "step MS"  zvkhostClockAdvance by MS milliseconds (0 to 86400000), held or running; the
 *              answer comes once the step is made, not once the waits it ends have run.
 * Returns 0, or -1 with errno (ENAMETOOLONG for a path over 107 bytes). */
int zvkhostClockControlOpen(const char *path);
/* A test seam's Unix stream socket at path (mode 0600; a socket already there is replaced),
 * listening: its descriptor, or -1 with errno (ENAMETOOLONG for a path over 107 bytes). */
int zvkhostControlSocket(const char *path);
/* The last non-zero ITIMER_REAL value the calling thread armed since the previous call
 * (zero when none). */
void zvkhostLastAlarm(struct itimerval *value);

/* The card's network device (--netdev): the loaded library's netDevAttach gets the host
 * device name and the card's MAC address of the manufacturing record. It refuses in the
 * machine's own network namespace. 0, or -1 with a reason in message (size bytes). */
int zvkhostAttachNetDevice(void *library, const char *name, char *message, size_t size);

/* The statistics requests of ezvHost.h made so far (this host collects no statistics). */
typedef struct ZvkHostStatsRequests {
    int semOn, fdOn, memOn, memOff;
    int semShows, fdShows, memShows;
} ZvkHostStatsRequests;
void zvkhostStatsRequests(ZvkHostStatsRequests *out);

/* A driver of the host, reached through ezvOpenExternal by its exact path. */
typedef struct ZvkHostDriver {
    /* returns a driver handle (>= 0) or -1 with errno */
    int (*open)(void *context, int flags);
    int (*close)(void *context, int handle);
    int (*read)(void *context, int handle, void *buffer, int length);
    int (*write)(void *context, int handle, const void *buffer, int length);
    int (*ioctl)(void *context, int handle, int code, int argument);
    void *(*mmap)(void *context, int handle, void *address, size_t length, int protection, int flags, off_t offset);
} ZvkHostDriver;
int zvkhostRegisterDriver(const char *path, const ZvkHostDriver *driver, void *context);
/* The registered driver's control requests answer their own result word through
 * ezvIoctlExternal (as "/tmp/zvk_umac"'s interrupt wait does) instead of 0 or -1; 0 or -1. */
int zvkhostDriverResults(const char *path);

/* A bus master's access to the physical memory of "/tmp/zvk_mem" (host drivers that model
 * DMA): 0, or -1 when [physical, physical + length) is not all memory handed out. */
int zvkhostPhysRead(uint32_t physical, void *out, uint32_t length);
int zvkhostPhysWrite(uint32_t physical, const void *in, uint32_t length);

/* Fake flash controls. Mode 0 ANDs writes into unerased bytes, mode 1 refuses them. */
void zvkhostFlashSetMode(int refuse);
/* Power cut: after bytes more bytes reach the medium (an erase counts as one byte, and a cut
 * erase leaves the sector's first half erased and the rest untouched), the write that
 * crosses the point stops there and every later write or erase fails and changes nothing.
 * With exitCode >= 0 the process ends with _exit(exitCode) at the cut instead. A negative
 * bytes value lifts the cut ("power on"). */
void zvkhostFlashCutAfter(long bytes, int exitCode);
/* Bytes (and erases) that reached the medium since the host started; whether power is cut. */
long zvkhostFlashBytesWritten(void);
int zvkhostFlashIsCut(void);

/* Writes data as the host image (1 code, 2 language) when that image is still empty; 1 when
 * written, 0 when the image already holds something, -1 on failure. */
int zvkhostImageWriteIfEmpty(int image, const void *data, int length);
/* The language image a new run folder gets (built from the card's own texts). */
const unsigned char *zvkhostLanguageImage(int *length);

/* Counters for tests' teardown checks. */
int zvkhostOpenDescriptors(void);
int zvkhostLiveSemaphores(void);
/* Whether the global task lock is held, and by which kernel thread (0: free). */
int zvkhostTaskLockHolder(void);
/* Threads asleep in a take of host semaphore id (a firmware semaphore's vslSem) while it has
 * nothing to take; -1 for an id not in use. Tests wait on it to know that a task waits there. */
int zvkhostSemaphoreSleepers(int id);
/* Around a wait of a host driver on a library thread's behalf (they nest): the thread is
 * asleep for the task lock's purposes, and on the way out it waits while another thread holds
 * the lock and is not itself asleep (ZVKMEM_WAIT_BEGIN and ZVKMEM_WAIT_END of the memory
 * driver are the same for the library's own waits). */
void zvkhostWaitBegin(void);
void zvkhostWaitEnd(void);
/* The gated waits library threads have entered since the process began (the outermost of
 * nested ones): each gives the card's processor to another task, a task switch. */
unsigned zvkhostWaitCount(void);
/* The times a woken thread found another thread running with the task lock and waited for it
 * to be given up: each cost two task switches that the product does not make. */
unsigned zvkhostGateWaits(void);
/* Calls wake(arg) now, or, when the caller holds the task lock and runs, as it gives the lock
 * up or sleeps: a thread woken by the holder can only run then (a driver's give of a semaphore
 * that a library thread takes). Each call is made (two gives of a counting semaphore wake two
 * sleepers). */
void zvkhostWakeWhenRunnable(void (*wake)(void *), void *arg);

#ifdef __cplusplus
}
#endif
#endif
