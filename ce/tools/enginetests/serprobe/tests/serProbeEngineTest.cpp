// SerProbe's engine sequences against the engine model on a stepped clock: the harness's pauses
// step the model's clock, so warming up, pages and time-outs take no real time.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "SerProbe.h"
#include "ceEngineSim.h"
#include "devload.h"
#include "ceTestKit.h"
#include "engineModel.h"
#include "engineRun.h"
#include "serProbeRun.h"

using namespace cetest;

namespace {

uint32_t &g_now = steppedNow();
void step(DWORD ms) { stepClock(ms); }
using Outcome = EngineRun;

// One SerProbe run on a fresh engine of this script.
// One SerProbe run (after an Open) on a fresh engine of this script.
Outcome runOn(const std::string &script, std::vector<std::string> args)
{
    args.insert(args.begin(), "Open");
    return runOnEngine(serprobe::SerProbeMain, u"SerProbe", script, args);
}

// The words of a command code (high byte) the engine received, in order.
std::vector<uint16_t> wordsOf(const Outcome &r, unsigned code) { return commandWordsOf(*r.model, code); }

std::string section(const std::string &text, const std::string &test) { return sectionOf(text, test); }

class SerProbeEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HKEY key;
        DWORD disp;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngSerial", 0, nullptr, 0, 0, nullptr, &key,
                                  &disp),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(SerProbeEngine, OddParity)
{
    EXPECT_EQ(serprobe::oddParity(0x24FF), 0x24FE);
    EXPECT_EQ(serprobe::oddParity(0x2202), 0x2202);
    EXPECT_EQ(serprobe::oddParity(0xA402), 0xA403);
    EXPECT_EQ(serprobe::oddParity(0x0000), 0x0001);
}

