// The WS-Discovery fuzz target's start under libFuzzer (runWsdFuzz.sh): a run folder of its
// own for the card's host calls and a processor of its own, as the corpus replay gives it.
#include <stdio.h>

#include "runFolder.h"
#include "zvkhost.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static RunFolder *root = new RunFolder("wsdFuzz", zvkhostInit);
    if (!root->ready()) {
        fprintf(stderr, "wsdFuzz: no run folder\n");
        return 1;
    }
    zvkhostChooseProcessor();
    return 0;
}
