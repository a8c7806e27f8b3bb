// The rate lines of the copy timing and the network tests, in binary units.
#pragma once

#include <stdint.h>
#include <sys/time.h>

// Seconds from start to end (a second borrowed when the microseconds went down), single
// precision.
float elapsed_seconds(const timeval& start, const timeval& end);

// " Transferred N bytes in S seconds" and " Rate: R (X uB/sec)" (u: G, M, K or a blank, as
// xfer_rate_unit scales it); a rate over no elapsed time is 0.
void rate_report(uint64_t bytes, const timeval& start, const timeval& end);
