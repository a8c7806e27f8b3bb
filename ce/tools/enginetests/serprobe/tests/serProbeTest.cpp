// SerProbe over the layer's serial driver: a run of the frame, rate and board tests against its
// expected console text, and the board table.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "SerProbe.h"
#include "ceTestKit.h"
#include "serProbeRun.h"

using namespace cetest;

namespace {

using Captured = SerProbeRun;

const char kGolden[] =
    "\r\n==> Command: Frame\r\n"
    "Cannot open device driver.\r\n"
    "System Error 55: Device does not exist. \r\n"
    "<== Fail\r\n"
    "\r\n==> Command: Close\r\n<== Pass\r\n"
    "\r\n==> Command: Open\r\nTest::Open success. Handle = %08x\r\n<== Pass\r\n"
    "\r\n==> Command: Close\r\n<== Pass\r\n"
    "\r\n==> Command: Frame\r\n<== Pass\r\n"
    "\r\n==> Command: Packet\r\n<== Pass\r\n"
    "\r\n==> Command: BoardId\r\nFormatter ID:0x304\r\nProduct:Corvo\r\n<== Pass\r\n"
    "\r\n==> Command: BaudrateReset\r\nIn Baudrate Reset\r\n"
    "Success, baudrate now set to simulatate a partial reset\r\n"
    "Engine at 250000, Formatter at 9600\r\n<== Pass\r\n"
    "\r\n==> Command: Nope\r\nUnknown Test Name\r\n<== Fail\r\n"
    "SerProbe - Goodbye\r\n";

TEST(SerProbe, RunAgainstTheLayersDriver)
{
    ASSERT_TRUE(setMachineDword(u"Drivers\\QV\\Print\\EngSerial", u"BoardId", 772));

    // Before Open nothing activates the driver; then the device stays open between tests.
    Captured run =
        runSerProbe({"Frame", "Close", "Open", "Close", "Frame", "Packet", "BoardId", "BaudrateReset", "Nope"});
    size_t at = run.text.find("Handle = ");
    ASSERT_NE(at, std::string::npos) << run.text;
    unsigned handle = unsigned(strtoul(run.text.substr(at + 9, 8).c_str(), nullptr, 16));
    char golden[sizeof kGolden + 16];
    snprintf(golden, sizeof golden, kGolden, handle);
    EXPECT_EQ(run.text, golden);
    EXPECT_EQ(run.exitCode, 0);

    // A second run finds the driver loaded and says so once; no arguments: the dump only.
    Captured again = runSerProbe({"Open", "Open"});
    EXPECT_EQ(again.exitCode, 1);
    size_t notice = again.text.find("Cannot install driver, already in use.\r\n");
    EXPECT_NE(notice, std::string::npos);
    EXPECT_EQ(again.text.find("Cannot install driver", notice + 1), std::string::npos);
    Captured dump = runSerProbe({});
    EXPECT_EQ(dump.exitCode, 1);
    EXPECT_EQ(dump.text.compare(0, 19, "Buffer Size 200000\r"), 0) << dump.text;
    for (const char *title : {"Engine Serial Error Log:\r\n", "Engine Serial Quorl State:\r\n",
                              "Engine Serial History Buffer:\r\n", "Engine Serial Internal State:\r\n  board 772"})
        EXPECT_NE(dump.text.find(title), std::string::npos) << title;
    EXPECT_EQ(dump.text.substr(dump.text.size() - 20), "SerProbe - Goodbye\r\n");
}

TEST(SerProbe, ExportedEntryByName)
{
    HMODULE self = reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
    FARPROC found = GetProcAddressW(self, u"NuBusEngine::InvokeEngineCommand");
    ASSERT_NE(found, nullptr);
    auto entry = reinterpret_cast<int (*)(const char *)>(reinterpret_cast<void (*)()>(found));
    ASSERT_NE(entry, nullptr);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    enginetests::setConsole(out);
    EXPECT_EQ(entry("Hello"), 1);
    EXPECT_EQ(entry("Nope"), 0);
    // Its own device record: opened by the test, closed when the call returns.
    HANDLE probe = CreateFileW(u"ENG1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    auto openCount = [probe] {
        uint8_t peek[8] = {};
        DWORD got = 0;
        EXPECT_TRUE(DeviceIoControl(probe, 0x1B21C8, nullptr, 0, peek, 8, &got, nullptr));
        return peek[4];
    };
    uint8_t before = openCount();
    EXPECT_EQ(entry("Open"), 1);
    EXPECT_EQ(openCount(), before);
    enginetests::setConsole(nullptr);
    CloseHandle(probe);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    EXPECT_EQ(text.compare(0, 30, "SPB Command: Hello\r\nSerProbe\r\n"), 0) << text;
    EXPECT_NE(text.find("SPB Command: Nope\r\nUnknown Test Name\r\n"), std::string::npos) << text;
    size_t open = text.find("SPB Command: Open\r\n");
    EXPECT_NE(open, std::string::npos) << text;
    EXPECT_NE(text.find("Test::Open success. Handle = ", open), std::string::npos) << text;
    EXPECT_EQ(text.find("<== "), std::string::npos);
    dlclose(self);
}

TEST(SerProbe, BoardTable)
{
    struct Case {
        uint32_t id;
        const char *line;
    };
    const Case cases[] = {{0, "Product:Brume\r\n"},          {5, "Product:Trevo2(Tresk)\r\n"},
                          {528, "Unknown Product\r\n"},      {542, "Product:Harlo\r\n"},
                          {773, "Product:CorvoTivelle\r\n"}, {0xFFFFFFFFu, "Unknown Product\r\n"}};
    for (const Case &c : cases)
        EXPECT_STREQ(serprobe::productLine(c.id), c.line) << c.id;
}

} // namespace
