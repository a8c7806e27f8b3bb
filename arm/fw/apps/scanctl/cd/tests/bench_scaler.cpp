// The strip scaler on the detection page (1280 x 1664 bytes, reduced by 6 in both directions,
// in strips of 64 lines) beside Pillow's Image.reduce of the same page in the same run: input
// MB/s and the ratio. SCALER_BENCH_PAGES sets the pages of each side (default 50).
#include "stripScaler.h"
#include "testOutcome.h"
#include "threadMessage.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The page divides into exactly 1664 / 64 = 26 strips. The scaler loop relies on this, as it
// passes kStrip lines every time and would read past the page if a shorter strip were left over.
constexpr uint32_t kWidth = 1280, kLines = 1664, kStrip = 64;

int pages() {
  const char* n = getenv("SCALER_BENCH_PAGES");
  // Unset, non-numeric, zero and negative settings all fall back to 50.
  return n != nullptr && atoi(n) > 0 ? atoi(n) : 50;
}

std::vector<uint8_t> page() {
  std::vector<uint8_t> p(size_t(kWidth) * kLines);
  // The sum wraps modulo 256: x = 100, y = 10 gives 700 + 130 + 110 = 940, stored as 172.
  for (uint32_t y = 0; y < kLines; y++)
    for (uint32_t x = 0; x < kWidth; x++) p[size_t(y) * kWidth + x] = uint8_t(x * 7 + y * 13 + (x ^ y));
  return p;
}

// Counts input bytes in decimal megabytes: 50 pages are 2129920 * 50 / 1e6 = 106.496.
double megabytes(int n) { return double(kWidth) * kLines * n / 1e6; }

void scaler(benchmark::State& state) {
  const std::vector<uint8_t> in = page();
  StripScaler* s = newStripScaler(kWidth, kLines, kWidth);
  std::vector<uint8_t> out(size_t(kWidth) * kStrip);
  const int n = pages();
  for (auto _ : state) {
    uint32_t lines = 0;
    const auto start = std::chrono::steady_clock::now();
    // Set-up and clean-up of every page fall inside the timed span; building the page and creating
    // the scaler do not.
    for (int p = 0; p < n; p++) {
      uint32_t c[4];
      if (s->jobSetup(s, kWidth, kLines, kWidth, kLines, kWidth, &c[0], &c[1], &c[2], &c[3]) == 0) {
        state.SkipWithError("jobSetup refused the page");
        return;
      }
      for (uint32_t y = 0; y < kLines; y += kStrip) {
        const bool last = y + kStrip >= kLines;
        int made = s->scale(s, in.data() + size_t(y) * kWidth, kStrip, out.data(), last);
        // An ordinary strip yields at most one output buffer. After the last one, calls with no
        // input drain what is held back until the scaler returns 0 or reports no lines.
        while (made) {
          // The total is only tested against zero after timing, so a whole strip is added instead
          // of the exact line count.
          lines += last && s->linesScaled == 0 ? 0 : kStrip;
          if (!last || s->linesScaled == 0) break;
          made = s->scale(s, nullptr, 0, out.data(), 1);
        }
        benchmark::DoNotOptimize(out.data());
      }
      s->cleanup(s);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = megabytes(n) / secs;
    if (lines == 0) state.SkipWithError("no reduced strip came out");
  }
  s->destroy(s);
}

// Pillow in /usr/bin/python3 on the same page as a PGM file: the reduce timed inside python.
void pillow(benchmark::State& state) {
  char dir[] = "/tmp/scaler-benchXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(dir) + "/page.pgm";
  const std::vector<uint8_t> in = page();
  FILE* f = fopen(file.c_str(), "wb");
  const bool written = f != nullptr && fprintf(f, "P5\n%u %u\n255\n", kWidth, kLines) > 0 &&
                       fwrite(in.data(), 1, in.size(), f) == in.size();
  if (f != nullptr) fclose(f);
  const int n = pages();
  // The image is loaded before the clock starts, so reading the file is not timed.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, time\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
      "n = int(sys.argv[2]); t = time.perf_counter()\nfor _ in range(n): r = im.reduce(6)\n"
      "print(time.perf_counter() - t, r.size[0], r.size[1])' " +
      file + " " + std::to_string(n);
  for (auto _ : state) {
    double secs = -1;
    unsigned w = 0, h = 0;
    FILE* p = written ? popen(cmd.c_str(), "r") : nullptr;
    if (p != nullptr) {
      if (fscanf(p, "%lf %u %u", &secs, &w, &h) != 3) secs = -1;
      if (pclose(p) != 0) secs = -1;
    }
    // Pillow rounds a partial block up, and neither side divides by 6, hence the + 1: 1280 x 1664
    // becomes 214 x 278.
    if (secs <= 0 || w != kWidth / 6 + 1 || h != kLines / 6 + 1) {
      state.SkipWithError("python3 with Pillow did not reduce the page");
      // Leaves the loop, not the function, so that the file and folder are still removed.
      break;
    }
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = megabytes(n) / secs;
  }
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (bufInit(0x3b2000) != 1) return 1;
  // One iteration covers all pages, and its time is the one set by hand.
  benchmark::RegisterBenchmark("scaler/pillow", pillow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scaler/strips", scaler)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Goal: the strip scaler takes the page in at least at the rate of Pillow's reduce.
  zvkBenchVersus("scaler/strips@MB_per_s", "scaler/pillow@MB_per_s", 1.0, true, "MB/s");
  return zvkRunBenchmarks(argc, argv);
}
