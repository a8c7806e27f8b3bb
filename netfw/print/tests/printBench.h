// What the print benchmarks share: the zvkhost process started on a fresh run folder as
// `./run printer` starts it, a job file of random bytes, the jobs its console reports printed,
// and the reference run of the same bytes through nc into socat writing a file. A benchmark
// that links printBench.cpp runs itself in a network namespace of its own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

namespace printbench {

// The job size in bytes: the variable's value in MB, 1024 when it is not set.
uint64_t jobBytes(const char *variable);

bool waitFor(const std::function<bool()> &done, int milliseconds);

// sh -c COMMAND started; finish() waits for it: its exit status, 128 when it did not exit.
pid_t shell(const std::string &command);
int finish(pid_t pid);

// A work folder (a run folder, runFolder.h) with a job file of `bytes` random bytes; removeJob() removes it.
bool makeJob(uint64_t bytes);
void removeJob();
// zvkhost on a fresh run folder in the work folder, its console in console.log there; true
// once the console says the start-up is finished.
bool startPrinter();
// Sends a 1 KB probe with sender(path) until it succeeds; true once the printer printed it.
bool probe(const std::function<std::string(const std::string &)> &sender);
// Ctrl-C (killed after 10 s); true when the printer ended well (zvkPrinterEndedWell), or none
// was running.
bool stopPrinter();
bool printerUp();
std::string console();
const std::string &root(); // the work folder
const std::string &jobFile();

// The printed jobs the console has reported so far: {path, bytes}.
std::vector<std::pair<std::string, uint64_t>> printed();

// One timed iteration per run: the command sends the job file, timed until the console
// reports it printed; a job of another size than `bytes` is an error.
void timePrint(benchmark::State &state, const std::string &command, uint64_t bytes);
// The same bytes through nc into socat (64 KB buffers) writing a file.
void socatIntoFile(benchmark::State &state, uint64_t bytes);

// Records the rate (MB/s) of each run whose name holds a given text.
class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter(uint64_t bytes, std::vector<std::pair<std::string, double *>> rates)
        : bytes_(bytes), rates_(std::move(rates))
    {}
    void ReportRuns(const std::vector<Run> &runs) override;

private:
    uint64_t bytes_;
    std::vector<std::pair<std::string, double *>> rates_;
};

} // namespace printbench
