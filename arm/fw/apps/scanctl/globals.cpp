// Process-wide words of the scan daemon.
#include "scanctlGlobals.h"

uint32_t workArounds = 0;
std::atomic<uint32_t> loggingFlags{0};
