// Direct accesses at typed addresses: a fault ends the access with a line, not the program.
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include "ceMemprobe.h"

namespace {

sigjmp_buf guardJump;
volatile sig_atomic_t guardArmed = 0;
void *volatile faultAddress = nullptr;

void onFault(int, siginfo_t *info, void *)
{
    if (!guardArmed) {
        signal(SIGSEGV, SIG_DFL);
        signal(SIGBUS, SIG_DFL);
        return; // the fault comes again with the default action
    }
    faultAddress = info->si_addr;
    guardArmed = 0;
    siglongjmp(guardJump, 1);
}

} // namespace

bool guarded_access(const std::function<void()> &fn, const char *before)
{
    struct sigaction sa;
    struct sigaction oldSegv;
    struct sigaction oldBus;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &oldSegv);
    sigaction(SIGBUS, &sa, &oldBus);
    bool ok = true;
    if (sigsetjmp(guardJump, 1) == 0) {
        guardArmed = 1;
        fn();
        guardArmed = 0;
    } else {
        ok = false;
    }
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    if (!ok)
        out_printf("%sAccess to 0x%X faulted\n", before,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(faultAddress)));
    return ok;
}
