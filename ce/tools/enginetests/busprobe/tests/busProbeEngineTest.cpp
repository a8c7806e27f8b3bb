// BusProbe against the engine model on a stepped clock: the harness's pauses step the model's
// clock. The bus sequences, the download channel, the event queues, the signal loop-backs, the
// common tests and the exported entry.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "BusProbe.h"
#include "ceEngineSim.h"
#include "ceTestKit.h"
#include "devload.h"
#include "engineModel.h"
#include "engineRun.h"

using namespace cetest;

namespace {

// The tests read this shared clock directly: CommonTests measures a wait with it and
// ExportedEntryByName gives it to its own model. It is a reference, so a step made anywhere shows
// here at once.
uint32_t &g_now = steppedNow();
// Has the signature setPause wants, so a pause of n milliseconds moves the clock by n instead of
// sleeping.
void step(DWORD ms) { stepClock(ms); }
using Outcome = EngineRun;

// One BusProbe run (after an Open) on a fresh engine of this script.
// One BusProbe run (after an Open unless told) on a fresh engine of this script.
Outcome runOn(const std::string &script, std::vector<std::string> args, bool open = true)
{
    // args is a copy, so the inserted Open stays out of the caller's list and a case table can be
    // passed again. With open false the list goes through untouched, which is how CommonTests runs
    // with no arguments at all.
    if (open)
        args.insert(args.begin(), "Open");
    return runOnEngine(busprobe::BusProbeMain, u"BusProbe", script, args);
}

// Takes the words from the engine model, not from the printed text, so a test can compare what was
// sent with what was reported. The words cover the whole run, not one test of it.
std::vector<uint16_t> wordsOf(const Outcome &r, unsigned code) { return commandWordsOf(*r.model, code); }

// Narrows a search to one test's output, so that text printed by the Open before it, or by a
// neighbouring test, does not count as a match.
std::string section(const std::string &text, const std::string &test) { return sectionOf(text, test); }

// The tests share one registry key, made once for the suite. A test that removes it must put it
// back before it ends, as CommonTests does by calling SetUpTestSuite itself.
class BusProbeEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HKEY key;
        DWORD disp;
        // RegCreateKeyExW opens the key if it exists and creates it if not, so a second call is
        // harmless. The assertion returns on failure, which keeps RegCloseKey from seeing a handle
        // that was not set.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngBus", 0, nullptr, 0, 0, nullptr, &key, &disp),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(BusProbeEngine, EngineInitTable)
{
    // script prepares the engine, pass gives the expected result, and the two lists hold fragments
    // that must and must not occur in the EngineInit output.
    struct Case {
        const char *what, *script;
        bool pass;
        std::vector<std::string> present, absent;
    };
    // Some rows work as pairs. SR15 = 0x0200 while warming up must print no EEC52 line, but
    // 0x0206, with bits 0x0006 added, must print one. The bus state that arrives late passes,
    // while the one that does not arrive must end with the 10 second message.
    const Case cases[] = {
        {"ready at once",
         "",
         true,
         {"\r\nEngine Information:\r\nID/Rev             SR73 = 0x0104\r\nMedia Size1        SR27 = 0x0000\r\n"
          "Media Out Bin Cfg  SR37 = 0x0000\r\n(1)/500\r\nInit: SR0: 4000\r\n<== Pass"},
         {"SR1  ="}},
        {"a reply 0x4001 is used as 0x4000", "sr 0 0x4001", true, {"Init: SR0: 4000\r\n<== Pass"}, {}},
        {"warming up",
         "ready-after 6000",
         true,
         {"SR0  = 0x0000  \r\nSR1  = 0x1000  \r\nSR10 = 0x2000  \r\nSR11 = 0x0000  \r\nSR15 = 0x0200\r\n"
          "SR16 = 0x0000  \r\n",
          "Init: SR0: 4000\r\n<== Pass"},
         {" EEC52="}},
        {"the bus state comes at the third request",
         "bus-state-after 2500",
         true,
         {"(3)/500\r\n"},
         {"Engine not ready after 10 seconds"}},
        {"the bus state never comes",
         "bus-state-after 100000000",
         false,
         {"Engine not ready after 10 seconds Init: SR0: 4000\r\n<== Fail"},
         {"Engine Information"}},
        {"never ready: bounded",
         "never-ready",
         false,
         {"Engine not ready after 300 seconds\r\nInit: SR0: 0000\r\n"},
         {}},
        {"SR15 progress bits ask EEC52",
         "sr 0 0\nsr 1 0x1000\nsr 10 0x2000\nsr 15 0x0206\nsr 16 0",
         false,
         {"SR15 = 0x0206\r\nSR16 = 0x0000  \r\n EEC52= 0x2206 \r\n"},
         {}},
        {"SR1 without its waiting bit",
         "sr 0 0\nsr 1 0x0010",
         false,
         {"SR1  = 0x0010  \r\nUnhandled SR1 state: 0x0010Init: SR0: 0000\r\n"},
         {}},
        {"a silent engine",
         "silent",
         false,
         {"Packet Send/Return Error: QV Driver Error 0004031e: Engine Bus Timeout \r\n"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runOn(c.script, {"EngineInit"});
        // The exit code below belongs to the whole run, Open included, but the fragments are
        // looked for in this section alone.
        std::string part = section(r.text, "EngineInit");
        // The exit code is 1 for a pass and 0 for a failure, the reverse of the usual shell
        // convention.
        EXPECT_EQ(r.exitCode, c.pass ? 1 : 0) << part;
        for (const std::string &p : c.present)
            EXPECT_NE(part.find(p), std::string::npos) << p << "\n" << part;
        for (const std::string &p : c.absent)
            EXPECT_EQ(part.find(p), std::string::npos) << p << "\n" << part;
        // Holds for the failing rows too: even a silent engine must have seen a reset of the
        // communication.
        EXPECT_GE(r.model->commResets(), 1u);
    }
}

TEST_F(BusProbeEngine, ReservationsTrayTwoAndNoColour)
{
    std::vector<std::string> args;
    // Seven rounds are one more than there are ids, so the last round shows the wrap from 6 back
    // to 1.
    for (int i = 0; i < 7; ++i) {
        args.push_back("mr");
        args.push_back("sp");
    }
    Outcome r = runOn("", args);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_EQ(r.text.find("<== Fail"), std::string::npos) << r.text;
    std::vector<uint16_t> want;
    // Each word is 0x2000 plus twice the id, brought to odd parity. Id 1 gives 0x2002 with two
    // bits set, so parity must be added; id 3 gives 0x2006 with three bits, which is odd already.
    for (unsigned id : {1, 2, 3, 4, 5, 6, 1})
        want.push_back(engine::oddParityOf(uint16_t(0x2000 + 2 * id)));
    EXPECT_EQ(wordsOf(r, 0x20), want);
    EXPECT_TRUE(wordsOf(r, 0xA4).empty()); // no EEC30 on the bus
    // This is 0x2422 with its parity bit: four set bits become five. PageTests sees the same
    // command printed as 2422, without parity.
    EXPECT_EQ(wordsOf(r, 0x24).front(), 0x2423);
    // Every SR80 read is printed, the last one included.
    EXPECT_NE(r.text.find("Waiting for bit 00000002 in SR80\r\nSR80 = 0000\r\nEEC9 = 5482\r\n"), std::string::npos)
        << r.text;
}

TEST_F(BusProbeEngine, PageTests)
{
    Outcome info = runOn("", {"EngineInfo"});
    EXPECT_NE(info.text.find("ID/Rev   SR73 = 0x0104\r\nEng var  SR74 = 0x0000\r\nStatus   SR0  = 0x4000\r\n"
                             "Status   SR1  = 0x0000\r\n<== Pass"),
              std::string::npos)
        << info.text;

    Outcome five = runOn("", {"MovePaper5"});
    EXPECT_EQ(five.exitCode, 1) << section(five.text, "MovePaper5");
    // The full run sends 30 words of code 0x60. The run with a problem below must stop after 2,
    // which shows that the test gives up at the error and does not carry on with the remaining
    // pages.
    EXPECT_EQ(wordsOf(five, 0x60).size(), 30u);
    EXPECT_NE(five.text.find(" SR5 = 0x0000\r\n SR16 = 0x0000\r\n SR80 = "), std::string::npos);

    Outcome problem = runOn("problem 0x54 3", {"MovePaper5"});
    EXPECT_EQ(problem.exitCode, 0);
    EXPECT_NE(section(problem.text, "MovePaper5").find("Problems with EEC9. a000\r\n<== Fail"), std::string::npos)
        << problem.text;
    EXPECT_EQ(wordsOf(problem, 0x60).size(), 2u);

    Outcome many = runOn("", {"MoveManyPages", "MovePaper", "FavoriteSRs"});
    EXPECT_EQ(many.exitCode, 1) << many.text;
    // Three tests share this engine, so 11 is their total and changes if one of them is dropped or
    // sends a different number.
    EXPECT_EQ(wordsOf(many, 0x60).size(), 11u);
    EXPECT_NE(many.text.find("EEC54 = 2422EEC50 = 2002\r\n"), std::string::npos) << many.text;
    EXPECT_NE(many.text.find(" SR62 = 0x0000\r\n SR80 = "), std::string::npos);
}

TEST_F(BusProbeEngine, DownloadFail)
{
    Outcome r = runOn("", {"DownloadFail"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    // The reports follow one another without line ends, so the expected text is one unbroken
    // string. It shows command words before parity: 4100 and 4400 here are 0x4101 and 0x4401 in
    // the list the model received.
    EXPECT_NE(r.text.find("EEC80 = 3e00EEC81 = 3f00EEC82 = 4000EEC83 = 4100EC-M2b transfer data = d223"
                          "download error code = 0001EC-M2c cancel upgrade = d2c0SR0 = 4000EEC86 = 4400SR0 = 4000"),
              std::string::npos)
        << r.text;
    // Download words go out unchanged (0xD2C0 has even parity).
    EXPECT_EQ(r.model->downloads(), (std::vector<uint16_t>{0x4101, 0xD223, 0x0001, 0x0001, 0xD2C0, 0x0001, 0x4401}));

    Outcome refused = runOn("download-refused", {"DownloadFail"});
    // A refused download still passes, since the refusal is printed with its code, index and
    // status and the sequence goes on.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.text.find("Download Error Code  = 0322\r\nDownload Error Index = 0000\r\n"
                                "Download Error STS   = a000\r\nEEC83 = a000"),
              std::string::npos)
        << refused.text;

    // An engine that never becomes ready: no download word is sent.
    Outcome cold = runOn("never-ready", {"DownloadFail"});
    EXPECT_EQ(cold.exitCode, 0);
    EXPECT_TRUE(cold.model->downloads().empty());
}

TEST_F(BusProbeEngine, QueuesAndLoopBacks)
{
    Outcome own = runOn("", {"MsgQueues"});
    EXPECT_EQ(own.exitCode, 1) << own.text;
    EXPECT_NE(own.text.find("Event Queue handle: "), std::string::npos);
    EXPECT_EQ(own.text.find("Unexpected"), std::string::npos) << own.text;

    // Events takes the driver's queue; MsgQueues after it reuses that queue.
    Outcome both = runOn("", {"Events", "MsgQueues"});
    EXPECT_EQ(both.exitCode, 1) << both.text;
    std::string events = section(both.text, "Events"), queues = section(both.text, "MsgQueues");
    // The label "Event Queue handle: " is 20 characters long, and the 8 characters after it are
    // the printed handle. The same handle must then appear in the MsgQueues section.
    std::string handle = events.substr(events.find("Event Queue handle: ") + 20, 8);
    EXPECT_NE(queues.find("Event Queue handle: " + handle), std::string::npos) << both.text;

    struct Case {
        const char *name;
        const char *bits;
    };
    // Each row has a single bit that no other row uses, so two signals mixed up in the test or the
    // driver would show as a wrong number.
    const Case cases[] = {
        {"TestCCRTSignalLoopBack", "00000001"},   {"TestTOPSignalLoopBack", "00000002"},
        {"TestPFEDSignalLoopBack", "00000008"},   {"TestPDLVSignalLoopBack", "00000010"},
        {"TestTOPRSignalLoopBack", "00000800"},   {"TestTOPR_DSignalLoopBack", "00001000"},
        {"TestCCRT_DSignalLoopBack", "00002000"}, {"TestTOP_DSignalLoopBack", "00004000"},
        {"TestPFED_DSignalLoopBack", "00008000"}, {"TestPDLV_DSignalLoopBack", "00010000"},
    };
    // All ten names go into one run on purpose, so that each test starts from the state its
    // predecessor left.
    std::vector<std::string> args;
    for (const Case &c : cases)
        args.push_back(c.name);
    // Each closes the device: the next opens it again; the queue stays held.
    Outcome loops = runOn("", args);
    EXPECT_EQ(loops.exitCode, 1) << loops.text;
    for (const Case &c : cases) {
        std::string part = section(loops.text, c.name);
        EXPECT_NE(part.find(std::string("Setting events: ") + c.bits + "\r\n"), std::string::npos) << part;
        EXPECT_NE(part.find(std::string("Received Signal Event: 00000010:") + c.bits +
                            "\r\nTest::TestSignalLoopBack: Success\r\n<== Pass"),
                  std::string::npos)
            << part;
    }
    EXPECT_EQ(loops.text.find("Error in SignalLoopBack"), std::string::npos);

    // A close after a loop-back (which left the device closed) still withdraws the queue.
    Outcome withdrawn = runOn("", {"MsgQueues", "TestTOPSignalLoopBack", "Open1", "DumpAll"});
    // DumpAll asks the driver which queue it holds. The answer "the driver's own" proves that the
    // queue MsgQueues had registered is gone.
    EXPECT_EQ(withdrawn.exitCode, 1) << withdrawn.text;
    EXPECT_NE(withdrawn.text.find("Engine Quorl State:\r\n  event queue: the driver's own\r\n"), std::string::npos)
        << withdrawn.text;
}

TEST_F(BusProbeEngine, CommonTests)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    };
    // Rows with exit code 0 are meant to fail. Suck takes the next word, Hello, as its argument
    // and does not run it as a test. Close is not a test name here, though the link harness has
    // one. For Activate, 0x964 is 2404 in decimal, the number in the line after it.
    const Case cases[] = {
        {{"BadIoctl"}, 1, "==> Command: BadIoctl\r\n<== Pass"},
        {{"Open3"}, 1, "==> Command: Open3\r\n<== Pass"},
        {{"Open2", "Peek"}, 1, "Diagnostic Peek:\r\nDebug Zone Mask:    00000000\r\nOpen Count:         "},
        {{"Suck", "Hello"}, 1, "==> Command: Suck\r\nNext Argument: [Hello]\r\n<== Pass\r\n"},
        {{"Enums"}, 0, "==> Command: Enums\r\n<== Fail\r\n"},
        {{"Close"}, 0, "==> Command: Close\r\nUnknown Test Name\r\n<== Fail\r\n"},
        {{"HeaderCompatibility"}, 1, "==> Command: HeaderCompatibility\r\n<== Pass"},
        {{"SetDiagnosticMode"}, 1, "Test::SetDiagnosticMode: Success\r\n<== Pass"},
        {{"Events"}, 1, "Test::Event success!\r\n  Event Type: 1, Subtype: 2, Timestamp: "},
        {{"Activate"},
         0,
         "Can't load device driver. Handle = 0, err=00000964\r\nSystem Error 2404: Device is in use. \r\n"},
        {{"PowerSuspend", "PowerResume"}, 1, "Setting Resume Powerstate success.\n<== Pass"},
        {{"WaitAMinute"}, 1, "==> Command: WaitAMinute\r\n<== Pass"},
        // The last test failed: the dump runs.
        {{"Enums"}, 0, "Engine Error Log:\r\n  errors: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Taken before the run so that only the time stepped by this run is measured.
        uint32_t before = g_now;
        Outcome r = runOn("", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.text;
        EXPECT_NE(r.text.find(c.expected), std::string::npos) << r.text;
        // The goodbye line is 20 characters with its line end, so nothing may follow it, not even
        // the dump after a failed test.
        EXPECT_EQ(r.text.substr(r.text.size() - 20), "BusProbe - Goodbye\r\n");
        if (c.args[0] == "WaitAMinute") {
            EXPECT_GE(g_now - before, 60000u);
        }
    }
    // No arguments: the dump, the goodbye, exit 1.
    Outcome none = runOn("", {}, false);
    EXPECT_EQ(none.exitCode, 1);
    // Starting at position 0 also shows that no command echo came before the dump.
    EXPECT_EQ(none.text.compare(0, 19, "Engine Error Log:\r\n"), 0) << none.text;

    // A missing key: the listing says so and passes.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Goes from the deepest key up, so each key loses its child before its own turn comes.
    for (const char16_t *k : {u"Drivers\\QV\\Print\\EngBus", u"Drivers\\QV\\Print", u"Drivers\\QV", u"Drivers"})
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, k), ERROR_SUCCESS);
    Outcome missing = runOn("", {"DumpRegistry"});
    EXPECT_NE(
        missing.text.find("==> Command: DumpRegistry\r\nCannot open registry key Drivers, error 00000002<== Pass"),
        std::string::npos)
        << missing.text;
    // The suite set-up runs only once, so the deleted key is made again here for the tests that
    // follow.
    SetUpTestSuite();
}

TEST_F(BusProbeEngine, DoubleCloseReports)
{
    // The shared check supplies the arguments and this lambda supplies the BusProbe run, with Open
    // put in front by runOn.
    expectDoubleCloseReports(u"Drivers\\QV\\Print\\EngBus",
                             [](std::vector<std::string> args) { return runOn("", std::move(args)); });
}

TEST_F(BusProbeEngine, ExportedEntryByName)
{
    // This test does not go through runOn, so it installs the model, the console and the pause by
    // hand and has to undo the last two itself.
    auto model = std::make_shared<engine::EngineModel>([] { return g_now; });
    CeSimSetEngine(model);
    // A null name gives a handle to the running program, so the lookup finds the entry only if the
    // program exports it by name.
    HMODULE self = reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
    FARPROC found = GetProcAddressW(self, u"InvokeEngineCommand");
    ASSERT_NE(found, nullptr);
    // The cast passes through void (*)(), the generic function pointer, because the signature
    // changes.
    auto entry = reinterpret_cast<int (*)(const char *)>(reinterpret_cast<void (*)()>(found));
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    enginetests::setConsole(out);
    enginetests::setPause(step);
    // Each call is a complete command by name, and the return value follows the exit codes: 1 for
    // a pass, 0 for a failure or an unknown name.
    EXPECT_EQ(entry("EngineInfo"), 1);
    EXPECT_EQ(entry("Events"), 1);
    EXPECT_EQ(entry("Nope"), 0);
    enginetests::setPause(nullptr);
    // The console must let go of the stream before fclose, or later output would go to a closed
    // FILE.
    enginetests::setConsole(nullptr);
    fclose(out);
    // buf and size are valid only after the stream is flushed or closed, so the text is taken
    // here. The buffer comes from malloc and is freed by hand.
    std::string text(buf, size);
    free(buf);
    dlclose(self);
    // No echo line, no result line; each call's device closed when it returns.
    EXPECT_EQ(text.compare(0, 23, "\r\nEngine Information:\r\n"), 0) << text;
    EXPECT_NE(text.find("Unknown Test Name\r\n"), std::string::npos);
    EXPECT_EQ(text.find("<== "), std::string::npos);
    EXPECT_EQ(text.find("SPB Command"), std::string::npos);
    HANDLE probe = CreateFileW(u"CED1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    uint8_t peek[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(probe, 0x1B21C8, nullptr, 0, peek, 8, &got, nullptr));
    // The count includes the handle just opened. A device left open by one of the three calls
    // above would make it larger than 1.
    EXPECT_EQ(peek[4], 1); // only this handle is open
    CloseHandle(probe);
}

} // namespace
