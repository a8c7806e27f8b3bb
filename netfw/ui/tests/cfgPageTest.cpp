// The printed pages: the layout of item lines and titles, the fold into two columns, page
// breaks and line texts of small pages made here; then the card's own pages over a fixture
// configuration against their golden texts (cfgpage/*.txt; ZVK_UPDATE_GOLDEN=1 rewrites them),
// the lines cut to their buffer, the security tables, and the configuration-page requests of
// the backplane with their page alternation.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfgPage.h"
#include "configPageText.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys0D.h"
#include "dmKeys32.h"
#include "dmKeys41.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "cardUp.h"
#include "nls.h"
#include "ipv6Info.h"
#include "netcfgBase.h"
#include "pmPolicy.h"
#include "pruiApp.h"
#include "pruiNls.h"
#include "secCertItems.h"
#include "uiLib.h"
#include "vslPlatform.h"

namespace {

struct FirmwareConstructors : testing::Environment {
    void SetUp() override { ezv_call_ctors(); }
};
testing::Environment *const g_ctors = testing::AddGlobalTestEnvironment(new FirmwareConstructors);

// The card up to its sessions with a language partition holding a German pack (the card's
// own texts stay English), once per binary.
bool pagesCardUp()
{
    static const bool up = [] {
        testing::AssertionResult r = cardUpTo(CardLevel::Sessions);
        if (!r) {
            ADD_FAILURE() << r.message();
            return false;
        }
        std::ifstream in(CFGPAGE_GERMAN, std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ezvImageErase(2, nullptr, 0);
        if (image.empty() || ezvImageWrite(2, 0, image.data(), (int)image.size()) != (int)image.size()) {
            ADD_FAILURE() << "the German partition " << CFGPAGE_GERMAN;
            return false;
        }
        nlsInit();
        vantorNLSInit();
        return true;
    }();
    return up;
}

// ---- small pages of sections made here

// Items "Item n" with a value of n letters, count given by the test.
int g_items = 3;
int letters(int item, char *label, char *value, int, qvLanguage_t)
{
    if (item == -1) {
        strcpy(label, "Made Here");
        return 0;
    }
    if (item >= g_items)
        return -1;
    snprintf(label, cCpLineSize, "Item %d", item);
    snprintf(value, cCpLineSize, "%.*s", item + 1, "abcdefghijklmnopqrstuvwxyz");
    return 0;
}

// Labels and values of three-byte characters only, as a translated page has them.
bool g_wide = false;
int maybeWide(int item, char *label, char *value, int width, qvLanguage_t language)
{
    if (!g_wide)
        return letters(item, label, value, width, language);
    if (item >= g_items)
        return -1;
    // A line of value alone: 40 columns of it are 120 bytes.
    std::string v;
    for (int k = 0; k < 60; k++)
        v += "\xe2\x82\xac";
    label[0] = '\0';
    snprintf(value, cCpLineSize, "%s", v.c_str());
    return 0;
}

struct Section {
    uint32_t title;
    int lines;
    bool count;
};

struct TestPage : PageFormat {
    TestPage(std::initializer_list<Section> sections, bool enhanced, int maximum = 200, int width = 40)
    {
        CpColumn column(width, enhanced);
        if (enhanced)
            column.setBookmark();
        for (const Section &s : sections)
            section(column, s.title, maybeWide, s.lines, width, s.count);
        if (enhanced)
            column.fold();
        vectorize(column, maximum);
    }
    std::string line(int n, uint32_t *format = nullptr) const
    {
        char buffer[cCpLineSize];
        uint32_t f = 0;
        int r = getText(n, buffer, &f, 20);
        if (format != nullptr)
            *format = f;
        return r < 0 ? "<end>" : std::string(buffer);
    }
};

class CfgPageLayout : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(pagesCardUp()); }
    void SetUp() override
    {
        g_items = 3;
        g_wide = false;
    }
};

TEST_F(CfgPageLayout, ItemLines)
{
    struct Case {
        const char *label, *value;
        int width;
        const char *line;
    } cases[] = {
        {"Host Name", "printer", 20, "Host Name:   printer"},
        {"", "left", 10, "left      "},
        {"A Label Wider Than", "value", 12, "A Label Wide"},
        {"Label", "a value that is far too long", 16, "Label:a value th"},
        {"Label", "x", 6, "Label "},
        {"Label", "x", 7, "Label:x"},
        {"Caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", 10, "Caf\xc3\xa9:  \xc3\xa9t\xc3\xa9"},
        {"Label", "v", 200, nullptr}, // cut to 128 columns
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        char out[cCpLineSize];
        CpBlock::formatColumnText(c.label, c.value, c.width, out);
        if (c.line != nullptr)
            EXPECT_STREQ(out, c.line);
        else
            EXPECT_EQ(cpColumns(out), 128);
    }
}

