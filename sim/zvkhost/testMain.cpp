// Test main of the host harness: a run folder of the test's own, a processor of its own,
// then the tests (testOutcome.h: how the binary ends).
#include <stdio.h>

#include <gtest/gtest.h>

#include "runFolder.h"
#include "testOutcome.h"
#include "zvkhost.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    RunFolder root("zvkhost-test", zvkhostInit);
    if (!root.ready()) {
        perror("zvkhost test root");
        return 1;
    }
    zvkhostChooseProcessor();
    zvkhostStartCheckerWatch(1);
    return zvkTestOutcome(RUN_ALL_TESTS());
}
