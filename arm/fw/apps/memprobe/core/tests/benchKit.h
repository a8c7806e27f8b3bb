// What the benchmarks of memprobe share: programs run side by side (programRuns.h), and mbw's
// memcpy of 8 MiB arrays as the peer figure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "programRuns.h"

namespace benchkit {

// The benchmark of mbw's memcpy of 8 MiB arrays; its MiB/s also goes to *mibsOut.
inline void mbw(benchmark::State& state, double* mibsOut) {
  for (auto _ : state) {
    FILE* p = popen("mbw -q -n 50 -t0 8 2>/dev/null", "r");
    char line[256];
    double mibs = 0;
    while (p && fgets(line, sizeof line, p)) {
      const char* at = strstr(line, "Copy: ");
      if (strncmp(line, "AVG", 3) == 0 && at) mibs = atof(at + 6);
    }
    if (p) pclose(p);
    if (mibs <= 0) {
      state.SkipWithError("mbw did not run");
      return;
    }
    *mibsOut = mibs;
    state.SetIterationTime(8.0 / mibs);
    state.counters["MiB/s"] = mibs;
  }
}

}  // namespace benchkit
