// The WS-Print status task "tPrntStat" over the data manager on a held clock: the printer's
// status keys into summary and condition events, the job events, the event rate's beat, the
// service state registering and dropping the actions, the description texts.
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys34.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "jobSub.h"
#include "steppedClock.h"
#include "vslWdLib.h"
#include "vslClock.h"
#include "wsEventing.h"
#include "wsprintInternal.h"

// The printer answers no PML: no colour, no speed.
extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

namespace {

// The common front of the action names. Registration and the comparison of events both use the
// full name, this text plus a suffix from kActions.
const std::string kNs = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

// The suffixes of the six actions that the task registers when the service state is 1 and gives up
// when it is 0.
const char *const kActions[] = {"/JobEndStateEvent",
                                "/JobStatusEvent",
                                "/PrinterStatusConditionEvent",
                                "/PrinterStatusConditionClearedEvent",
                                "/PrinterStatusSummaryEvent",
                                "/PrinterElementsChangeEvent"};

// One event as handed to the notifier. The strings are copies, so they stay valid after the
// notifier has returned.
struct Event {
    std::string action, body;
};
// Guards g_events, which the notifier fills while the test's thread empties it.
std::mutex g_lock;
std::vector<Event> g_events;

// Takes the place of the real sender. It returns 0 for each event, so the task sees every sending
// succeed.
int capture(const char *action, const char *body)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_events.push_back({action, body});
    return 0;
}

std::vector<Event> takeEvents()
{
    std::lock_guard<std::mutex> l(g_lock);
    std::vector<Event> e;
    // The swap hands over and empties the list under one lock, so an event arriving meanwhile is
    // neither lost nor returned twice.
    e.swap(g_events);
    return e;
}

// Waits in real time (the card's clock is held).
template <class F> bool waitReal(F cond, int ms = 5000)
{
    // The limit counts turns, each with one real pause between two looks at the condition.
    for (int k = 0; k < ms; k++) {
        if (cond())
            return true;
        realPause(1000);
    }
    // One more look after the last pause, so a condition that became true during it still counts.
    return cond();
}

// The card's own time in UTC, in the form the event bodies use. With the clock held, a text taken
// before a key is set equals the time in the event that the key causes.
std::string nowText()
{
    struct timespec clock;
    vslClockGetTime(&clock);
    time_t t = clock.tv_sec;
    struct tm b;
    gmtime_r(&t, &b);
    char out[32];
    strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &b);
    return out;
}

// The runs of blanks in these three builders belong to the expected text, since bodies are
// compared as whole strings.
std::string summaryBody(const char *state, const char *reason)
{
    return std::string("<wprt:PrinterStatusSummaryEvent>  <wprt:StatusSummary>    <wprt:PrinterState>") + state +
           "</wprt:PrinterState>    <wprt:PrinterPrimaryStateReason>" + reason +
           "</wprt:PrinterPrimaryStateReason>  </wprt:StatusSummary></wprt:PrinterStatusSummaryEvent>";
}

// Two arguments end up in elements called Name: name is that of the condition, text that of the
// component inside it.
std::string conditionBody(int id, const std::string &time, const char *name, const char *group, const char *text,
                          const char *severity)
{
    return "<wprt:PrinterStatusConditionEvent>  <wprt:DeviceCondition Id=\"" + std::to_string(id) + "\">  <wprt:Time>" +
           time + "</wprt:Time>  <wprt:Name>" + name + "</wprt:Name>    <wprt:Component>    <wprt:Group>" + group +
           "</wprt:Group>    <wprt:Name>" + text + "</wprt:Name>    </wprt:Component>  <wprt:Severity>" + severity +
           "</wprt:Severity>  </wprt:DeviceCondition></wprt:PrinterStatusConditionEvent>";
}

