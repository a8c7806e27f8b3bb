// Helpers of the container tests: the reports the containers make, a semaphore that can't be
// taken, and waiting for another thread.
#ifndef CONTAINER_SUPPORT_H
#define CONTAINER_SUPPORT_H

#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"

#include "lmManager.h"
#include "zvkhost.h"
#include "vslSemLib.h"

struct Report {
    int level = 0;
    uint32_t location = 0;
    uint32_t module = 0;
    unsigned subModule = 0;
    int cause = 0;
    std::string text;
};

// Takes the error reports the logging manager kept since the last call, oldest first. The
// cause is recovered from the entry's error number (it is below 256 at every container site).
inline std::vector<Report> takeErrorReports()
{
    std::vector<Report> found;
    LogInfo *entry;
    for (;;) {
        intLock();
        entry = lmErrorHistory().pop();
        intUnlock(0);
        if (entry == nullptr)
            break;
        Report r;
        r.level = entry->level;
        r.location = entry->location;
        r.module = entry->moduleId;
        r.subModule = entry->subModule;
        r.cause = (int)((entry->errorNumber - ((entry->location >> 24) << 8)) & 0xffffu);
        r.text = entry->text;
        found.push_back(r);
        LoggingManager::deleteLogInfo(entry);
    }
    return found;
}

// Collects the reports the code between construction and reports() makes.
class ReportCapture {
public:
    ReportCapture()
    {
        LoggingManager::construct();
        takeErrorReports();
    }
    ~ReportCapture()
    {
        if (!taken)
            reports();
    }
    std::vector<Report> reports()
    {
        taken = true;
        return takeErrorReports();
    }

private:
    bool taken = false;
};

// Expects exactly one report, an error (never a fatal one) of the container module.
inline void expectOneReport(const std::vector<Report> &reports, uint32_t location, unsigned subModule, int cause,
                            const std::string &textStart)
{
    ASSERT_EQ(reports.size(), 1u) << "reports made";
    const Report &r = reports[0];
    EXPECT_EQ(r.level, 8) << "a container failure the caller recovers from is not fatal";
    EXPECT_EQ(r.location, location);
    EXPECT_EQ(r.module, 0x4000u);
    EXPECT_EQ(r.subModule, subModule);
    EXPECT_EQ(r.cause, cause);
    EXPECT_EQ(r.text.substr(0, textStart.size()), textStart);
}

// A semaphore whose host id the host driver never handed out: every take of it fails.
inline SEM_ID deadSemaphore()
{
    static std::deque<VslSemaphore> records;
    records.emplace_back();
    VslSemaphore &s = records.back();
    s.semType = VSL_SEM_BINARY;
    s.vslSem = 0x7FFFFFF0;
    return &s;
}

#endif
