// libFuzzer's start of a fuzz target that runs the card's firmware on host threads (the
// folder's run script links the dev build's objects with libFuzzer's main): a run folder of its
// own for the host calls and a processor of its own, as the corpus replay gives them.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runFolder.h"
#include "vslPlatform.h"
#include "zvkhost.h"

namespace {

// The card's abort stops the calling task with the host's stop signal. On libFuzzer's thread,
// before any task of the card installs the stop, that is the target's crash: the host's abort,
// which libFuzzer reports and keeps the input of.
void stopIsCrash(int) { abort(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static RunFolder *root = new RunFolder("fuzzRun", zvkhostInit);
    if (!root->ready()) {
        fprintf(stderr, "fuzz run: no run folder\n");
        return 1;
    }
    zvkhostChooseProcessor();
    struct sigaction old;
    if (sigaction(VSL_SIGSTOP_THREAD, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = stopIsCrash;
        sigemptyset(&sa.sa_mask);
        sigaction(VSL_SIGSTOP_THREAD, &sa, nullptr);
    }
    return 0;
}