// A clear event identifies its condition by the id alone, so the id must be the one under which
// the condition was reported.
std::string clearedBody(int id, const std::string &time)
{
    return "<wprt:PrinterStatusConditionClearedEvent>  <wprt:DeviceConditionCleared>    <wprt:ConditionId>" +
           std::to_string(id) + "</wprt:ConditionId>    <wprt:ConditionClearTime>" + time +
           "</wprt:ConditionClearTime>  </wprt:DeviceConditionCleared></wprt:PrinterStatusConditionClearedEvent>";
}

// Storage handed to the data manager for the keys, global so that it outlives the suite's setup.
// The array sizes match the limits passed when the string keys are created. Sixteen of the 32
// words are used: fifteen flags and the event rate.
struct Keys {
    uint32_t words[32];
    char deviceId[1024], contact[256], location[256], host[33], model[128];
};
Keys g_keys;

// One running task serves all the tests. Its condition ids, tables and event rate carry over, so a
// test that raises a condition or changes the rate brings it back before it ends. The tests set a
// key, call settle() to see what is sent at once, then beat() to see what waits for the timer.
class WsPrintStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        // These fifteen keys start at 0, so the printer begins with no condition and not printing.
        const uint32_t words[] = {cKeyWsPrintStatEndJob,        cKeyWsPrintState,
                                  cKeyBpPeriphStatOffline,      cKeyBpPeriphStatIntervNeeded,
                                  cKeyBpPeriphStatCoverOpen,    cKeyBpPeriphStatMemoryOut,
                                  cKeyBpPeriphStatNeedPaper,    cKeyBpPeriphStatOutputError,
                                  cKeyBpPeriphStatPaperJam,     cKeyBpPeriphStatTonerOut,
                                  cKeyBpPeriphStatPrintOverrun, cKeyBpPeriphStatInitialize,
                                  cKeyBpPeriphStatBusy,         cKeyBpPeriphStatPrinting,
                                  cKeyXip2PortRemapBaseModified};
        int k = 0;
        for (uint32_t key : words)
            dmCreateUint32(key, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_keys.words[k++], 1);
        // A rate of 1 second makes the default beat() of one second exactly one period.
        dmCreateUint32(cKeyWsPrintEventRate, dmGetDefault, dmSetDefault, dmValDefault, 1, &g_keys.words[k++], 1);
        dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, dmValDefault, "MFG:QV;", 1024, g_keys.deviceId, 1);
        dmCreateString(mirlKeySysContact, dmGetDefault, dmSetDefault, dmValDefault, "", 256, g_keys.contact, 1);
        dmCreateString(mirlKeySysLocation, dmGetDefault, dmSetDefault, dmValDefault, "", 256, g_keys.location, 1);
        dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, dmValDefault, "card", 33, g_keys.host, 1);
        dmCreateString(mirlKeyPeriphModel, dmGetDefault, dmSetDefault, dmValDefault, "Office 3000", 128, g_keys.model,
                       1);
        ASSERT_EQ(wseventing_init(), 0);
        ASSERT_EQ(jobSubInit(), 0);
        // Set before the task starts, so that no early event passes the capture by.
        wsprintStatSetNotifier(capture);
        // The service state is already 1 when the task starts; the registrations checked at the
        // end of this setup depend on it.
        dmSetUint32(cKeyWsPrintState, 1, 0);
        // The clock is held before the task exists, so the task's timers run only when a test
        // steps the clock.
        held = new HeldClock;
        struct timespec calendar = {1798538400, 0}; // 2026-12-29T10:00:00Z
        ASSERT_EQ(vslClockSetTime(&calendar), 0);
        ASSERT_EQ(wsprintStatInit(), 0);
        ASSERT_EQ(wsprintStatActv(), 0);
        // Started and ready: the six actions registered (a second registration is refused).
        settle();
        for (const char *a : kActions)
            ASSERT_EQ(wseventing_Register((kNs + a).c_str()), -1) << a;
    }
    static void TearDownTestSuite()
    {
        delete held;
        wsprintStatSetNotifier(nullptr);
    }
    void SetUp() override
    {
        // Lets the task send whatever the previous test still caused; those events are then thrown
        // away, so the test starts with an empty list.
        settle();
        takeEvents();
    }
    // Returns once the task has processed every change set before and sent what they caused:
    // the second text is read in a later pass than the first.
    static void settle()
    {
        // A new number each time, so that a text left by an earlier call cannot end the wait too
        // soon.
        static int round;
        for (int k = 0; k < 2; k++) {
            std::string mark = "sync " + std::to_string(++round);
            // The contact text shows up as printerInfo in the task's status and causes no event,
            // which is why it can serve as a marker between the steps of any test.
            dmSetString(mirlKeySysContact, mark.c_str(), 0);
            // A failed ASSERT leaves only settle(), not the test that called it; the test goes on
            // with the failure recorded.
            ASSERT_TRUE(waitReal([&] { return mark == wsprintStatStatus().description.printerInfo; }));
        }
    }
    // One beat of the event rate (seconds) on the held clock: the step, the timers it passes
    // run by "WDog", then the task's pass over what they wrote.
    static void beat(int seconds = 1)
    {
        // Changes made before the beat must reach the task before the clock moves, or their
        // summary would miss this beat.
        settle();
        clockStep(seconds * 1000L);
        ASSERT_TRUE(waitReal([] { return wdLibSettled() != 0; }));
        settle();
    }
    static std::vector<Event> eventsWith(const std::string &suffix, const std::vector<Event> &all)
    {
        std::vector<Event> out;
        // Compares the full name, so the suffix for condition events does not also pick up the
        // cleared ones.
        for (const Event &e : all)
            if (e.action == kNs + suffix)
                out.push_back(e);
        return out;
    }
    // While this object lives, the card's time moves only through clockStep(). Created in the
    // suite's setup and deleted in its teardown.
    static HeldClock *held;
};
HeldClock *WsPrintStatus::held;

