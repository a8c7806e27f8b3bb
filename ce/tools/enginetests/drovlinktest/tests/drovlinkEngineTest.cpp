// DrovlinkTest against the link driver of the CE layer and the engine model: the device digit,
// the stop at the first failure, the engine messages and their test data, the line rate, power,
// termination, the queue loop-back, reads of what the engine sends, and the common tests.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "DrovlinkTest.h"
#include "ceEngineSim.h"
#include "ceTestKit.h"
#include "devload.h"
#include "engineModel.h"
#include "engineRun.h"

using namespace cetest;

namespace {

using Outcome = EngineRun;

Outcome runOn(const std::string &script, std::vector<std::string> args)
{
    return runOnEngine(drovlinktest::DrovlinkTestMain, u"DrovlinkTest", script, args);
}

// Device 0, the driver opened, then these tests.
Outcome run0(const std::string &script, std::vector<std::string> args)
{
    args.insert(args.begin(), {"0", "Open"});
    return runOn(script, args);
}

bool has(const Outcome &r, const std::string &part) { return r.text.find(part) != std::string::npos; }

class DrovlinkEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HKEY key;
        DWORD disp;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\Drovlink", 0, nullptr, 0, 0, nullptr, &key,
                                  &disp),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(DrovlinkEngine, DeviceDigitAndTheStopAtAFailure)
{
    Outcome five = runOn("", {"5", "Hello"});
    EXPECT_EQ(five.exitCode, 0);
    EXPECT_EQ(five.text.find("Unknown Drovlink device\r\n==> Command: 5\r\n\r\nNo test specificed\r\n<== Fail"), 0u)
        << five.text;
    EXPECT_FALSE(has(five, "==> Command: Hello"));
    EXPECT_TRUE(has(five, "DrovlinkTest - Goodbye\r\n"));

    Outcome zero = runOn("", {"0", "Hello"});
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(zero.text.compare(0, 33, "\r\n==> Command: Hello\r\nDrovlinkTes"), 0) << zero.text;
    EXPECT_FALSE(has(zero, "==> Command: 0"));

    // A failure ends the run; the dump follows.
    Outcome stop = run0("link-rates 9600 1000000 500000", {"Baudrate", "Hello"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_TRUE(has(stop,
                    "==> Command: Baudrate\r\n9600 baud passed, expected failure\r\n<== Fail\r\n"
                    "Drovlink Error Log:\r\n"))
        << stop.text;
    EXPECT_FALSE(has(stop, "==> Command: Hello"));
}

TEST_F(DrovlinkEngine, EngineMessages)
{
    Outcome r = run0("", {"ProcID", "TitleCap", "ProductInfo", "AdvFeats", "AdvFeats", "Write", "SystemStatus"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_TRUE(has(r, "==> Command: ProcID\r\nData->> 1 5 53 54 41 43 4b\r\nProcID Test success.\r\n<== Pass"))
        << r.text;
    EXPECT_TRUE(has(r, "Write Test success.\r\nNOTE: This only tests access to the DVWriteIoctl\r\n"));
    std::vector<engine::LinkMessage> sent = r.model->linkMessages();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].id, 0x2619);
    EXPECT_EQ(sent[0].a, 4);
    EXPECT_EQ(sent[0].b, 5);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x01, 0x05, 'S', 'T', 'A', 'C', 'K'}));
    // TitleCap and ProductInfo share their id.
    EXPECT_EQ(sent[1].id, 0x2410);
    EXPECT_EQ(sent[2].id, 0x2410);
    EXPECT_EQ(sent[2].data.size(), 39u);
    EXPECT_EQ(sent[2].data[0], 15);
    EXPECT_EQ(sent[2].data[16], 13);
    EXPECT_EQ(sent[2].data[30], 7);
    EXPECT_EQ(sent[2].data[38], 0);
    // AdvFeats twice: the table's two entries in order.
    EXPECT_EQ(sent[3].data, (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(sent[4].data, (std::vector<uint8_t>{0x04, 0xcc, 0x49, 0xf0, 0x21}));
    EXPECT_EQ(sent[5].b, 31);
    // The header check of the first ensureOpen: none here, as Open opened the device.
    EXPECT_FALSE(has(r, "incompatib"));
}

TEST_F(DrovlinkEngine, TestDataRunsOut)
{
    std::vector<std::string> ten(10, "AdvFeatInit");
    Outcome r = run0("", ten);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.model->linkMessages().size(), 9u);
    EXPECT_TRUE(has(r, "No more AdvFeatInit test data: all 9 entries sent\r\n<== Fail\r\n")) << r.text;

    Outcome none = runOn("", {"Open", "AdvFeats"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(has(none, "No AdvFeats test data: no Drovlink device selected\r\n<== Fail\r\n")) << none.text;
    EXPECT_TRUE(none.model->linkMessages().empty());

    // A position moves only after a send the engine took.
    Outcome refused = run0("link-refuse 0x2405", {"PrinterInfo"});
    EXPECT_TRUE(has(refused,
                    "Drovlink PrinterInfo test failed\r\nQV Driver Error 00040105: Unspecified generic "
                    "driver error. \r\n<== Fail"))
        << refused.text;
}

TEST_F(DrovlinkEngine, LineRate)
{
    Outcome good = run0("", {"Baudrate"});
    EXPECT_EQ(good.exitCode, 1) << good.text;
    Outcome wrong = run0("link-rates 1000000", {"Baudrate"});
    EXPECT_TRUE(has(wrong, "Baurdrate 500000 Test Failed\r\n<== Fail")) << wrong.text;
}

TEST_F(DrovlinkEngine, QueuesAndReads)
{
    Outcome r = run0("link-reply 0x240E 7 8 9", {"MsgQueue", "InitComplete", "Read", "Setup", "SetupFlowCtrl"});
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_TRUE(has(r, "==> Command: MsgQueue\r\n<== Pass")) << r.text;
    EXPECT_TRUE(has(r,
                    "RX>> Packet read! Content:\r\nRX>> Bytes Read 00000003:\r\nRX>> 00000007\r\nRX>> 00000008\r\n"
                    "RX>> 00000009\r\n<== Pass"))
        << r.text;
    EXPECT_TRUE(has(r, "Msg Q created\nEvt Q created\nSetup Test success.\r\n"));

    // Without queues the receive read fails at once.
    Outcome bare = run0("", {"Read"});
    EXPECT_TRUE(has(bare, "RX>> Waiting Packet...\r\nRead Message Queue error, 00000006\r\n<== Fail")) << bare.text;
}

TEST_F(DrovlinkEngine, CommonAndControlTests)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    };
    const Case cases[] = {
        {{"Power1On", "Power2Off", "TerminationOn", "TerminationOff", "ResetCANErrors", "DumpAll"},
         1,
         "Drovlink Quorl State:\r\n  configuration 00a50003, termination off, power on/off\r\n"},
        {{"BadIoctl"}, 1, "Bad Ioctl test. Expect failure.\r\nIoctl failed. ioctl = -559038737\r\n"},
        {{"HeaderCompatibility"}, 1, "==> Command: HeaderCompatibility\r\n<== Pass"},
        {{"Events", "WaitASecond", "WaitAMinute"}, 1, "==> Command: Events\r\n<== Pass"},
        {{"Close", "Close", "Hello"}, 1, "==> Command: Close\r\n<== Pass\r\n\r\n==> Command: Close\r\n<== Pass"},
        {{"DumpRegistry"}, 1, "Registry key dump: Drivers\\QV\\Print\\Drovlink\r\n"},
        {{"Nope"}, 0, "\r\nNo test specificed\r\n<== Fail\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome r = run0("", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.text;
        EXPECT_TRUE(has(r, c.expected)) << r.text;
    }
    // A new open by ensureOpen checks the header (accepted: no line).
    Outcome fresh = runOn("", {"0", "Close", "ProcID"});
    EXPECT_EQ(fresh.exitCode, 1) << fresh.text;
    // A missing key fails the listing.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\Drovlink"), ERROR_SUCCESS);
    Outcome missing = runOn("", {"0", "DumpRegistry"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(has(missing, "Cannot open registry key Drivers\\QV\\Print\\Drovlink, error 00000002\r\n<== Fail"))
        << missing.text;
    SetUpTestSuite();
}

} // namespace

namespace {

// The header check against a test driver answering the request with a chosen result.
DWORD g_headerError = 0;

TEST(DrovlinkHeader, OnlyReported)
{
    HKEY key;
    DWORD disp;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Test\\Header", 0, nullptr, 0, 0, nullptr, &key, &disp),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CeSimAddStreamDriver(u"Drivers\\Test\\Header", u"HDR1:",
                         [](DWORD code, const void *, DWORD inSize, void *, DWORD outSize, DWORD *) -> BOOL {
                             if (code != drovlinktest::IoctlHeader || inSize != 8 || outSize != 8 || g_headerError) {
                                 SetLastError(g_headerError ? g_headerError : 0x02040115);
                                 return FALSE;
                             }
                             return TRUE;
                         });
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\Test\\Header", nullptr, 0, nullptr), nullptr);
    struct Case {
        DWORD error;
        const char *line;
    };
    const Case cases[] = {
        {0, ""},
        {0x02040101, "Possibly incompatible header file detected. Proceeding anyway.\r\n"},
        {0x02040105, "Header file incompatibility detected\r\n"},
    };
    for (const Case &c : cases) {
        g_headerError = c.error;
        enginetests::EngineDevice d;
        d.device = CreateFileW(u"HDR1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(d.device, INVALID_HANDLE_VALUE);
        char *buf = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buf, &size);
        enginetests::setConsole(out);
        drovlinktest::checkHeader(d);
        enginetests::setConsole(nullptr);
        fclose(out);
        EXPECT_EQ(std::string(buf, size), c.line);
        free(buf);
        EXPECT_TRUE(CloseHandle(d.device)); // the open stands
    }
}

} // namespace
