// zvkhost: the host process of the card firmware. Loads libZVK.so, supplies its host
// interface and drivers, and starts it.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "formatter.h"
#include "zvkhost.h"

#if defined(__SANITIZE_ADDRESS__)
static const bool kSanitizerReportsFaults = true;
#else
static const bool kSanitizerReportsFaults = false;
#endif

static void usage(void)
{
    fprintf(stderr, "usage: zvkhost [--root DIR] [--clock-rate N] [--library PATH]\n");
    exit(2);
}

int main(int argc, char **argv)
{
    const char *root = "run-state";
    const char *library = ZVK_LIBRARY_PATH;
    double rate = 1.0;
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--root") == 0 && k + 1 < argc)
            root = argv[++k];
        else if (strcmp(argv[k], "--clock-rate") == 0 && k + 1 < argc)
            rate = atof(argv[++k]);
        else if (strcmp(argv[k], "--library") == 0 && k + 1 < argc)
            library = argv[++k];
        else
            usage();
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (zvkhostInit(root) != 0) {
        fprintf(stderr, "zvkhost: cannot use the run folder %s\n", root);
        return 1;
    }
    zvkhostClockSetRate(rate);
    zvkhostPermitMemoryLock(1);
    // The backplane driver; the printer's formatter starts when the card opens it and, once
    // the queues are set up, identifies itself and maps its channels.
    formatter::Formatter::Options printer;
    printer.bringUp = true;
    // Each job goes to the run folder's spool folder,
    // and ends of job are acknowledged as a real printer does.
    printer.ackEndOfJob = true;
    printer.spoolDir = std::string(zvkhostRoot()) + "/spool";
    formatter::attachToHost(printer);
    int cpu = zvkhostChooseProcessor();
    printf("zvkhost: run folder %s, processor %d\n", zvkhostRoot(), cpu);

    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "zvkhost: %s\n", dlerror());
        return 1;
    }
    auto startup = (int (*)(void))dlsym(lib, "ezvStartup");
    auto onFault = (void (*)(int, siginfo_t *, void *))dlsym(lib, "catch_segfault");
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
    startup();
    // The firmware runs on its own threads; the host's thread only waits from here on.
    for (;;)
        pause();
}
