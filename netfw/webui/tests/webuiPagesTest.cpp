// The page predicates, address tables, markup helpers, the wizard record with its lock on the
// stepped clock, the certificate transfer callbacks and the result pages' numbering, over
// requests made by hand, the data manager and the compiled English texts.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "nls.h"
#include "sockLib.h"
#include "steppedClock.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiRequest.h"
#include "webuiResults.h"
#include "webuiTcpip.h"
#include "webuiWizard.h"

namespace {

std::string str(const char *p) { return p != nullptr ? p : "(null)"; }

uint32_t stackState, atalkState, refreshInterval;
char productUrl[257];

struct Pages : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiKeyWord(cKeySuProtoStateExt, &stackState));
        ASSERT_TRUE(webuiKeyWord(cKeySuATKState, &atalkState));
        ASSERT_TRUE(webuiKeyWord(mirlKeyVoraWebRefreshInterval, &refreshInterval));
        ASSERT_TRUE(webuiKeyText(mirlKeyVoraWebProductSupportURL, productUrl, sizeof productUrl));
    }
};

// ---- predicates

TEST_F(Pages, DataStorePredicates)
{
    struct Row {
        uint32_t key, value;
        int (*fn)();
        int expected;
    };
    auto atalk = [] { return isProtocolEnabled(cKeySuATKState); };
    const Row rows[] = {
        {cKeySuATKState, 2, +atalk, 0},
        {cKeySuATKState, 1, +atalk, 1},
        {cKeySuProtoStateExt, 0x20, isStackIPv6Up, 1},
        {cKeySuProtoStateExt, 0x1f, isStackIPv6Up, 0},
        {cKeySuProtoStateExt, 0x28, isStackIPv6Up, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        ASSERT_EQ(dmSetUint32(r.key, r.value, 0), 0);
        EXPECT_EQ(r.fn(), r.expected);
    }
    // Fixed: one value each, the whole table.
    EXPECT_EQ(webuiFixedPredicateCount, 58u);
    for (unsigned k = 0; k < webuiFixedPredicateCount; k++)
        EXPECT_EQ(webuiFixedPredicates[k].fn(), webuiFixedPredicates[k].value) << webuiFixedPredicates[k].name;
    EXPECT_EQ(isQuillerPeripheral(), 0);
    EXPECT_EQ(isAPmode(), 0);
}

TEST_F(Pages, RequestPredicates)
{
    const struct {
        const char *query, *text;
        bool expected;
    } queries[] = {{"mgmt", "mgmt", true}, {"mgmt&x=1", "mgmt", false}, {nullptr, "mgmt", false}, {"1", "10", false}};
    for (auto &q : queries) {
        Request r(q.query);
        EXPECT_EQ(verifyCGIQueryString(&r, q.text) != nullptr, q.expected) << str(q.query);
    }
    const struct {
        const char *agent;
        int modern;
    } agents[] = {{"Mozilla/4.79 [en]", 0}, {"Mozilla/5.0 (X11)", 1}, {nullptr, 1}};
    for (auto &a : agents) {
        Request r;
        if (a.agent != nullptr)
            r.header(EWS_HDR_USER_AGENT, a.agent);
        EXPECT_EQ(isModernUserAgent(&r), a.modern) << str(a.agent);
    }
    const struct {
        const char *text;
        int numeric;
    } numbers[] = {{nullptr, 0}, {"", 0}, {"0123", 1}, {"12a", 0}, {"-1", 0}};
    for (auto &n : numbers)
        EXPECT_EQ(isStrNumeric(n.text), n.numeric) << str(n.text);
}

TEST_F(Pages, ConfigByOtherApplicationLeavesNoSession)
{
    EXPECT_EQ(configByOtherApplication(), 0);
    int error = 0;
    void *other = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(configByOtherApplication(), 1);
    tmAbort(other);
    EXPECT_EQ(configByOtherApplication(), 0);
    // Its own session is gone: a read-write session opens.
    void *mine = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE((uint32_t)error, TM_E_SESSION_OPEN);
    tmAbort(mine);
}

// ---- address tables

std::vector<WebuiIpv6Record> fakeRecords;
int fakeBytes = -2; // -2: the records' size
int readRecords(void *buffer, int size)
{
    int bytes = (int)(fakeRecords.size() * sizeof(WebuiIpv6Record));
    memcpy(buffer, fakeRecords.data(), (size_t)std::min(bytes, size));
    return fakeBytes == -2 ? bytes : fakeBytes;
}

WebuiIpv6Record record(const char *text, uint16_t prefix, uint8_t kind, uint32_t valid, uint8_t inUse = 1)
{
    WebuiIpv6Record r{};
    rtosInet_pton(RTOS_AF_INET6, text, r.address);
    r.prefixLength = prefix;
    r.kind = kind;
    r.inUse = inUse;
    r.preferred = 3600;
    r.valid = valid;
    return r;
}

int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

TEST_F(Pages, Ipv6AddressTables)
{
    WebuiIpv6Reader cardAddresses = webuiIpv6AddressReader, cardRouters = webuiIpv6RouterReader;
    webuiIpv6AddressReader = readRecords;
    fakeRecords = {record("fe80::1", 64, 1, 0xFFFFFFFFu), record("2001:db8::5", 64, 2, 7200),
                   record("2001:db8::9", 64, 3, 7200, 0)};
    fakeBytes = -2;
    Request r;
    std::string link = getLinkLocal(), stateless = getStateless(), dhcp = getDhcpv6(), all = getallIPv6Address(&r);
    EXPECT_EQ(link, "<tr><td class=\"if\" >fe80::1</td><td class=\"if\" align= \"center\" >64</td></tr>");
    EXPECT_EQ(count(stateless, "<tr>"), 1);
    EXPECT_NE(stateless.find("2001:db8::5"), std::string::npos);
    EXPECT_EQ(dhcp, "<tr><td>&nbsp;</td><td>&nbsp;</td></tr>"); // not in use
    EXPECT_EQ(count(all, "<tr>"), 2);
    // The infinite valid lifetime of the link-local address ends its row.
    EXPECT_NE(all.find("Infinite</td></tr><tr>"), std::string::npos) << all;
    EXPECT_EQ(isIPv6AddressExists("2001:db8::5"), 1);
    EXPECT_EQ(isIPv6AddressExists("2001:db8::9"), 0);
    // Byte counts outside one record to seven: no records.
    for (int bytes : {-1, 0, 31, 225, 100000}) {
        fakeBytes = bytes;
        EXPECT_EQ(str(getLinkLocal()), "<tr><td>&nbsp;</td><td>&nbsp;</td></tr>") << bytes;
        EXPECT_EQ(count(getallIPv6Address(&r), "&nbsp;"), 5) << bytes;
    }
    fakeBytes = -2;
    // The router table only while the IPv6 stack is up.
    static WebuiIpv6Router routers[1];
    rtosInet_pton(RTOS_AF_INET6, "fe80::fe", routers[0].address);
    routers[0].lifetime = 0xFFFFFFFFu;
    webuiIpv6RouterReader = [](void *b, int) {
        memcpy(b, routers, sizeof routers);
        return (int)sizeof routers;
    };
    ASSERT_EQ(dmSetUint32(cKeySuProtoStateExt, 0x08, 0), 0);
    EXPECT_EQ(str(getDefaultRouter(&r)), "<tr><td>&nbsp;</td><td>&nbsp;</td></tr>");
    ASSERT_EQ(dmSetUint32(cKeySuProtoStateExt, 0x28, 0), 0);
    EXPECT_EQ(str(getDefaultRouter(&r)),
              "<tr><td class=\"if\">fe80::fe</td><td class=\"if\" align=\"center\" >Infinite</td></tr>");
    webuiIpv6AddressReader = cardAddresses;
    webuiIpv6RouterReader = cardRouters;
}

TEST_F(Pages, ClientAddress)
{
    const struct {
        int family;
        const char *address, *shown;
    } rows[] = {{RTOS_AF_INET, "192.0.2.7", "192.0.2.7"},
                {RTOS_AF_INET6, "::ffff:192.0.2.8", "192.0.2.8"},
                {RTOS_AF_INET6, "2001:db8::7", "2001:db8::7"},
                {0, nullptr, ""}};
    for (auto &row : rows) {
        Request r;
        r.connection.peer.ss_family = (uint8_t)row.family;
        if (row.family == RTOS_AF_INET)
            rtosInet_pton(RTOS_AF_INET, row.address, &((rtos_sockaddr_in *)&r.connection.peer)->sin_addr);
        else if (row.family == RTOS_AF_INET6)
            rtosInet_pton(RTOS_AF_INET6, row.address, &((rtos_sockaddr_in6 *)&r.connection.peer)->sin6_addr);
        EXPECT_EQ(str(getClientIPAddr(&r)), row.shown);
    }
}

// ---- markup and request texts

TEST_F(Pages, Markup)
{
    std::string bar = progressBar(4, 2);
    EXPECT_EQ(count(bar, "step_closed"), 1);
    EXPECT_EQ(count(bar, "step_active"), 1);
    EXPECT_EQ(count(bar, "step_open"), 2);
    EXPECT_EQ(str(progressBar(0, 1)), "");
    ASSERT_EQ(dmSetUint32(mirlKeyVoraWebRefreshInterval, 0, 0), 0);
    EXPECT_EQ(metaRefresh(0, nullptr), nullptr);
    ASSERT_EQ(dmSetUint32(mirlKeyVoraWebRefreshInterval, 30, 0), 0);
    EXPECT_EQ(str(metaRefresh(0, nullptr)), "<meta http-equiv=\"refresh\" content=\"30\" />");
    EXPECT_EQ(str(metaRefresh(5, "network_id.htm")),
              "<meta http-equiv=\"refresh\" content=\"5; url=/network_id.htm\"/>");
    EXPECT_EQ(getJavascriptHtml("JavaScript1.2", "/js/0123456789012345678901234.js"), nullptr); // 31
    EXPECT_EQ(str(getJavascriptHtml("JavaScript1.2", "/js/global.js")),
              "<script type=\"text/javascript\"  src=\"/js/global.js\"></script>");
    Request q("a&b&c");
    EXPECT_EQ(str(getTokenFromQueryString(&q, 2)), "b");
    EXPECT_EQ(str(getTokenFromQueryString(&q, 5)), "c");
    EXPECT_EQ(getTokenFromQueryString(&q, 0), nullptr);
    Request none;
    EXPECT_EQ(getTokenFromQueryString(&none, 1), nullptr);
    Request hostile("x=<script>&y=\"");
    EXPECT_EQ(str(getTokenFromQueryString(&hostile, 1)), "x=&lt;script&gt;");
    EXPECT_EQ(str(getTokenFromQueryString(&hostile, 2)), "y=&quot;");
}

TEST_F(Pages, RequestTextsStayInTheirPlace)
{
    Request r;
    r.header(EWS_HDR_HOST, "evil');alert(1);//");
    r.header(EWS_HDR_USER_AGENT, "<img src=x onerror=alert(1)>");
    std::string reload = getReloadURL(&r, "https://", "window.open('%s%s/', '_top')");
    EXPECT_EQ(reload, "window.open('https://evil\\x27);alert(1);///websecurity/http_mgmt.html/', '_top')");
    EXPECT_EQ(str(getContextHostName(&r)), "evil&#39;);alert(1);//");
    EXPECT_EQ(str(displayUserAgent(&r)), "&lt;img src=x onerror=alert(1)&gt;");
    Request bare;
    snprintf(bare.connection.localAddress, sizeof bare.connection.localAddress, "192.0.2.10");
    EXPECT_EQ(str(getContextHostName(&bare)), "192.0.2.10");
    // A stored support link: web links only, attribute-escaped.
    const struct {
        const char *url, *href;
    } links[] = {{"https://example.org/help?a=1&b=\"2\"", "https://example.org/help?a=1&amp;b=&quot;2&quot;"},
                 {"javascript:alert(1)", ""},
                 {"", ""}};
    for (auto &l : links) {
        ASSERT_EQ(dmSetString(mirlKeyVoraWebProductSupportURL, l.url, 0), 0);
        EXPECT_EQ(str(getSupportInfo(&r, mirlKeyVoraWebProductSupportURL, "Click.")),
                  std::string("<a href=\"") + l.href + "\" title=\"Click.\">");
    }
}

const char *const kSection1[] = {"HEADING", "a<b"};
const char *const kSection2[] = {"last"};
int configLines(int n, int, char *buf, uint32_t *flags, int, int section)
{
    const char *const *lines = section == 1 ? kSection1 : kSection2;
    int count = section == 1 ? 2 : 1;
    if (n < 1 || n > count)
        return -1;
    *flags = section == 1 && n == 1 ? 0x100 : 0;
    return snprintf(buf, 256, "%s", lines[n - 1]);
}

TEST_F(Pages, ConfigPageCycle)
{
    WebuiConfigLineFn cardLines = webuiConfigLine;
    webuiConfigLine = configLines;
    Request r;
    const char *expected[] = {
        "<font face=\"Courier\" size=\"3\"><pre>\n",
        "<div class=\"clf\">HEADING</div><hr color=\"#cdcdcd\" noshade=\"noshade\" size=\"2\"></hr>\n\n",
        "a&lt;b\n",
        "last\n",
        "</pre></font>\n",
        nullptr,
        "<font face=\"Courier\" size=\"3\"><pre>\n",
    };
    for (const char *e : expected)
        EXPECT_EQ(str(getConfigPage(&r)), str(e));
    // The walk that started goes on to its end and starts over.
    while (getConfigPage(&r) != nullptr) {}

    webuiConfigLine = cardLines;
}

// Sources that never end a section: the page asks a section for 199 lines at most, goes on to
// section 2 after section 1, ends, and the next walk starts again with the opening.
int endlessLine(char *buf, uint32_t *flags)
{
    memset(buf, '&', 255); // a full line that the escaping makes longer than a chunk
    buf[255] = 0;
    *flags = 0x100;
    return 255;
}
int lastLine(int n, char *buf) { return n == 1 ? snprintf(buf, 256, "last") : -1; }

TEST_F(Pages, ConfigPageSourceWithoutEnd)
{
    WebuiConfigLineFn cardLines = webuiConfigLine;
    const struct {
        const char *what;
        WebuiConfigLineFn lines;
        int chunks; // the opening, the lines, the closing
        const char *beforeClosing;
    } cases[] = {
        {"section 1 without end, section 2 of one line",
         [](int n, int, char *buf, uint32_t *flags, int, int section) {
             return section == 1 ? endlessLine(buf, flags) : lastLine(n, buf);
         },
         202, "last\n"},
        {"section 2 without end",
         [](int, int, char *buf, uint32_t *flags, int, int section) {
             return section == 2 ? endlessLine(buf, flags) : -1;
         },
         201, nullptr},
        {"both without end", [](int, int, char *buf, uint32_t *flags, int, int) { return endlessLine(buf, flags); },
         400, nullptr},
        {"section 2 of empty lines",
         [](int, int, char *buf, uint32_t *, int, int section) {
             buf[0] = 0;
             return section == 1 ? -1 : 0;
         },
         201, "\n"},
    };
    Request r;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        webuiConfigLine = c.lines;
        std::vector<std::string> chunks;
        for (const char *chunk; chunks.size() < 1000 && (chunk = getConfigPage(&r)) != nullptr;)
            chunks.push_back(chunk);
        ASSERT_EQ((int)chunks.size(), c.chunks);
        EXPECT_EQ(chunks.back(), "</pre></font>\n");
        if (c.beforeClosing != nullptr) {
            EXPECT_EQ(chunks[chunks.size() - 2], c.beforeClosing);
        }
        for (const std::string &chunk : chunks)
            EXPECT_LT(chunk.size(), 420u);
        EXPECT_EQ(str(getConfigPage(&r)), "<font face=\"Courier\" size=\"3\"><pre>\n");
        while (getConfigPage(&r) != nullptr) {}
    }
    webuiConfigLine = cardLines;
}

