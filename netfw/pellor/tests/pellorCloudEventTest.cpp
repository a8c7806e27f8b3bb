// The printer's event notifications through the web server's engine (on the fake connection
// layer) and the bridge member "ce", served by a task of the test as the XMPP task serves it:
// a notification without "occurred" is answered at once ("202 Accepted", no body); one with it
// sends the capabilities event (here refused by a client without a tunnel, three tries a second
// apart) and is then answered; a notification past the limit is refused.
#include <string.h>
#include <sys/select.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "fakeNet.h"
#include "iosLib.h"
#include "pellorEvents.h"
#include "pellorTestCard.h"
#include "pellorWebDrive.h"
#include "qvApi.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "wsBridge.h"
#include "xmppClient.h"

void xmppDataInit(void);
extern WsBridgeRecord rCeIO;

namespace {

int serviceTask(int ctrlOut, int, int, int, int, int, int, int, int, int)
{
    for (;;)
        handleCloudEvent(ctrlOut);
    return 0;
}

std::string post(const std::string &body)
{
    return "POST /EventMgmt/EventNotification HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Type: text/xml\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string request(const std::string &bytes) { return webRequest(bytes); }

std::string status(const std::string &sent) { return webStatus(sent); }

class CloudEvent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp());
        xmppDataInit();
        fakeNetSetUp();
        ASSERT_EQ(ceEwsFsCreate(), 0);
        ASSERT_EQ(ewsInit(), 0);
        int ctrlOut = ceEwsFsInit();
        ASSERT_GE(ctrlOut, 0);
        ASSERT_NE(taskSpawn("tCeTest", 70, 0, 32768, serviceTask, ctrlOut, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
        dmSetUint32(cKeyPellorAgingStamp, 5, 0);
        // what the first request and the XMPP client's first refusal make once stays
        EXPECT_EQ(status(request(post("<x/>"))), "HTTP/1.1 202 Accepted");
        xmpp_send_asynchronous_data(1, "x", 1, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(rCeIO.busy, 0) << "the member is left in use";
        EXPECT_EQ(rCeIO.data, -1) << "the data descriptor is left open";
    }
};

TEST_F(CloudEvent, NotificationWithoutOccurredIsAnsweredAtOnce)
{
    uint32_t before = numDC;
    std::string sent =
        request(post("<Notification><Event>languageChange</Event><State>pending</State></Notification>"));
    EXPECT_EQ(status(sent), "HTTP/1.1 202 Accepted");
    EXPECT_NE(sent.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << sent;
    EXPECT_EQ(numDC, before) << "no event to the cloud";
}

TEST_F(CloudEvent, OccurredSendsTheEventAndThenAnswers)
{
    HeldClock held;
    uint32_t before = numDC;
    uint32_t start = tickGet();
    std::string body = "<Notification><Event>languageChange</Event><State>occurred</State></Notification>";
    std::string sent = whileStepping([&] { return request(post(body)); }, 100);
    EXPECT_EQ(status(sent), "HTTP/1.1 202 Accepted");
    EXPECT_EQ(numDC, before + 1);
    EXPECT_GE((tickGet() - start) / (uint32_t)sysClkRateGet(), 2u) << "three tries a second apart";
    char stamp[64];
    snprintf(stamp, sizeof stamp, "<dd:AgingStamp>05-%02u</dd:AgingStamp>", (unsigned)numDC % 100u);
    EXPECT_NE(strstr(TARSK_CEMessage, stamp), nullptr) << TARSK_CEMessage;
}

TEST_F(CloudEvent, NotificationPastTheLimitIsRefused)
{
    uint32_t before = numDC;
    std::string body = "<n>occurred" + std::string(kPellorCENotificationMax, ' ') + "</n>";
    EXPECT_EQ(status(request(post(body))), "HTTP/1.1 500 Internal Error");
    EXPECT_EQ(numDC, before);
    // The refused request settles once the service has confirmed it: then the next is served.
    std::string sent;
    for (int attempt = 0; attempt < 1000; attempt++) {
        sent = request(post("<x/>"));
        if (status(sent) != "HTTP/1.1 503 Service Unavailable")
            break;
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(rCeIO.ctrlIn, &reads);
        struct timeval wait = {60, 0}; // a deadline for the service's confirmation
        if (qvSelect(rCeIO.ctrlIn + 1, &reads, nullptr, nullptr, &wait) <= 0)
            break;
    }
    EXPECT_EQ(status(sent), "HTTP/1.1 202 Accepted") << "the next one is served";
}

} // namespace
