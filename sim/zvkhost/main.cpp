// zvkhost: the host process of the card firmware. Loads libZVK.so, supplies its host
// interface and drivers, and starts it. One printer per run folder; an interrupt or a
// termination request stops the card in order before the process ends.
#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "formatter.h"
#include "panelSeam.h"
#include "xipPrinterWeb.h"
#include "xipSeam.h"
#include "pmlPrinter.h"
#include "umacHost.h"
#include "zvkhost.h"
#include "printerWebServer.h"
#include "printerWebService.h"
#include "sessionService.h"

#if defined(__SANITIZE_ADDRESS__)
static const bool kSanitizerReportsFaults = true;
#else
static const bool kSanitizerReportsFaults = false;
#endif

namespace {

// 127.0.0.1, host order: the printer's own services bind the card's loopback.
constexpr uint32_t kLoopback = 0x7F000001;
void usage(void)
{
    fprintf(
        stderr,
        "usage: zvkhost [--root DIR] [--clock-rate N] [--library PATH] [--netdev NAME [--umac] | --host]\n"
        "               [--pml-objects FILE] [--clock-control] [--xip-control] [--printer-control] [--plant-spinner]\n"
        "               [--debug-console]\n"
        "               [--panel-control] [--menu-generation 1|2|3|5] [--peripheral-class N] [--password-sync "
        "pml|xml]\n"
        "               [--printer-cloud] [--cloud-ca FILE] [--cloud-test-ca FILE]\n"
        "               [--plant-allocator-race (address checker's builds)]\n");
    exit(2);
}

// --umac: the card's traffic goes through its own Ethernet driver and the MAC model behind
// "/tmp/zvk_umac", whose wire is the --netdev device (AF_PACKET); the card's interface "umac0"
// is a TAP device of the namespace. The wire's own side of the kernel stays silent: up, without
// addresses or IPv6.
bool attachThroughMac(void *lib, const char *wire, char *message, size_t size)
{
    auto attach = (int (*)(const char *, const uint8_t *))dlsym(lib, "netDevAttach");
    auto detach = (void (*)(void))dlsym(lib, "netDevDetach");
    auto tapCreate = (int (*)(const char *))dlsym(lib, "netDevTapCreate");
    if (attach == nullptr || detach == nullptr || tapCreate == nullptr) {
        snprintf(message, size, "the library has no TAP device layer");
        return false;
    }
    if (attach(wire, nullptr) != 0) {
        snprintf(message, size, "%s: %s", wire, strerror(errno));
        return false;
    }
    detach();
    // without IPv6, and never answering ARP for the addresses of umac0 (the kernel answers on
    // any device by default, so a peer could reach the kernel past the card's driver)
    const char *silence[][3] = {{"ipv6", "disable_ipv6", "1\n"}, {"ipv4", "arp_ignore", "8\n"}};
    for (auto &setting : silence) {
        char path[160];
        snprintf(path, sizeof path, "/proc/sys/net/%s/conf/%s/%s", setting[0], wire, setting[1]);
        if (FILE *f = fopen(path, "w")) {
            fputs(setting[2], f);
            fclose(f);
        }
    }
    if (umacModelRegister() != 0 || umacModelUsePacketWire(wire) != 0) {
        snprintf(message, size, "the MAC model's wire %s: %s", wire, strerror(errno));
        return false;
    }
    // the tasks' calls into the model hold its lock in the firmware's sections
    umacModelSections((void (*)(void))dlsym(lib, "vslNoStopEnter"), (void (*)(void))dlsym(lib, "vslNoStopLeave"));
    if (tapCreate("umac0") != 0) {
        snprintf(message, size, "the TAP device umac0: %s", strerror(errno));
        return false;
    }
    return zvkhostAttachNetDevice(lib, "umac0", message, size) == 0;
}

// Holds the run folder for the life of the process (the descriptor stays open); false when
// another printer holds it.
bool lockRunFolder(const char *root)
{
    mkdir(root, 0755);
    std::string path = std::string(root) + "/zvkhost.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "zvkhost: cannot lock the run folder %s: %s\n", root, strerror(errno));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char holder[16] = "";
        ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
        holder[n > 0 ? n : 0] = '\0';
        fprintf(stderr, "zvkhost: the run folder %s is in use by another printer (process %d)\n", root, atoi(holder));
        close(fd);
        return false;
    }
    char pid[16];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)n, 0) != n)
        fprintf(stderr, "zvkhost: cannot note the process in %s\n", path.c_str());
    return true;
}

