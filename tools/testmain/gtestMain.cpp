// Test main of the binaries that need no host harness (see testOutcome.h for the exit status).
#include "testOutcome.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return zvkTestOutcome(RUN_ALL_TESTS());
}
