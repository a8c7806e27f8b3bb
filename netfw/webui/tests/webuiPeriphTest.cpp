// The printer's values of the status pages against a fake PML access: page counts, serial,
// status flags, supplies, duplex, the panel lines, a silent printer remembered on the stepped
// clock; the card's up-time, syslog facility and link speed texts.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "nls.h"
#include "steppedClock.h"
#include "webuiPage.h"
#include "webuiPeriph.h"
#include "webuiRequest.h"

namespace {

struct Answer {
    int result; // the length, or -1 with error as errno
    std::vector<uint8_t> value;
    int error = 0;
};
std::map<std::string, Answer> g_printer;
int g_asked = 0;

std::string oidText(const uint32_t *c, int n)
{
    std::string s;
    for (int k = 0; k < n; k++)
        s += (k ? "." : "") + std::to_string(c[k]);
    return s;
}

int fakeGet(const uint32_t *c, int n, int, void *buffer, int size, uint32_t timeout, int)
{
    g_asked++;
    EXPECT_EQ(timeout, 10000000u);
    auto it = g_printer.find(oidText(c, n));
    if (it == g_printer.end()) {
        errnoSet(-3);
        return -1;
    }
    if (it->second.result < 0) {
        if (it->second.error == -2)
            clockStep(10000); // a silent printer: the whole time-out passes
        errnoSet(it->second.error);
        return -1;
    }
    if ((int)it->second.value.size() > size)
        return -2;
    if (!it->second.value.empty())
        memcpy(buffer, it->second.value.data(), it->second.value.size());
    return (int)it->second.value.size();
}

Answer integer(int32_t v)
{
    Answer a{4, std::vector<uint8_t>(4)};
    memcpy(a.value.data(), &v, 4);
    return a;
}
Answer text(const char *t)
{
    // the symbol-set prefix, then the text
    const std::string bytes = std::string("\x01\x15", 2) + t;
    return Answer{(int)bytes.size(), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}
Answer bytes(std::vector<uint8_t> b) { return Answer{(int)b.size(), b}; }
Answer silent() { return Answer{-1, {}, -2}; }

uint32_t upTime, facility, linkState, linkType;
char model[64], password[17], usbName[64];
int g_usbState;
int fakeUsbState(int port)
{
    EXPECT_EQ(port, 0);
    return g_usbState;
}

struct Periph : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiKeyWord(cKeySnmpSysUpTime, &upTime));
        ASSERT_TRUE(webuiKeyWord(mirlKeyTcpConfigSyslogFacility, &facility));
        ASSERT_TRUE(webuiKeyWord(0x080c0102, &linkState));
        ASSERT_TRUE(webuiKeyWord(cKeyBpType, &linkType));
        ASSERT_TRUE(webuiKeyText(mirlKeyTcpConfigPasswdAdmin, password, sizeof password));
        ASSERT_TRUE(webuiKeyText(cKeyBpPeripheralModel, model, sizeof model));
        ASSERT_TRUE(webuiKeyText(cKeyBpUsbText4A, usbName, sizeof usbName));
    }
    void SetUp() override
    {
        webuiPmlGet = fakeGet;
        webuiPmlForget();
        g_printer.clear();
        g_asked = 0;
        dmSetString(cKeyBpPeripheralModel, "QV LaserPrinter 4100", 0);
    }
    void TearDown() override { webuiPmlForget(); }
    HeldClock clock;
};