// The steps form one story and cannot be reordered or run alone: each starts from the keys, tables
// and condition id that the step before left.
TEST_F(WsPrintStatus, PrinterKeysRaiseConditionsAndSummariesByTheirSlots)
{
    // A step sets one key to one value. An empty list is an expectation too: nothing may be sent
    // at that moment.
    struct Step {
        const char *what;
        uint32_t key, value;
        std::vector<std::string> now; // bodies sent at once
        std::vector<std::string> atBeat; // summary bodies sent at the next beat
    };
    const std::string t = "TIME"; // the card's time at the step (the clock is held)
    // The id moves on when a condition is cleared, not when another is reported. Condition 100
    // ends and the next one is 256. Toner low under the open door keeps 256 alive after the door
    // closes, so "toner fine again" clears 256. The next two are 257 and 258, and the full bin is
    // reported under 258 as well because intervention is still open. Toner value 1 is only a
    // warning, Idle with MarkerSupplyLow and no condition event of its own; value 2 stops the
    // printer.
    const Step steps[] = {
        {"paper out",
         cKeyBpPeriphStatNeedPaper,
         1,
         {conditionBody(100, t, "InputTraySupplyEmpty", "InputBin", "Out of Paper/Media", "Critical")},
         {summaryBody("Stopped", "MediaEmpty")}},
        {"a jam overwrites slot 5 and 6 without events", cKeyBpPeriphStatPaperJam, 1, {}, {}},
        {"the jam cleared", cKeyBpPeriphStatPaperJam, 0, {clearedBody(100, t)}, {summaryBody("Idle", "None")}},
        {"paper back: nothing left", cKeyBpPeriphStatNeedPaper, 0, {}, {}},
        {"door open",
         cKeyBpPeriphStatCoverOpen,
         1,
         {conditionBody(256, t, "DoorOpen", "CoverDoor", "Door or Cover Open", "Critical")},
         {summaryBody("Stopped", "DoorOpen")}},
        {"toner low under the open door", cKeyBpPeriphStatTonerOut, 1, {}, {}},
        {"door closed: toner low is current, no condition event",
         cKeyBpPeriphStatCoverOpen,
         0,
         {},
         {summaryBody("Idle", "MarkerSupplyLow")}},
        {"toner fine again", cKeyBpPeriphStatTonerOut, 0, {clearedBody(256, t)}, {summaryBody("Idle", "None")}},
        {"toner out",
         cKeyBpPeriphStatTonerOut,
         2,
         {conditionBody(257, t, "ConsumableEmpty", "Consumable", "Out of Ink/Toner", "Critical")},
         {summaryBody("Stopped", "AttentionRequired")}},
        {"toner fine", cKeyBpPeriphStatTonerOut, 0, {clearedBody(257, t)}, {summaryBody("Idle", "None")}},
        {"intervention",
         cKeyBpPeriphStatIntervNeeded,
         1,
         {conditionBody(258, t, "Unknown", "PrintService", "Intervention Needed", "Critical")},
         {summaryBody("Stopped", "AttentionRequired")}},
        {"bin full above it: a condition event under the same id",
         cKeyBpPeriphStatOutputError,
         1,
         {conditionBody(258, t, "OutputTrayFull", "OutputBin", "Output Bin Full", "Critical")},
         {summaryBody("Stopped", "OutputAreaFull")}},
        {"bin emptied: intervention stays",
         cKeyBpPeriphStatOutputError,
         0,
         {},
         {summaryBody("Stopped", "AttentionRequired")}},
        {"intervention done", cKeyBpPeriphStatIntervNeeded, 0, {clearedBody(258, t)}, {summaryBody("Idle", "None")}},
        {"offline", cKeyBpPeriphStatOffline, 1, {}, {summaryBody("Idle", "Paused")}},
        {"printing over paused", cKeyBpPeriphStatPrinting, 1, {}, {summaryBody("Processing", "Busy")}},
        {"printing done", cKeyBpPeriphStatPrinting, 0, {}, {summaryBody("Idle", "Paused")}},
        {"online", cKeyBpPeriphStatOffline, 0, {}, {summaryBody("Idle", "None")}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Read anew in each step, since the beat that ends a step moves the clock on by a second.
        std::string time = nowText();
        ASSERT_TRUE(std::regex_match(time, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
        dmSetUint32(s.key, s.value, 0);
        settle();
        // Taken before the clock moves, so the list holds only what was sent at once; the summary
        // is still waiting.
        std::vector<Event> now = takeEvents();
        std::vector<std::string> bodies, expected;
        for (const Event &e : now)
            bodies.push_back(e.body);
        // The table is built before the times are known, so its bodies carry a placeholder that is
        // replaced here.
        for (std::string b : s.now)
            expected.push_back(std::regex_replace(b, std::regex("TIME"), time));
        // Compares number, order and text together, so an event too many fails as surely as one
        // missing.
        EXPECT_EQ(bodies, expected);
        beat();
        std::vector<Event> later = takeEvents();
        EXPECT_EQ(later.size(), s.atBeat.size());
        // The size check above does not stop the test, so the loop is bounded by both lists.
        for (size_t k = 0; k < later.size() && k < s.atBeat.size(); k++) {
            EXPECT_EQ(later[k].action, kNs + "/PrinterStatusSummaryEvent");
            EXPECT_EQ(later[k].body, s.atBeat[k]);
        }
    }
}

TEST_F(WsPrintStatus, AtRateTenFiveChangesGiveOneSummaryAtTheBeat)
{
    dmSetUint32(cKeyWsPrintEventRate, 10, 0);
    settle();
    // The rate's change is an element change, sent at once.
    std::vector<Event> e = takeEvents();
    // One event only: the new rate is announced at once, without a summary beside it.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].action, kNs + "/PrinterElementsChangeEvent");
    EXPECT_EQ(e[0].body,
              "  <wprt:PrinterElementsChangeEvent>   <wprt:ElementChanges> <wprt:PrinterConfiguration> "
              "<wprt:PrinterEventRate>10</wprt:PrinterEventRate></wprt:PrinterConfiguration>"
              "</wprt:ElementChanges> </wprt:PrinterElementsChangeEvent>");
    beat(1); // the old one-second beat, re-armed at ten
    takeEvents();
    // Five turns of one second use up half of the ten-second period. Busy goes to 1 and back to 0
    // in the first four turns and stays at 1 in the last, so the state at the beat differs from
    // the one at the start.
    for (int k = 0; k < 5; k++) {
        dmSetUint32(cKeyBpPeriphStatBusy, 1, 0);
        // Without this wait the task might see only the second value, and the test would make
        // fewer changes than it means to.
        settle();
        dmSetUint32(cKeyBpPeriphStatBusy, k == 4 ? 1 : 0, 0);
        settle();
        clockStep(1000);
    }
    settle();
    EXPECT_TRUE(eventsWith("/PrinterStatusSummaryEvent", takeEvents()).empty()) << "before the beat";
    // Five seconds have passed in the loop and five more complete the ten, so the beat falls here.
    beat(5);
    std::vector<Event> summaries = eventsWith("/PrinterStatusSummaryEvent", takeEvents());
    ASSERT_EQ(summaries.size(), 1u);
    // The summary carries the state at the beat, after the last change, and not one of those in
    // between.
    EXPECT_EQ(summaries[0].body, summaryBody("Processing", "Busy"));
    dmSetUint32(cKeyBpPeriphStatBusy, 0, 0);
    // The timer now runs at ten seconds, so a full period must pass before the next summary.
    beat(10);
    summaries = eventsWith("/PrinterStatusSummaryEvent", takeEvents());
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].body, summaryBody("Idle", "None"));
    dmSetUint32(cKeyWsPrintEventRate, 1, 0);
    // The timer is still armed for ten seconds. It must run out once before the rate of 1 takes
    // hold, on which the default beat() of the other tests relies.
    beat(10);
    takeEvents();
}

TEST_F(WsPrintStatus, JobEventsFollowTheSlots)
{
    JobSubJobUpdate u;
    // Zeroed, so that the counters not yet set give the zeros expected in the first event.
    memset(&u, 0, sizeof u);
    // Code 1 is reported as Pending with the reason JobIncoming.
    u.code = 1;
    u.jobId = 77;
    // Both names hold characters that XML must escape. The status event does not carry them; the
    // end event does, and shows them escaped.
    snprintf(u.jobName, sizeof u.jobName, "%s", "a<b&c");
    snprintf(u.userName, sizeof u.userName, "%s", "\"ann\"");
    wsprintStatUpdateJobInfo(&u);
    settle();
    EXPECT_TRUE(takeEvents().empty()) << "the job status waits for the beat";
    beat();
    std::vector<Event> e = takeEvents();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].action, kNs + "/JobStatusEvent");
    EXPECT_EQ(e[0].body,
              "<wprt:JobStatusEvent>  <wprt:JobStatus>    <wprt:JobId>77</wprt:JobId>    "
              "<wprt:JobState>Pending</wprt:JobState>    <wprt:JobStateReasons>      "
              "<wprt:JobStateReason>JobIncoming</wprt:JobStateReason>    </wprt:JobStateReasons>    "
              "<wprt:KOctetsProcessed>0</wprt:KOctetsProcessed>    <wprt:MediaSheetsCompleted>0"
              "</wprt:MediaSheetsCompleted>    <wprt:NumberOfDocuments>0</wprt:NumberOfDocuments>  "
              "</wprt:JobStatus></wprt:JobStatusEvent>");
    // The same job with code 5, which is reported as Completed and JobCompletedSuccessfully. The
    // id and names set above are still in the structure.
    u.code = 5;
    u.pagesPrinted = 2;
    // 5000 bytes divided by 1024 is 4.88, which is cut to the 4 expected in KOctetsProcessed.
    u.bytesWritten = 5000;
    u.documentsStarted = 1;
    wsprintStatUpdateJobInfo(&u);
    settle();
    e = takeEvents();
    ASSERT_EQ(e.size(), 1u) << "the end-state event goes at once";
    EXPECT_EQ(e[0].action, kNs + "/JobEndStateEvent");
    EXPECT_EQ(
        e[0].body,
        "<wprt:JobEndStateEvent>  <wprt:JobEndState>    <wprt:JobId>77</wprt:JobId>    "
        "<wprt:JobCompletedState>Completed</wprt:JobCompletedState>    <wprt:JobCompletedStateReasons>      "
        "<wprt:JobStateReason>JobCompletedSuccessfully</wprt:JobStateReason>    </wprt:JobCompletedStateReasons>  "
        "  <wprt:JobName>a&lt;b&amp;c</wprt:JobName>    <wprt:JobOriginatingUserName>&quot;ann&quot;"
        "</wprt:JobOriginatingUserName>    <wprt:KOctetsProcessed>4</wprt:KOctetsProcessed>    "
        "<wprt:MediaSheetsCompleted>2</wprt:MediaSheetsCompleted>    <wprt:NumberOfDocuments>1"
        "</wprt:NumberOfDocuments>  </wprt:JobEndState></wprt:JobEndStateEvent>");
}