// ---- the wizard record

TEST_F(Pages, WizardLockAt119And120Seconds)
{
    HeldClock held;
    Request first;
    ASSERT_EQ(webuiWizardStart(&first, WEBUI_WIZARD_CERT), 1);
    uint32_t id = CommonWizardInfo.wizardId;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(first.connection.wizardId, id);
    EXPECT_EQ(str(getClientIdCookie(CommonWizardInfo)), std::to_string(id));
    zvkhostClockAdvance(119, 0);
    Request second;
    EXPECT_EQ(webuiWizardStart(&second, WEBUI_WIZARD_IPSEC), 0);
    EXPECT_EQ(CommonWizardInfo.kind, (uint32_t)WEBUI_WIZARD_IPSEC);
    EXPECT_EQ(CommonWizardInfo.wizardId, id);
    // The owner's cookie goes on; a step refreshes the time.
    std::string cookie = std::to_string(id);
    Request owner(nullptr, nullptr, {{"wizardid", cookie}});
    EXPECT_EQ(webuiWizardStep(&owner, id + 1), 0);
    EXPECT_EQ(webuiWizardStep(&owner, id), 1);
    zvkhostClockAdvance(119, 0);
    EXPECT_EQ(webuiWizardStart(&second, WEBUI_WIZARD_CERT), 0);
    zvkhostClockAdvance(1, 0);
    EXPECT_EQ(webuiWizardStart(&second, WEBUI_WIZARD_CERT), 1);
    EXPECT_NE(CommonWizardInfo.wizardId, id);
    EXPECT_EQ(ifWizardFlowBroken(&second), 0);
    EXPECT_EQ(ifWizardFlowBroken(&owner), 1);
    webuiWizardEnd();
}

