// Test main of the host harness: a run folder of the test's own, a processor of its own,
// then the tests (testOutcome.h: how the binary ends).
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testOutcome.h"
#include "zvkhost.h"

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    char root[] = "/tmp/zvkhost-test-XXXXXX";
    if (mkdtemp(root) == nullptr || zvkhostInit(root) != 0) {
        perror("zvkhost test root");
        return 1;
    }
    zvkhostChooseProcessor();
    int rc = zvkTestOutcome(RUN_ALL_TESTS());
    nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}