sigset_t g_stopSignals;
int (*g_cardShutdown)(void);
pthread_t g_stopWaiter;

// ---- a real-time task that runs on without a block

// The processor time a thread of the real-time policy may take without a block (RLIMIT_RTTIME):
// well above the longest bursts of card tasks in the tests and benchmarks (a server task that
// always has work never blocks: 1.3 s for the LPD task taking a 1 GB job, 5 s for the web task
// under a benchmark's 10 s of requests), well below a wedged card. At the hard limit, which only
// a thread that ignores the signal reaches, the host ends the process. Under the address checker
// a thread start can spin in the checker's allocator lock while a holder of it waits for a
// processor that other programs keep busy (seen up to 10 s on a loaded machine): its limit is
// higher.
constexpr long kRealTimeBurstUs = kSanitizerReportsFaults ? 30000000 : 10000000;
constexpr long kRealTimeBurstHardUs = kRealTimeBurstUs + 30000000;

// The task that overran (its host thread id; 0 while none did), and its name.
volatile pid_t g_overrunThread;
char g_overrunTask[17];
// The firmware's fault report: the task's registers and frames, the task list; it ends the task.
void (*g_faultReport)(int, siginfo_t *, void *);

// SIGXCPU reaches the thread that overran, inside its burst. It leaves the real-time policy
// first, so that the card's other tasks and the orderly stop run again without it; then it
// names itself, asks for the card's stop and prints the fault report, as for a crash.
void onRealTimeOverrun(int sig, siginfo_t *info, void *context)
{
    // A spin in the address checker's lock, or the checker watch's question: no task's fault
    // (a question that comes while another task's overrun stops the card is answered too).
    bool asked = info != nullptr && info->si_code == SI_TKILL && info->si_pid == getpid();
    if ((g_overrunThread == 0 || asked) && zvkhostCheckerStepAside(info))
        return;
    struct sched_param ordinary;
    memset(&ordinary, 0, sizeof ordinary);
    sched_setscheduler(0, SCHED_OTHER, &ordinary); // 0: the calling thread
    pid_t self = (pid_t)syscall(SYS_gettid);
    if (!__sync_bool_compare_and_swap(&g_overrunThread, 0, self)) {
        // Another task overran first; the card is stopping: this one only waits for the end.
        for (;;)
            pause();
    }
    char name[17] = "";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    memcpy(g_overrunTask, name, sizeof name);
    printf(
        "zvkhost: task %s (thread %d) ran %ld ms of processor time at real-time priority without a block: "
        "fault report follows; the card stops\n",
        name, (int)self, kRealTimeBurstUs / 1000);
    // The frames as the unwinder sees them, through the C library too (the firmware's report
    // follows the frame pointers, which stop at the first frame without one).
    void *frames[32];
    int n = backtrace(frames, 32);
    printf("zvkhost: the frames of task %s:\n", name);
    fflush(stdout);
    backtrace_symbols_fd(frames, n, STDOUT_FILENO);
    pthread_kill(g_stopWaiter, SIGTERM);
    if (g_faultReport != nullptr)
        g_faultReport(sig, info, context);
    for (;;)
        pause();
}

// Sets the limit for every real-time thread of the process and takes its signal.
void limitRealTimeBursts(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onRealTimeOverrun;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    // Only the signal itself waits while the handler runs: the firmware ends the task through
    // the signals of its own.
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXCPU, &sa, nullptr);
    void *frame;
    backtrace(&frame, 1); // loads the unwinder now, not inside the handler
    zvkhostStartCheckerWatch(0);
    struct rlimit limit = {(rlim_t)kRealTimeBurstUs, (rlim_t)kRealTimeBurstHardUs};
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        printf("zvkhost: cannot limit the real-time tasks' processor time: %s\n", strerror(errno));
}