TEST_F(Pages, CertificateTransfers)
{
    // An upload past the import page's limit: counted, not copied past the buffer.
    Request up;
    char url[] = "/websecurity/cert_import.htm";
    up.context.url = url;
    ASSERT_TRUE(webuiCertBufferAllocate(WEBUI_CERT_IMPORT_LIMIT));
    std::vector<uint8_t> file(16348, 0x5A);
    size_t at = 0;
    for (size_t piece : {1000u, 15000u, 348u}) {
        EXPECT_EQ(cert_write(&up, nullptr, file.data() + at, (uint32_t)piece), (int)piece);
        at += piece;
    }
    EXPECT_EQ(certFileLen, 16348);
    EXPECT_EQ(certFileBuffer[15999], 0x5A); // the pieces within the limit went in
    EXPECT_EQ(certFileBuffer[16000], 0); // the piece that would pass it did not
    // A download of 10 bytes read 4 at a time; the end releases the buffers.
    ASSERT_TRUE(webuiCertBufferAllocate(10));
    for (int k = 0; k < 10; k++)
        certFileBuffer[k] = (uint8_t)('0' + k);
    certFileLen = 10;
    exportPassword = (char *)calloc(1, 33);
    uint8_t b[4];
    std::string got;
    for (int expected : {4, 4, 2}) {
        int n = cert_read(nullptr, nullptr, b, sizeof b);
        ASSERT_EQ(n, expected);
        got.append((char *)b, (size_t)n);
    }
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(cert_read(nullptr, nullptr, b, sizeof b), 0);
    EXPECT_EQ(certFileBuffer, nullptr);
    EXPECT_EQ(exportPassword, nullptr);
    EXPECT_EQ(certSubmitDone, 1u);
}

