// Benchmark main of the host harness: a run folder and a processor of its own; a benchmark
// that reports an error fails the binary (testOutcome.h).
#include <stdio.h>

#include "runFolder.h"
#include "testOutcome.h"
#include "zvkhost.h"

int main(int argc, char **argv)
{
    RunFolder root("zvkhost-bench", zvkhostInit);
    if (!root.ready()) {
        perror("zvkhost benchmark root");
        return 1;
    }
    zvkhostChooseProcessor();
    zvkhostStartCheckerWatch(1);
    int rc = zvkRunBenchmarks(argc, argv);
    if (rc != 0)
        root.failed();
    return rc;
}
