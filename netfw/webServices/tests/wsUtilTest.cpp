// The utilities over the data manager's MAC key, and what WS-Eventing reads of request texts:
// identifier and message-id forms, random groups, the MAC text, blank removal, escaping and
// its limit, the reply header's precedence, expiry durations and sink addresses.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmLib.h"
#include "soapH.h"
#include "wsUtil.h"
#include "wseParse.h"

namespace {

constexpr uint32_t kMacKey = 0x104B000E;
uint8_t g_mac[12];

void setMac(uint32_t count, const uint8_t *bytes)
{
    uint8_t record[12] = {};
    memcpy(record, &count, 4);
    memcpy(record + 4, bytes, count > 8 ? 8 : count);
    ASSERT_GE(dmSetStruct(kMacKey, record, sizeof record, 0), 0);
}

class WsUtil : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        uint8_t def[12] = {};
        ASSERT_EQ(dmCreateStruct(kMacKey, dmGetDefault, dmSetDefault, dmValDefault, def, 12, g_mac, 1), 0);
    }
    void SetUp() override
    {
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        setMac(6, mac);
    }
};

TEST_F(WsUtil, UuidAndMessageIdForms)
{
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-0011223344AA");
    char out[80];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(wsUtilGetUUID(out, 36), -1);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(wsUtilGetUUID(nullptr, 37), -1);
    ASSERT_EQ(wsUtilGetUUID(out, 37), 0);
    EXPECT_EQ(strlen(out), 36u);
    EXPECT_TRUE(std::regex_match(out, uuid)) << out;
    // No group begins with "0": each is the leading digits of a number written with "%X".
    for (int i : {0, 9, 14, 19})
        EXPECT_NE(out[i], '0') << out;
    std::string first = out;
    ASSERT_EQ(wsUtilGetUUID(out, 37), 0);
    EXPECT_NE(first, out);

    EXPECT_EQ(wsUtilGetMessageID(out, 63), -1);
    ASSERT_EQ(wsUtilGetMessageID(out, 64), 0);
    EXPECT_EQ(strlen(out), 41u);
    EXPECT_EQ(std::string(out, 5), "uuid:");
    EXPECT_TRUE(std::regex_match(out + 5, uuid)) << out;
}

TEST_F(WsUtil, RandomGroupsHaveTheirLengthAndRefuseWhatOneNumberCannotGive)
{
    for (int n = 1; n <= 8; n++) {
        char out[16];
        memset(out, 'x', sizeof out);
        ASSERT_EQ(wsUtilGetRandNumber(out, n), 0) << n;
        EXPECT_EQ((int)strlen(out), n);
        EXPECT_TRUE(std::regex_match(out, std::regex("[1-9A-F][0-9A-F]*"))) << out;
    }
    char out[64];
    for (int n : {-1, 0, 9, 12, 30})
        EXPECT_EQ(wsUtilGetRandNumber(out, n), -1) << n;
    EXPECT_EQ(wsUtilGetRandNumber(nullptr, 4), -1);
}

TEST_F(WsUtil, MacTextEndsInItsBufferOrFails)
{
    char out[20];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(wsUtilGetMacAddr(out, 12), -1); // no room for the terminator
    EXPECT_EQ(out[0], 'x');
    ASSERT_EQ(wsUtilGetMacAddr(out, 13), 0);
    EXPECT_STREQ(out, "0011223344AA");
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    setMac(9, eight);
    EXPECT_EQ(wsUtilGetMacAddr(out, sizeof out), -1);
    setMac(0, eight);
    EXPECT_EQ(wsUtilGetMacAddr(out, sizeof out), -1);
    EXPECT_EQ(wsUtilGetUUID(out, 37), -1);
}

