// The harness frame: the run loop over test names (exact names, cuts, stops and dumps per
// harness), error texts of the three tables, output cuts and whole lines between threads,
// and activation with the in-use notice.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineFrame.h"
#include "ceTestKit.h"
#include "ceEngineSim.h"
#include "devload.h"

using namespace enginetests;
using namespace cetest;

namespace {

class Console {
public:
    Console()
    {
        m_file = open_memstream(&m_buf, &m_size);
        setConsole(m_file);
    }
    ~Console()
    {
        setConsole(nullptr);
        fclose(m_file);
        free(m_buf);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
    std::string text()
    {
        fflush(m_file);
        return std::string(m_buf, m_size);
    }

private:
    FILE *m_file;
    char *m_buf = nullptr;
    size_t m_size = 0;
};

bool passTest(TestContext &) { return emitText("pass ran\r\n"), true; }
bool failTest(TestContext &) { return emitText("fail ran\r\n"), false; }
bool dumpTest(TestContext &) { return emitText("dump ran\r\n"), true; }
bool longTest(TestContext &) { return emitText("long ran\r\n"), true; }

const std::string kLong199(199, 'x');
const TestEntry kTable[] = {
    {"Pass", passTest},    {"Fail", failTest},
    {"Open", passTest},    {"Pass", failTest}, // a name twice: the first wins
    {"DumpAll", dumpTest}, {kLong199.c_str(), longTest},
};

HarnessDesc descFor(Harness kind)
{
    const char *bye = kind == Harness::Serial ? "SerProbe - Goodbye\r\n"
                      : kind == Harness::Bus  ? "BusProbe - Goodbye\r\n"
                                              : "DrovlinkTest - Goodbye\r\n";
    return HarnessDesc{kind, bye, u"Drivers\\Test\\Frame", u"TST9:", kTable, sizeof kTable / sizeof kTable[0]};
}

struct RunResult {
    std::string text;
    int exitCode;
};

RunResult runWith(Harness kind, std::vector<std::string> args)
{
    std::vector<std::u16string> wide{u"prog"};
    for (auto &a : args)
        wide.push_back(w(a));
    std::vector<WCHAR *> argv;
    for (auto &s : wide)
        argv.push_back(&s[0]);
    Console console;
    HarnessDesc desc = descFor(kind);
    int code = runHarness(desc, int(argv.size()), argv.data());
    return {console.text(), code};
}

std::string cmd(const std::string &name, const std::string &ran, bool pass)
{
    return "\r\n==> Command: " + name + "\r\n" + ran + (pass ? "<== Pass\r\n" : "<== Fail\r\n");
}

const std::string kUnknown = "Unknown Test Name\r\n";

struct RunCase {
    const char *what;
    Harness kind;
    std::vector<std::string> args;
    std::string expected;
    int exitCode;
};

TEST(EngineFrame, RunLoopTable)
{
    std::string bye = "SerProbe - Goodbye\r\n", busBye = "BusProbe - Goodbye\r\n",
                linkBye = "DrovlinkTest - Goodbye\r\n";
    const std::string arg250(250, 'x');
    const RunCase cases[] = {
        {"no arguments dump", Harness::Serial, {}, "dump ran\r\n" + bye, 1},
        {"no arguments bus", Harness::Bus, {}, "dump ran\r\n" + busBye, 1},
        {"no arguments link", Harness::Link, {}, "dump ran\r\n" + linkBye, 1},
        {"failure goes on",
         Harness::Serial,
         {"Pass", "Fail", "Pass"},
         cmd("Pass", "pass ran\r\n", true) + cmd("Fail", "fail ran\r\n", false) + cmd("Pass", "pass ran\r\n", true) +
             bye,
         1},
        {"last failed",
         Harness::Serial,
         {"Pass", "Fail"},
         cmd("Pass", "pass ran\r\n", true) + cmd("Fail", "fail ran\r\n", false) + bye,
         0},
        {"bus dumps after a last failure",
         Harness::Bus,
         {"Fail"},
         cmd("Fail", "fail ran\r\n", false) + "dump ran\r\n" + busBye,
         0},
        {"bus no dump after a pass",
         Harness::Bus,
         {"Fail", "Pass"},
         cmd("Fail", "fail ran\r\n", false) + cmd("Pass", "pass ran\r\n", true) + busBye,
         1},
        {"link stops at a failure",
         Harness::Link,
         {"Fail", "Pass"},
         cmd("Fail", "fail ran\r\n", false) + "dump ran\r\n" + linkBye,
         0},
        {"lower case", Harness::Serial, {"open"}, cmd("open", kUnknown, false) + bye, 0},
        {"trailing blank", Harness::Serial, {"Open "}, cmd("Open ", kUnknown, false) + bye, 0},
        {"longer name", Harness::Serial, {"Open1"}, cmd("Open1", kUnknown, false) + bye, 0},
        {"link unknown",
         Harness::Link,
         {"Nope"},
         cmd("Nope", "\r\nNo test specificed\r\n", false) + "dump ran\r\n" + linkBye,
         0},
        {"link device 5",
         Harness::Link,
         {"5", "Hello"},
         "Unknown Drovlink device" + cmd("5", "\r\nNo test specificed\r\n", false) + "dump ran\r\n" + linkBye,
         0},
        {"link device 0", Harness::Link, {"0", "Pass"}, cmd("Pass", "pass ran\r\n", true) + linkBye, 1},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = runWith(c.kind, c.args);
        EXPECT_EQ(r.text, c.expected);
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
}

TEST(EngineFrame, LongArgumentIsCutBeforeMatching)
{
    // 250 characters become 199: they match the 199-character entry, not a longer name.
    RunResult r = runWith(Harness::Serial, {std::string(250, 'x')});
    EXPECT_NE(r.text.find("long ran\r\n<== Pass\r\n"), std::string::npos) << r.text;
    // The echo line is cut to 199 characters in all.
    std::string echo = "\r\n==> Command: " + std::string(199 - 15, 'x');
    EXPECT_EQ(r.text.compare(0, echo.size() + 1, echo + "l"), 0) << r.text.substr(0, 210);
    RunResult other = runWith(Harness::Serial, {"Pass" + std::string(246, 'y')});
    EXPECT_NE(other.text.find(kUnknown), std::string::npos);
    EXPECT_EQ(other.exitCode, 0);
}

struct ErrorCase {
    Harness kind;
    DWORD code;
    DWORD lastError;
    const char *line;
};

TEST(EngineFrame, ReportErrorTables)
{
    const ErrorCase cases[] = {
        {Harness::Serial, 2404, 0, "System Error 2404: Device is in use. \r\n"},
        {Harness::Serial, 1610, 0, "System Error 1610: The configuration data is corrupt. \r\n"},
        {Harness::Serial, 0, 87, "System Error 87: Invalid Parameter. \r\n"},
        {Harness::Serial, 9999, 0, "System Error 9999: See the platform's list of system error codes. \r\n"},
        {Harness::Serial, 0x02040115, 0, "QV Driver Error 00040115: Unrecognized QV error code. \r\n"},
        {Harness::Serial, 0x0204010B, 0, "QV Driver Error 0004010b: CRC Error. \r\n"},
        {Harness::Bus, 0x0204010B, 0, "QV Driver Error 0004010b: ILLEGAL RETURN CODE FOR LEGACY BUS (CRC Error). \r\n"},
        {Harness::Bus, 0x0204031F, 0, "QV Driver Error 0004031f: Engine Bus Parity Error \r\n"},
        {Harness::Serial, 0x0204031F, 0, "QV Driver Error 0004031f: Unrecognized QV error code. \r\n"},
        {Harness::Link, 0x0204010B, 0x02040102, "QV Driver Error 00040102: Handle is not Open. \r\n"},
        {Harness::Link, 0x02040101, 6, "System Error 6: Invalid Handle. \r\n"},
        // Negative codes read as signed are system codes.
        {Harness::Serial, 0x80000005, 0,
         "System Error -2147483643: See the platform's list of system error codes. \r\n"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.line);
        HarnessDesc desc = descFor(c.kind);
        setHarness(&desc);
        Console console;
        SetLastError(c.lastError);
        reportError(c.code);
        EXPECT_EQ(console.text(), c.line);
        setHarness(nullptr);
    }
}

TEST(EngineFrame, OutputCutsAndLongTexts)
{
    Console console;
    emitFormatted("%s", std::string(300, 'a').c_str());
    EXPECT_EQ(console.text(), std::string(199, 'a'));
    std::string big(1000, 'b');
    big[198] = 'c';
    big[199] = 'd';
    emitLong(big.c_str());
    EXPECT_EQ(console.text(), std::string(199, 'a') + big);
}

TEST(EngineFrame, ThreadsKeepLinesWhole)
{
    Console console;
    auto writer = [](char c) {
        for (int i = 0; i < 300; ++i)
            emitFormatted("%s\r\n", std::string(150, c).c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::string text = console.text();
    size_t at = 0, lines = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        ASSERT_TRUE(line == std::string(150, 'a') || line == std::string(150, 'b')) << line;
        at = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 600u);
}

TEST(EngineFrame, ActivationAndTheInUseNotice)
{
    HarnessDesc desc = descFor(Harness::Serial);
    desc.registryKey = u"Drivers\\Test\\Missing";
    setHarness(&desc);
    {
        Console console;
        EngineDevice d;
        EXPECT_FALSE(ensureActive(d));
        EXPECT_EQ(console.text(),
                  "Activate failed. Handle = 00000000. err = 2\r\nSystem Error 2: File Not Found. \r\n");
    }
    HKEY key;
    DWORD disp;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Test\\Notice", 0, nullptr, 0, 0, nullptr, &key, &disp),
              ERROR_SUCCESS);
    RegCloseKey(key);
    desc.registryKey = u"Drivers\\Test\\Notice";
    // The first run loads it; a later run finds it in use and says so once.
    std::vector<WCHAR *> none{nullptr};
    {
        Console console;
        EngineDevice d;
        EXPECT_TRUE(ensureActive(d));
        EXPECT_NE(d.activation, nullptr);
        EXPECT_EQ(console.text(), "");
    }
    Console console;
    EngineDevice second, third;
    EXPECT_TRUE(ensureActive(second));
    EXPECT_TRUE(ensureActive(third));
    EXPECT_EQ(console.text(),
              "Cannot install driver, already in use.\r\n"
              "\r\n ! ! ! Using existing driver instance. ! ! !\r\n    Driver changes not installed\r\n\r\n");
    // Without a handle, closing passes; opening a missing device leaves none.
    EXPECT_TRUE(closeDevice(second));
    EXPECT_FALSE(ensureOpen(second));
    EXPECT_EQ(second.device, nullptr);
    setHarness(nullptr);
}

TEST(EngineFrame, ArgumentCursor)
{
    std::u16string a = u"prog", b = u"abcdef";
    WCHAR *argv[] = {&a[0], &b[0]};
    setArguments(2, argv);
    char buf[4] = "zz";
    ASSERT_TRUE(nextArgument(buf, sizeof buf));
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(nextArgument(buf, sizeof buf));
    EXPECT_STREQ(buf, "abc");
    setArguments(0, nullptr);
}

// A test driver for the key (made here): its requests go to request.
void addTestDriver(const char16_t *key, const char16_t *device, CeSimStreamRequest request)
{
    HKEY h;
    DWORD disp;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, 0, nullptr, &h, &disp), ERROR_SUCCESS);
    RegCloseKey(h);
    CeSimAddStreamDriver(key, device, std::move(request));
}

// A rejection: badCode for the unknown code 0xDEADBEEF, tooMany for a bus send record of 16
// words, other for the rest.
BOOL reject(DWORD code, const void *in, DWORD inSize, DWORD badCode, DWORD tooMany, DWORD other)
{
    uint32_t count = 0;
    if (code == 0x1B200C && in && inSize == 40)
        memcpy(&count, in, 4);
    SetLastError(code == 0xDEADBEEF ? badCode : count == 16 ? tooMany : other);
    return FALSE;
}

// "Open BadIoctl" in a harness of this kind over the test driver of the key and device.
RunResult runBadIoctl(Harness kind, const char16_t *key, const char16_t *device)
{
    static const TestEntry tests[] = {{"Open", testOpen}, {"BadIoctl", testBadIoctl}};
    HarnessDesc desc{kind, "Goodbye\r\n", key, device, tests, 2};
    std::u16string prog = u"prog", open = u"Open", bad = u"BadIoctl";
    WCHAR *argv[] = {&prog[0], &open[0], &bad[0]};
    Console console;
    int code = runHarness(desc, 3, argv);
    return {console.text(), code};
}

// BadIoctl against a test driver that rejects requests with chosen codes: the first step that
// does not behave is named with what was found and what was expected, and ends the test.
DWORD g_step1Error = 0x02040101, g_otherError = 0x02040115;
bool g_acceptMissingOutput = false;

DWORD g_countError = 0x02040324;
bool g_acceptBadCode = false;

BOOL badDriver(DWORD code, const void *in, DWORD inSize, void *out, DWORD, DWORD *)
{
    if (code == 0x1B2020 && in && !out && g_acceptMissingOutput)
        return TRUE;
    if (code == 0xDEADBEEF && g_acceptBadCode)
        return TRUE;
    return reject(code, in, inSize, g_step1Error, g_countError, g_otherError);
}

TEST(EngineFrame, BadIoctlNamesTheFirstWrongStep)
{
    addTestDriver(u"Drivers\\Test\\Bad", u"BAD1:", badDriver);
    struct Case {
        DWORD step1, other;
        bool acceptMissingOutput;
        const char *line; // null: passes
    };
    const Case cases[] = {
        {0x02040101, 0x02040115, false, nullptr},
        {0x02040115, 0x02040115, false, "Unexpected error code. found 02040115, expected 02040101\r\n<== Fail"},
        {0x02040101, 0x02040101, false, "Unexpected error code. found 02040101, expected 02040115\r\n<== Fail"},
        {0x02040101, 0x02040115, true, "Ioctl failed to detect missing output buffer\r\n<== Fail"},
    };
    for (const Case &c : cases) {
        g_step1Error = c.step1;
        g_otherError = c.other;
        g_acceptMissingOutput = c.acceptMissingOutput;
        RunResult r = runBadIoctl(Harness::Serial, u"Drivers\\Test\\Bad", u"BAD1:");
        const std::string &text = r.text;
        const int code = r.exitCode;
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_NE(text.find("==> Command: BadIoctl\r\n<== Pass"), std::string::npos) << text;
            EXPECT_EQ(code, 1);
        }
    }
}

