// Timer manager: the message an alarm writes, states through set, fire and cancel, the alarm
// limit, checks of bad alarms, tick adjustment and a full pipe.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "msgQLib.h"
#include "tmAlarmLib.h"
#include "zvkhost.h"
#include "vslWdLib.h"

namespace {

// Fixture that gives each test its own message pipe and descriptor for alarms to write to. Logging
// and the timer manager are brought up once for the suite, since refused calls report through the
// log and tmAlarmSet needs the tick rate tmInit reads.
class TmAlarms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        ASSERT_EQ(tmInit(), 0);
    }
    void SetUp() override
    {
        static int serial;
        snprintf(name, sizeof name, "/pipe/tm%d", serial++);
        // Room for 4 messages of 8 bytes, the size of an alarm's two 32-bit words. The serial in
        // the name keeps one test's pipe apart from the next one's.
        ASSERT_EQ(pipeDevCreate(name, 4, 8), 0);
        fd = zvk_open(name, PIPE_O_RDWR, 0);
        ASSERT_GE(fd, 0);
    }
    // A test deletes its alarms before it ends, because one still armed would later write to the
    // descriptor closed here.
    void TearDown() override
    {
        zvk_close(fd);
        pipeDevDelete(name, 0);
    }
    // The messages waiting in the pipe.
    std::vector<std::pair<uint32_t, uint32_t>> messages()
    {
        std::vector<std::pair<uint32_t, uint32_t>> got;
        uint32_t m[2];
        // Drains the pipe until a read yields no whole message. This counts on tmAlarmSetTicks
        // having made the descriptor non-blocking, so call it after an alarm was set on fd.
        while (zvk_read(fd, m, sizeof m) == 8)
            got.push_back({m[0], m[1]});
        return got;
    }
    char name[32];
    int fd = -1;
};

TEST_F(TmAlarms, AFiredAlarmWritesItsMessage)
{
    zvkhostClockAdvance(0, 0); // from here on, a step ends the waits it passes
    TmAlarm *alarm = tmAlarmCreate();
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->cookie, 0x54696d65u);
    // The word's top byte 0x54 is 'T' and its low byte 0x65 is 'e'; stored low byte first, memory
    // reads "emiT". The check thus fixes the byte order too.
    EXPECT_EQ(memcmp(&alarm->cookie, "emiT", 4), 0);
    EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_CREATED);
    ASSERT_EQ(tmAlarmSet(alarm, 2, fd, 7, 9), 0);
    EXPECT_EQ(alarm->ticks, 200) << "two seconds at the rate 100";
    EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_ARMED);
    zvkhostClockAdvance(2, 0);
    ASSERT_TRUE(eventually([&] { return tmAlarmStatus(alarm) == TM_ALARM_FIRED; }));
    EXPECT_EQ(messages(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 9}}));
    EXPECT_EQ(tmAlarmCancel(alarm), 0);
    EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_FIRED) << "cancelling a fired alarm changes nothing";

    ASSERT_EQ(tmAlarmSetTicks(alarm, 0, fd, 1, 2), 0) << "0 ticks arms for one";
    EXPECT_EQ(alarm->setCount, 2u);
    // 10000 microseconds is one tick at 100 ticks a second, just enough for the alarm that was set
    // with 0.
    zvkhostClockAdvance(0, 10000);
    ASSERT_TRUE(eventually([&] { return tmAlarmStatus(alarm) == TM_ALARM_FIRED; }));
    EXPECT_EQ(messages(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));

    // A cancelled alarm writes nothing: the clock passes its time and a later alarm's, and only
    // the later one's message comes.
    TmAlarm *later = tmAlarmCreate();
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(tmAlarmSetTicks(alarm, 50, fd, 3, 4), 0);
    ASSERT_EQ(tmAlarmSetTicks(later, 60, fd, 5, 6), 0);
    EXPECT_EQ(tmAlarmCancel(alarm), 0);
    EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_CANCELLED);
    // One second is 100 ticks, past both 50 and 60. Once the 60-tick alarm has fired, the
    // cancelled one's time has gone by as well, so its missing message is no accident of timing.
    zvkhostClockAdvance(1, 0);
    ASSERT_TRUE(eventually([&] { return tmAlarmStatus(later) == TM_ALARM_FIRED; }));
    EXPECT_EQ(messages(), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 6}}));
    EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_CANCELLED);
    EXPECT_EQ(tmAlarmDelete(later), 0);
    EXPECT_EQ(tmAlarmDelete(alarm), 0);
}