TEST_F(SerProbeEngine, EngineInitTable)
{
    struct Case {
        const char *what, *script;
        bool pass;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"ready at once", "", true, {"==> Command: EngineInit\r\nInit: SR0: 4000\r\n<== Pass"}, {"SR1  ="}},
        {"SR0 0x4001 fails the comparison", "sr 0 0x4001", false, {"Init: SR0: 4001\r\n<== Fail"}, {}},
        {"warming up",
         "ready-after 3000",
         true,
         {"SR0  = 0x0000  \r\nSR1  = 0x1000  \r\nSR10 = 0x2000  \r\nSR15 = 0x0200\r\n", ".", "SR15 = 0x0300\r\n",
          "SR15 = 0x0400\r\n", "Init: SR0: 4000\r\n<== Pass"},
         {}},
        {"never ready: bounded",
         "never-ready",
         false,
         {"Engine not ready after 300 seconds\r\nInit: SR0: 0000\r\n"},
         {}},
        {"SR1 without its waiting bit",
         "sr 0 0\nsr 1 0x0010\nsr 61 7",
         false,
         {"SR61 = 0x0007  \r\nSR117 = 0x0000  \r\nUnhandled SR1 state: 0x0010Init: SR0: 0000\r\n"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runOn(c.script, {"EngineInit"});
        std::string part = section(r.text, "EngineInit");
        EXPECT_EQ(r.exitCode, c.pass ? 1 : 0) << part;
        for (const std::string &p : c.present)
            EXPECT_NE(part.find(p), std::string::npos) << p << "\n" << part;
        for (const std::string &p : c.absent)
            EXPECT_EQ(part.find(p), std::string::npos) << p << "\n" << part;
    }
}

TEST_F(SerProbeEngine, SevenReservationsCycleTheIds)
{
    std::vector<std::string> args;
    for (int i = 0; i < 7; ++i) {
        args.push_back("mr");
        args.push_back("sp");
    }
    Outcome r = runOn("", args);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    std::vector<uint16_t> want;
    for (unsigned id : {1, 2, 3, 4, 5, 6, 1})
        want.push_back(serprobe::oddParity(uint16_t(0x2000 + 2 * id)));
    EXPECT_EQ(wordsOf(r, 0x20), want);
    EXPECT_EQ(want[0], 0x2003);
    // Colour mode: EEC30 0xA403 (0xA402 with its parity bit); tray 2: 0x2423.
    EXPECT_EQ(wordsOf(r, 0xA4).front(), 0xA403);
    EXPECT_EQ(wordsOf(r, 0x24).front(), 0x2423);
    EXPECT_EQ(r.text.find("<== Fail"), std::string::npos) << r.text;
}

TEST_F(SerProbeEngine, MonoModeAndTrayThree)
{
    Outcome r = runOn("sr 40 0\nsr 41 0x0004", {"MonoMode", "mr"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_EQ(wordsOf(r, 0xA4), std::vector<uint16_t>{0xA400});
    EXPECT_EQ(wordsOf(r, 0x24), std::vector<uint16_t>{0x2432});
    EXPECT_NE(r.text.find("SR40 = 0000\r\nTray2 Empty, Try Selecting Tray3\r\nSR41 = 0004\r\n"), std::string::npos)
        << r.text;

    Outcome none = runOn("sr 40 0", {"mr"});
    EXPECT_NE(none.text.find("Tray4 Empty, Try Selecting Tray5\r\nSR43 = 0000\r\n"
                             "Looks like media not present/empty in all trays(Tray2-Tray5)\r\n"
                             "Problems with EEC54. a000\r\n"),
              std::string::npos)
        << none.text;
    EXPECT_TRUE(wordsOf(none, 0x20).empty()); // no EEC50 after a problem
    EXPECT_EQ(none.exitCode, 0);
}

TEST_F(SerProbeEngine, MovePaper5StopsAtAProblem)
{
    Outcome good = runOn("", {"MovePaper5"});
    EXPECT_EQ(good.exitCode, 1) << section(good.text, "MovePaper5");
    EXPECT_EQ(wordsOf(good, 0x60).size(), 30u);

    Outcome r = runOn("problem 0x54 3", {"MovePaper5"});
    std::string part = section(r.text, "MovePaper5");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(part.find("Problems with EEC9. a000\r\n<== Fail"), std::string::npos) << part;
    EXPECT_EQ(wordsOf(r, 0x60).size(), 2u);
    size_t lines = 0;
    for (size_t at = part.find(" SR80 = "); at != std::string::npos; at = part.find(" SR80 = ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u); // the two pages before, none of the closing readings
}

TEST_F(SerProbeEngine, SetMaxReservation)
{
    Outcome none = runOn("", {"SetMaxReservation"});
    EXPECT_NE(none.text.find("  MaxReservationID = 0005\r\n<== Fail"), std::string::npos) << none.text;
    // A word that is no number gives 5 too, the highest id from then on: six reservations use
    // 1..5, then 1.
    Outcome five =
        runOn("", {"SetMaxReservation", "five", "mr", "sp", "mr", "sp", "mr", "sp", "mr", "sp", "mr", "sp", "mr"});
    EXPECT_EQ(wordsOf(five, 0x20), (std::vector<uint16_t>{0x2003, 0x2005, 0x2006, 0x2009, 0x200A, 0x2003}));
    // Highest 2: the ids go 1, 2, 1.
    Outcome two = runOn("", {"SetMaxReservation", "2", "mr", "sp", "mr", "sp", "mr"});
    EXPECT_EQ(two.exitCode, 1) << two.text;
    EXPECT_EQ(wordsOf(two, 0x20), (std::vector<uint16_t>{0x2003, 0x2005, 0x2003}));
}

TEST_F(SerProbeEngine, CommandStatusTakesTheRestOfTheLine)
{
    Outcome r = runOn("", {"CommandStatus", "1", "zz", "Hello"});
    EXPECT_NE(r.text.find("Not a number, zz\r\nNot a number, Hello\r\n\r\nc=0001 s=4000\r\n<== Pass"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(r.text.find("==> Command: Hello"), std::string::npos);
    EXPECT_EQ(r.model->commands(), std::vector<uint16_t>{0x0001}); // sent unchanged
}

TEST_F(SerProbeEngine, SilentEngineAndTheStub)
{
    Outcome r = runOn("silent", {"SendReturn", "SendReturn16", "EngineStatus"});
    EXPECT_NE(r.text.find("Send Return Error. err = 0204010d\r\nQV Driver Error 0004010d: SendReturn Timeout \r\n"),
              std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("SendReturn16 Success: Received EngIoctlStubError\r\n<== Pass"), std::string::npos);
    // A silent engine's status list reads as empty.
    EXPECT_NE(r.text.find("Engine status is good.<== Pass"), std::string::npos) << r.text;

    Outcome st = runOn("sr 2 0x0010\nsr 1 0x4300", {"EngineStatus"});
    EXPECT_NE(st.text.find("c=0004 s=0010\r\nc=0002 s=4300\r\n  Door Open\r\n  No Paper\r\n  Paper Jam\r\n<== Pass"),
              std::string::npos)
        << st.text;
}

TEST_F(SerProbeEngine, PageTestsTable)
{
    struct Case {
        const char *script;
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
        size_t starts; // EEC12 words the engine received
    };
    const Case cases[] = {
        {"", {"EngineInfo"}, 1, "\r\nEngine Information:\r\nID/Rev   SR73 = 0x0105\r\nEng var  SR74 = 0x0001\r\n", 0},
        {"sr 1021 7", {"FavoriteSRs"}, 1, " Count = 0001\r\nFavorite SRs:\r\n SR0 = 0x4000\r\n SR1 = 0x0000\r\n", 0},
        {"sr 1021 7", {"FavoriteSRs"}, 1, " SR123 = 0x0000\r\n SR1020 = 0x0000\r\n SR1021 = 0x0007\r\n<== Pass", 0},
        {"", {"MoveOnePage"}, 1, "EEC12 = 6000\r\n SR3 = 0x", 1},
        {"sr 120 0x4000",
         {"StartPrint"},
         1,
         "  SR120 = 4000\r\n   EEC63 = 2d20, fake PBD measurement done SR120\r\n",
         1},
        {"", {"MoveNPages", "7"}, 1, "Starting Message Thread\r\n", 7},
        {"", {"MoveNPages"}, 0, "==> Command: MoveNPages\r\n<== Fail", 0},
        {"", {"MoveManyPages"}, 1, "==> Command: MoveManyPages\r\n", 10},
        {"", {"Gaps", "10", "20"}, 1, "==> Command: Gaps\r\n", 5},
        {"", {"Gaps", "10"}, 0, "==> Command: Gaps\r\n<== Fail", 0},
        {"sr 3 0x2000", {"sp"}, 0, "Error, receive print bit never cleared\r\n<== Fail", 0},
        {"sr 16 4", {"sp"}, 0, "Problems in SR16. SR16 = 0004\r\n<== Fail", 0},
        {"", {"MovePaper"}, 1, "EEC30 = a400\r\nEEC9 = 5482\r\nEEC54 = 2422\r\nEEC50 = 2002\r\nEEC12 = 6000\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.script);
        Outcome r = runOn(c.script, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.text;
        EXPECT_NE(r.text.find(c.expected), std::string::npos) << r.text;
        EXPECT_EQ(wordsOf(r, 0x60).size(), c.starts);
    }
}

TEST_F(SerProbeEngine, StatusPushMakesTheThreadReadTheList)
{
    auto model = std::make_shared<engine::EngineModel>([] { return g_now; });
    ASSERT_TRUE(model->load("push 0 0x00 0xc8 0x00 0x02\nsr 2 0x0002\nsr 31 0x0080\nsr 123 0x0c60\n"));
    // The push is on the driver's queue before the thread starts, so the thread takes it before
    // the stop at the end of the run. (The driver may be loaded already.)
    ActivateDeviceEx(u"Drivers\\QV\\Print\\EngSerial", nullptr, 0, nullptr);
    HANDLE dev = CreateFileW(u"ENG1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    uint32_t queue = 0;
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(dev, 0x1B2010, nullptr, 0, &queue, 4, &got, nullptr));
    CeSimSetEngine(model);
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t(queue)), 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(queue)));
    CloseHandle(dev);
    Outcome r = runOn("push 0 0x00 0xc8 0x00 0x02\nsr 2 0x0002\nsr 31 0x0080\nsr 123 0x0c60\n", {"MsgQueues"});
    EXPECT_NE(r.text.find("Push Packet: c=00c8 s=0002 Timestamp: "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("  SR123 = 0c60\r\n  EEC60 = 2a40\r\n"), std::string::npos) << r.text;
}

TEST_F(SerProbeEngine, LineTestRuns)
{
    Outcome r = runOn("linetest on", {"SendReturnMany", "SendMultiPacketIncremental", "SendMultiPacket1_32"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_NE(r.text.find("Send Return Multiple test\r\nSend Return Test: Success\r\n<== Pass"), std::string::npos);
    EXPECT_EQ(r.text.find("Test failed at Packet Size"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("Cmd=04, Sts=37, InCnt=40, OutCnt=40, Timeout=3e8\r\nTest Success\r\n"), std::string::npos)
        << r.text;
    // The engine's own answers are no line check: the first repetition already differs.
    Outcome e = runOn("", {"SendReturnMany"});
    EXPECT_NE(e.text.find("0: Unexpected byte value. Index 0, found 64, expected 3\r\n<== Fail"), std::string::npos)
        << e.text;
}

TEST_F(SerProbeEngine, BaudrateAsksForItsOwnRate)
{
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngSerial", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    Outcome r = runOn("", {"Baudrate"});
    EXPECT_NE(r.text.find("Test baudrate 230000. Expect success.\r\nTest::SetBaudrate success.\r\n  target 230000, "
                          "formatter 230769, engine 230000.\r\n  Difference  0.3%.\r\n"),
              std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("Success, 5 command packet\r\n<== Pass"), std::string::npos) << r.text;
}

} // namespace

namespace {

TEST_F(SerProbeEngine, CommonTests)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected; // a part of the output
    };
    const Case cases[] = {
        {{"Close", "Open", "Close"}, 1, "==> Command: Close\r\n<== Pass\r\n\r\n==> Command: Open\r\n"},
        {{"BadIoctl"}, 1, "==> Command: BadIoctl\r\n<== Pass"},
        {{"Open3"}, 1, "==> Command: Open3\r\n<== Pass"},
        {{"Open2", "Peek"}, 1, "Diagnostic Peek:\r\nDebug Zone Mask:    00000000\r\nOpen Count:         "},
        {{"Suck", "Hello"}, 1, "==> Command: Suck\r\nNext Argument: [Hello]\r\n<== Pass\r\n"},
        {{"Suck"}, 0, "==> Command: Suck\r\n<== Fail\r\n"},
        {{"Enums"}, 0, "==> Command: Enums\r\n<== Fail\r\n"},
        // Names are matched whole and exactly, after the cut to 199 characters.
        {{"open", "Open "},
         0,
         "==> Command: open\r\nUnknown Test Name\r\n<== Fail\r\n\r\n==> Command: Open \r\n"
         "Unknown Test Name\r\n<== Fail\r\n"},
        {{std::string(250, 'O')}, 0, std::string(184, 'O') + "Unknown Test Name\r\n<== Fail\r\n"},
        {{"HeaderCompatibility"}, 1, "==> Command: HeaderCompatibility\r\n<== Pass"},
        {{"SetDiagnosticMode"},
         1,
         "  Changed debug zones. old = 00000000, new = 00000002\r\n  Resetting zone mask.\r\n"
         "Test::SetDiagnosticMode: Success\r\n<== Pass"},
        {{"Events"}, 1, "Test::Event success!\r\n  Event Type: 1, Subtype: 2, Timestamp: "},
        {{"DumpRegistry"}, 1, "Registry key dump: Drivers\r\n"},
        {{"Registry"}, 0, "Cannot read registry key value for Index, error "},
        {{"WaitAMinute"}, 1, "==> Command: WaitAMinute\r\n<== Pass"},
        {{"PowerSuspend", "DumpAll"}, 1, "Setting Suspend Powerstate success.\n<== Pass"},
        {{"PowerSuspend", "PowerResume", "DumpAll"}, 1, "power D0\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        uint32_t before = g_now;
        Outcome r = runOn("", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.text;
        EXPECT_NE(r.text.find(c.expected), std::string::npos) << r.text;
        if (c.args[0] == "WaitAMinute") {
            EXPECT_GE(g_now - before, 60000u); // on the stepped clock
        }
    }
    // A missing key: the listing says so and passes.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngSerial"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\QV"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers"), ERROR_SUCCESS);
    Outcome missing = runOn("", {"DumpRegistry"});
    EXPECT_NE(
        missing.text.find("==> Command: DumpRegistry\r\nCannot open registry key Drivers, error 00000002<== Pass"),
        std::string::npos)
        << missing.text;
    SetUpTestSuite();
}

TEST_F(SerProbeEngine, DoubleCloseReports)
{
    expectDoubleCloseReports(u"Drivers\\QV\\Print\\EngSerial",
                             [](std::vector<std::string> args) { return runOn("", std::move(args)); });
}

// Last: its message thread goes on reading the driver's queues until the process ends.
TEST_F(SerProbeEngine, ExportedEntryKeepsWhatItsThreadUses)
{
    auto model = std::make_shared<engine::EngineModel>([] { return g_now; });
    CeSimSetEngine(model);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    enginetests::setConsole(out);
    enginetests::setPause(step);
    // The exported entry has no activation of its own: the run's Open loaded the driver.
    EXPECT_EQ(serprobe::invokeEngineCommand("Open"), 1);
    EXPECT_EQ(serprobe::invokeEngineCommand("MsgQueues"), 1);
    enginetests::setPause(nullptr);
    fflush(out);
    std::string text(buf, size);
    EXPECT_NE(text.find("SPB Command: MsgQueues\r\nStarting Message Thread\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Stopping message Queue"), std::string::npos);
    enginetests::setConsole(nullptr);
    fclose(out);
    free(buf);
}

} // namespace