// The bus form's eighth step (a count of 16) and the link form's one request, on the same driver.
TEST(EngineFrame, BadIoctlOfTheBusAndTheLink)
{
    addTestDriver(u"Drivers\\Test\\Bad", u"BAD1:", badDriver);
    struct Case {
        Harness kind;
        DWORD countError;
        bool acceptBadCode;
        const char *line;
        int exitCode;
    };
    const Case cases[] = {
        {Harness::Bus, 0x02040324, false, "==> Command: BadIoctl\r\n<== Pass", 1},
        {Harness::Bus, 0x02040115, false, "Unexpected error code. found 02040115, expected 02040324\r\n<== Fail", 0},
        {Harness::Link, 0x02040324, false,
         "Bad Ioctl test. Expect failure.\r\nIoctl failed. ioctl = -559038737\r\nQV Driver Error 00040101: "
         "Unrecognized Ioctl code. \r\nTest::BadIoctl: Success\r\n<== Pass",
         1},
        {Harness::Link, 0x02040324, true, "Ioctl succeeded, expected failure. ioctl: -559038737.\r\n<== Fail", 0},
    };
    for (const Case &c : cases) {
        g_step1Error = 0x02040101;
        g_otherError = 0x02040115;
        g_acceptMissingOutput = false;
        g_countError = c.countError;
        g_acceptBadCode = c.acceptBadCode;
        RunResult r = runBadIoctl(c.kind, u"Drivers\\Test\\Bad", u"BAD1:");
        EXPECT_NE(r.text.find(c.line), std::string::npos) << r.text;
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
    g_acceptBadCode = false;
}

// BadIoctl on a driver that accepts exactly one of the malformed requests: that step's message
// ends the test, after every earlier step was rejected as expected.
struct OneStep {
    DWORD code, inSize, outSize;
    bool out;
} g_accepted;

BOOL oneStepDriver(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *)
{
    const OneStep &a = g_accepted;
    if (code == a.code && inSize == a.inSize && outSize == a.outSize && (out != nullptr) == a.out)
        return TRUE;
    return reject(code, in, inSize, 0x02040101, 0x02040324, 0x02040115);
}

TEST(EngineFrame, BadIoctlStepsAcceptedOneByOne)
{
    addTestDriver(u"Drivers\\Test\\OneStep", u"ONE1:", oneStepDriver);
    struct Case {
        Harness kind;
        OneStep accepted;
        const char *line;
    };
    const Case cases[] = {
        {Harness::Serial,
         {0xDEADBEEF, 0, 0, false},
         "ioctl call succeeded with a bad ioctl call, expected failure. ioctl: deadbeef.\r\n"},
        {Harness::Serial, {0x1B202C, 0, 0, false}, "Ioctl failed to detect missing input buffer\r\n"},
        {Harness::Serial, {0x1B2020, 72, 80, false}, "Ioctl failed to detect missing output buffer\r\n"},
        {Harness::Serial, {0x1B2014, 20, 4, true}, "Ioctl failed to detect unexpected input buffer\r\n"},
        {Harness::Serial, {0x1B201C, 0, 20, true}, "Ioctl failed to detect unexpected output buffer\r\n"},
        {Harness::Serial, {0x1B2020, 71, 80, true}, "Ioctl failed to detect incorrect input buffer size\r\n"},
        {Harness::Serial, {0x1B2020, 72, 84, true}, "Ioctl failed to detect incorrect output buffer size\r\n"},
        {Harness::Bus, {0x1B200C, 40, 48, false}, "Ioctl failed to detect missing output buffer\r\n"},
        {Harness::Bus, {0x1B200C, 39, 48, true}, "Ioctl failed to detect incorrect input buffer size\r\n"},
        {Harness::Bus, {0x1B200C, 40, 52, true}, "Ioctl failed to detect incorrect output buffer size\r\n"},
        {Harness::Bus, {0x1B200C, 40, 48, true}, "Ioctl failed to detect command count too large \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        g_accepted = c.accepted;
        RunResult r = runBadIoctl(c.kind, u"Drivers\\Test\\OneStep", u"ONE1:");
        std::string part = r.text.substr(r.text.find("==> Command: BadIoctl"));
        EXPECT_EQ(part.rfind(std::string("==> Command: BadIoctl\r\n") + c.line + "<== Fail\r\n", 0), 0u) << part;
        EXPECT_EQ(r.exitCode, 0);
    }
    g_accepted = {};
}

} // namespace