// The thread that overran is out of the way once it waits (its report printed, the task ended
// by the firmware) or is gone; the stop goes on without it after 10 s in any case.
void waitForOverrunThread(pid_t thread)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)thread);
    for (int k = 0; k < 1000; k++) {
        FILE *f = fopen(path, "r");
        if (f == nullptr)
            return;
        char line[512] = "";
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        const char *end = strrchr(line, ')');
        if (!got || end == nullptr || (end[1] == ' ' && end[2] != 'R'))
            return;
        struct timespec ms10 = {0, 10000000};
        nanosleep(&ms10, nullptr);
    }
}

void *stopCard(void *)
{
    pid_t overrun = g_overrunThread;
    if (overrun != 0)
        waitForOverrunThread(overrun);
    if (g_cardShutdown != nullptr && g_cardShutdown() != 0)
        printf("zvkhost: the card did not stop in order\n");
    if (overrun != 0) {
        printf("zvkhost: stopped after the fault of task %s\n", g_overrunTask);
        fflush(stdout);
        _exit(3);
    }
    printf("zvkhost: stopped\n");
    fflush(stdout);
    _exit(0);
}

// The first interrupt or termination request stops the card in order (its settings are
// written); a second one ends the process at once. A task's overrun asks for the same stop.
void *waitForStop(void *)
{
    int sig = 0;
    if (sigwait(&g_stopSignals, &sig) != 0)
        return nullptr;
    if (g_overrunThread != 0)
        printf("zvkhost: stopping the card (a real-time task did not block)\n");
    else
        printf("zvkhost: stopping the card (%s)\n", sig == SIGINT ? "interrupt" : "termination request");
    fflush(stdout);
    pthread_t stopper;
    if (pthread_create(&stopper, nullptr, stopCard, nullptr) != 0)
        stopCard(nullptr);
    while (sigwait(&g_stopSignals, &sig) != 0) {}
    printf("zvkhost: stopped at once, without the card's orderly stop\n");
    fflush(stdout);
    _exit(1);
}

// ---- a test's seam: a task that never blocks

int spinForEver(int, int, int, int, int, int, int, int, int, int)
{
    volatile uint32_t turns = 0;
    for (;;)
        turns = turns + 1;
    return 0;
}

// With --plant-allocator-race (the address checker's builds): once a test writes a byte into
// "plant.fifo", a task of low priority and two of one higher priority allocate blocks of one
// size on the card's processor; a higher one, waking while the lower one holds the checker's
// allocator lock, spins in it (the two higher ones taking turns) until the watch makes them
// step aside.
int allocateInRounds(int waitUs, int, int, int, int, int, int, int, int, int)
{
    void *blocks[256];
    const struct timespec wait = {0, (long)waitUs * 1000};
    for (;;) {
        for (int round = 0; round < 20; round++) {
            for (void *&b : blocks)
                b = malloc(40);
            for (void *b : blocks)
                free(b);
        }
        clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    }
    return 0;
}

