// The page frame over requests made by hand: menus and tabs on English and Korean pages, the
// result pages' menus, the secondary tabs' conditions; the security levels and the SNMP state
// functions from the data store; the pass-phrase rule and the hexadecimal key decoder.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys32.h"
#include "dmLib.h"
#include "nls.h"
#include "webuiFrame.h"
#include "webuiPage.h"
#include "webuiRequest.h"
#include "webuiSecurity.h"

namespace {

// Copies a builder's text at once, so a later call cannot change what is being compared. Null
// becomes "(null)", because making a std::string from a null pointer is undefined.
std::string str(const char *p) { return p != nullptr ? p : "(null)"; }
// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// The cells are handed over by address in SetUpTestSuite and the tests write the keys long after
// it has returned, so they have static storage. Five of the eight are used.
uint32_t cells[8];
char password[17];

// The card and its keys are set up once for the suite, so a value written by one test is still
// there in the next. TearDown undoes just the password, on which the tabs and the security level
// depend; a test that changes another key and needs it back must restore it itself.
struct Frame : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        // The last three keys are used below as the telnet switch, the HTTPS-required switch and
        // the switch of the web-services menu, in this order.
        const uint32_t keys[] = {cKeySNMPEnableDisable, cKeySnmpAccess, 0x88012007, 0x8830000d, 0x08600050};
        for (size_t k = 0; k < sizeof keys / sizeof keys[0]; k++)
            ASSERT_TRUE(webuiKeyWord(keys[k], &cells[k]));
        // With 1 here ewaGetLang gives language 0 whatever the request asks, and the Korean cases
        // would come out in English.
        ASSERT_EQ(dmSetUint32(cKeyNlsPagesServedBy, 2, 0), 0); // the card serves its pages
        ASSERT_TRUE(webuiKeyText(mirlKeyTcpConfigPasswdAdmin, password, sizeof password));
    }
    void TearDown() override { dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0); }
};

// Builds the same menu, index 11, for a request without a language and for one whose "Lang" cookie
// is 6, the page number of Korean, and compares the markup.
TEST_F(Frame, MenusOnEnglishAndKoreanPages)
{
    Request english, korean(nullptr, nullptr, {{"Lang", "6"}});
    std::string en = str(webMenuTabSet(11, &english)), ko = str(webMenuTabSet(11, &korean));
    // The fragment stops right after the href, so what follows tells the two pages apart: a title
    // attribute in English, the closing ">" in Korean.
    const std::string ipsec = "<div class=\"navigationControlOn\"><a href=\"/ipsec_main.htm\"";
    EXPECT_NE(en.find(ipsec + " title=\" IPsec/Firewall menu item."), std::string::npos) << en;
    EXPECT_NE(ko.find(ipsec + ">"), std::string::npos) << ko;
    EXPECT_EQ(ko.find("title="), std::string::npos) << "no tooltips on a Korean page";
    EXPECT_EQ(count(en, "navigationControlOn"), 1u);
    EXPECT_EQ(count(en, "navigationControlHeader"), 3u);
    EXPECT_NE(en.find("href=\"/announcement.htm\""), std::string::npos) << "not an access point: announcement shown";
    EXPECT_NE(en.find("href=\"/snmp_creds.html\""), std::string::npos) << "no IPX, AppleTalk or LLC";
    // Menu index 10 (certificate-wizard steps) and 24 highlight no item.
    for (int index : {10, 24})
        EXPECT_EQ(count(str(webMenuTabSet(index, &english)), "navigationControlOn"), 0u) << index;
    // Two items of the Other Settings family share index 3; one On each.
    EXPECT_EQ(count(str(webMenuTabSet(3, &english)), "navigationControlOn\"><a href=\"/application_param.htm\""), 1u);
}

// webMenuErrorPage takes the menu from the result page number kept in the request's connection, so
// one request serves all cases with that number rewritten. A page without a menu gives null, not
// an empty text.
TEST_F(Frame, ResultPagesMenus)
{
    Request r;
    struct Case {
        uint32_t resultPage;
        const char *on; // the item highlighted, null: no menu
    } cases[] = {
        {1, "/websecurity/cert_status1.html"},
        {49, "/websecurity/http_mgmt.html"},
        {26, "/application_param.htm"},
        {29, "/tcp_summary.htm"},
        {46, "/snmp_creds.html"},
        {48, "/security_status.html"},
        {72, "/announcement.htm"},
        {7, nullptr},
        {94, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resultPage);
        r.connection.resultPage = c.resultPage;
        const char *menu = webMenuErrorPage(&r);
        if (c.on == nullptr) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        // A null must stop the test here, since the next check makes a std::string of the pointer.
        ASSERT_NE(menu, nullptr);
        EXPECT_NE(std::string(menu).find(std::string("navigationControlOn\"><a href=\"") + c.on), std::string::npos)
            << menu;
    }
    // The same function gives null while this word is 0 and a menu once it is 1. The word is left
    // at 1 after the test.
    ASSERT_EQ(dmSetUint32(0x08600050, 0, 0), 0);
    EXPECT_EQ(qvServicesWebMenuTabSet(15, &r), nullptr) << "the web-services menu off";
    ASSERT_EQ(dmSetUint32(0x08600050, 1, 0), 0);
    std::string services = str(qvServicesWebMenuTabSet(16, &r));
    EXPECT_NE(services.find("navigationControlOn\"><a href=\"/webserviceproxy.htm\""), std::string::npos) << services;
}