TEST_F(WsPrintStatus, ServiceStateDropsAndRegistersTheActions)
{
    dmSetUint32(cKeyWsPrintState, 0, 0);
    settle();
    for (const char *a : kActions) {
        SCOPED_TRACE(a);
        // Free again: a registration takes it (and is given back).
        EXPECT_EQ(wseventing_Register((kNs + a).c_str()), 0);
        // Given back at once, or the task's own registration would be refused when the service
        // state returns to 1.
        wseventing_Unregister((kNs + a).c_str());
    }
    // Down: the tables go on, nothing is sent.
    dmSetUint32(cKeyBpPeriphStatNeedPaper, 1, 0);
    // A whole beat passes after each change, so both kinds of event, those sent at once and the
    // summary, have had their chance before the list is checked.
    beat();
    dmSetUint32(cKeyBpPeriphStatNeedPaper, 0, 0);
    beat();
    EXPECT_TRUE(takeEvents().empty());
    dmSetUint32(cKeyWsPrintState, 1, 0);
    settle();
    for (const char *a : kActions) {
        SCOPED_TRACE(a);
        EXPECT_EQ(wseventing_Register((kNs + a).c_str()), -1) << "registered again";
    }
    // The next condition reported has the id after the one cleared while down.
    dmSetUint32(cKeyBpPeriphStatPaperJam, 1, 0);
    settle();
    std::vector<Event> e = takeEvents();
    // Just the new condition: what happened while the service was down is not sent afterwards.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].body.find("<wprt:Name>Jam</wprt:Name>"), std::string::npos) << e[0].body;
    dmSetUint32(cKeyBpPeriphStatPaperJam, 0, 0);
    // Lets the clear event and the summary go out here, so that nothing waits for the next test.
    beat();
    takeEvents();
}