// Six alarms write to a pipe with four places. All six must still reach TM_ALARM_FIRED, because
// alarmRoutine sets the state whatever its write returns; the two messages without room are
// dropped.
TEST_F(TmAlarms, AFullPipeLosesTheMessageNotTheWatchdog)
{
    std::vector<TmAlarm *> alarms;
    for (int k = 0; k < 6; k++) {
        alarms.push_back(tmAlarmCreate());
        ASSERT_EQ(tmAlarmSetTicks(alarms.back(), 1, fd, (uint32_t)k, 0), 0);
    }
    for (TmAlarm *a : alarms)
        ASSERT_TRUE(eventually([&] { return tmAlarmStatus(a) == TM_ALARM_FIRED; }));
    EXPECT_EQ(messages().size(), 4u) << "the pipe holds four";
    for (TmAlarm *a : alarms)
        EXPECT_EQ(tmAlarmDelete(a), 0);
}

TEST_F(TmAlarms, At320AlarmsCreateFails)
{
    // Alarms may already be listed, so the test fills up from the present count and later expects
    // to return to it.
    int before = tmAlarmCount();
    std::vector<TmAlarm *> alarms;
    while (tmAlarmCount() < TM_ALARM_MAX) {
        TmAlarm *a = tmAlarmCreate();
        ASSERT_NE(a, nullptr);
        alarms.push_back(a);
    }
    Reports reports;
    EXPECT_EQ(tmAlarmCreate(), nullptr) << "the 321st";
    // The refusal comes after the new alarm's watchdog was made, so tmAlarmCreate has to undo
    // that; the count below shows nothing was linked.
    EXPECT_EQ(reports.lastLocation(), 0x19300139u);
    EXPECT_EQ(tmAlarmCount(), TM_ALARM_MAX);

    // Adjusting reaches every alarm of the list.
    for (TmAlarm *a : alarms)
        a->ticks = 10;
    EXPECT_EQ(tmAlarmAdjust(5), 0);
    for (TmAlarm *a : alarms)
        ASSERT_EQ(a->ticks, 15);

    // These alarms were never set, so wdDelete may return -1 for their watchdogs. tmAlarmDelete
    // still returns 0, as it reports that result just for an armed alarm.
    for (TmAlarm *a : alarms)
        EXPECT_EQ(tmAlarmDelete(a), 0);
    EXPECT_EQ(tmAlarmCount(), before);
    TmAlarm *again = tmAlarmCreate();
    EXPECT_NE(again, nullptr) << "room again after deletes";
    tmAlarmDelete(again);
}

TEST_F(TmAlarms, BadAlarmsAreReportedAndRefused)
{
    TmAlarm *alarm = tmAlarmCreate();
    ASSERT_NE(alarm, nullptr);
    WDOG_ID watchdog = alarm->wdTimerId;
    // All zero, so check() stops at the cookie before it looks at the watchdog. It lives on the
    // stack, so tmAlarmDelete must refuse it before reaching the free.
    TmAlarm forged;
    memset(&forged, 0, sizeof forged);
    struct {
        const char *what;
        TmAlarm *alarm;
        uint32_t location;
    } cases[] = {
        {"null", nullptr, 0x19300106},
        {"wrong cookie", &forged, 0x1930010d},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        EXPECT_EQ(tmAlarmStatus(c.alarm), TM_ALARM_INVALID);
        EXPECT_EQ(tmAlarmSet(c.alarm, 1, fd, 0, 0), -1);
        EXPECT_EQ(tmAlarmCancel(c.alarm), -1);
        EXPECT_EQ(tmAlarmDelete(c.alarm), -1);
        // Four calls, one report each: check() returns at the first failed test, and a fresh
        // Reports is made for each case.
        EXPECT_EQ(reports.count(), 4);
        EXPECT_EQ(reports.lastLocation(), c.location);
        EXPECT_EQ(reports.lastLevel(), 8);
    }
    {
        // With the right cookie the forged alarm gets one test further and fails on its null
        // watchdog.
        forged.cookie = TM_ALARM_COOKIE;
        Reports reports;
        EXPECT_EQ(tmAlarmStatus(&forged), TM_ALARM_INVALID);
        EXPECT_EQ(reports.lastLocation(), 0x19300114u) << "no watchdog";
    }
    {
        Reports reports;
        // Negative ticks are turned down before any field changes or the watchdog is touched,
        // which is why the state is still TM_ALARM_CREATED.
        EXPECT_EQ(tmAlarmSetTicks(alarm, -1, fd, 0, 0), -1);
        EXPECT_EQ(reports.lastLocation(), 0x19300296u);
        EXPECT_EQ(tmAlarmStatus(alarm), TM_ALARM_CREATED);
    }
    EXPECT_EQ(alarm->wdTimerId, watchdog);
    EXPECT_EQ(tmAlarmDelete(alarm), 0);
}

} // namespace
