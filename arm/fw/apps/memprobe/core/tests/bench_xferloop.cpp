// The transfer loop's throughput between two processes (two xferdrivers, one sending, one
// receiving, as the channel menu's "send only" against "receive only"), with 8 MiB and
// 64-byte buffers, beside mbw's memcpy of 8 MiB arrays, in MiB/s as the receiver's rate line
// shows it; and the formatter build's loop (ce_xfersender over "\$device\SHM<n>") sending
// to the ARM build's receiving on the formatter link, beside the ARM build sending.
// SHMIO_BENCH_MB sets the amount at 8 MiB (default 2048; 64-byte buffers move 1/256 of it).
#include "benchKit.h"
#include "testOutcome.h"

#include <algorithm>

namespace {

double memcpyMiBs = 0;

uint64_t benchBytes() {
  const char* mb = getenv("SHMIO_BENCH_MB");
  return uint64_t(mb ? atoll(mb) : 2048) << 20;
}

// Who sends: the ARM build's loop, or the formatter build's on the formatter's end.
enum class Sender { Arm,
                    Formatter };

// One send-only against receive-only run: the receiver's rate in bytes per second, or 0.
double loopRun(Sender sender, int channel, uint32_t mem, uint32_t size, uint64_t count) {
  const std::string dev = "/dev/shmiob" + std::to_string(channel);
  const std::string nbufs = std::to_string(std::min<uint64_t>(100, mem / 2 / size));
  const std::string max = std::to_string(count);
  const std::vector<std::string> send =
      sender == Sender::Arm
          ? std::vector<std::string>{XFERDRIVER_PATH, dev, std::to_string(mem), "tx", nbufs, std::to_string(size), max, "0"}
          : std::vector<std::string>{CE_XFERSENDER_PATH, "\\$device\\SHM" + std::to_string(channel), std::to_string(mem / 2),
                                     nbufs, std::to_string(size), max};
  auto out = benchkit::runEach({send, {XFERDRIVER_PATH, dev, std::to_string(mem), "rx", nbufs, std::to_string(size), max, "0"}});
  if (out.size() != 2 || out[1].find("result 1 ") == std::string::npos) return 0;
  const size_t at = out[1].find(" RX rate: ");
  return at == std::string::npos ? 0 : atof(out[1].c_str() + at + 10);
}

void loop(benchmark::State& state, int channel, uint32_t mem, uint32_t size, uint64_t bytes, bool compare,
          Sender sender = Sender::Arm) {
  const uint64_t count = bytes / size;
  for (auto _ : state) {
    const double rate = loopRun(sender, channel, mem, size, count);
    if (rate <= 0) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(double(count) * size / rate);
    const double mibs = rate / (1 << 20);
    state.counters["MiB/s"] = mibs;
    state.counters["buffers/s"] = rate / size;
    if (compare && memcpyMiBs > 0) state.counters["vs_mbw_memcpy"] = mibs / memcpyMiBs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/xferbenchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ARMDRV_RUN_DIR", dir, 1);
  setenv("WINCE_RUN_DIR", (std::string(dir) + "/formatter").c_str(), 1);
  const uint64_t bytes = benchBytes();
  benchmark::RegisterBenchmark("mbw/memcpy_8MiB", [](benchmark::State& s) { benchkit::mbw(s, &memcpyMiBs); })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // 32 MiB of memory: two 8 MiB buffers each way; 128 MiB (memprobe's default): eight.
  benchmark::RegisterBenchmark("xferloop/two_processes_8MiB_2_bufs", [&](benchmark::State& s) {
    loop(s, 1, 32u << 20, 8u << 20, bytes, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("xferloop/two_processes_8MiB_8_bufs", [&](benchmark::State& s) {
    loop(s, 2, 128u << 20, 8u << 20, bytes, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("xferloop/two_processes_64B", [&](benchmark::State& s) {
    loop(s, 3, 1u << 20, 64, bytes / 256, false);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("xferloop/formatter_to_arm_8MiB_2_bufs", [&](benchmark::State& s) {
    loop(s, 4, 32u << 20, 8u << 20, bytes, true, Sender::Formatter);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Goal: at 8 MiB with two buffers, 0.4 of memcpy's rate (the channel's own reaches 0.5).
  zvkBenchVersus("xferloop/two_processes_8MiB_2_bufs@MiB/s", "mbw/memcpy_8MiB@MiB/s", 0.4, true, "MiB/s");
  // Goal: the formatter's loop, waiting on the channel's semaphores, sends at 0.8 of the ARM
  // build's rate over the same link.
  zvkBenchVersus("xferloop/formatter_to_arm_8MiB_2_bufs@MiB/s", "xferloop/two_processes_8MiB_2_bufs@MiB/s", 0.8, true,
                 "MiB/s");
  // A run that fails, or mbw that does not run, fail the binary.
  const int rc = zvkRunBenchmarks(argc, argv);
  return system((std::string("rm -rf ") + dir).c_str()) == 0 ? rc : 1;
}
