// The runtime brought up for the device, descriptor, queue and select tests, as the launch
// task brings it up: task-lock word, descriptor tables, device-class driver, select library.
#ifndef FW_TEST_ENV_H
#define FW_TEST_ENV_H

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "eventually.h"

#include "lmManager.h"

void fwRuntimeUp();
// Descriptors 0, 1 and 2 taken (they can never be closed), as the task library's standard
// devices take them.
void fwStandardDescriptorsUp();

// Counts the error reports made while it lives (at most the 50 the error history keeps).
class Reports {
public:
    Reports()
    {
        LoggingManager::construct();
        for (;;) {
            intLock();
            LogInfo *entry = lmErrorHistory().pop();
            intUnlock(0);
            if (entry == nullptr)
                break;
            LoggingManager::deleteLogInfo(entry);
        }
    }
    int count() const { return lmErrorHistory().count; }
    uint32_t lastLocation() const { return last() != nullptr ? last()->location : 0; }
    int lastLevel() const { return last() != nullptr ? last()->level : 0; }

private:
    static LogInfo *last() { return static_cast<LogInfo *>(lmErrorHistory().tail); }
};

#endif
