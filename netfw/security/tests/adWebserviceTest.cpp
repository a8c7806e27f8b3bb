// The credential check against the printer's security web service (sim/printerws on the
// loopback of the test's own network namespace): 200 accepts, 401, 500, a refused connection
// and a service that never answers (270 s of the card's clock) refuse; the request is the
// WS-Transfer Get with the Basic credential.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "printerWebService.h"
#include "securityLib.h"
#include "steppedClock.h"

namespace {

std::string basic(const std::string &raw) { return PrinterWebService::header(raw, "Authorization"); }

TEST(AdWebservice, AnswerByStatus)
{
    PrinterWebService service;
    ASSERT_TRUE(service.start());
    service.setAdminPassword("Pa:ss");
    service.setFixture("security-SecureFeatures", "<?xml version=\"1.0\"?><any/>");
    struct Case {
        const char *user, *password;
        int result;
    } cases[] = {
        {"admin", "Pa:ss", 0},
        {"admin", "wrong", -1},
        {"guest", "Pa:ss", -1},
        {"admin", "", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ADWebserviceReq(c.user, c.password), c.result) << c.user << ":" << c.password;
    auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    const auto &r = requests.front();
    EXPECT_EQ(r.port, 57628);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/security");
    EXPECT_EQ(PrinterWebService::header(r.raw, "Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_EQ(PrinterWebService::header(r.raw, "User-Agent"), "libcurl-agent/1.0");
    EXPECT_EQ(basic(r.raw), "Basic YWRtaW46UGE6c3M=") << "admin:Pa:ss";
    EXPECT_NE(r.body.find("urn:qv:imaging:con:service:security:SecurityService:SecureFeatures"), std::string::npos);
    EXPECT_NE(r.body.find("http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"), std::string::npos);
    EXPECT_EQ(PrinterWebService::fixtureName(r.path, r.body), "security-SecureFeatures");

    // Whatever the body, only the status counts; a server error and a missing service refuse.
    service.setFixture("security-SecureFeatures", "not xml at all");
    EXPECT_EQ(ADWebserviceReq("admin", "Pa:ss"), 0);
    service.injectFault(PrinterWebService::Fault::ServerError);
    EXPECT_EQ(ADWebserviceReq("admin", "Pa:ss"), -1);
    service.removeFixture("security-SecureFeatures");
    EXPECT_EQ(ADWebserviceReq("admin", "Pa:ss"), -1) << "404";
    service.setRefusing(true);
    EXPECT_EQ(ADWebserviceReq("admin", "Pa:ss"), -1) << "connection refused";
    service.stop();
}

TEST(AdWebservice, SilentServiceRefusesAfterTheLowSpeedWindow)
{
    PrinterWebService service;
    ASSERT_TRUE(service.start());
    service.setAdminPassword("Pa:ss");
    service.setFixture("security-SecureFeatures", "<ok/>");
    service.injectFault(PrinterWebService::Fault::Silent);
    HeldClock held;
    std::atomic<int> result{1};
    std::thread call([&] { result = ADWebserviceReq("admin", "Pa:ss"); });
    auto give = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (service.requests().empty() && std::chrono::steady_clock::now() < give)
        realPause(10000);
    ASSERT_FALSE(service.requests().empty()) << "the request did not come";
    // Still waiting 268 s on: then refused within the next few seconds of the card's clock.
    EXPECT_EQ(stepUntil([&] { return result != 1; }, 268000, 268000, 2000), -1);
    long after = stepUntil([&] { return result != 1; }, 10000, 1000, 1500);
    if (result == 1)
        service.stop(); // the held connection closed: the call ends
    call.join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(after, 2000) << "refused before 270 s";
    EXPECT_LE(after, 4000) << "refused well after 270 s";
    service.stop();
}

TEST(AdWebservice, LongCredentialsAreCut)
{
    PrinterWebService service;
    ASSERT_TRUE(service.start());
    service.setFixture("security-SecureFeatures", "<ok/>");
    std::string user(400, 'u');
    EXPECT_EQ(ADWebserviceReq(user.c_str(), "x"), -1) << "not admin";
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // "Basic " and the Base64 of the 383 characters kept.
    EXPECT_EQ(basic(requests[0].raw).size(), 6u + 4 * ((383 + 2) / 3));
    EXPECT_EQ(activeDirectory_readPayload(nullptr, 3, 7, nullptr), 21u);
    service.stop();
}

} // namespace
