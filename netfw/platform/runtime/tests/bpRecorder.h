// For the logging manager's tests: a backplane link that keeps what would reach the printer,
// connected to the fatal reports in place of the card's (lmConnect).
#ifndef BP_RECORDER_H
#define BP_RECORDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct BpRecordedException {
    uint32_t error;
    int mode;
};

// Connects the recorder (no language support, no data manager).
void bpRecorderConnect();
std::vector<std::string> bpRecorderPages();
std::vector<BpRecordedException> bpRecorderExceptions();
void bpRecorderReset();
// The format values the printer reports (all 0 until set).
void bpRecorderSetFormatValues(uint32_t language, uint32_t flags, uint32_t extended);
// Waits up to ms milliseconds until at least count exceptions have been handled.
bool bpRecorderWaitExceptions(size_t count, int ms);

#endif