TEST_F(CfgPageLayout, TitlesAndStandardPage)
{
    TestPage page({{88, 3, true}, {69, 2, false}}, false);
    ASSERT_EQ(page.count(), 9) << "title, 3 items, blank, title, 2 items, blank";
    uint32_t format = 0;
    EXPECT_EQ(page.line(0, &format), "QV Netvora Configuration Page");
    EXPECT_EQ(format, 1u);
    EXPECT_EQ(page.line(1, &format), "--------- General Information ----------");
    EXPECT_EQ(format, cCpSectionStart);
    EXPECT_EQ(page.line(2), "Item 0:                                a");
    EXPECT_EQ(page.line(4), "Item 2:                              abc");
    EXPECT_EQ(page.line(5), std::string(40, ' '));
    EXPECT_EQ(page.line(6), "-------------- Made Here ---------------") << "title 69 asks the section";
    EXPECT_EQ(page.line(10), "<end>");
    int next = 0;
    EXPECT_EQ(page.findPageBreak(0, &next), 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(page.findPageBreak(1, &next), 0);
    EXPECT_EQ(next, 6);
    EXPECT_EQ(page.findPageBreak(6, &next), 0);
    EXPECT_EQ(next, 10) << "after the last section: the count plus one";
    EXPECT_EQ(page.findPageBreak(10, &next), -1);
    EXPECT_EQ(next, 10);
}

TEST_F(CfgPageLayout, CountedSectionThatFailsAtOnce)
{
    g_items = 0;
    TestPage page({{88, 5, true}}, false);
    ASSERT_EQ(page.count(), 2) << "a title and a blank line";
    EXPECT_EQ(page.line(2), std::string(40, ' '));
}

TEST_F(CfgPageLayout, FoldIntoTwoColumns)
{
    TestPage page({{88, 3, false}, {88, 3, false}, {88, 3, false}, {88, 3, false}}, true);
    // 4 sections of 5 lines: the fold falls on the third section's title.
    ASSERT_EQ(page.count(), 10);
    std::string first = page.line(1);
    size_t gap = first.find(cCpGapToken);
    ASSERT_NE(gap, std::string::npos) << first;
    EXPECT_EQ(first.substr(0, gap), "--------- General Information ----------");
    EXPECT_EQ(first.substr(gap + strlen(cCpGapToken)), "--------- General Information ----------");
    uint32_t format = 0;
    page.line(6, &format);
    EXPECT_EQ(format & cCpSectionStart, cCpSectionStart);
}

// Two folded columns of three-byte text pass the line's 256 bytes: the line is cut on a
// character boundary within its buffer.
TEST_F(CfgPageLayout, WideTextIsCutToTheLineBuffer)
{
    g_wide = true;
    TestPage page({{88, 3, false}, {88, 3, false}}, true);
    bool cut = false;
    for (int k = 1; k <= page.count(); k++) {
        std::string line = page.line(k);
        ASSERT_LE(line.size(), 255u) << k;
        cut |= line.size() > 250;
        size_t at = 0;
        while (at < line.size()) {
            unsigned char c = (unsigned char)line[at];
            size_t seq = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            ASSERT_LE(at + seq, line.size()) << "line " << k << " ends inside a character";
            at += seq;
        }
    }
    EXPECT_TRUE(cut) << "some line reached the buffer's end";
}

TEST_F(CfgPageLayout, FoldWithOneSectionStaysOneColumn)
{
    TestPage page({{88, 6, false}}, true);
    ASSERT_EQ(page.count(), 8);
    EXPECT_EQ(page.line(1).find(cCpGapToken), std::string::npos);
}

TEST_F(CfgPageLayout, EnhancedPageCutAtItsMaximum)
{
    TestPage page({{88, 30, false}, {88, 30, false}, {88, 30, false}, {88, 30, false}}, true, 54);
    EXPECT_EQ(page.count(), 54);
    EXPECT_EQ(page.line(55), "<end>");
}

// ---- the card's pages over a fixture configuration

std::string fixtureFile(const char *name)
{
    std::ifstream in(std::string(CFGPAGE_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void setString(uint32_t key, const char *text, uint32_t size = 256)
{
    ASSERT_EQ(dmEnsure(key, size, ""), 0);
    ASSERT_GE(dmSetString(key, text, 0), 0) << std::hex << key;
}

void setNumber(uint32_t key, uint32_t value)
{
    ASSERT_EQ(dmEnsure(key, 4, nullptr), 0);
    ASSERT_GE(dmSetUint32(key, value, 0), 0) << std::hex << key;
}

void setAddress(uint32_t key, const char *dotted)
{
    ASSERT_EQ(dmEnsure(key, 4, nullptr), 0);
    ASSERT_GE(dmSetFromString(key, dotted, 0), 0) << std::hex << key;
}

class CfgPages : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pagesCardUp());
        setString(mirlKeyTcpConfigSysName, "printer-7");
        setString(mirlKeyTcpConfigDomainName, "example.test");
        setString(mirlKeySuPartNum, "J7961A");
        setString(mirlKeySuFwRev, "V.36.11");
        setString(mirlKeySuMfgId, "24350");
        setString(cKeySuMfgDate, "12/2026");
        setString(mirlKeyTcpConfigPasswdAdmin, "s3cret");
        setNumber(cKeySuTCPState, 1);
        setNumber(cKeySuProtoStateExt, 0x8 | 0x20 | 0x100);
        setNumber(mirlKeyTcpConfigTCPIPState, 1);
        setNumber(mirlKeyTcpConfigMethod, 16);
        setNumber(mirlKeyTcpConfigIdleTimeout, 270);
        setNumber(cKeyFpMacPortConfig, 6);
        setAddress(mirlKeyTcpConfigIP, "192.0.2.17");
        setAddress(mirlKeyTcpConfigSubnetMask, "255.255.255.0");
        setAddress(mirlKeyTcpConfigDefaultGw, "192.0.2.1");
        setAddress(mirlKeyTcpConfigServerId, "192.0.2.2");
        setAddress(mirlKeyTcpConfigDNSNameServerId, "192.0.2.3");
        setNumber(mirlKeyIfCounter201, 1234);
        setNumber(cKeyPmIpsecState, 1);
        setNumber(cKeyPmPolicyFail, 0);
        uint8_t mac[16] = {6, 0, 0, 0, 0x00, 0x1B, 0x78, 0x12, 0x34, 0x56};
        ASSERT_EQ(dmEnsure(mirlKeyInterfaceDefaultMacAddress, sizeof mac, nullptr), 0);
        ASSERT_GE(dmSetStruct(mirlKeyInterfaceDefaultMacAddress, mac, sizeof mac, 0), 0);
        // Two IPv6 addresses: link-local and stateless.
        qvIPv6AddrInfo_t list[7] = {};
        const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x78, 0xff, 0xfe, 0x12, 0x34, 0x56};
        const uint8_t sl[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0x02, 0x1b, 0x78, 0xff, 0xfe, 0x12, 0x34, 0x56};
        memcpy(list[0].addr.addr, ll, 16);
        list[0].state = 1;
        list[0].kind = QV_IPV6_KIND_LINK_LOCAL;
        memcpy(list[1].addr.addr, sl, 16);
        list[1].state = 1;
        list[1].kind = QV_IPV6_KIND_STATELESS;
        static qvIPv6AddrInfo_t stored[7];
        int made = dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, list,
                                  sizeof list[0], stored, 7);
        for (uint32_t k = 0; k < 7; k++)
            ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &list[k], sizeof list[k], k), 0) << made;
        // An IPsec rule table: the two default rules, then two of the administrator's.
        PmRule rules[12] = {};
        rules[0] = {PM_ACTION_ALLOW, 1, 1, 1, -1, -1, -1};
        rules[2] = {PM_ACTION_ALLOW, 1, 3, 10, 0, -1, -1};
        rules[3] = {PM_ACTION_DROP, 1, 3, 20, 0, -1, -1};
        rules[1] = {PM_ACTION_DROP, 1, 2, 2, -1, -1, -1};
        for (int k = 4; k < 12; k++)
            rules[k].type = PM_KIND_FREE;
        // Their address template: the card, and a range of peers.
        PmIdPolicy ids[8] = {};
        for (PmIdPolicy &p : ids)
            p.kind = PM_KIND_FREE;
        ids[0].kind = PM_KIND_CUSTOM;
        strcpy(ids[0].name, "Office");
        ids[0].local = {PM_ID_V4_ADDR, "192.0.2.17", "0"};
        ids[0].remote = {PM_ID_V4_RANGE, "192.0.2.100", "192.0.2.200"};
        static PmIdPolicy storedIds[8];
        dmCreateStruct(cKeyPmIdPolicy, dmGetDefaultArray, dmSetDefaultArray, nullptr, ids, sizeof ids[0], storedIds, 8);
        for (uint32_t k = 0; k < 8; k++)
            ASSERT_GE(dmSetStruct(cKeyPmIdPolicy, &ids[k], sizeof ids[k], k), 0);
        static PmRule storedRules[12];
        dmCreateStruct(cKeyPmRule, dmGetDefaultArray, dmSetDefaultArray, nullptr, rules, sizeof rules[0], storedRules,
                       12);
        for (uint32_t k = 0; k < 12; k++)
            ASSERT_GE(dmSetStruct(cKeyPmRule, &rules[k], sizeof rules[k], k), 0);
        // The certificate items as the security services keep them.
        static unsigned char items[3][16347];
        static const unsigned char none[1] = {0};
        const uint32_t itemKeys[] = {mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate, mirlKeySSLKeys};
        for (int k = 0; k < 3; k++)
            dmCreateUniCode(itemKeys[k], dmGetDefault, dmSetDefault, dmValDefault, none, 1, sizeof items[k], items[k],
                            1);
        std::string id = fixtureFile("id.der"), ca = fixtureFile("ca.der"), key = fixtureFile("id.key.der");
        ASSERT_EQ(secItemWrite(mirlKeySSLCertificate, (const unsigned char *)id.data(), (int)id.size()), 0);
        ASSERT_EQ(secItemWrite(mirlKeyTLSTrustedCACertificate, (const unsigned char *)ca.data(), (int)ca.size()), 0);
        ASSERT_EQ(secItemWrite(mirlKeySSLKeys, (const unsigned char *)key.data(), (int)key.size()), 0);
        ASSERT_EQ(vantor_pageInit(), 0);
        ASSERT_EQ(vantor_pageActv(), 0);
    }

    // Every line of a page by its page breaks, as the printer asks them.
    static std::string page(int selector, int gap = 10, int subPage = 0)
    {
        std::string out;
        int line = 0, next = 0;
        int last = 0;
        while (configPageFindEioPageBreak3(subPage, line, &next, selector) == 0 && next > line) {
            last = next;
            line = next;
        }
        for (int k = 0; k < (last > 0 ? last : 1) && k < 200; k++) {
            char buffer[cCpLineSize];
            memset(buffer, 0x5A, sizeof buffer);
            uint32_t format = 0;
            int n = configPageGetEioLine3(subPage, k, gap, buffer, &format, 20, selector);
            EXPECT_NE(memchr(buffer, 0, sizeof buffer), nullptr) << "terminated, line " << k;
            if (n < 0)
                break;
            EXPECT_LE(strlen(buffer), 255u);
            if (k == 0) {
                EXPECT_EQ(format & 1, 1u) << "the heading";
            }
            out += buffer;
            // The line's end as the printer keeps it: trailing blanks are its own.
            out += "|\n";
        }
        return out;
    }
};