TEST_F(WsPrintStatus, DescriptionTextsFollowTheirKeys)
{
    // The printer's name is put together from two keys, the host name and the model in brackets.
    // The test changes them one after the other to show that either one rebuilds the text.
    EXPECT_STREQ(wsprintStatStatus().description.printerName, "card (Office 3000)");
    dmSetString(mirlKeyTcpConfigSysName, "desk", 0);
    settle();
    EXPECT_STREQ(wsprintStatStatus().description.printerName, "desk (Office 3000)");
    dmSetString(mirlKeyPeriphModel, "Office 4000", 0);
    dmSetString(mirlKeySysLocation, "Room 2", 0);
    dmSetString(cKeyBpDeviceId, "MFG:QV;MDL:4000;", 0);
    // One call is enough for all three keys, since it returns only after every change made before
    // it has been processed.
    settle();
    // One copy of the status, so the three checks look at the same moment. The contact text needs
    // no check here because settle() already waits on it.
    WsprintStatStatus s = wsprintStatStatus();
    EXPECT_STREQ(s.description.printerName, "desk (Office 4000)");
    EXPECT_STREQ(s.description.printerLocation, "Room 2");
    EXPECT_STREQ(s.description.deviceId, "MFG:QV;MDL:4000;");
}

} // namespace