// ---- result pages and the address pages' checks

TEST_F(Pages, ResultPageNumbers)
{
    const struct {
        uint32_t number;
        const char *page;
        int redirect;
    } rows[] = {{30, "tcpipv4.htm", 0},
                {31, "tcpipv6.htm", 0},
                {32, "/ipsec_main.htm", 1},
                {92, "webserviceproxy.htm?Networking", 1},
                {0, nullptr, 0},
                {55, nullptr, 0},
                {94, nullptr, 0}};
    for (auto &r : rows) {
        int redirect = -1;
        EXPECT_EQ(str(webuiResultPage(r.number, &redirect)), str(r.page)) << r.number;
        if (r.page != nullptr) {
            EXPECT_EQ(redirect, r.redirect) << r.number;
        }
    }
    const struct {
        uint32_t number;
        const char *page;
        int restore;
    } back[] = {{1, "password.html", 1},
                {2, "/websecurity/http_mgmt.html", 0},
                {8, "/websecurity/cert_info.html", -1},
                {70, "/ipsec_summary.htm", 1},
                {0, "welcome.html", -1},
                {45, "welcome.html", -1}};
    for (auto &r : back) {
        int redirect = -1, restore = 9;
        EXPECT_EQ(str(webuiErrorBackPage(r.number, &redirect, &restore)), r.page) << r.number;
        EXPECT_EQ(restore, r.restore) << r.number;
    }
    // Numbers without a page give no reply, and wizardRestore is cleared all the same.
    const VorawebFormRow &form = vorawebForm_successresultForm;
    for (int32_t hide : {0, 55, 94, -1}) {
        std::vector<uint8_t> values(form.valueBlockSize);
        webuiFormSetWord(&form, values.data(), "Hide", (uint32_t)hide);
        Request r;
        r.connection.wizardRestore = 1;
        EXPECT_EQ(ewaFormSubmit_successresultForm(&r, values.data()), nullptr) << hide;
        EXPECT_EQ(r.connection.wizardRestore, 0u);
    }
    // 32 clears the error-back number and redirects.
    std::vector<uint8_t> values(form.valueBlockSize);
    webuiFormSetWord(&form, values.data(), "Hide", 32);
    CommonWizardInfo.errorBackPage = 33;
    Request r;
    EXPECT_EQ(str((const char *)ewaFormSubmit_successresultForm(&r, values.data())), "/ipsec_main.htm");
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 0u);
}

TEST_F(Pages, PrefixLengths)
{
    const struct {
        const char *text;
        int valid;
    } rows[] = {{"0", 1},  {"128", 1}, {"64", 1},    {"129", 0},        {"+1", 0},
                {" 1", 0}, {"", 0},    {nullptr, 0}, {"99999999999", 0}};
    for (auto &r : rows)
        EXPECT_EQ(isValidPrefix(r.text), r.valid) << str(r.text);
}

} // namespace