void golden(const std::string &name, const std::string &text)
{
    std::string path = std::string(CFGPAGE_DIR) + "/" + name;
    if (getenv("ZVK_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, fixtureFile(name.c_str())) << "golden " << path;
}

TEST_F(CfgPages, GoldenPages)
{
    struct Case {
        const char *file;
        int selector;
    } cases[] = {{"page0.txt", 0},     {"page1.txt", 1},     {"protocol.txt", 2},  {"security3.txt", 3},
                 {"security4.txt", 4}, {"security8.txt", 8}, {"security9.txt", 9}, {"security12.txt", 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        golden(c.file, page(c.selector));
    }
    // The standard page, one column.
    std::string standard;
    char buffer[cCpLineSize];
    for (int k = 0; configPageGetStdLine(k, buffer, nullptr, 20) >= 0; k++)
        standard += std::string(buffer) + "|\n";
    golden("standard.txt", standard);
}

TEST_F(CfgPages, ValuesOfTheFixture)
{
    std::string p = page(1);
    EXPECT_NE(p.find("Host Name:                     printer-7"), std::string::npos) << p;
    EXPECT_NE(p.find("IP Address:                   192.0.2.17"), std::string::npos);
    EXPECT_NE(p.find("fe80::21b:78ff:fe12:3456"), std::string::npos);
    EXPECT_NE(p.find("Admin Password:                Specified"), std::string::npos);
    EXPECT_EQ(p.find("s3cret"), std::string::npos) << "the password is never printed";
    std::string s = page(3);
    EXPECT_NE(s.find("SHA1:b0d14f251611e637c9f4abf886f136649a3"), std::string::npos) << "cut to the column";
    EXPECT_NE(s.find("Example Test CA & Co <ops>"), std::string::npos) << "the subject as text, not HTML";
    EXPECT_NE(s.find("2048 bits"), std::string::npos);
}

// Items of the sections where the configuration decides their form.
TEST_F(CfgPages, SectionItemsFollowTheConfiguration)
{
    auto item = [](CpSectionFunc f, int index) {
        char label[cCpLineSize] = "", value[cCpLineSize] = "";
        int r = f(index, label, value, 40, 20);
        return r < 0 ? std::string("<end>") : std::string(label) + "=" + value;
    };
    // A host name too long for the line: the short label, the name cut and marked.
    setString(mirlKeyTcpConfigSysName, std::string(60, 'h').c_str());
    EXPECT_EQ(item(SectionProtocolTcpIp, 2), "Host=" + std::string(32, 'h') + "...");
    setString(mirlKeyTcpConfigSysName, "printer-7");
    EXPECT_EQ(item(SectionProtocolTcpIp, 2), "Host Name=printer-7");
    // No administrator password: "Not Specified"; a set one is never shown.
    setString(mirlKeyTcpConfigPasswdAdmin, "");
    EXPECT_EQ(item(SectionSecuritySettings, 8), "Admin Password=Not Specified");
    setString(mirlKeyTcpConfigPasswdAdmin, "s3cret");
    EXPECT_EQ(item(SectionSecuritySettings, 8), "Admin Password=Specified");
    // TCP/IP off: the IPv4 section's status, then empty lines; IPv6 off ends its section.
    setNumber(cKeySuTCPState, 0);
    EXPECT_EQ(item(SectionProtocolIPv4, 0), "Status=Initializing");
    for (int k = 1; k <= 10; k++)
        EXPECT_EQ(item(SectionProtocolIPv4, k), "=") << k;
    EXPECT_EQ(item(SectionProtocolIPv4, 11), "<end>");
    setNumber(cKeySuTCPState, 1);
    setNumber(cKeySuProtoStateExt, 0x8);
    EXPECT_EQ(item(SectionProtocolIPv6, 0), "Status=Disabled");
    EXPECT_EQ(item(SectionProtocolIPv6, 1), "<end>");
    setNumber(cKeySuProtoStateExt, 0x8 | 0x20 | 0x100);
    // Without the web-services feature the cloud lines are empty (items 10 to 13 here).
    for (int k = 10; k <= 13; k++)
        EXPECT_EQ(item(SectionGeneralInformation, k), "=") << k;
    EXPECT_EQ(item(SectionGeneralInformation, 14), "<end>");
}

std::string itemOf(CpSectionFunc f, int index, int width = 40)
{
    char label[cCpLineSize] = "", value[cCpLineSize] = "";
    int r = f(index, label, value, width, 20);
    return r < 0 ? std::string("<end>") : std::string(label) + "=" + value;
}

// A card on the printer's USB host port: the attached device by the port's mode, the printer's
// own functions and devices not yet configured passed over.
TEST_F(CfgPages, UsbPrinterInformation)
{
    static uint32_t state[4], vendor[4], product[4];
    static char names[4][64], makers[4][64], serials[4][64];
    ASSERT_EQ(dmCreateUint32(cKeyUsbDeviceState, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, state, 4), 0);
    ASSERT_EQ(dmCreateUint32(cKeyUsbDeviceVendorId, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, vendor, 4), 0);
    ASSERT_EQ(dmCreateUint32(cKeyUsbDeviceProductId, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, product, 4), 0);
    ASSERT_EQ(dmCreateString(cKeyUsbDeviceName, dmGetDefaultArray, dmSetDefaultArray, nullptr, "", 64, names, 4), 0);
    ASSERT_EQ(
        dmCreateString(cKeyUsbDeviceManufacturer, dmGetDefaultArray, dmSetDefaultArray, nullptr, "", 64, makers, 4), 0);
    ASSERT_EQ(dmCreateString(cKeyUsbDeviceSerial, dmGetDefaultArray, dmSetDefaultArray, nullptr, "", 64, serials, 4),
              0);
    setNumber(cKeyBpUsbMode, 1);
    auto section = [] {
        std::string out;
        for (int k = 0; k < 5; k++)
            out += itemOf(SectionUsbPrinterInformation, k) + "\n";
        return out;
    };
    // No device count: nothing is attached.
    EXPECT_EQ(usbGetDeviceInfo(0), 2);
    EXPECT_EQ(section(),
              "Device Name=Unknown\nManufacturer=Unknown\nSerial Number=Unknown\n"
              "Communication Mode=Device Not Found\n<end>\n");
    // Device 1 the printer's own function, device 2 not configured, device 3 the printer.
    setNumber(cKeyUsbDeviceCount, 3);
    const uint32_t states[] = {0, 2, 1, 2}, vendors[] = {0, 1003, 0x4b8, 0x4b8}, products[] = {0, 30211, 7, 8};
    for (uint32_t k = 1; k <= 3; k++) {
        ASSERT_GE(dmSetUint32(cKeyUsbDeviceState, states[k], k), 0);
        ASSERT_GE(dmSetUint32(cKeyUsbDeviceVendorId, vendors[k], k), 0);
        ASSERT_GE(dmSetUint32(cKeyUsbDeviceProductId, products[k], k), 0);
    }
    ASSERT_GE(dmSetString(cKeyUsbDeviceName, "Own Function", 1), 0);
    ASSERT_GE(dmSetString(cKeyUsbDeviceName, "Photo Printer\x01 X", 3), 0);
    ASSERT_GE(dmSetString(cKeyUsbDeviceManufacturer, "Maker & Co", 3), 0);
    EXPECT_EQ(cfgPageFindNextUsbDevice(0), 3);
    EXPECT_EQ(cfgPageFindNextUsbDevice(3), 0);
    EXPECT_EQ(usbGetDeviceInfo(0), 1);
    EXPECT_EQ(section(),
              "Device Name=Photo Printer? X\nManufacturer=Maker & Co\nSerial Number=Unknown\n"
              "Communication Mode=Device Not Supported\n<end>\n");
    // A device whose state cannot be read ends the search.
    setNumber(cKeyUsbDeviceCount, 5);
    ASSERT_GE(dmSetUint32(cKeyUsbDeviceState, 0, 3), 0);
    EXPECT_EQ(cfgPageFindNextUsbDevice(0), 0);
    // The other modes show the port's own texts.
    setString(cKeyBpUsbText4A, "Port Printer");
    setString(cKeyBpUsbText49, "");
    setString(cKeyBpUsbText4B, "SN-42");
    struct {
        uint32_t mode;
        const char *shown;
    } modes[] = {{2, "Unidirectional"}, {3, "Bidirectional"},  {4, "MLC"},    {5, "IEEE 1284.4"},
                 {6, "Composite"},      {255, "Initializing"}, {9, "Unknown"}};
    for (const auto &m : modes) {
        setNumber(cKeyBpUsbMode, m.mode);
        EXPECT_EQ(usbGetDeviceInfo(0), 0) << m.mode;
        EXPECT_EQ(section(), std::string("Device Name=Port Printer\nManufacturer=Unknown\nSerial Number=SN-42\n"
                                         "Communication Mode=") +
                                 m.shown + "\n<end>\n")
            << m.mode;
    }
    // A name too long for its line takes the short label.
    setString(cKeyBpUsbText4A, std::string(30, 'n').c_str());
    EXPECT_EQ(itemOf(SectionUsbPrinterInformation, 0), "Name=" + std::string(30, 'n'));
    setNumber(cKeyBpUsbMode, 1);
    setNumber(cKeyUsbDeviceCount, 0);

    // A card of peripheral type 6 opens its page with the section: a title, its four items
    // and a blank line, then the security settings.
    const uint32_t type = dmGetUint32Or(cKeyBpType, 0, 0);
    setNumber(cKeyBpType, 6);
    PageFormatStandard usbPage(0, 40);
    setNumber(cKeyBpType, type);
    std::string lines;
    char buffer[cCpLineSize];
    for (int k = 1; k <= 7; k++) {
        ASSERT_GE(usbPage.getText(k, buffer, nullptr, 20), 0) << k;
        lines += std::string(buffer) + "|\n";
    }
    EXPECT_EQ(lines,
              "------- USB Printer Information --------|\n"
              "Device Name:                     Unknown|\n"
              "Manufacturer:                    Unknown|\n"
              "Serial Number:                   Unknown|\n"
              "Communication Mode:     Device Not Found|\n"
              "                                        |\n"
              "---------- Security Settings -----------|\n");
}

// The card's status line and the message under it follow the warning its port holds.
TEST_F(CfgPages, CardStatusAndItsMessage)
{
    struct {
        uint32_t code;
        const char *status, *message;
    } cases[] = {
        {0, "I/O Card Ready", ""},
        {14, "I/O Card Not Ready", "  LAN ERROR - LOSS OF CARRIER"},
        {6, "I/O Card Not Ready", "  AUTHENTICATION FAILED"},
        {11, "I/O Card Not Ready", "  AUTHENTICATION IN PROGRESS"},
        {136, "I/O Card Ready - English Only", "  FOR MULTILANGUAGES UPGRADE AGAIN"},
        {245, "I/O Card Initializing", ""}, // a code without a message: no line
    };
    for (const auto &c : cases) {
        setNumber(cKeyFpWarningCode, c.code);
        EXPECT_EQ(itemOf(SectionGeneralInformation, 0), std::string("Status=") + c.status) << c.code;
        std::string message = itemOf(SectionGeneralInformation, 1);
        std::string want = std::string("=") + c.message;
        if (c.message[0] != '\0')
            want += std::string(41 - want.size(), ' '); // blanks to the line's 40 columns
        EXPECT_EQ(message, want) << c.code;
    }
    setNumber(cKeyFpWarningCode, 0);
    std::string p = page(1);
    EXPECT_EQ(p.find("LAN ERROR"), std::string::npos);
}

// The IPv4 and IPv6 sections' status and the two lines under it from the first warning of
// each stack's list, as the network configuration posts them.
TEST_F(CfgPages, StackStatusLines)
{
    struct Case {
        uint32_t key;
        uint32_t code;
        const char *text;
        const char *status, *first, *second;
    } cases[] = {
        {cKeyTcpStatWarnIPv4, 0, "", "Ready", "", ""},
        {cKeyTcpStatWarnIPv4, 85, "", "56", "  BOOTP/DHCP IN PROGRESS", "  DHCP NAK"},
        {cKeyTcpStatWarnIPv4, 95, "192.0.2.44", "6A", "  DHCP LEASE DECLINED", "  DUPLICATE IP 192.0.2.44"},
        {cKeyTcpStatWarnIPv4, 64, "<nlsid=3106>", "40", "  ARP DUPLICATE IP ADDRESS", "  DUPLICATE IP"},
        {cKeyTcpStatWarnIPv4, 97, "wins.example", "5F", "  WINS REGISTRATION FAILED", ""},
        // Auto IP while DHCP is still asked, as the network configuration posts it: a text id
        // without an English text.
        {cKeyTcpStatWarnIPv4, 89, "<nlsid=157>", "61", "  AUTO IP CONFIGURED", ""},
        {cKeyTcpStatWarnIPv4, 244, "", "Initializing", "  BOOTP/DHCP IN PROGRESS", ""},
        {cKeyTcpStatWarnIPv4, 250, "", "Initializing", "", ""}, // a code without a message
        {cKeyTcpStatWarnIPv6, 99, "fe80::21b:78ff:fe12:3456", "Ready", "  IPv6 Duplicate Address Detected",
         "  fe80::21b:78ff:fe12:3456"},
        {cKeyTcpStatWarnIPv6, 86, "", "Ready", "  BOOTP/DHCP IN PROGRESS", "  UNABLE TO CONNECT DHCP SVR"},
    };
    auto pad = [](std::string t) { return t.empty() ? t : t + std::string(40 - t.size(), ' '); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        warn_node r = {};
        r.code = c.code;
        snprintf(r.text, sizeof r.text, "%s", c.text);
        ASSERT_EQ(dmEnsure(c.key, sizeof r, nullptr), 0);
        ASSERT_GE(dmSetStruct(c.key, &r, sizeof r, 0), 0);
        CpSectionFunc f = c.key == cKeyTcpStatWarnIPv4 ? SectionProtocolIPv4 : SectionProtocolIPv6;
        EXPECT_EQ(itemOf(f, 0), std::string("Status=") + c.status);
        std::string first = itemOf(f, 1), second = itemOf(f, 2);
        EXPECT_EQ(first, "=" + pad(c.first));
        // The IPv6 status text is indented and padded; the others end where their text ends.
        EXPECT_EQ(second, "=" + (c.key == cKeyTcpStatWarnIPv6 || c.code == 85 ? pad(c.second) : std::string(c.second)));
        for (const std::string &line : {first, second})
            EXPECT_LE(line.size(), 41u);
        r = {};
        ASSERT_GE(dmSetStruct(c.key, &r, sizeof r, 0), 0);
    }
}

// The cloud lines where the web services are offered: registered or not, connected, opted
// out, the connection control and the e-mail address; "Not Applicable" while the service is
// off or busy.
TEST_F(CfgPages, CloudLines)
{
    setNumber(cKeyPellorPrinterCloudSupport, 1);
    struct {
        uint32_t status, command, connection, optIn, control;
        const char *email;
        const char *lines;
    } cases[] = {
        {1, 0, 2, 1, 1, "owner@example.test",
         "WS Registration=Registered|WS Status=Connected|Pellor=Allowed|Email=owner@example.test|"},
        {1, 6, 3, 1, 0, "",
         "WS Registration=Registered|WS Status=Connection Error|Pellor=Blocked|Email=Not Applicable|"},
        {1, 1, 2, 1, 1, "owner@example.test",
         "WS Registration=Not Registered|=|Pellor=Not Applicable|Email=Not Applicable|"},
        {0, 0, 2, 0, 1, "owner@example.test",
         "WS Registration=Not Registered|WS Status=Opted-Out|Pellor=Not Applicable|Email=Not Applicable|"},
    };
    for (const auto &c : cases) {
        setNumber(cKeyPellorWebServiceStatus, c.status);
        setNumber(cKeyPellorMgrCommand, c.command);
        setNumber(cKeyPellorConnectionStatus, c.connection);
        setNumber(cKeyPellorOptInCtrl, c.optIn);
        setNumber(cKeyPellorConnectionCtrl, c.control);
        setString(cKeyPellorEmailAddr, c.email);
        std::string lines;
        for (int k = 10; k <= 13; k++)
            lines += itemOf(SectionGeneralInformation, k) + "|";
        EXPECT_EQ(lines, c.lines) << c.status << "/" << c.command;
    }
    setNumber(cKeyPellorPrinterCloudSupport, 0);
}

// The page in German from a language partition: labels, titles and the heading in the pack's
// texts, two-byte characters counted as one column each.
TEST_F(CfgPages, GermanPage)
{
    const int kGerman = 30; // the card's language id of German
    std::string out;
    for (int k = 0; k < 60; k++) {
        char buffer[cCpLineSize];
        if (configPageGetEioLine3(0, k, 10, buffer, nullptr, kGerman, 1) < 0)
            break;
        out += std::string(buffer) + "|\n";
    }
    golden("page1-german.txt", out);
    EXPECT_EQ(out.substr(0, out.find('|')), "QV Netvora Konfigurationsseite");
    EXPECT_NE(out.find("------ Allgemeine Informationen -------"), std::string::npos) << out;
    EXPECT_NE(out.find("Hostname:                      printer-7"), std::string::npos) << out;
    // "ü" is two bytes and one column: the line keeps its 40 columns.
    EXPECT_NE(out.find("Zeit\xc3\xbc"
                       "berschreitung:             270 Sek.|"),
              std::string::npos)
        << out;
}

// A printer whose page language takes the narrow security pages: one column of 55, no page
// numbers, the whole fingerprint.
TEST_F(CfgPages, NarrowSecurityPages)
{
    const uint32_t two = 2;
    ASSERT_EQ(dmEnsure(cKeyCfgPrintPort, 4, nullptr), 0);
    ASSERT_EQ(dmEnsure(cKeyBpSupportedPdls, 4, &two), 0);
    ASSERT_GE(dmSetUint32(cKeyCfgPrintPort, 0, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyBpSupportedPdls, 2, 0), 0);
    ASSERT_TRUE(checkSupportedPdls());
    std::string s = page(3);
    int next = -5;
    EXPECT_EQ(configPageFindEioPageBreak2(3, &next, 4), 0);
    EXPECT_EQ(next, -5) << "selector 4 leaves a narrow printer's break as it was";
    dmSetUint32(cKeyBpSupportedPdls, 0, 0);
    golden("security3-narrow.txt", s);
    EXPECT_EQ(s.substr(0, s.find('|')), "QV Netvora Security      Page");
    EXPECT_NE(s.find("b0d14f251611e637c9f4abf886f136649a336ae3"), std::string::npos) << s;
    EXPECT_NE(s.find("791023bd71d8f7dee15235d72bc76180"), std::string::npos);
}

// The forms are built once; each line reads its values when it is asked for, so a change made
// by any configurator shows on the next page.
TEST_F(CfgPages, ValuesAreReadAtEachRequest)
{
    auto hostLine = [] {
        for (int k = 1; k < 60; k++) {
            char buffer[cCpLineSize];
            if (configPageGetEioLine2(k, 10, buffer, nullptr, 20, 1) < 0)
                break;
            const char *at = strstr(buffer, "Host Name:");
            if (at != nullptr)
                return std::string(at);
        }
        return std::string();
    };
    EXPECT_NE(hostLine().find("printer-7"), std::string::npos);
    setString(mirlKeyTcpConfigSysName, "lab-printer");
    EXPECT_NE(hostLine().find("lab-printer"), std::string::npos);
    setString(mirlKeyTcpConfigSysName, "printer-7");
}

TEST_F(CfgPages, GapWidths)
{
    char wide[cCpLineSize], none[cCpLineSize];
    ASSERT_GT(configPageGetEioLine2(1, 10, wide, nullptr, 20, 1), 0);
    ASSERT_GT(configPageGetEioLine2(1, 0, none, nullptr, 20, 1), 0);
    EXPECT_EQ(strlen(wide), strlen(none) + 10);
    EXPECT_EQ(std::string(wide).substr(40, 10), std::string(10, ' '));
    EXPECT_EQ(strstr(wide, "&-("), nullptr);
}

TEST_F(CfgPages, LongValuesFitTheirBuffer)
{
    // 3-byte characters: 90 columns of them pass 256 bytes.
    std::string name;
    for (int k = 0; k < 63; k++)
        name += "\xe2\x82\xac";
    setString(mirlKeyTcpConfigSysName, name.c_str());
    for (int selector : {0, 1}) {
        for (int k = 0; k < 60; k++) {
            char buffer[cCpLineSize];
            int n = configPageGetEioLine2(k, 18, buffer, nullptr, 20, selector);
            if (n < 0)
                break;
            size_t len = strlen(buffer);
            EXPECT_LE(len, 255u);
            // Cut on a character boundary: no sequence is left short at the end.
            size_t at = 0;
            while (at < len) {
                unsigned char c = (unsigned char)buffer[at];
                size_t seq = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                ASSERT_LE(at + seq, len) << "line " << k;
                at += seq;
            }
        }
    }
    char buffer[cCpLineSize];
    configPageGetEioLine2(18, 10, buffer, nullptr, 20, 1);
    setString(mirlKeyTcpConfigSysName, "printer-7");
}

TEST_F(CfgPages, BeyondTheEnd)
{
    char buffer[cCpLineSize] = "x";
    EXPECT_EQ(configPageGetEioLine2(199, 10, buffer, nullptr, 20, 1), -1);
    EXPECT_STREQ(buffer, "");
    int next = 0;
    EXPECT_EQ(configPageFindEioPageBreak2(199, &next, 1), -1);
    EXPECT_EQ(next, 199);
    EXPECT_EQ(configPageGetLine(0, buffer), (int)strlen("QV Netvora Configuration Page"));
    uint32_t index = 0;
    ASSERT_GE(dmGetUint32(cKeyConfigPageIndex, &index, 0), 0);
    char last[cCpLineSize];
    EXPECT_GE(configPageGetLine((int)index, last), 0);
    EXPECT_EQ(configPageGetLine((int)index + 1, last), -1) << "the key holds the line count";
}

// ---- the backplane's configuration-page requests

struct PageReply {
    uint8_t status;
    int length;
    uint16_t flags;
    std::string text;
};

PageReply askLine(uint32_t line, uint32_t selector, uint8_t op = 0)
{
    PRUI_IIOPacket p;
    p.clear();
    uint8_t *h = (uint8_t *)p.getHeaderPointer();
    h[6] = op;
    h[7] = 5;
    memcpy(h + 24, &line, 4);
    memcpy(h + 28, &selector, 4);
    EXPECT_TRUE(pruiServeIioRequest(&p));
    PageReply r;
    r.status = h[5];
    r.length = p.getDataLength();
    memcpy(&r.flags, p.getDataPointer(), 2);
    if (r.length >= 5) {
        r.text = std::string(p.getDataPointer() + 4, strnlen(p.getDataPointer() + 4, 252));
        EXPECT_EQ(r.length, (int)r.text.size() + 5);
    }
    return r;
}

TEST_F(CfgPages, BackplaneLines)
{
    PageReply title = askLine(0, 1);
    EXPECT_EQ(title.status, 0);
    EXPECT_EQ(title.flags, 7);
    EXPECT_EQ(title.text, "Netvora Page");
    PageReply heading = askLine(1, 1);
    EXPECT_EQ(heading.flags, 4) << "a section title is no heading line";
    EXPECT_NE(heading.text.find("General Information"), std::string::npos);
    PageReply item = askLine(3, 1);
    EXPECT_EQ(item.flags, 4);
    PageReply past = askLine(199, 1);
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.flags, 0);
    EXPECT_EQ(past.length, 4);
    EXPECT_EQ(askLine(1, 2).status, 1) << "only selector 1 is served";
    EXPECT_EQ(askLine(1, 1, 3).status, 1) << "byte 6 must be 0";
}

TEST_F(CfgPages, PageAlternation)
{
    // Selector 1 every time: every page is page 1.
    for (int run = 0; run < 3; run++)
        EXPECT_EQ(askLine(0, 1).text, "Netvora Page") << run;
    // A page start whose selector differs from the last one toggles the page (a refused
    // request is tracked all the same); one with the same selector starts page 1.
    EXPECT_EQ(askLine(0, 2).status, 1); // toggled to 2
    askLine(0, 2); // the same selector: page 1
    PageReply toggled = askLine(0, 1); // differs: page 2
    EXPECT_EQ(toggled.text, "Protocol Page");
    EXPECT_EQ(toggled.flags, 7);
    EXPECT_EQ(askLine(1, 1).status, 0) << "a line within the page keeps it";
    EXPECT_EQ(askLine(0, 1).text, "Netvora Page");
}

TEST_F(CfgPages, ShortPagePrinters)
{
    struct Restore {
        ~Restore() { dmSetUint32(cKeyBpPeripheralAttributeId, 0, 0); }
    } restore;
    setNumber(cKeyBpPeripheralAttributeId, 513);
    // The product code is read when the first channel opens.
    vantor_resource_t *none = nullptr;
    PRUI_IIOChannel *channel = new PRUI_IIOChannel("vude config.0 channel", none);
    PageReply one = askLine(1, 1), two = askLine(2, 1), three = askLine(3, 1);
    EXPECT_EQ(one.text, "Netvora Page");
    EXPECT_EQ(one.flags, 1);
    EXPECT_EQ(two.text, "QV Netvora J7961A");
    EXPECT_EQ(two.flags, 2);
    EXPECT_NE(three.text.find("General Information"), std::string::npos) << "line 3 is the page's line 1";
    delete channel;
}

} // namespace
