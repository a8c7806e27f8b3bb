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

#include "vslPending.h"
#include "zvkhost.h"

struct Report {
    int level = 0;
    uint32_t location = 0;
    uint32_t module = 0;
    unsigned subModule = 0;
    int cause = 0;
    std::string text;
};

// The reports among the lines a piece of code printed.
inline std::vector<Report> parseReports(const std::string &out)
{
    std::vector<Report> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Report r;
        int textAt = 0;
        if (sscanf(line.c_str(), "lmcLog: level %d loc 0x%x mod 0x%x sub %u cause %d: %n", &r.level, &r.location,
                   &r.module, &r.subModule, &r.cause, &textAt) == 5 &&
            textAt > 0) {
            r.text = line.substr((size_t)textAt);
            found.push_back(r);
        }
    }
    return found;
}

// Captures what the code between construction and reports() prints.
class ReportCapture {
public:
    ReportCapture()
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    ~ReportCapture()
    {
        if (!taken)
            reports();
    }
    std::vector<Report> reports()
    {
        fflush(stdout);
        taken = true;
        return parseReports(testing::internal::GetCapturedStdout());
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

#endif
