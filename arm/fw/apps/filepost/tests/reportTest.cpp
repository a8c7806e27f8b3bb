// The report line: decimal units chosen by strict comparisons, a rate of 0 over no time, byte
// counts past 32 bits and past single precision shown exactly.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "filepost.h"

namespace {

std::string report(uint64_t bytes, long sec, long usec) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  FILE* saved = fp_out;
  fp_out = f;
  timeval start{100, 500000}, end{100 + sec, 500000 + usec};
  if (end.tv_usec >= 1000000) {
    end.tv_sec++;
    end.tv_usec -= 1000000;
  }
  filepost_report(bytes, start, end);
  fp_out = saved;
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

TEST(FilepostReport, UnitsAndValues) {
  struct Case {
    uint64_t bytes;
    long sec, usec;
    const char* line;
  } cases[] = {
      {1000000, 1, 0, "Transferred 1000000 bytes in 1.000000 seconds. rate=1000.000 KB/sec\n"},
      {1000001, 1, 0, "Transferred 1000001 bytes in 1.000000 seconds. rate=1.000 MB/sec\n"},
      {1000, 1, 0, "Transferred 1000 bytes in 1.000000 seconds. rate=1000.000 B/sec\n"},
      {1001, 1, 0, "Transferred 1001 bytes in 1.000000 seconds. rate=1.001 KB/sec\n"},
      {0, 0, 0, "Transferred 0 bytes in 0.000000 seconds. rate=0.000 B/sec\n"},
      {16777217, 2, 0, "Transferred 16777217 bytes in 2.000000 seconds. rate=8.389 MB/sec\n"},
      {5000000000ull, 4, 0, "Transferred 5000000000 bytes in 4.000000 seconds. rate=1250.000 MB/sec\n"},
      // The microseconds went down: a second is borrowed.
      {3000, 0, 700000, "Transferred 3000 bytes in 0.700000 seconds. rate=4.286 KB/sec\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(report(c.bytes, c.sec, c.usec), c.line) << c.bytes;
}

}  // namespace
