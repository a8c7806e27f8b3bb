// Benchmark main of the host harness: a run folder and a processor of its own; a benchmark
// that reports an error fails the binary (testOutcome.h).
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include "testOutcome.h"
#include "zvkhost.h"

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

int main(int argc, char **argv)
{
    char root[] = "/tmp/zvkhost-bench-XXXXXX";
    if (mkdtemp(root) == nullptr || zvkhostInit(root) != 0) {
        perror("zvkhost benchmark root");
        return 1;
    }
    zvkhostChooseProcessor();
    int rc = zvkRunBenchmarks(argc, argv);
    nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}
