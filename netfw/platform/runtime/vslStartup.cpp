// Library start-up: ezvStartup, pinning, stack reports, the launch thread and the run of the
// firmware's static constructors.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "ezvHost.h"
#include "iosLib.h"
#include "rtosLib.h"
#include "selectLib.h"
#include "vslSymbols.h"
#include "vslPlatform.h"
#include "vxwDevice.h"
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

extern "C" {

extern const char __ehdr_start[];
// The first address of the library's image; the constructor list's offsets count from it.
static const char *const text_start = __ehdr_start;

int cpu_num;
int manager_pid;
volatile int sigusr1_pid;
volatile uint32_t sigusr1_ticks;
void *volatile sigusr1_pc;
void *sigusr1_stack[16];
volatile int sigusr1_count;
static SigUsr1ComplHandler sigusr1_compl_handler;
int print_i_once;
int skdb_var;
static SEM_ID syncStartSem;

static const char kStars[] = "*************************************************************************\n";

// ---------------------------------------------------------------- pinning

static int cpuChosen;
// The host process's processors at the first pinning. The manager is pinned to cpu_num only
// when that processor is one of them: here the manager is the process's first thread, and
// pinning it elsewhere would take it, and every thread it starts, off the processor the host
// chose for this process.
static cpu_set_t hostMask;

static bool inHostMask(int cpu) { return !cpuChosen || CPU_ISSET(cpu, &hostMask); }

// Under the host's thread library the threads' manager is the process itself.
static int managerProcess(void) { return (int)getpid(); }

static int pinTo(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid, sizeof set, &set);
}

void set_manager_affinity_perthread(void)
{
    int parent = managerProcess();
    if (parent == manager_pid)
        return;
    manager_pid = parent;
    if (inHostMask(cpu_num) && pinTo(parent, cpu_num) != 0) {
        printf(" set_manager_affinity_perthread() : Could not set CPU affinity for pid(%d) errno %d !! \n", parent,
               errno);
        exit(0);
    }
}

void set_processor_affinity(const char *)
{
    mlockall(MCL_FUTURE);
    if (!cpuChosen) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(0, 128, &mask) != 0) {
            printf(" set_processor_affinity() : Could not get CPU affinity for pid(%d) errno %d !! \n",
                   ezvGetThreadId(), errno);
            exit(0);
        }
        cpu_num = CPU_ISSET(1, &mask) ? 1 : 0;
        hostMask = mask;
        cpuChosen = 1;
        printf("set_processor_affinity() :  using CPU %d\n", cpu_num);
    }
    set_manager_affinity_perthread();
    if (cpu_num != 0 && pinTo(0, cpu_num) != 0) {
        printf(" set_processor_affinity() : Could not set CPU affinity for pid(%d) errno %d !! \n", ezvGetThreadId(),
               errno);
        exit(0);
    }
}

void set_manager_affinity(void)
{
    manager_pid = managerProcess();
    zvk_mem_ioctl(ZVKMEM_MANAGER_PID, manager_pid);
    printf("\n ******** set_manager_affinity() :  using CPU-%d ****************** \n", cpu_num);
    if (cpu_num != 0 && inHostMask(cpu_num) && pinTo(manager_pid, cpu_num) != 0) {
        printf("Could not set manager's (%d) CPU affinity errno %d !! \n", manager_pid, errno);
        exit(0);
    }
}

// ---------------------------------------------------------------- signals and stack reports

static void onAlarm(int) {}

// The thread-cancellation test point (vslThreadContinued runs it where the thread may end).
static void onContinue(int) { vslThreadContinued(); }

void vslInstallSignalHandlers(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = catch_sigusr1;
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    if (sigaction(SIGUSR1, &sa, nullptr) != 0)
        printf("sigaction returned errno %d for SIGUSR1\n", errno);

    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onAlarm; // no restart: the alarm ends a timed wait
    if (sigaction(SIGALRM, &sa, nullptr) != 0)
        printf("sigaction returned errno %d for SIGALRM\n", errno);

    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onContinue;
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCONT, &sa, nullptr) != 0)
        printf("sigaction returned errno %d for SIGCONT\n", errno);

    vslInstallThreadStop();
}

