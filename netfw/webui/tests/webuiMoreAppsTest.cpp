// The more-apps request against the printer's own web service (sim/printerws) on the loopback of
// the test's namespace: the reply's settings, the copy bound, 401 and a failed transfer hiding
// the menu item, the credentials and a fresh message id per request, a redirection to another
// host getting no credentials.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dmKeys01.h"
#include "dmLib.h"
#include "printerWebService.h"
#include "webuiFrame.h"
#include "webuiMoreApps.h"
#include "webuiRequest.h"

namespace {

std::string text(const char *p) { return p != nullptr ? p : "(null)"; }

const char kReply[] = "<mapriv:MoreAppsEnabled>enabled</mapriv:MoreAppsEnabled>";
uint32_t servicesMenu;
char password[17];

struct MoreApps : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        ASSERT_TRUE(webuiKeyText(mirlKeyTcpConfigPasswdAdmin, password, sizeof password));
        ASSERT_TRUE(webuiKeyWord(0x08600050, &servicesMenu, 1));
        ASSERT_EQ(dmSetUint32(0x08600050, 1, 0), 0);
    }
    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        service.setFixture("moreappsprivateservice-MoreAppsPrivateService", kReply);
        dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0);
    }
    void TearDown() override { service.stop(); }
    PrinterWebService service;
};

std::string messageIdOf(const std::string &body)
{
    size_t at = body.find("<a:MessageID>");
    return at == std::string::npos ? "" : body.substr(at, 60);
}

TEST_F(MoreApps, ReadsTheSettings)
{
    char buffer[11];
    memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(moreAppsWebserviceReq(1, buffer, 10, 2), 0);
    EXPECT_EQ(std::string(buffer), std::string(kReply, 10)) << "ten characters and a terminator";
    char whole[200] = "";
    ASSERT_EQ(moreAppsWebserviceReq(1, whole, sizeof whole - 1, 2), 0);
    char value[32];
    EXPECT_EQ(ParseWebservice(whole, 1, value, sizeof value), 1);
    EXPECT_STREQ(value, "enabled");
    EXPECT_EQ(ParseWebservice(whole, 2, value, sizeof value), 0);
    EXPECT_EQ(MoreAppsTabSupported(), 1);
    Request r;
    std::string menu = text(qvServicesWebMenuTabSet(22, &r));
    EXPECT_NE(menu.find("navigationControlOn\"><a href=\"/webserviceApps.htm\""), std::string::npos) << menu;

    auto requests = service.requests();
    ASSERT_GE(requests.size(), 2u);
    // "admin:" with the empty password; the envelope a Get of the service with its own id
    EXPECT_EQ(PrinterWebService::header(requests[0].raw, "Authorization"), "Basic YWRtaW46");
    EXPECT_EQ(PrinterWebService::header(requests[0].raw, "User-Agent"), "libcurl-agent/1.0");
    EXPECT_EQ(requests[0].path, "/moreappsprivateservice");
    EXPECT_NE(requests[0].body.find("http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"), std::string::npos);
    EXPECT_NE(messageIdOf(requests[0].body), "");
    EXPECT_NE(messageIdOf(requests[0].body), messageIdOf(requests[1].body)) << "a fresh message id each time";
}

TEST_F(MoreApps, FailuresHideTheMenuItem)
{
    Request r;
    service.setAdminPassword("other");
    EXPECT_EQ(moreAppsWebserviceReq(0, nullptr, 0, 2), -1) << "401";
    EXPECT_EQ(MoreAppsTabSupported(), 0);
    std::string menu = text(qvServicesWebMenuTabSet(22, &r));
    EXPECT_EQ(menu.find("/webserviceApps.htm"), std::string::npos) << menu;
    ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, "other", 0), 0);
    EXPECT_EQ(MoreAppsTabSupported(), 1) << "the right password";
    service.injectFault(PrinterWebService::Fault::ServerError);
    EXPECT_EQ(MoreAppsTabSupported(), 0) << "500";
    service.removeFixture("moreappsprivateservice-MoreAppsPrivateService");
    EXPECT_EQ(MoreAppsTabSupported(), 0) << "404";
    service.stop();
    EXPECT_EQ(MoreAppsTabSupported(), 0) << "no service";
}

TEST_F(MoreApps, RedirectionToAnotherHostGetsNoCredentials)
{
    ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, "s3cret", 0), 0);
    service.setAdminPassword("s3cret");
    service.injectFault(PrinterWebService::Fault::Redirect, 1, "http://localhost:7628/moreappsprivateservice");
    EXPECT_EQ(moreAppsWebserviceReq(0, nullptr, 0, 2), -1) << "the other host refuses a request without them";
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(PrinterWebService::header(requests[0].raw, "Authorization"), "");
    EXPECT_EQ(PrinterWebService::header(requests[1].raw, "Authorization"), "");
    service.injectFault(PrinterWebService::Fault::Redirect, 1, "file:///etc/passwd");
    EXPECT_EQ(moreAppsWebserviceReq(0, nullptr, 0, 2), -1) << "no redirection off the web";
}

TEST(MoreAppsParse, TagsAndBounds)
{
    char out[8];
    EXPECT_EQ(parseXMLbuffer("<a>0123456789</a>", "<a>", "</a>", out, sizeof out), 0);
    EXPECT_STREQ(out, "0123456");
    EXPECT_EQ(parseXMLbuffer("<a>open", "<a>", "</a>", out, sizeof out), -1);
    EXPECT_EQ(parseXMLbuffer("</a><a>x", "<a>", "</a>", out, sizeof out), -1) << "the close tag after the open";
    WebuiPayload p;
    ASSERT_EQ(init_curlPayload(&p), 1);
    std::string big(40000, 'b');
    EXPECT_EQ(readPayload(&big[0], 1, big.size(), &p), big.size());
    EXPECT_EQ(readPayload(&big[0], 1, big.size(), &p), 0u) << "past the reply's bound";
    EXPECT_EQ(p.length, big.size());
    EXPECT_EQ(readPayload(&big[0], 0x10000, 0x10001, &p), 0u) << "a product that overflows";
    free_curlPayload(&p);
}

} // namespace