// Secondary tab sets are given a table, the id of the selected tab and a page language; primary
// sets take a tab number and the request, from which they get both the language and the right to
// see more than Home.
TEST_F(Frame, TabsOnEnglishAndKoreanPages)
{
    // Without IPX, AppleTalk and LLC: two diagnostics tabs, the first on.
    std::string status = str(webDisplaySecondaryTabSet(&protoStatusTab, 1809, 0));
    // "tabO" begins both "tabOn" and "tabOff", so this counts the tabs in either state. The blank
    // after "class=" belongs to the markup and must stay in the searched text.
    EXPECT_EQ(count(status, "<div class= \"tabO"), 2u) << status;
    EXPECT_NE(status.find("<div class= \"tabOn\"><a href=\"tcp_diag.htm\" title=\""), std::string::npos) << status;
    EXPECT_NE(status.find("TCP/IP tab. This tab is currently selected.  View TCP/IP protocol diagnostics. \""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("<div class= \"tabOff\"><a href=\"snmp_diag.htm\""), std::string::npos) << status;
    EXPECT_NE(status.find("Click this tab to view "), std::string::npos) << status;
    std::string wizard = str(webDisplaySecondaryTabSet(&WizardTabs, 45, 0));
    EXPECT_NE(wizard.find("Use this tab to restore default values"), std::string::npos) << wizard;
    EXPECT_NE(wizard.find("Use this tab to view "), std::string::npos) << "a view row, selected";
    // The last argument is the page language: 0 gave tooltips above, 6 (Korean) gives none.
    EXPECT_EQ(str(webDisplaySecondaryTabSet(&WizardTabs, 45, 6)).find("title="), std::string::npos);

    Request english, korean(nullptr, nullptr, {{"Lang", "6"}});
    std::string home = str(webDisplayPrimaryTabSet(1, &english));
    EXPECT_NE(home.find("<div class= \"tabOn\"><a href=\"/\" title=\"Home tab. This tab is currently selected."),
              std::string::npos)
        << home;
    EXPECT_NE(home.find("<div class= \"tabOff\"><a href=\"/tcp_summary.htm\" title=\"Networking tab. Click"),
              std::string::npos)
        << home;
    std::string ko = str(webDisplayPrimaryTabSet(2, &korean));
    EXPECT_EQ(ko.find("title="), std::string::npos) << ko;
    EXPECT_NE(ko.find("<div class= \"tabOn\"><a href=\"/tcp_summary.htm\" >"), std::string::npos) << ko;
    EXPECT_EQ(count(str(webDisplayPrimaryTabSet(3, &english)), "tabOn"), 0u) << "web-services pages: none on";
    // A password set and a request without credentials: the Home tab only.
    ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, "s3cret", 0), 0);
    // The request is the one that saw the Networking tab above; what differs is the password now
    // set. The searched prefix matches tabs in either state, so a count of 1 means that nothing
    // but one tab was written.
    std::string stranger = str(webDisplayPrimaryTabSet(1, &english));
    EXPECT_EQ(count(stranger, "<div class= \"tab"), 1u) << stranger;
}

// The query carries all five button and title parameters, with "<b>" as the title and a
// javascript: address as the action. The address must be replaced by "#", and the title must
// appear as text, not as markup.
TEST_F(Frame, BannersEscapeWhatTheyShow)
{
    Request kitwell(
        "TitleText=%3Cb%3E&TitleTextEnglish=%3Cb%3E&ButtonText=Go&ButtonTextEnglish=Go&"
        "ButtonAction=javascript%3Aalert(1)");
    std::string user = str(getUserinfo(&kitwell));
    EXPECT_EQ(user.find("javascript:"), std::string::npos) << user;
    EXPECT_NE(user.find("<a href=\"#\">"), std::string::npos) << user;
    std::string top = str(webDisplayTopBanner(&kitwell));
    EXPECT_NE(top.find("<h1>&lt;b&gt;</h1>"), std::string::npos) << top;
    Request plain;
    std::string help = str(webDisplayHelpBanner(&plain));
    EXPECT_NE(help.find("title=\"Click this Help button"), std::string::npos) << help;
    EXPECT_NE(help.find("window.open('/support.htm');\" /></div>"), std::string::npos) << help;
}