TEST(WsText, StripWhitespaceKeepsOnlyPrintableBytes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {" http://a/b c\r\n", "http://a/bc"},
        {"", ""},
        {"\t\x7f\xc3\xa9x", "x"},
        {"!~", "!~"},
    };
    for (const auto &c : cases) {
        char out[64];
        _WS_StripWhitespace(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(WsText, StringOutEscapesAndStopsAtItsLimit)
{
    struct {
        const char *in;
        int limit;
        const char *out;
    } cases[] = {
        {"a<b", 2, "a&lt;"},  {"a<b", 10, "a&lt;b"}, {"\t\n\r\"&<>", 100, "&#x9;&#xA;&#xD;&quot;&amp;&lt;&gt;"},
        {"abcdef", 3, "abc"}, {"ab\"", 2, "ab"},     {"a\"", 1, "a"},
        {"x", 0, ""},         {"'ok'", 10, "'ok'"},
    };
    for (const auto &c : cases) {
        char out[128];
        memset(out, 'x', sizeof out);
        ASSERT_EQ(wsUtilStringOut(c.in, out, c.limit), 0);
        EXPECT_STREQ(out, c.out) << c.in << " / " << c.limit;
        EXPECT_LE(strlen(out), (size_t)c.limit + 5);
    }
    char out[8];
    EXPECT_EQ(wsUtilStringOut(nullptr, out, 4), -1);
}

struct wsa__EndpointReferenceType *endpoint(struct soap *soap, const char *address)
{
    auto *e = (struct wsa__EndpointReferenceType *)soap_malloc(soap, sizeof(struct wsa__EndpointReferenceType));
    soap_default_wsa__EndpointReferenceType(soap, e);
    e->wsa__Address = soap_strdup(soap, address);
    return e;
}

TEST_F(WsUtil, ReplyHeaderPrecedence)
{
    struct {
        const char *from, *replyTo, *faultTo;
        bool fault;
        const char *to;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, ""},
        {"http://from/", nullptr, nullptr, false, "http://from/"},
        {"http://from/", "", nullptr, false, "http://from/"},
        {"http://from/", "http://reply/", nullptr, false, "http://reply/"},
        {nullptr, "http://reply/", "http://fault/", false, "http://reply/"},
        {nullptr, "http://reply/", "http://fault/", true, "http://fault/"},
        {"http://from/", "http://reply/", "", true, "http://reply/"},
    };
    const std::string faultAction = std::string(wsaFaultAction);
    for (const auto &c : cases) {
        struct soap *soap = soap_new();
        auto *h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof(struct SOAP_ENV__Header));
        soap_default_SOAP_ENV__Header(soap, h);
        h->wsa__MessageID = soap_strdup(soap, "uuid:request");
        h->UNS1__ServiceIdentifier = soap_strdup(soap, "uri:prn");
        if (c.from)
            h->wsa__From = endpoint(soap, c.from);
        if (c.replyTo)
            h->wsa__ReplyTo = endpoint(soap, c.replyTo);
        if (c.faultTo)
            h->wsa__FaultTo = endpoint(soap, c.faultTo);
        soap->header = h;
        const std::string action = c.fault ? faultAction : "urn:reply";
        ASSERT_EQ(wsUtilFillWsaSoapHdrResp(soap, action.c_str()), 0);
        EXPECT_STREQ(h->wsa__To, c.to);
        EXPECT_EQ(std::string(h->wsa__Action), action);
        EXPECT_STREQ(h->wsa__RelatesTo, "uuid:request");
        EXPECT_EQ(strlen(h->wsa__MessageID), 41u);
        EXPECT_EQ(h->wsa__From, nullptr);
        EXPECT_EQ(h->wsa__ReplyTo, nullptr);
        EXPECT_EQ(h->wsa__FaultTo, nullptr);
        EXPECT_STREQ(h->UNS1__ServiceIdentifier, "uri:prn");
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // Without a message id the reply relates to nothing; without a header nothing happens.
    struct soap *soap = soap_new();
    EXPECT_EQ(wsUtilFillWsaSoapHdrResp(soap, "urn:reply"), -1);
    auto *h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof(struct SOAP_ENV__Header));
    soap_default_SOAP_ENV__Header(soap, h);
    soap->header = h;
    ASSERT_EQ(wsUtilFillWsaSoapHdrResp(soap, "urn:reply"), 0);
    EXPECT_EQ(h->wsa__RelatesTo, nullptr);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

TEST(WseText, ExpiryDurations)
{
    struct {
        const char *text;
        int64_t seconds;
        bool formOk;
    } cases[] = {
        {"PT1H", 3600, true},
        {"PT90S", 90, true},
        {"PT24H", 86400, true},
        {"P1D", 86400, false},
        {"P1DT0S", 86400, false},
        {"PT0S", 0, true},
        {"P1DT1H1M1S", 90061, false},
        {"pT2M", 120, false},
        {"PT30M", 1800, true},
        {"2026-01-01T00:00:00Z", 0, true},
        {"5", 0, true},
        {"", 0, false},
        {"P1Y2M", 0, false},
        {"PT4294967295S", 4294967295, true},
        {"PT4294967296S", -1, true},
        {"PT99999999999999999999S", -1, true},
        {"PT1193047H", -1, true},
        {"P49711D", -1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wseDurationSeconds(c.text), c.seconds) << c.text;
        EXPECT_EQ(wseExpiryFormOk(c.text), c.formOk) << c.text;
    }
}

TEST(WseText, SinkAddresses)
{
    struct {
        const char *address;
        bool ok;
        const char *host, *port, *path;
    } cases[] = {
        {"http://10.1.2.3:8080/sink", true, "10.1.2.3", "8080", "sink"},
        {"http://10.1.2.3:80/", true, "10.1.2.3", "80", ""},
        {"http://h:1/a/b?c", true, "h", "1", "a/b?c"},
        {"http://10.1.2.3/sink", false, "", "", ""},
        {"http://10.1.2.3:8080", false, "", "", ""},
        {"https://10.1.2.3:8080/x", false, "", "", ""},
        {"10.1.2.3:8080/x", false, "", "", ""},
        {"http://:8080/x", false, "", "", ""},
        {"http://h:/x", false, "", "", ""},
        {"http://h:80a/x", false, "", "", ""},
        {"http://h:65536/x", false, "", "", ""},
        {"http://h:0/x", false, "", "", ""},
        {"http://h/x:80", false, "", "", ""},
    };
    for (const auto &c : cases) {
        WseSink sink;
        ASSERT_EQ(wseSplitSink(c.address, &sink), c.ok) << c.address;
        if (!c.ok)
            continue;
        EXPECT_STREQ(sink.host, c.host);
        EXPECT_STREQ(sink.port, c.port);
        EXPECT_STREQ(sink.path, c.path);
    }
    // Every part keeps to its field.
    WseSink sink;
    std::string longHost = "http://" + std::string(128, 'h') + ":80/x";
    EXPECT_FALSE(wseSplitSink(longHost.c_str(), &sink));
    std::string host127 = "http://" + std::string(127, 'h') + ":80/" + std::string(127, 'p');
    EXPECT_TRUE(wseSplitSink(host127.c_str(), &sink));
    std::string longPath = "http://h:80/" + std::string(128, 'p');
    EXPECT_FALSE(wseSplitSink(longPath.c_str(), &sink));
}

} // namespace
