// Fatal reports end to end, in a network namespace of their own: the reporting task stops and
// no other, the console gets the fatal text, "tTolmek" prints the pages into the backplane
// recorder, hands the exception over, and one datagram reaches a receiver of the group.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "bpRecorder.h"
#include "lmManager.h"
#include "platformUp.h"
#include "vslPlatform.h"
#include "zvkhost.h"
#include "vslTaskLib.h"

namespace {

// Counts the victims that came back out of lmcLog. It is atomic because victims run as tasks of
// their own while a test reads it; a count that stays put is the proof that the reporting task
// stopped.
std::atomic<int> gReturned{0};

void victim(int location)
{
    // Set right before the report, because the fatal text must show this value as errno=0x16.
    errno = 0x16;
    lmcLog(16, (uint32_t)location, "C:\\fw\\vxwIos.cpp", location & 0xffff, 0x1a, 2, 9, "descriptor %d", 99);
    gReturned++;
}

void longVictim(int)
{
    // Static, so the characters stay valid for as long as the stopped task may still refer to
    // them.
    static const std::string big(3000, 'y');
    lmcLog(16, 0x7f010203, "f.c", 515, 0x1a, 0, 9, "%s", big.c_str());
    gReturned++;
}

// Task entry with the ten int arguments taskSpawn passes. The first is a function address carried
// as an int, so this works only where a function pointer fits an int.
int victimEntry(int routine, int argument, int, int, int, int, int, int, int, int)
{
    ((void (*)(int))routine)(argument);
    return 0;
}

// A task of the table named "tVictim" that runs routine(argument); its id, or -1.
int spawnVictim(void (*routine)(int), int argument)
{
    return taskSpawn("tVictim", 70, 0, 16384, victimEntry, (int)routine, argument, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Each case picks an error behaviour, spawns a victim, then waits for the recorded exception, the
// datagram and the pages. The logging manager's state outlives a case: the behaviour, the panic
// flag and the fatal history carry over, so a case sets the behaviour it needs and the order of
// the cases matters.
class LmFatal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Routes the multicast range over loopback, so a report sent to the group comes back to
        // the receiver. This changes the network setup, hence the separate namespace; the && makes
        // the status 0 only if both commands worked.
        ASSERT_EQ(system("ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo"), 0);
        vslTestPlatformUp(); // the victims are tasks of the table
        ASSERT_EQ(lmInit(), 0);
        bpRecorderConnect();
        ASSERT_EQ(LoggingManager::init(), 0);
    }

    void SetUp() override
    {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(receiver, 0);
        int on = 1;
        // Lets the port be bound again although another socket that also set the option may still
        // hold it.
        setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(LM_FATAL_PORT);
        ASSERT_EQ(bind(receiver, (struct sockaddr *)&at, sizeof at), 0);
        struct ip_mreq join = {};
        inet_pton(AF_INET, LM_FATAL_GROUP, &join.imr_multiaddr);
        // Joins on loopback, the interface the route of the suite sends the group through.
        inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
        ASSERT_EQ(setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
        bpRecorderReset();
    }
    void TearDown() override { close(receiver); }

    // The datagrams that arrive within ms milliseconds.
    std::vector<std::string> datagrams(int ms)
    {
        std::vector<std::string> got;
        struct pollfd p = {receiver, POLLIN, 0};
        // The first wait lasts up to ms; each datagram then shortens the next wait to 300 ms. A
        // silent group costs the full ms, and a duplicate is noticed if it follows within 300 ms.
        while (poll(&p, 1, ms) == 1) {
            char buffer[2000];
            ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            got.emplace_back(buffer, (size_t)n);
            ms = 300;
        }
        return got;
    }

    static std::string expectedFatalText(int task)
    {
        int priority = 0;
        // Asks the victim itself, which works after the report because the task is stopped and
        // still in the table.
        taskPriorityGet(task, &priority);
        char text[600];
        snprintf(text, sizeof text,
                 "\nFATAL ERROR: error=0x1a85 loc=0x1a2000cd (mod=0x1a file=0x20 line=205)\n"
                 "FATAL: mod=[0x1a] sub=0x2 task=tVictim tid=0x%x pri=%d errno=0x16\n"
                 "file=\\vxwIos.cpp:205  (mod=0x1a file=32 line=205) (",
                 (unsigned)task, priority);
        return text;
    }

    // Stays -1 if socket() fails; the close in TearDown then just returns an error.
    int receiver = -1;
};

TEST_F(LmFatal, BehaviourTwoStopsTheTaskPrintsTheFullPageAndGoesOn)
{
    ASSERT_EQ(LoggingManager::lmSetErrorBehavior(2), 0);
    // The second round shows that the first fatal report left the manager able to handle another.
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        bpRecorderReset();
        int returned = gReturned;
        // Pushes out text buffered earlier, which would otherwise land in the capture.
        fflush(stdout);
        testing::internal::CaptureStdout();
        int task = spawnVictim(victim, 0x1a2000cd);
        ASSERT_NE(task, -1);
        ASSERT_TRUE(bpRecorderWaitExceptions(1, 20000));
        std::vector<std::string> got = datagrams(5000);
        // The page may be recorded after the exception, so it gets up to 200 waits of 10 ms, 2
        // seconds, before the checks.
        for (int k = 0; k < 200 && bpRecorderPages().empty(); k++)
            usleep(10000);
        std::string console = testing::internal::GetCapturedStdout();

        std::string fatal = expectedFatalText(task);
        EXPECT_NE(console.find(fatal), std::string::npos) << console;
        ASSERT_EQ(got.size(), 1u) << "one datagram per fatal report";
        EXPECT_EQ(got[0].substr(0, fatal.size()), fatal);
        // 15 is the length of "descriptor 99" plus the line feeds around it.
        EXPECT_EQ(got[0].substr(got[0].size() - 15), "\ndescriptor 99\n") << "the fatal text without terminator";
        EXPECT_EQ(got[0].find('\0'), std::string::npos);

        std::vector<BpRecordedException> ex = bpRecorderExceptions();
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(ex[0].error, 0x1a85u);
        EXPECT_EQ(ex[0].mode, 2);

        std::vector<std::string> pages = bpRecorderPages();
        ASSERT_EQ(pages.size(), 1u) << "behaviour 2 prints the full page only";
        const std::string &page = pages[0];
        EXPECT_EQ(page.substr(0, 18), "\r\nQV Netvora ASCII") << "no PJL: the plain header";
        EXPECT_NE(page.find("\r\nFATAL ERROR: error=0x1a85 loc=0x1a2000cd"), std::string::npos);
        EXPECT_NE(page.find("---- SORRY, stack trace not available on this platform ----\r\n"), std::string::npos);
        EXPECT_NE(page.find("Build time: 07/21/2022 13:21:34\r\n"), std::string::npos);
        // Walks over each line feed of the page; the test at > 0 keeps page[at - 1] in range when
        // the page starts with one.
        for (size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && page[at - 1] == '\r') << "a bare line feed at " << at;
        EXPECT_EQ(page.back(), '\x0c');

        // Gives a victim that wrongly went on 200 ms to reach its increment before the count is
        // compared.
        usleep(200000);
        EXPECT_EQ(gReturned.load(), returned) << "the reporting task stays stopped";
        EXPECT_FALSE(LoggingManager::bPanicking);
    }
    // One fatal entry per round. Nothing here empties this history, so the count holds only if no
    // earlier case in the process reported a fatal error.
    EXPECT_EQ(lmFatalHistory().count, 2);
}

TEST_F(LmFatal, EachBehaviourThatGoesOnPrintsItsPages)
{
    struct Case {
        uint32_t behaviour;
        // The strings are split after \x1b because E is a hex digit and would be read as part of
        // the escape.
        std::vector<std::string> pageStarts; // the pages printed, in order, by their first bytes
        size_t exceptions, datagrams;
    } cases[] = {
        {1,
         {"\x1b"
          "E\x1b*rB",
          "\x1b"
          "E\x1b*rB"},
         1,
         1},
        {5,
         {"\x1b"
          "E\x1b*rB"},
         1,
         1},
        {9,
         {"\x1b"
          "E\x1b*rB"},
         0,
         0},
    };
    bpRecorderSetFormatValues(0, 1, 0); // PJL without the extended header
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        bpRecorderReset();
        // Written directly, past lmSetErrorBehavior: that accepts 6 but refuses 7 and 100, and
        // this table needs 9.
        LoggingManager::errorBehavior = c.behaviour;
        ASSERT_NE(spawnVictim(victim, 0x1a2000cd), -1);
        if (c.exceptions > 0) {
            ASSERT_TRUE(bpRecorderWaitExceptions(c.exceptions, 20000));
        }
        // Where no datagram is due, 1500 ms of silence is taken as proof.
        std::vector<std::string> got = datagrams(c.datagrams > 0 ? 5000 : 1500);
        // Also waits for bPanicking to clear, so the next case does not change the behaviour while
        // this report is still being handled.
        for (int k = 0; k < 300 && (bpRecorderPages().size() < c.pageStarts.size() || LoggingManager::bPanicking); k++)
            usleep(10000);
        EXPECT_EQ(got.size(), c.datagrams);
        std::vector<std::string> pages = bpRecorderPages();
        ASSERT_EQ(pages.size(), c.pageStarts.size());
        for (size_t k = 0; k < pages.size(); k++)
            EXPECT_EQ(pages[k].substr(0, c.pageStarts[k].size()), c.pageStarts[k]) << "page " << k;
        if (c.behaviour == 1) {
            EXPECT_NE(pages[0].find("1a85 1a2000cd"), std::string::npos) << "the default page first";
            EXPECT_NE(pages[1].find("INFORMATION FOR ALL TASKS"), std::string::npos) << "the full page at close";
        }
        std::vector<BpRecordedException> ex = bpRecorderExceptions();
        ASSERT_EQ(ex.size(), c.exceptions);
        for (auto &e : ex)
            EXPECT_EQ(e.mode, 2);
    }
    // Puts back the plain format and behaviour 2, since both outlive the case.
    bpRecorderSetFormatValues(0, 0, 0);
    ASSERT_EQ(LoggingManager::lmSetErrorBehavior(2), 0);
}

