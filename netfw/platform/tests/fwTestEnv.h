// The runtime brought up for the device, descriptor, queue and select tests, as the launch
// task brings it up: task-lock word, descriptor tables, device-class driver, select library.
#ifndef FW_TEST_ENV_H
#define FW_TEST_ENV_H

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "vslPending.h"

void fwRuntimeUp();
// Descriptors 0, 1 and 2 taken (they can never be closed), as the task library's standard
// devices take them.
void fwStandardDescriptorsUp();

// Waits until cond holds, for at most about five seconds.
template <class F> bool eventually(F cond)
{
    for (int k = 0; k < 500; k++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// Counts the error and fatal reports made while it lives.
class Reports {
public:
    Reports() : start(lmcPendingReports) {}
    int count() const { return lmcPendingReports - start; }
    uint32_t lastLocation() const { return lmcPendingLastLocation; }
    int lastLevel() const { return lmcPendingLastLevel; }

private:
    int start;
};

#endif
