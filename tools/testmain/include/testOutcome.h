/*
 * How a test or benchmark binary of this tree ends, as ctest reads it:
 *  - 0: every test that ran passed;
 *  - 1: a test failed, a benchmark reported an error (it could not measure, or what it
 *    measured arrived wrong), or nothing ran at all;
 *  - 77: tests were skipped and none failed (ctest reports the binary as skipped:
 *    SKIP_RETURN_CODE 77).
 * A benchmark binary does not fail on speed: it prints its goals (zvkBenchGoal, zvkBenchVersus)
 * and ./run bench fails when a ratio falls short.
 */
#ifndef ZVK_TEST_OUTCOME_H
#define ZVK_TEST_OUTCOME_H

#include <stdio.h>
#include <sys/wait.h>

#include <map>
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

// A benchmark's figure beside its peer's and its goal, as one line that ./run bench gathers
// into its summary (tools/bench-summary):
//   bench-goal: NAME | FIGURE UNIT | peer PEER UNIT | ratio RATIO | goal GOAL
// The ratio is figure / peer where more is better (a rate), peer / figure where less is (a
// time); it falls short when below the goal. Returns the ratio (0 when either is missing).
inline double zvkBenchGoal(const std::string &name, double figure, double peer, const char *unit, double goal,
                           bool lessIsBetter)
{
    double ratio = figure > 0 && peer > 0 ? (lessIsBetter ? peer / figure : figure / peer) : 0;
    printf("bench-goal: %s | %.4g %s | peer %.4g %s | ratio %.3f | goal %.2f\n", name.c_str(), figure, unit, peer, unit,
           ratio, goal);
    fflush(stdout);
    return ratio;
}

// The printer process (zvkhost) that a benchmark started and stopped with Ctrl-C ended as it
// should: exit status 0 (status as waitpid gives it) after its orderly stop, its console saying
// so, and no checker's report in the console. Else prints why and the console.
inline bool zvkPrinterEndedWell(int status, const std::string &console)
{
    const char *why = nullptr;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why = "did not exit with status 0";
    else if (console.find("zvkhost: stopped\n") == std::string::npos ||
             console.find("zvkhost: the card did not stop in order") != std::string::npos)
        why = "did not stop in order";
    else if (console.find("ERROR: AddressSanitizer") != std::string::npos ||
             console.find("runtime error:") != std::string::npos ||
             console.find("ERROR: LeakSanitizer") != std::string::npos)
        why = "reported an error";
    if (why == nullptr)
        return true;
    fprintf(stderr, "the printer %s (wait status 0x%x); its console:\n%s\n", why, (unsigned)status, console.c_str());
    return false;
}

// A goal between two runs of the binary, printed once both have run. Each side names a run
// ("BM_Map/1000": the function and its arguments) and, after '@', one of its counters; without
// one it is the run's real time per iteration (less is better).
struct ZvkGoalPair {
    std::string figure, peer;
    double goal;
    bool moreIsBetter; // for counters
    std::string unit;
};
inline std::vector<ZvkGoalPair> &zvkGoalPairs()
{
    static std::vector<ZvkGoalPair> pairs;
    return pairs;
}
inline void zvkBenchVersus(const std::string &figure, const std::string &peer, double goal, bool moreIsBetter = false,
                           const std::string &unit = "")
{
    zvkGoalPairs().push_back({figure, peer, goal, moreIsBetter, unit});
}

// The console report, remembering every run that ended in an error and the figures the goals
// name.
class ZvkBenchmarkReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                failures++;
                fprintf(stderr, "benchmark %s failed: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
                continue;
            }
            if (r.run_type != Run::RT_Iteration)
                continue;
            std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            const char *units[] = {"ns", "us", "ms", "s"};
            figures[name] = {r.GetAdjustedRealTime(), units[r.time_unit]};
            for (const auto &c : r.counters)
                figures[name + "@" + c.first] = {c.second.value, ""};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints every goal; one whose runs are missing (they did not run, or failed) prints none.
    void reportGoals()
    {
        for (const ZvkGoalPair &g : zvkGoalPairs()) {
            auto f = figures.find(g.figure), p = figures.find(g.peer);
            if (f == figures.end() || p == figures.end())
                continue;
            bool counter = g.figure.find('@') != std::string::npos;
            std::string unit = !g.unit.empty() ? g.unit : f->second.second;
            // "run[counter] / run[counter]", or "run: counter / counter" for one run's two
            auto run = [](const std::string &side) { return side.substr(0, side.find('@')); };
            auto shown = [](const std::string &side) {
                size_t at = side.find('@');
                return at == std::string::npos ? side : side.substr(0, at) + "[" + side.substr(at + 1) + "]";
            };
            std::string name = run(g.figure) == run(g.peer) && counter
                                   ? run(g.figure) + ": " + g.figure.substr(g.figure.find('@') + 1) + " / " +
                                         g.peer.substr(g.peer.find('@') + 1)
                                   : shown(g.figure) + " / " + shown(g.peer);
            zvkBenchGoal(name, f->second.first, p->second.first, unit.c_str(), g.goal,
                         counter ? !g.moreIsBetter : true);
        }
    }
    int failures = 0;
    std::map<std::string, std::pair<double, std::string>> figures;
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
    reporter.reportGoals();
    if (ran == 0) {
        fprintf(stderr, "no benchmark ran\n");
        return 1;
    }
    return reporter.failures == 0 ? 0 : 1;
}

#endif