TEST_F(Periph, PrinterValues)
{
    struct Case {
        const char *name;
        std::map<std::string, Answer> printer;
        std::string (*read)();
        std::string expected;
    };
    static Request r;
    const Case cases[] = {
        {"serial without its symbol set",
         {{"1.1.3.3", text("QV41000001")}},
         [] { return std::string(getPeriphSerialNumber()); },
         "QV41000001"},
        {"serial unreadable", {}, [] { return std::string(getPeriphSerialNumber()); }, ""},
        {"status 0x42: paper jam before offline",
         {{"3.3.5.1.2.1", bytes({0x42, 0, 0, 0})}},
         [] { return std::string(getStatus(&r)); },
         nls(4390)},
        {"status 0x40 offline", {{"3.3.5.1.2.1", bytes({0x40})}}, [] { return std::string(getStatus(&r)); }, nls(4394)},
        {"status above 127",
         {{"3.3.5.1.2.1", bytes({0x00, 0x01})}},
         [] { return std::string(getStatus(&r)); },
         nls(4397)},
        {"status idle", {{"3.3.5.1.2.1", bytes({0x00})}}, [] { return std::string(getStatus(&r)); }, nls(4398)},
        {"status unreadable", {}, [] { return std::string(getStatus(&r)); }, nls(4398)},
        {"supply 57", {{"2.11.1.1.9.1.1", integer(57)}}, [] { return std::string(getInkLevel(&r, 1)); }, "57&#37;"},
        {"supply unknown (-2)",
         {{"2.11.1.1.9.1.2", integer(-2)}},
         [] { return std::string(getInkLevel(&r, 2)); },
         nls(61)},
        {"supply some remaining (-3)",
         {{"2.11.1.1.9.1.1", integer(-3)}},
         [] { return std::string(getInkLevel(&r, 1)); },
         nls(66)},
        {"supply unreadable", {}, [] { return std::string(getInkLevel(&r, 1)); }, "0&#37;"},
        {"duplex 3", {{"2.13.4.1.9.1.2", integer(3)}}, [] { return std::string(isTwoSided(&r)); }, nls(49)},
        {"duplex 5", {{"2.13.4.1.9.1.2", integer(5)}}, [] { return std::string(isTwoSided(&r)); }, nls(50)},
        {"page count 2 from the second counter",
         {{"2.10.2.1.4.1.1", integer(0)}, {"1.4.1.2.5", integer(812)}},
         [] { return std::to_string(*getPageCount2()); },
         "812"},
        {"page count 2 from the total",
         {{"2.10.2.1.4.1.1", integer(12345)}, {"1.4.1.2.5", integer(812)}},
         [] { return std::to_string(*getPageCount2()); },
         "12345"},
        {"panel text of another model from the store",
         {{"2.16.5.1.2.1.1", text("Ready")}},
         [] { return std::string(getControlPanel()); },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        webuiPmlForget();
        g_printer = c.printer;
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(Periph, PageCountKeepsThePreviousValue)
{
    g_printer = {{"2.10.2.1.4.1.1", integer(300)}};
    EXPECT_EQ(*getPageCount(), 300u);
    g_printer.clear();
    clockStep(1100);
    EXPECT_EQ(*getPageCount(), 300u) << "a failed read leaves the cell";
}

TEST_F(Periph, PanelLinesOfTheOlderModels)
{
    dmSetString(cKeyBpPeripheralModel, "QV LaserPrinter 2100", 0);
    g_printer = {{"2.16.5.1.2.1.1", text("RE")}, {"2.16.5.1.2.1.2", text("ADY")}, {"2.16.5.1.2.1.3", bytes({})}};
    // every byte of a line as it came (the symbol set too), a space after each line
    EXPECT_EQ(std::string(getControlPanel()),
              "\x01\x15RE \x01\x15"
              "ADY ");
    webuiPmlForget();
    g_printer["2.16.5.1.2.1.2"] = silent();
    EXPECT_EQ(std::string(getControlPanel()), "") << "a failed line empties the text";
}

// One view reads each object once; a silent printer is not asked again for five seconds.
TEST_F(Periph, ReadsOncePerViewAndRemembersASilentPrinter)
{
    static Request r;
    g_printer = {{"3.3.5.1.2.1", bytes({0x00})}, {"1.1.3.3", text("S1")}};
    getStatus(&r);
    getStatus(&r);
    EXPECT_EQ(g_asked, 1);
    clockStep(1100);
    getStatus(&r);
    EXPECT_EQ(g_asked, 2) << "the next view reads again";

    g_printer["3.3.5.1.2.1"] = silent();
    clockStep(1100);
    EXPECT_EQ(std::string(getStatus(&r)), nls(4398));
    EXPECT_EQ(g_asked, 3);
    EXPECT_EQ(std::string(getPeriphSerialNumber()), "") << "the printer counts as silent";
    EXPECT_EQ(std::string(getInkLevel(&r, 1)), "0&#37;");
    EXPECT_EQ(g_asked, 3) << "nothing asked while silent";
    clockStep(4000);
    getPeriphSerialNumber();
    EXPECT_EQ(g_asked, 3) << "still within five seconds";
    clockStep(1100);
    EXPECT_EQ(std::string(getPeriphSerialNumber()), "S1");
    EXPECT_EQ(g_asked, 4);
    // an unknown object is an answer, not silence
    EXPECT_EQ(std::string(isTwoSided(&r)), nls(50));
    EXPECT_EQ(std::string(getInkLevel(&r, 1)), "0&#37;");
    EXPECT_EQ(g_asked, 6);
}

TEST_F(Periph, CardValues)
{
    static Request r;
    struct Case {
        uint32_t key, value;
        std::string (*read)();
        std::string expected;
    };
    const Case cases[] = {
        {cKeySnmpSysUpTime, 8640100, [] { return std::string(getUpTime()); }, "1 day, 00h:00m:01s"},
        {cKeySnmpSysUpTime, 5999, [] { return std::string(getUpTime()); }, "00h:00m:59s"},
        {cKeySnmpSysUpTime, 3 * 8640000 + 366100, [] { return std::string(getUpTime()); }, "3 days, 01h:01m:01s"},
        {mirlKeyTcpConfigSyslogFacility, 15, [] { return std::string(getSyslogFacility()); }, "LPR"},
        {mirlKeyTcpConfigSyslogFacility, 23, [] { return std::string(getSyslogFacility()); }, "LOCAL7"},
        {0x080c0102, 19, [] { return std::string(getDiagDataRate(&r)); }, nls(210)},
        {0x080c0102, 12, [] { return std::string(getDiagDataRate(&r)); }, nls(209)},
        {0x080c0102, 7, [] { return std::string(getDiagDataRate(&r)); }, nls(61)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(dmSetUint32(c.key, c.value, 0), 0);
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(Periph, NameAndPassword)
{
    static Request r;
    EXPECT_EQ(std::string(getPeriphName(&r)), "QV LaserPrinter 4100");
    dmSetString(cKeyBpPeripheralModel, "", 0);
    EXPECT_EQ(std::string(getPeriphName(&r)), nls(4082));
    EXPECT_EQ(isPeripheralModel("4100", 0), 0);
    dmSetString(cKeyBpPeripheralModel, "QV LaserPrinter 4100", 0);
    EXPECT_EQ(isPeripheralModel("4100", 0), 1);
    dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0);
    EXPECT_EQ(std::string(getAdminPasswd(&r)), nls(108));
    ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, "s3cret", 0), 0);
    EXPECT_EQ(std::string(getAdminPasswd(&r)), nls(107));
    dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0);
}

// On the USB device server the name follows the state of the printer on its USB port.
TEST_F(Periph, NameOnTheUsbDeviceServer)
{
    static Request r;
    struct Case {
        uint32_t type; // 6: the card is the USB device server
        int state;
        const char *model, *portName;
        std::string shown;
    } cases[] = {
        {3, 2, "QV LaserPrinter 4100", "", "QV LaserPrinter 4100"}, // not USB: the state is not asked
        {3, 2, "", "Port Printer", nls(4082)},
        {6, 1, "QV LaserPrinter 4100", "", "QV LaserPrinter 4100"},
        {6, 1, "", "Port Printer", nls(104)},
        {6, 0, "QV LaserPrinter 4100", "Port Printer", "QV LaserPrinter 4100"},
        {6, 0, "", "Port Printer", "Port Printer"},
        {6, 0, "", "", nls(4175)},
        {6, 2, "QV LaserPrinter 4100", "Port Printer", nls(4082)},
        {6, 7, "QV LaserPrinter 4100", "Port Printer", nls(4175)},
        {6, -1, "", "", nls(4175)},
    };
    int (*const usbState)(int) = webuiUsbDeviceState;
    webuiUsbDeviceState = fakeUsbState;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.state) + "/" + c.model + "/" + c.portName);
        ASSERT_EQ(dmSetUint32(cKeyBpType, c.type, 0), 0);
        ASSERT_EQ(dmSetString(cKeyBpPeripheralModel, c.model, 0), 0);
        ASSERT_EQ(dmSetString(cKeyBpUsbText4A, c.portName, 0), 0);
        g_usbState = c.state;
        EXPECT_EQ(std::string(getPeriphName(&r)), c.shown);
    }
    webuiUsbDeviceState = usbState;
    dmSetUint32(cKeyBpType, 0, 0);
}

} // namespace
