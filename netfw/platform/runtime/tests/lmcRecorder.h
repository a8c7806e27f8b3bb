// Test side of the logging manager: every report is recorded instead of printed.
#ifndef LMC_RECORDER_H
#define LMC_RECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

struct LmcReport {
    int level;
    uint32_t location;
    uint32_t moduleId;
    int subModule;
    int cause;
    std::string text;
};

std::vector<LmcReport> &lmcReports();
std::vector<uint32_t> lmcLocations();

#endif