TEST_F(LmFatal, AnOverlongFatalTextIsCutNotOverrun)
{
    ASSERT_EQ(LoggingManager::lmSetErrorBehavior(2), 0);
    int returned = gReturned;
    ASSERT_NE(spawnVictim(longVictim, 0), -1);
    ASSERT_TRUE(bpRecorderWaitExceptions(1, 20000));
    std::vector<std::string> got = datagrams(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0].size(), 1000u) << "the fatal text holds 1000 characters";
    // 3000 characters went in; exactly 700 in a row followed by the closing line feed must come
    // out.
    EXPECT_NE(got[0].find(std::string(700, 'y') + "\n"), std::string::npos) << "the entry text is cut at 700";
    EXPECT_EQ(got[0].find(std::string(701, 'y')), std::string::npos);
    EXPECT_EQ(got[0].substr(0, 27), "\nFATAL ERROR: error=0x7f09 ");
    // The number is built from the location's top byte 0x7f and the cause 9, giving 0x7f09.
    EXPECT_EQ(bpRecorderExceptions()[0].error, 0x7f09u) << "a location outside the table";
    EXPECT_EQ(gReturned.load(), returned);
}

// Last: behaviour 3 stops the card, which leaves "tTolmek" in the recorder for good.
TEST_F(LmFatal, TheDefaultBehaviourPrintsTheDefaultPageAndStopsTheCard)
{
    ASSERT_EQ(LoggingManager::lmSetErrorBehavior(3), 0);
    bpRecorderSetFormatValues(1, 1, 1);
    int task = spawnVictim(victim, 0x1a2000cd);
    ASSERT_NE(task, -1);
    ASSERT_TRUE(bpRecorderWaitExceptions(1, 20000));
    std::vector<std::string> got = datagrams(3000);
    ASSERT_EQ(got.size(), 1u);
    // 40 characters reach into the loc= value, one digit short of its end.
    EXPECT_EQ(got[0].substr(0, 40), expectedFatalText(task).substr(0, 40));
    std::vector<BpRecordedException> ex = bpRecorderExceptions();
    ASSERT_EQ(ex.size(), 1u);
    // Mode 1 here, against 2 in the behaviours that go on.
    EXPECT_EQ(ex[0].mode, 1);
    std::vector<std::string> pages = bpRecorderPages();
    ASSERT_EQ(pages.size(), 1u) << "the default page, and the full page never";
    EXPECT_EQ(pages[0].substr(0, 9), "\x1b%-12345X") << "PJL with the extended header";
    EXPECT_NE(pages[0].find("\n\r1a85 1a2000cd\n\r"), std::string::npos);
    EXPECT_NE(pages[0].find("Network Card Diagnostic Page\n"), std::string::npos);

    // A service task goes on: a report of another task is handled as ever.
    lmcLog(8, 0x01000001, "f.c", 1, 0x1a, 0, 0, "still here");
    // The tail is the newest entry, so the report just made from the test's own task must be
    // there.
    EXPECT_STREQ(static_cast<LogInfo *>(lmErrorHistory().tail)->text, "still here");
}

} // namespace
