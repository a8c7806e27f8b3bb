// The EOJ-support key and the PJL monitor's passes over the whole backplane, with the
// formatter on the printer's side: the phantom job and "USTATUS JOB=OFF" byte for byte, the
// end report through the back channel, the 180-second wait and the loss of PJL.
#include <fcntl.h>
#include <string.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "printTestSupport.h"
#include "pjl.h"
#include "steppedClock.h"
#include "tmAlarmLib.h"
#include "vslTaskLib.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
const uint16_t kPrint = 6; // the channel of "print.0"
const uint32_t kPjlListed = 0x080B0023u;

const std::string kUel = "\x1b%-12345X";
const std::string kPhantomJob = kUel + "@PJL USTATUS JOB=ON\r\n" + "@PJL JOB NAME=\"PJL APP\"\r\n" +
                                "@PJL JOB NAME=\"PJL TEST\"\r\n" + kUel + "@PJL USTATUS JOB=ON\r\n" +
                                "@PJL EOJ NAME=\"PJL TEST\"\r\n" + "@PJL EOJ NAME=\"PJL APP\"\r\n" + kUel;
const std::string kUstatusOff = kUel + "@PJL USTATUS JOB=OFF\r\n" + kUel;

uint32_t eojSupport()
{
    uint32_t value = 99;
    EXPECT_NE(dmGetUint32(cKeyPjlEOJSupport, &value, 0), -1);
    return value;
}

uint32_t opensOfPrintChannel()
{
    uint32_t n = 0;
    for (const Vude::Registration &r : vude->registrations())
        if (r.name == "print.0")
            n += r.openCount;
    return n;
}

struct TaskRun {
    PjlApp *app;
    bool wait; // checkBackPlaneState instead of a pass
    std::atomic<bool> done{false};
    int result = 99;
};

int runner(int argument, int, int, int, int, int, int, int, int, int)
{
    TaskRun *run = (TaskRun *)(intptr_t)argument;
    run->result = run->wait ? run->app->checkBackPlaneState() : run->app->monitorAllFds();
    run->done = true;
    return 0;
}

void start(TaskRun &run)
{
    ASSERT_NE(taskSpawn("tPjlTest", 70, 0, 16384, runner, (int)(intptr_t)&run, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
}

class PjlMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options));
        ASSERT_EQ(tmInit(), 0);
        ASSERT_EQ(createPjlObjects(), 0);
        options.relendPrintBuffers = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return vude->isRegistered("print.0"); }, &peer));
        ASSERT_EQ(pipeDevCreate("/pipe/pjlapp", 10, 8), 0);
        PjlApp::pipeFd = zvk_open("/pipe/pjlapp", O_RDWR, 0);
        ASSERT_GE(PjlApp::pipeFd, 0);
    }
    void SetUp() override
    {
        ASSERT_NE(app.alarm = tmAlarmCreate(), nullptr);
        ASSERT_NE(dmSetUint32(kPjlListed, 1, 0), -1);
        peer->clearReceived();
        peer->lendPrintBuffer(kPrint, 8192);
    }
    void TearDown() override
    {
        zvkhostClockSetRate(1);
        EXPECT_EQ(opensOfPrintChannel(), 0u) << "a pass closes the print channel on every path";
        EXPECT_EQ(app.vudeFd, -1);
        EXPECT_EQ(app.nmFd, -1);
    }
    // Starts a pass and waits for the phantom job at the printer.
    void startPass()
    {
        start(pass);
        ASSERT_TRUE(peer->waitPrinted(kPrint, kPhantomJob.size(), 5000));
        EXPECT_EQ(peer->printed(kPrint), kPhantomJob);
        // The pass marks the job sent once its write returns, which may be after the printer read it.
        EXPECT_TRUE(waitReal([&] { return app.phantomSent && app.eojWait; }, 5));
        EXPECT_FALSE(pass.done);
    }
    PjlApp app;
    TaskRun pass{&app, false};
};

TEST(PjlWrites, PhantomJobAndUstatusOffByteForByte)
{
    ASSERT_EQ(kPhantomJob.size(), 171u);
    ASSERT_EQ(kUstatusOff.size(), 40u);
    char buffer[256];
    memset(buffer, 0x55, sizeof buffer);
    ASSERT_EQ(PjlApp::buildPhantomJob(buffer), PjlApp::cPhantomJobSize);
    EXPECT_EQ(std::string(buffer, 171), kPhantomJob);
    EXPECT_EQ((unsigned char)buffer[171], 0x55u) << "one write of 171 bytes, nothing more";
    memset(buffer, 0x55, sizeof buffer);
    ASSERT_EQ(PjlApp::buildUstatusOff(buffer), PjlApp::cUstatusOffSize);
    EXPECT_EQ(std::string(buffer, 40), kUstatusOff);
    EXPECT_EQ((unsigned char)buffer[40], 0x55u);
}