// Each row sets the five stored inputs and states the level and SNMP answers that follow. Rows one
// and two differ just in the password, which turns "none" into "basic"; rows four and five just in
// the access mode, where allowing v1/v2 beside v3 loses "enhanced".
TEST_F(Frame, SecurityLevelsAndSnmpState)
{
    // By the rows, mode 5 is v1/v2 read-only without v3, 3 is v3 alone, and 1 is v1/v2 read-write
    // with v3. In the last row the agent is off and rw is still 1, so IsSnmpv1v2RW alone does not
    // tell whether SNMP is enabled.
    struct Case {
        const char *name;
        const char *password;
        uint32_t agent, mode, telnet, https;
        int basic, enhanced, none, v1v2, v3, rw, ro;
    } cases[] = {
        {"password, v1/v2 read-only, no v3", "pw", 1, 5, 0, 0, 1, 0, 0, 1, 0, 0, 1},
        {"no password, v1/v2 read-only", "", 1, 5, 0, 0, 0, 0, 1, 1, 0, 0, 1},
        {"telnet on", "pw", 1, 5, 1, 0, 0, 0, 0, 1, 0, 0, 1},
        {"v3 only, HTTPS required", "pw", 1, 3, 0, 1, 0, 1, 0, 0, 1, 0, 0},
        {"v1/v2 read-write with v3: not enhanced", "pw", 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0},
        {"agent off", "pw", 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0},
    };
    Request r;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All five inputs are written for each row, so no row depends on what the one before left
        // behind.
        ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, c.password, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySNMPEnableDisable, c.agent, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySnmpAccess, c.mode, 0), 0);
        ASSERT_EQ(dmSetUint32(0x88012007, c.telnet, 0), 0);
        ASSERT_EQ(dmSetUint32(0x8830000d, c.https, 0), 0);
        EXPECT_EQ(isSecurityBasic(), c.basic);
        EXPECT_EQ(isSecurityEnhanced(), c.enhanced);
        EXPECT_EQ(isSecurityNone(), c.none);
        EXPECT_EQ(IsSnmpv1v2Enabled(), c.v1v2);
        EXPECT_EQ(IsSnmpv3Enabled(), c.v3);
        EXPECT_EQ(IsSnmpv1v2RW(), c.rw);
        EXPECT_EQ(IsSnmpv1v2ReadOnly(), c.ro);
        // At most one of the three levels is set in a row. With none set, as in "telnet on", the
        // status text is 1850.
        int id = c.basic ? 1874 : c.enhanced ? 4770 : c.none ? 71 : 1850;
        EXPECT_EQ(str(getCurrentSecurityStatus(&r)), nls(id));
    }
    // TearDown does not touch these two switches, so they are cleared here for whatever test runs
    // next.
    ASSERT_EQ(dmSetUint32(0x88012007, 0, 0), 0);
    ASSERT_EQ(dmSetUint32(0x8830000d, 0, 0), 0);
}

// A pass phrase has 8 to 255 characters, and both edges are tried from each side. The key decoder
// returns the number of bytes written, half the number of digits, or -1: "0a1B" gives 2 bytes,
// 0x0A and 0x1B.
TEST(SnmpValidators, PassPhrasesAndHexKeys)
{
    EXPECT_EQ(isValidSNMPv3Passphrase(std::string(255, 'p').c_str()), 1);
    EXPECT_EQ(isValidSNMPv3Passphrase(std::string(256, 'p').c_str()), 0);
    EXPECT_EQ(isValidSNMPv3Passphrase("1234567"), 0);
    EXPECT_EQ(isValidSNMPv3Passphrase("12345678"), 1);
    EXPECT_EQ(isValidSNMPv3Passphrase(nullptr), 0);
    struct Case {
        const char *text;
        int result;
        std::string bytes;
    } cases[] = {
        {"0a1B", 2, std::string("\x0a\x1b", 2)},
        {"", 0, ""},
        {"0a1", -1, "untouched"},
        {"0g", -1, ""},
        {"\xb0\xb1", -1, ""}, // bytes past 0x7F are no digits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8];
        // Eight of the nine letters fill the buffer without a terminator, hence the comparison
        // with "untouche" below. An odd number of digits must leave this pattern as it is, while a
        // bad digit must leave a zero in the first byte.
        memcpy(out, "untouched", 8);
        EXPECT_EQ(SNMPKeyConvert(c.text, out), c.result);
        if (c.result >= 0)
            EXPECT_EQ(std::string((char *)out, (size_t)c.result), c.bytes);
        else if (c.bytes == "untouched")
            EXPECT_EQ(memcmp(out, "untouche", 8), 0);
        else
            EXPECT_EQ(out[0], 0);
    }
}

} // namespace
