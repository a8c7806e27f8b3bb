// The rate lines shared by the copy timing and the network tests.
#include "rateReport.h"

#include "memprobe.h"
#include "shmioXferLoop.h"

float elapsed_seconds(const timeval& start, const timeval& end) {
  long sec = end.tv_sec - start.tv_sec;
  long usec = end.tv_usec - start.tv_usec;
  if (usec < 0) {
    sec -= 1;
    usec += 1000000;
  }
  return static_cast<float>(sec) + static_cast<float>(usec) / 1000000.0f;
}

void rate_report(uint64_t bytes, const timeval& start, const timeval& end) {
  const float elapsed = elapsed_seconds(start, end);
  const float rate = elapsed > 0 ? static_cast<float>(bytes) / elapsed : 0.0f;
  float shown;
  char unit;
  xfer_rate_unit(rate, &shown, &unit);
  out_printf(" Transferred %llu bytes in %.3f seconds\n", static_cast<unsigned long long>(bytes), elapsed);
  out_printf(" Rate: %10.2f (%4.2f %cB/sec)\n", rate, shown, unit);
}
