/* Library start-up and the host thread layer of the card firmware. */
#ifndef VSL_PLATFORM_H
#define VSL_PLATFORM_H

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- library start-up ---- */
typedef void (*SigUsr1ComplHandler)(void **stack, int count, int *countOut);

int ezvStartup(void);
/* The card's orderly stop, called by the host on its way down (an interrupt, a termination
 * request): runs the stop that the card registered (vslSetCardStop) as a task of its own and
 * waits for it, at most 60 seconds of real time. 0 once it ran; -1 when the card never started,
 * registered no stop, or did not finish in time. */
int ezvShutdown(void);
void catch_segfault(int signal, siginfo_t *info, void *context);
void catch_sigusr1(int signal, siginfo_t *info, void *context);
void setSigUsr1ComplHandler(SigUsr1ComplHandler routine);
void ezvShowStack(void *address);
int ezvThrowSigusr1(pthread_t thread);
int throw_sigusr1(pthread_t thread);
int throw_sigsegv(pthread_t thread);
void print_sigusr1(void);

void set_processor_affinity(const char *name);
void set_manager_affinity(void);
void set_manager_affinity_perthread(void);
void vslLaunch(void);
/* The card's start that vslLaunch runs last, once the constructors have run. */
void vslSetCardStart(int (*start)(void));
/* The card's orderly stop that ezvShutdown runs. */
void vslSetCardStop(int (*stop)(void));
int ezvLaunch(void);
void ezv_call_ctors(void);
/* The constructor run over a given list and code start (ezv_call_ctors uses the library's). */
void ezvCallCtorList(const uint32_t *list, const char *textStart);
void vslInstallSignalHandlers(void);
void StartupWait(void);
void StartupContinue(void);
void vsl_callskdb(const char *file, int line);
int stack_trace(void **buffer, int max, void *frame, void *stack);

int VANTOR_getuid(void);
int VANTOR_getpid(void);
int taskVarInit(void);
void usrInit(void);
void sysProcNumSet(int number);
int sysNvRamGet(char *buffer, int length, int offset);

extern uint32_t __EZV_CTOR_LIST__[];
extern int cpu_num;
extern int manager_pid;
extern volatile int sigusr1_pid;
extern volatile uint32_t sigusr1_ticks;
extern void *volatile sigusr1_pc;
extern void *sigusr1_stack[16];
extern volatile int sigusr1_count;
extern int print_i_once;
extern int skdb_var;

/* ---- host thread layer ---- */
typedef void (*HostThreadEntry)(int argument);
typedef struct HostThreadStart {
    HostThreadEntry entry;
    char name[28];
    int argument;
} HostThreadStart;

int ezvTickRateGet(void);
uint32_t ezvTickGet(void);
uint32_t ezvGetSysUptime(void);

int ezvTaskSpawn(const char *name, int priority, int options, int stackSize, HostThreadEntry entry, int argument);
/* Tasks spawned whose thread has not yet given back its start block (a heap count taken
 * while one is pending counts that block). */
int ezvTaskStartsPending(void);
int ezvTaskDelay(int ticks);
int ezvTaskSuspend(pthread_t thread);
int ezvTaskResume(pthread_t thread);
int ezvTaskDelete(pthread_t thread);
pthread_t ezvTaskIdSelf(void);
int ezvTaskPriorityGet(pthread_t thread, int *priority);
int ezvTaskPriorityGetLinux(pthread_t thread, int *priority);
int ezvTaskPrioritySet(pthread_t thread, int priority);
int mapRtosPriority(int priority);
int mapLinuxPriority(int hostPriority);

void init_taskLock(char *heapBase, uint32_t *heapSize);
void ezvTaskLock(int *holderPid);
int ezvTaskUnlock(void);
void ezvTaskPendTaskUnlock(void);
void ezvIntLock(int *holderPid);
void ezvIntUnlock(void);
extern volatile uint32_t *zvk_tasklock;
extern volatile uint32_t *pend_task_unlock;