void *plantOnRequest(void *lib, const char *what, const std::initializer_list<std::pair<const char *, int>> &tasks,
                     int (*entry)(int, int, int, int, int, int, int, int, int, int), const int *arguments)
{
    using Spawn = int (*)(const char *, int, int, int, int (*)(int, int, int, int, int, int, int, int, int, int), int,
                          int, int, int, int, int, int, int, int, int);
    auto spawn = (Spawn)dlsym(lib, "taskSpawn");
    std::string path = std::string(zvkhostRoot()) + "/plant.fifo";
    unlink(path.c_str());
    if (spawn == nullptr || mkfifo(path.c_str(), 0600) != 0) {
        printf("zvkhost: %s: %s\n", what, spawn == nullptr ? "no taskSpawn in the library" : strerror(errno));
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd < 0 || read(fd, &byte, 1) != 1) {
        printf("zvkhost: %s: nothing came through %s\n", what, path.c_str());
        return nullptr;
    }
    close(fd);
    int k = 0;
    for (const auto &task : tasks) {
        printf("zvkhost: planting task %s\n", task.first);
        fflush(stdout);
        if (spawn(task.first, task.second, 0, 16384, entry, arguments[k++], 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
            printf("zvkhost: %s: the task did not start\n", what);
    }
    return nullptr;
}

// The printer's fault switch: lines written into the run folder's FIFO "printer-pml.fifo" are
// fixture lines of the printer's PML table ("silent 1", "silent 0", "2.11.1.1.9.1.1 int -2").
void *readPrinterFaults(void *printer)
{
    auto *pml = static_cast<formatter::PmlPrinter *>(printer);
    std::string path = std::string(zvkhostRoot()) + "/printer-pml.fifo";
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        printf("zvkhost: the printer's fault switch %s: %s\n", path.c_str(), strerror(errno));
        return nullptr;
    }
    for (;;) {
        FILE *in = fopen(path.c_str(), "re");
        if (in == nullptr)
            return nullptr;
        char line[512];
        while (fgets(line, sizeof line, in) != nullptr) {
            std::string error;
            if (!pml->load(line, &error))
                printf("zvkhost: the printer's fault switch: %s\n", error.c_str());
            else
                printf("zvkhost: the printer's fault switch: %s", line);
        }
        fclose(in);
    }
}

// With --plant-spinner: the run folder's FIFO "plant.fifo"; once a test writes a byte into it,
// the card gets a task "tSpinner" of high priority that never blocks.
void *plantSpinnerOnRequest(void *lib)
{
    static const int none[] = {0};
    return plantOnRequest(lib, "--plant-spinner", {{"tSpinner", 30}}, spinForEver, none);
}

void *plantRaceOnRequest(void *lib)
{
    static const int waits[] = {50, 300, 300};
    return plantOnRequest(lib, "--plant-allocator-race", {{"tAllocLow", 200}, {"tAllocHigh", 20}, {"tAllocHigh2", 20}},
                          allocateInRounds, waits);
}

// With --debug-console: the run folder's FIFO "console.fifo"; once a test writes a byte into it,
// the card's debug consoles open, the "DBG Console" reading the lines typed on standard input.
void *openConsoleOnRequest(void *lib)
{
    auto launch = (int (*)(void))dlsym(lib, "vslLaunchConsole");
    std::string path = std::string(zvkhostRoot()) + "/console.fifo";
    unlink(path.c_str());
    if (launch == nullptr || mkfifo(path.c_str(), 0600) != 0) {
        printf("zvkhost: --debug-console: %s\n",
               launch == nullptr ? "no vslLaunchConsole in the library" : strerror(errno));
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd < 0 || read(fd, &byte, 1) != 1) {
        printf("zvkhost: --debug-console: nothing came through %s\n", path.c_str());
        return nullptr;
    }
    close(fd);
    launch();
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Interrupt and termination are taken by a thread of their own, whatever the process
    // inherited (a script without job control starts it with SIGINT ignored): every thread
    // made from here on has them blocked.
    sigemptyset(&g_stopSignals);
    sigaddset(&g_stopSignals, SIGINT);
    sigaddset(&g_stopSignals, SIGTERM);
    for (int sig : {SIGINT, SIGTERM})
        signal(sig, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);

    const char *root = "run-state";
    const char *library = ZVK_LIBRARY_PATH;
    const char *netdev = nullptr;
    bool loopbackOnly = false;
    double rate = 1.0;
    const char *pmlObjects = nullptr;
    bool clockControl = false;
    bool xipControl = false;
    bool printerControl = false;
    bool panelControl = false;
    uint32_t menuGeneration = 5;
    uint32_t peripheralClass = 1;
    bool plantSpinner = false, plantRace = false, debugConsole = false;
    bool throughMac = false;
    bool pmlPassword = false;
    bool printerCloud = false;
    const char *cloudCa = nullptr, *cloudTestCa = nullptr;
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--root") == 0 && k + 1 < argc)
            root = argv[++k];
        else if (strcmp(argv[k], "--clock-rate") == 0 && k + 1 < argc)
            rate = atof(argv[++k]);
        else if (strcmp(argv[k], "--library") == 0 && k + 1 < argc)
            library = argv[++k];
        else if (strcmp(argv[k], "--netdev") == 0 && k + 1 < argc)
            netdev = argv[++k];
        else if (strcmp(argv[k], "--host") == 0)
            loopbackOnly = true;
        else if (strcmp(argv[k], "--umac") == 0)
            throughMac = true;
        else if (strcmp(argv[k], "--pml-objects") == 0 && k + 1 < argc)
            pmlObjects = argv[++k];
        else if (strcmp(argv[k], "--password-sync") == 0 && k + 1 < argc &&
                 (strcmp(argv[k + 1], "pml") == 0 || strcmp(argv[k + 1], "xml") == 0))
            pmlPassword = strcmp(argv[++k], "pml") == 0;
        else if (strcmp(argv[k], "--printer-cloud") == 0)
            printerCloud = true;
        else if (strcmp(argv[k], "--cloud-ca") == 0 && k + 1 < argc)
            cloudCa = argv[++k];
        else if (strcmp(argv[k], "--cloud-test-ca") == 0 && k + 1 < argc)
            cloudTestCa = argv[++k];
        else if (strcmp(argv[k], "--clock-control") == 0)
            clockControl = true;
        else if (strcmp(argv[k], "--xip-control") == 0)
            xipControl = true;
        else if (strcmp(argv[k], "--printer-control") == 0)
            printerControl = true;
        else if (strcmp(argv[k], "--panel-control") == 0)
            panelControl = true;
        else if (strcmp(argv[k], "--menu-generation") == 0 && k + 1 < argc)
            menuGeneration = (uint32_t)atoi(argv[++k]);
        else if (strcmp(argv[k], "--peripheral-class") == 0 && k + 1 < argc)
            peripheralClass = (uint32_t)strtoul(argv[++k], nullptr, 0);
        else if (strcmp(argv[k], "--plant-spinner") == 0)
            plantSpinner = true;
        else if (strcmp(argv[k], "--debug-console") == 0)
            debugConsole = true;
        else if (strcmp(argv[k], "--plant-allocator-race") == 0 && kSanitizerReportsFaults)
            plantRace = true;
        else
            usage();
    }
    if (formatter::panelMenuAnswers(menuGeneration).empty())
        usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!lockRunFolder(root))
        return 1;
    if (zvkhostInit(root) != 0) {
        fprintf(stderr, "zvkhost: cannot use the run folder %s\n", root);
        return 1;
    }
    // A new run folder gets the language image with the card's own texts.
    int imageLength = 0;
    const unsigned char *image = zvkhostLanguageImage(&imageLength);
    if (zvkhostImageWriteIfEmpty(2, image, imageLength) < 0)
        fprintf(stderr, "zvkhost: cannot write the language image in %s\n", root);
    zvkhostClockSetRate(rate);
    // A test's seam: the clock held and stepped from outside, through the run folder's socket.
    if (clockControl) {
        std::string control = std::string(zvkhostRoot()) + "/clock.sock";
        if (zvkhostClockControlOpen(control.c_str()) != 0) {
            fprintf(stderr, "zvkhost: --clock-control: %s: %s\n", control.c_str(), strerror(errno));
            return 1;
        }
    }
    zvkhostPermitMemoryLock(1);
    // The backplane driver; the printer's formatter starts when the card opens it and, once
    // the queues are set up, identifies itself and maps its channels.
    formatter::Formatter::Options printer;
    printer.bringUp = true;
    // The device class the printer identifies as (5: a device without a print path).
    printer.peripheralClass = peripheralClass;
    // Each job goes to the run folder's spool folder,
    // and ends of job are acknowledged as a real printer does.
    printer.ackEndOfJob = true;
    printer.spoolDir = std::string(zvkhostRoot()) + "/spool";
    // The printer's management objects (PML): its own table, or the given fixture file.
    static formatter::PmlPrinter pml;
    std::string pmlError;
    if (pmlObjects != nullptr ? !pml.loadFile(pmlObjects, &pmlError)
                              : !pml.load(pml.defaultObjects(), &pmlError) || !pml.load(pml.faxObjects(), &pmlError)) {
        fprintf(stderr, "zvkhost: PML objects: %s\n", pmlError.c_str());
        return 1;
    }
    // The virtual printer's own table holds the run folder's UUID; a fixture holds what it names.
    if (pmlObjects == nullptr && pml.keepUuid(std::string(zvkhostRoot()) + "/printer-uuid").empty())
        fprintf(stderr, "zvkhost: cannot keep the printer's UUID in %s\n", zvkhostRoot());
    // The printer that keeps its password in a PML object (--password-sync pml) has that object
    // and a firmware revision that says so; each password the card sets is kept in the run folder.
    if (pmlPassword) {
        pml.load("1.1.3.6 string \"20261201\"\n1.3.9.1.1 string \"\"\n");
        pml.keepSets({1, 3, 9, 1, 1}, std::string(zvkhostRoot()) + "/printer-pml-password");
    }
    // The printer that offers the cloud print service (--printer-cloud) says so over PML.
    if (printerCloud && !pml.offerCloud(&pmlError)) {
        fprintf(stderr, "zvkhost: PML objects: %s\n", pmlError.c_str());
        return 1;
    }
    printer.pmlPrinter = &pml;
    // A test's seam: the printer's events (cover open, paper jam ...) raised from outside,
    // through the run folder's socket.
    if (printerControl) {
        std::string control = std::string(zvkhostRoot()) + "/printer.sock";
        int listener = zvkhostControlSocket(control.c_str());
        if (listener < 0 || pml.serveEvents(listener) != 0) {
            fprintf(stderr, "zvkhost: --printer-control: %s: %s\n", control.c_str(), strerror(errno));
            return 1;
        }
    }
    // The menus the printer takes (the card offers 5, 3, 2, 1 at the backplane's bring-up), and
    // a test's seam: the printer's control panel, through the run folder's socket.
    printer.menuAnswers = formatter::panelMenuAnswers(menuGeneration);
    if (panelControl) {
        std::string control = std::string(zvkhostRoot()) + "/panel.sock";
        int listener = zvkhostControlSocket(control.c_str());
        if (listener < 0 || formatter::panelSeamServe(listener, menuGeneration) != 0) {
            fprintf(stderr, "zvkhost: --panel-control: %s: %s\n", control.c_str(), strerror(errno));
            return 1;
        }
    }
    pthread_t faults;
    if (pthread_create(&faults, nullptr, readPrinterFaults, &pml) == 0)
        pthread_detach(faults);
    // A test's seam: the printer's side of the socket offload played from outside, through the
    // run folder's socket.
    if (xipControl) {
        printer.offloadStreams = formatter::xipSeamStreams();
        printer.recordOffloadStreams = false; // the seam hands them on as they come
        printer.offloadControlCredits = 8;
        std::string control = std::string(zvkhostRoot()) + "/xip.sock";
        int listener = zvkhostControlSocket(control.c_str());
        if (listener < 0 || formatter::xipSeamServe(listener) != 0) {
            fprintf(stderr, "zvkhost: --xip-control: %s: %s\n", control.c_str(), strerror(errno));
            return 1;
        }
        formatter::attachToHost(printer, formatter::xipSeamHooks);
    } else {
        // The printer's own web services listen through the card's socket offload.
        printer.offloadStreams = formatter::xipPrinterWebStreams();
        printer.recordOffloadStreams = false;
        printer.offloadControlCredits = 8;
        formatter::attachToHost(printer, formatter::xipPrinterWebHooks);
    }
    // The printer's own web service: the run folder's "printer-ws" fixtures over the built-in
    // ones. Without the seam it answers on a loopback port of its own, which the printer's
    // listener on 7628 through the offload relays to ("/security" stays on 57628).
    static PrinterWebService printerWs(xipControl ? 7628 : 0);
    printerWs.loadFixtures(ZVK_PRINTERWS_FIXTURES);
    // Its web service names the same make and model and UUID as its management objects.
    for (const auto &same : {std::make_pair(formatter::PmlPrinter::Oid{1, 1, 3, 2}, "ipp:MakeAndModel"),
                             std::make_pair(formatter::PmlPrinter::Oid{1, 1, 3, 24, 0}, "ipp:UUID")}) {
        formatter::PmlPrinter::Object o;
        if (pml.get(same.first, &o) && o.value.size() > 2)
            printerWs.setElementText("internetprintingprotocol-InternetPrintingProtocolService", same.second,
                                     std::string(o.value.begin() + 2, o.value.end()));
    }
    printerWs.loadFixtures(std::string(zvkhostRoot()) + "/printer-ws");
    // The run folder's "printer-ws-silent" names fixtures whose requests are never answered.
    if (FILE *f = fopen((std::string(zvkhostRoot()) + "/printer-ws-silent").c_str(), "r")) {
        std::set<std::string> silent;
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) {
            std::string name(line);
            name.erase(name.find_last_not_of(" \t\r\n") + 1);
            if (!name.empty())
                silent.insert(name);
        }
        fclose(f);
        printerWs.setSilentFixtures(silent);
    }
    printerWs.setIdentifyLog(std::string(zvkhostRoot()) + "/printer-ws-identify.log");
    // The printer's UI context id, for a priority client to show; each priority mode put.
    printerWs.setPriorityLog(std::string(zvkhostRoot()) + "/printer-ws-priority.log");
    if (FILE *id = fopen((std::string(zvkhostRoot()) + "/printer-ui-context-id").c_str(), "w")) {
        fprintf(id, "%s\n", printerWs.uiContextId().c_str());
        fclose(id);
    }
    if (!printerWs.start())
        fprintf(stderr, "zvkhost: the printer's web service: 127.0.0.1:7628 or 57628 is taken\n");
    // Without the seam, the printer's web server (the event log the card posts to) behind the
    // offload too, and its session and role service when the run folder's "printer-roles.json"
    // gives the roles: once the card reads them it takes the printer's sessions, whose sign-in it
    // does not forward yet, so its own password would guard no page.
    if (!xipControl) {
        static PrinterWebServer webServer(std::string(zvkhostRoot()) + "/printer-eventlog.log");
        static PrinterSessionService sessions(0);
        // Its password synchronisation, unless the printer keeps its password over PML; each
        // change the card posts is kept in the run folder.
        webServer.setPasswordSync(!pmlPassword, std::string(zvkhostRoot()) + "/printer-password-sync.log");
        // Each request it gets is kept, and its own port, for a look past the card.
        webServer.setRequestLog(std::string(zvkhostRoot()) + "/printer-web-requests.log");
        std::vector<formatter::XipPrinterRoute> routes;
        if (webServer.start()) {
            routes.push_back({80, 0, webServer.port()});
            if (FILE *f = fopen((std::string(zvkhostRoot()) + "/printer-web-port").c_str(), "w")) {
                fprintf(f, "%u\n", (unsigned)webServer.port());
                fclose(f);
            }
        }
        routes.push_back({7628, kLoopback, printerWs.port()});
        std::string roles;
        if (FILE *f = fopen((std::string(zvkhostRoot()) + "/printer-roles.json").c_str(), "r")) {
            char b[8192];
            size_t n = fread(b, 1, sizeof b, f);
            fclose(f);
            roles.assign(b, n);
        }
        if (!roles.empty()) {
            sessions.setRoles(roles);
            if (sessions.start())
                routes.push_back({2709, kLoopback, sessions.port()});
        }
        if (formatter::xipPrinterWebServe(routes) != 0)
            fprintf(stderr, "zvkhost: the printer's web services behind the offload: %s\n", strerror(errno));
    }
    int cpu = zvkhostChooseProcessor();
    printf("zvkhost: run folder %s, processor %d\n", zvkhostRoot(), cpu);

    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "zvkhost: %s\n", dlerror());
        return 1;
    }
    auto startup = (int (*)(void))dlsym(lib, "ezvStartup");
    auto onFault = (void (*)(int, siginfo_t *, void *))dlsym(lib, "catch_segfault");
    g_cardShutdown = (int (*)(void))dlsym(lib, "ezvShutdown");
    if (startup == nullptr) {
        fprintf(stderr, "zvkhost: %s has no ezvStartup\n", library);
        return 1;
    }
    // The firmware's fault report ends only the faulting task; under the address checker its
    // own report of the fault (and its end of the process) stays in place.
    if (onFault != nullptr && !kSanitizerReportsFaults) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onFault;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            sigaction(sig, &sa, nullptr);
    }
    // A task of the real-time policy that runs on without a block is a fault too (in every
    // build: the address checker does not watch for it).
    g_faultReport = onFault;
    limitRealTimeBursts();
    // The card's own interface, in a network namespace of its own; without it the card uses
    // the host's stack as it is (host mode).
    char reason[160];
    if (throughMac && netdev == nullptr) {
        fprintf(stderr, "zvkhost: --umac needs --netdev\n");
        return 1;
    }
    if (netdev != nullptr && throughMac && !attachThroughMac(lib, netdev, reason, sizeof reason)) {
        fprintf(stderr, "zvkhost: --umac: %s\n", reason);
        return 1;
    }
    if (netdev != nullptr && !throughMac && zvkhostAttachNetDevice(lib, netdev, reason, sizeof reason) != 0) {
        fprintf(stderr, "zvkhost: --netdev %s: %s\n", netdev, reason);
        return 1;
    }
    // Host mode in the machine's own namespace: the card's services take the loopback only.
    if (loopbackOnly) {
        auto onlyLoopback = (void (*)(int))dlsym(lib, "netLoopbackOnly");
        if (netdev != nullptr || onlyLoopback == nullptr) {
            fprintf(stderr, "zvkhost: --host %s\n", netdev != nullptr ? "excludes --netdev" : "is not in the library");
            return 1;
        }
        onlyLoopback(1);
    }
    // The cloud's trust anchors the card's cloud manager stores at its start (PEM files).
    if (cloudCa != nullptr || cloudTestCa != nullptr) {
        auto anchors = (void (*)(const char *, const char *))dlsym(lib, "pellorTrustAnchorFiles");
        for (const char *file : {cloudCa, cloudTestCa})
            if (file != nullptr && access(file, R_OK) != 0) {
                fprintf(stderr, "zvkhost: --cloud-ca/--cloud-test-ca %s: %s\n", file, strerror(errno));
                return 1;
            }
        if (anchors == nullptr) {
            fprintf(stderr, "zvkhost: --cloud-ca is not in the library\n");
            return 1;
        }
        anchors(cloudCa, cloudTestCa);
    }
    if (pthread_create(&g_stopWaiter, nullptr, waitForStop, nullptr) != 0) {
        fprintf(stderr, "zvkhost: cannot wait for a stop\n");
        return 1;
    }
    // A host thread waits for the test's request (startup below does not return).
    pthread_t planter;
    if ((plantSpinner || plantRace) &&
        pthread_create(&planter, nullptr, plantSpinner ? plantSpinnerOnRequest : plantRaceOnRequest, lib) != 0) {
        fprintf(stderr, "zvkhost: a planted task: no thread\n");
        return 1;
    }
    pthread_t console;
    if (debugConsole && pthread_create(&console, nullptr, openConsoleOnRequest, lib) != 0) {
        fprintf(stderr, "zvkhost: --debug-console: no thread\n");
        return 1;
    }
    startup();
    // The firmware runs on its own threads; the host's thread only waits from here on.
    for (;;)
        pause();
}