TEST_F(PjlMonitor, EojSupportKeyTakesZeroToTwo)
{
    EXPECT_EQ(eojSupport(), 1u) << "the default";
    struct Case {
        uint32_t value;
        int result;
        uint32_t stored;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {3, -1, 2}, {0xFFFFFFFFu, -1, 2}, {1, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        errnoSet(0);
        EXPECT_EQ(dmSetUint32(cKeyPjlEOJSupport, c.value, 0) < 0 ? -1 : 0, c.result);
        if (c.result < 0) {
            EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)S_dm_BAD_VALUE);
        }
        EXPECT_EQ(eojSupport(), c.stored);
        EXPECT_EQ(PjlApp::pjlEOJSupport, c.stored);
    }
    EXPECT_EQ(AppPjlStart(), 0);
}

// The printer reports the phantom job's end: the key becomes 1, "USTATUS JOB=OFF" follows and
// the pass ends; another job's end report changes nothing.
TEST_F(PjlMonitor, EndReportSetsSupport)
{
    ASSERT_NE(dmSetUint32(cKeyPjlEOJSupport, 0, 0), -1);
    startPass();
    uint32_t job = (uint32_t)zvk_ioctl(app.vudeFd, 4358, 0);
    const std::string other = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TESTS\"\r\nPAGES=0\r\n\f";
    peer->sendBackChannel(kPrint, other.data(), (uint32_t)other.size(), 0, job);
    EXPECT_FALSE(waitReal([&] { return pass.done.load(); }, 0.5));
    EXPECT_EQ(eojSupport(), 0u);
    const std::string report = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TEST\"\r\nPAGES=0\r\n\f";
    peer->sendBackChannel(kPrint, report.data(), (uint32_t)report.size(), 0, job);
    ASSERT_TRUE(waitReal([&] { return pass.done.load(); }, 5));
    EXPECT_EQ(pass.result, 0);
    EXPECT_EQ(eojSupport(), 1u);
    EXPECT_TRUE(app.eojSeen);
    EXPECT_TRUE(app.eojWait) << "kept until the backplane state changes";
    EXPECT_TRUE(peer->waitPrinted(kPrint, kPhantomJob.size() + kUstatusOff.size(), 5000));
    EXPECT_EQ(peer->printed(kPrint), kPhantomJob + kUstatusOff);
    EXPECT_EQ(tmAlarmStatus(app.alarm), TM_ALARM_CANCELLED);
}

// No end report within 180 seconds: the key becomes 0 and "USTATUS JOB=OFF" ends the pass.
TEST_F(PjlMonitor, NoEndReportWithinTheWait)
{
    ASSERT_NE(dmSetUint32(cKeyPjlEOJSupport, 1, 0), -1);
    startPass();
    EXPECT_EQ(tmAlarmStatus(app.alarm), TM_ALARM_ARMED);
    long stepped = stepUntil([&] { return pass.done.load(); }, 400000, 5000, 5);
    ASSERT_GE(stepped, 0) << "the pass did not end";
    EXPECT_GE(stepped, 175000) << "the wait ended before its 180 seconds";
    EXPECT_EQ(pass.result, 0);
    EXPECT_EQ(eojSupport(), 0u);
    EXPECT_FALSE(app.eojWait);
    EXPECT_TRUE(peer->waitPrinted(kPrint, kPhantomJob.size() + kUstatusOff.size(), 5000));
    EXPECT_EQ(peer->printed(kPrint), kPhantomJob + kUstatusOff);
}

// The peripheral no longer lists PJL: the key becomes 0, the wait is given up and the pass ends
// without "USTATUS JOB=OFF"; the alarm does not reach the next pass.
TEST_F(PjlMonitor, PjlGoneEndsThePass)
{
    ASSERT_NE(dmSetUint32(cKeyPjlEOJSupport, 1, 0), -1);
    startPass();
    ASSERT_NE(dmSetUint32(kPjlListed, 0, 0), -1);
    ASSERT_TRUE(waitReal([&] { return pass.done.load(); }, 5));
    EXPECT_EQ(pass.result, 0);
    EXPECT_EQ(eojSupport(), 0u);
    EXPECT_FALSE(app.eojWait);
    EXPECT_NE(tmAlarmStatus(app.alarm), TM_ALARM_ARMED);
    EXPECT_FALSE(peer->waitPrinted(kPrint, kPhantomJob.size() + 1, 1000));
}

// Waiting for the backplane: PJL unlisted sets the key to 0 and waits on; listed again ends the
// wait with the notification descriptor closed.
TEST_F(PjlMonitor, WaitForTheBackplane)
{
    ASSERT_NE(dmSetUint32(cKeyPjlEOJSupport, 1, 0), -1);
    TaskRun waiting{&app, true};
    start(waiting);
    ASSERT_TRUE(waitReal([&] { return app.nmCheckBpStateFH >= 0; }, 5));
    taskDelay(10); // its filters are in place
    ASSERT_NE(dmSetUint32(kPjlListed, 0, 0), -1);
    EXPECT_TRUE(waitReal([] { return eojSupport() == 0; }, 5));
    EXPECT_FALSE(waitReal([&] { return waiting.done.load(); }, 0.3));
    ASSERT_NE(dmSetUint32(kPjlListed, 1, 0), -1);
    ASSERT_TRUE(waitReal([&] { return waiting.done.load(); }, 5));
    EXPECT_EQ(waiting.result, 0);
    EXPECT_EQ(app.nmCheckBpStateFH, -1);
}

} // namespace
