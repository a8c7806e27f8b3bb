// The channel menu's throughput tests as a user runs them: memprobe option 1 against memprobe
// option 2 on one channel, one iteration, and the 8 MiB step of the first test (send only
// against receive only: 8 buffers in flight, 128 buffers of 8 MiB), as the receiver's rate line
// shows it; beside mbw's memcpy of 8 MiB arrays in the same run, in MiB/s with the ratio.
#include "benchKit.h"
#include "testOutcome.h"

namespace {

double memcpyMiBs = 0;

// The rate of the 8 MiB step of the receiver's first test, in bytes per second, or 0.
double receiverRate(const std::string& out) {
  const size_t test = out.find("Test 0 - receive only\n");
  if (test == std::string::npos) return 0;
  const size_t step = out.find("\n   8388608 ", test);
  const size_t rate = step == std::string::npos ? step : out.find(" RX rate: ", step);
  if (rate == std::string::npos || out.find('\n', step + 1) < rate) return 0;
  return atof(out.c_str() + rate + 10);
}

void menu(benchmark::State& state) {
  for (auto _ : state) {
    auto out = benchkit::runAll(MEMPROBE_PATH, {{"-i3$1$1$0$99$99"}, {"-i3$2$1$0$99$99"}});
    const double rate = out.size() == 2 ? receiverRate(out[1]) : 0;
    if (rate <= 0 || out[0].find("statistics:\n") == std::string::npos) {
      state.SkipWithError("the throughput tests failed");
      return;
    }
    state.SetIterationTime(double(128u << 23) / rate);
    const double mibs = rate / (1 << 20);
    state.counters["MiB/s"] = mibs;
    if (memcpyMiBs > 0) state.counters["vs_mbw_memcpy"] = mibs / memcpyMiBs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/shmiomenubenchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ARMDRV_RUN_DIR", dir, 1);
  benchmark::RegisterBenchmark("mbw/memcpy_8MiB", [](benchmark::State& s) { benchkit::mbw(s, &memcpyMiBs); })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("shmiomenu/memprobe_pair_8MiB", menu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Goal as the transfer loop's own: 0.4 of memcpy's rate at 8 MiB.
  zvkBenchVersus("shmiomenu/memprobe_pair_8MiB@MiB/s", "mbw/memcpy_8MiB@MiB/s", 0.4, true, "MiB/s");
  const int rc = zvkRunBenchmarks(argc, argv);
  return system((std::string("rm -rf ") + dir).c_str()) == 0 ? rc : 1;
}