int ezvSemCreate(int initial);
int ezvSemMCreate(int initial);
int ezvSemCCreate(int initial);
int ezvSemDestroy(int id);
int ezvSemGive(int id);
int ezvSemFlush(int id);
int ezvSemTake(int id, uint32_t ticks);
int ezvSemShow(int id);
int ezvSemShowAll(void);

void *ezvMemoryAllocate(uint32_t size, int type);
void *alloc_cmem_bigphys(uint32_t size);
void *alloc_cmem_nocache(uint32_t size);
void *alloc_cmem_dma(uint32_t *physical, uint32_t size);
void *mem_map(void *address, uint32_t length, int protection, int flags, int fd, uint32_t offset);
void *ezvMemMap(void *address, uint32_t length, int protection, int flags, int fd, uint32_t offset);
uint32_t cached_pa(uint32_t va);
uint32_t cached_va(uint32_t pa);
uint32_t uncached_pa(uint32_t va);
uint32_t uncached_va(uint32_t pa);
int ezvMemFlush(void *address, uint32_t length);
int ezvMemInvalidate(void *address, uint32_t length);
int ezvMemSync(void *address, uint32_t length);
int ezvMemGetCacheLineSize(void);
int zvk_mem_ioctl(int code, int argument);
int open_zvk_device(const char *path);
uint32_t get_jiffies(void);
int sdisable(void);
int srestore(void);

int sysBspShutdown(void);
int sysPartitionCheck(void);
int sysPartitionRun(void);
int sysBIOSDownload(void);
int sysRestartSystem(void);
int sysBpChipBaseAddr(void);
int sysWaitShutdown(void);
int intEnable(int level);
int fpDriverRestartRealtek(void);
int PravsumRegisterInterruptBpTask(void);
int PravsumCrbReady(void);
int PravsumIiiIsr(void);
int sysRtlEndLoad(void);
int ezvReportError(int code);
int ezv_show_strace(void);
int ezvTaskSafe(void);
int ezvTaskUnsafe(void);
int ezvTaskShow(void);
int ezvTaskInfoShow(void);
int ezvTaskInfoGet(pthread_t thread, void *info);
int ezvIntSet(void);
int ezvIntClear(void);
int ezvIntContext(void);
int ezvDispatchLocked(void);
int ezvCpuLocked(void);
int kkprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The host's per-thread stop: a thread honours it in a handler and waits until it is woken. */
#define VSL_SIGSTOP_THREAD (SIGRTMIN + 3)
/* A resume or a deletion wakes one thread with this signal, which acts as SIGCONT does on it.
 * SIGCONT itself continues the whole process and drops every stop pending on its threads, so
 * sent to one thread it would undo a debugger's or the leak checker's stop of the others. Not a
 * real-time signal: wake-ups sent before the thread runs count once, as SIGCONT's do. */
#define VSL_SIGCONT_THREAD SIGUSR2

/* Thread states of the host layer. A library thread takes its state slot when it starts
 * (vslHostThreadAttach; foreign threads when they first enter the library). A thread inside
 * a library-lock section, or holding the task lock, is not stopped or ended there: a suspend
 * or deletion that reaches it takes effect when it leaves. ezvTaskSuspend of another thread
 * returns once that thread is stopped. */
void vslHostThreadAttach(void);
/* Called on every attached thread as it ends (the task library gives a foreign thread's table
 * entry back). */
void vslSetThreadEndHook(void (*hook)(pthread_t thread));
void vslNoStopEnter(void);
void vslNoStopLeave(void);
/* Around a host wait of the library (they nest): while another thread holds the task lock and
 * is not itself asleep in such a wait, vslWaitEnd waits until the lock is given up. */
void vslWaitBegin(void);
void vslWaitEnd(void);
int vslThreadStopped(pthread_t thread);
void vslThreadContinued(void);
void vslInstallThreadStop(void);

extern int thin_driver_fd;
extern int mem_fd;
extern int mem_fd_cache;
extern uint32_t heap_pa_base, heap_vm_start, dma_pa_base, dma_vm_start;

#ifdef __cplusplus
}
#endif
#endif