static int probeReadable(const void *address)
{
    uint32_t block[2] = {(uint32_t)(uintptr_t)address, 0};
    if (thin_driver_fd < 0)
        thin_driver_fd = ezvOpenExternal(ZVKMEM_PATH, 0x1002, 0);
    if (ezvIoctlExternal(thin_driver_fd, ZVKMEM_PROBE_ADDR, (int)(uintptr_t)block) != 0)
        return 0;
    return block[1] == 0;
}

// The x86 frame chain: each frame keeps the caller's frame pointer at frame + 0 and the
// return address at frame + 4; the chain grows towards higher addresses.
int stack_trace(void **buffer, int max, void *frame, void *stack)
{
    uintptr_t p = (uintptr_t)frame;
    uintptr_t sp = (uintptr_t)stack;
    if (max < 1 || p == 0 || p < sp)
        return 0;
    int n = 0;
    while (n < max) {
        if (!probeReadable((void *)p) || !probeReadable((void *)sp) || !probeReadable((void *)(p + 4)))
            break;
        uintptr_t f = ((uintptr_t *)p)[0];
        if (f == 0 || f <= p)
            break;
        void *ret = ((void **)p)[1];
        if (ret == nullptr)
            break;
        buffer[n++] = ret;
        p = f;
        if (p == 0 || p < sp)
            break;
    }
    return n;
}

static void printSymbolLine(const char *label, void *address)
{
    char text[256];
    address_to_symbol(address, text);
    printf("%s :  %p symbol (%s) \n", label, address, text);
}

void ezvShowStack(void *address)
{
    char text[256];
    address_to_symbol(address, text);
    printf(" %p symbol (%s) \n", address, text);
}

void catch_sigusr1(int, siginfo_t *, void *context)
{
    if (context == nullptr)
        return;
    ucontext_t *uc = (ucontext_t *)context;
    sigusr1_pid = ezvGetThreadId();
    sigusr1_ticks = ezvTickGet();
    sigusr1_pc = (void *)uc->uc_mcontext.gregs[REG_EIP];
    int count =
        stack_trace(sigusr1_stack, 16, (void *)uc->uc_mcontext.gregs[REG_EBP], (void *)uc->uc_mcontext.gregs[REG_ESP]);
    sigusr1_count = count;
    SigUsr1ComplHandler handler = sigusr1_compl_handler;
    if (handler != nullptr) {
        sigusr1_compl_handler = nullptr;
        handler(sigusr1_stack, count, (int *)&sigusr1_count);
    }
}

void setSigUsr1ComplHandler(SigUsr1ComplHandler routine) { sigusr1_compl_handler = routine; }

int ezvThrowSigusr1(pthread_t thread)
{
    if (thread == 0)
        return 0;
    return pthread_kill(thread, SIGUSR1);
}

int throw_sigusr1(pthread_t thread) { return pthread_kill(thread == 0 ? pthread_self() : thread, SIGUSR1); }

int throw_sigsegv(pthread_t thread) { return pthread_kill(thread == 0 ? pthread_self() : thread, SIGSEGV); }

void print_sigusr1(void)
{
    printf("stack trace of pid = 0x%x at ticks = %d\n", (unsigned)sigusr1_pid, (int)sigusr1_ticks);
    printSymbolLine("Current Frame ", sigusr1_pc);
    for (int k = 0; k < sigusr1_count && k < 16; k++)
        printSymbolLine("Previous Frame ", sigusr1_stack[k]);
}

