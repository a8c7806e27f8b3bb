// Benchmark main of the binaries that need no host harness: a benchmark that reports an error
// fails the binary (see testOutcome.h).
#include "testOutcome.h"

int main(int argc, char **argv) { return zvkRunBenchmarks(argc, argv); }
