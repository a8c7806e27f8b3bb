/*
 * How a test or benchmark binary of this tree ends, as ctest reads it:
 *  - 0: every test that ran passed;
 *  - 1: a test failed, a benchmark reported an error (it could not measure, or what it
 *    measured arrived wrong), or nothing ran at all;
 *  - 77: tests were skipped and none failed (ctest reports the binary as skipped:
 *    SKIP_RETURN_CODE 77).
 */
#ifndef ZVK_TEST_OUTCOME_H
#define ZVK_TEST_OUTCOME_H

#include <stdio.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

enum { ZVK_TEST_SKIPPED = 77 };

// The exit status of a test binary after RUN_ALL_TESTS returned rc.
inline int zvkTestOutcome(int rc)
{
    const testing::UnitTest &u = *testing::UnitTest::GetInstance();
    if (rc != 0 || u.Failed())
        return 1;
    if (u.test_to_run_count() == 0) {
        fprintf(stderr, "no test ran\n");
        return 1;
    }
    if (u.skipped_test_count() > 0) {
        printf("%d of %d tests skipped\n", u.skipped_test_count(), u.test_to_run_count());
        return ZVK_TEST_SKIPPED;
    }
    return 0;
}

// The console report, remembering every run that ended in an error.
class ZvkBenchmarkReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.error_occurred) {
                failures++;
                fprintf(stderr, "benchmark %s failed: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    int failures = 0;
};

// Runs the benchmarks that the arguments select; returns the exit status of the binary.
inline int zvkRunBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ZvkBenchmarkReporter reporter;
    size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (ran == 0) {
        fprintf(stderr, "no benchmark ran\n");
        return 1;
    }
    return reporter.failures == 0 ? 0 : 1;
}

#endif