void catch_segfault(int signal, siginfo_t *info, void *context)
{
    ucontext_t *uc = (ucontext_t *)context;
    uint32_t ebp = 0, ecx = 0, esp = 0, eip = 0, ret = 0;
    if (uc != nullptr) {
        ebp = (uint32_t)uc->uc_mcontext.gregs[REG_EBP];
        ecx = (uint32_t)uc->uc_mcontext.gregs[REG_ECX];
        esp = (uint32_t)uc->uc_mcontext.gregs[REG_ESP];
        eip = (uint32_t)uc->uc_mcontext.gregs[REG_EIP];
        if (ebp != 0 && probeReadable((void *)(uintptr_t)(ebp + 4)))
            ret = ((uint32_t *)(uintptr_t)ebp)[1];
    }
    printf("%s", kStars);
    printf("Pthread(%x) pid(%d) caught signal(%d) \n", (unsigned)pthread_self(), ezvGetThreadId(), signal);
    printf("Dumping Stack Trace of pid (%d) \n\n", ezvGetThreadId());
    printf("ARM regs : frame pointer           0x%x \n", ebp);
    printf("ARM regs : instruction pointer     0x%x \n", ecx);
    printf("ARM regs : stack pointer           0x%x \n", esp);
    printf("ARM regs : return address          0x%x \n", ret);
    printf("ARM regs : program counter         0x%x \n", eip);
    printf("ARM regs : fault addr              0x%x \n\n", info ? (uint32_t)(uintptr_t)info->si_addr : 0u);
    printSymbolLine("Caller         ", (void *)(uintptr_t)ecx);
    char text[256];
    address_to_symbol((void *)(uintptr_t)ret, text);
    printf("Return Address  :  %p symbol (%s) \n\n", (void *)(uintptr_t)ret, text);
    void *frames[16];
    int n = stack_trace(frames, 16, (void *)(uintptr_t)ebp, (void *)(uintptr_t)esp);
    printSymbolLine("Current Frame ", (void *)(uintptr_t)eip);
    for (int k = 0; k < n; k++)
        printSymbolLine("Previous Frame ", frames[k]);
    printf("%s", kStars);
    printf("Tasklock information: BEGIN\n");
    taskLockStats();
    printf("Tasklock information: END\n");
    if (!print_i_once) {
        print_i_once = 1;
        printf("***** i() *****\n");
        i();
    }
    printf("%s", kStars);
    fflush(stdout);
    exit(0);
}

// ---------------------------------------------------------------- constructors

void ezvCallCtorList(const uint32_t *list, const char *textStart)
{
    uint32_t n = list[0];
    if (n == 0xFFFFFFFFu) {
        uint32_t counted = 0;
        while (list[counted + 1] != 0) {
            printf("CTORS: Counting  __CTOR_LIST__[nptrs + 1](0x%x), nptrs(0x%x)\n", list[counted + 1], counted);
            counted++;
        }
        if (counted == 0) {
            printf("CTORS: __CTOR_LIST__(0x%x), nptrs(0x%x), text_start=%p\n", (unsigned)(uintptr_t)list, n,
                   (const void *)textStart);
            return;
        }
        n = counted;
    }
    printf("CTORS: __CTOR_LIST__(0x%x), nptrs(0x%x), text_start=%p\n", (unsigned)(uintptr_t)list, n,
           (const void *)textStart);
    for (uint32_t k = n; k >= 1; k--) {
        void (*routine)(void) = (void (*)(void))(textStart + list[k]);
        routine();
    }
}

void ezv_call_ctors(void) { ezvCallCtorList(__EZV_CTOR_LIST__, text_start); }

int ezvLaunch(void)
{
    ezv_call_ctors();
    return 0;
}

// ---------------------------------------------------------------- launch

// The card's start (zvStartup): its module registers it from its initialiser, which the
// constructor run below has run by the time it is called; a program without it starts nothing.
static int (*g_cardStart)(void);

void vslSetCardStart(int (*start)(void)) { g_cardStart = start; }

void vslLaunch(void)
{
    static int firstPassDone;
    floatInit();
    printf("vslLaunch: entry\n");
    if (!firstPassDone) {
        semVslLibInit();
        printf("vslLaunch: sem initialized\n");
        zvklibMemInit();
        printf("vslLaunch: mem initialized\n");
        vxwIfaceInit();
        printf("vslLaunch: vxwIface initialized\n");
        vxwDriverIfaceInit();
        printf("vslLaunch: vxwDriverIfaceInit initialized\n");
        vxwInit();
        printf("Early initialization of VxwDriver\n");
        taskLibInit();
        printf("vslLaunch: tasks initialized\n");
        wdLibInit();
        printf("vslLaunch: wdog initialized\n");
        mfginfoInit();
        printf("vslLaunch: mfginfo initialized\n");
        syncStartSem = semBCreate(0, 0);
        firstPassDone = 1;
    }
    set_manager_affinity();
    ezvLaunch();
    printf("vslLaunch: OS Abstration Layer initialized\n");
    selectInit(400);
    selTaskDeleteHookAdd();
    printf("Select Library Initialized\n");
    printf("vslLaunch: Calling zvStartup()\n");
    if (g_cardStart != nullptr)
        g_cardStart();
    printf("vslLaunch: Exit\n");
}

static void vslLaunchEntry(int) { vslLaunch(); }

static int (*g_cardStop)(void);

void vslSetCardStop(int (*stop)(void)) { g_cardStop = stop; }

struct CardStop {
    sem_t done;
    int result;
};

static void cardStopEntry(int argument)
{
    CardStop *stop = (CardStop *)(intptr_t)argument;
    stop->result = g_cardStop();
    sem_post(&stop->done);
}

int ezvShutdown(void)
{
    if (!vslHostStarted || g_cardStop == nullptr)
        return -1;
    // Left allocated when the stop does not finish in time: its task may still use it.
    CardStop *stop = new CardStop;
    sem_init(&stop->done, 0, 0);
    stop->result = -1;
    if (ezvTaskSpawn("tCardStop", 60, 0, 16384, cardStopEntry, (int)(intptr_t)stop) == -1)
        return -1;
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 60;
    int r;
    while ((r = sem_timedwait(&stop->done, &limit)) != 0 && errno == EINTR) {}
    if (r != 0)
        return -1;
    int result = stop->result;
    sem_destroy(&stop->done);
    delete stop;
    return result == 0 ? 0 : -1;
}

int ezvStartup(void)
{
    printf("ezvStartup : tid(%d)\n", ezvGetThreadId());
    set_processor_affinity("ezvStartup");
    vslInstallSignalHandlers();
    vslHostStarted = 1;
    ezvTaskSpawn("vslLaunch", 60, 0, 8192, vslLaunchEntry, 0);
    pause();
    printf("ezvStartup: Interrupted by signal ...\n");
    return 0;
}

void StartupWait(void)
{
    semTake(syncStartSem, -1);
    semDelete(syncStartSem);
    syncStartSem = nullptr;
}

void StartupContinue(void) { semGive(syncStartSem); }

void vsl_callskdb(const char *file, int line)
{
    printf("ERROR, file %s, line %d\n", file, line);
    skdb_var = 0xdead;
    taskDelay(2 * sysClkRateGet());
    ezvReportError(skdb_var);
    for (;;)
        taskSuspend(0);
}

// ---------------------------------------------------------------- host-service substitutes

int VANTOR_getuid(void) { return 0; }
int VANTOR_getpid(void) { return taskIdSelf(); }
int taskVarInit(void) { return 0; }
void usrInit(void) {}
void sysProcNumSet(int) {}

int sysNvRamGet(char *buffer, int, int)
{
    if (buffer != nullptr)
        buffer[0] = 0;
    return 0;
}

int gettimeofday(struct timeval *__restrict tv, void *__restrict) noexcept
{
    uint32_t ticks = tickGet();
    uint32_t rate = (uint32_t)sysClkRateGet();
    tv->tv_sec = ticks / rate;
    tv->tv_usec = (suseconds_t)(1000000ull * (ticks % rate) / rate);
    return 0;
}

} // extern "C"
