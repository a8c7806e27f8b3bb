// WS-Discovery's bridge member under the web server's engine (on the fake connection layer),
// served by the task's side (handleHTTPProbe) in a task of its own: the statuses a client
// sees, one request at a time, and a body that stalls.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/select.h>

#include <functional>
#include <string>

#include "cardCalls.h"
#include "cardUp.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "bridgeDrive.h"
#include "fakeNet.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "wsBridge.h"
#include "wsDiscovery.h"

// The bridge's record (wsdBridge.cpp).
extern WsBridgeRecord rWsdIO;

namespace {

char g_serviceId[64] = "0a1b2c3d-0000-4000-8000-020000000001";

const char kWsd[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

std::string envelope(const std::string &body)
{
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
               "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:wsd=\"") +
           kWsd + "\"><soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action>" + kWsd +
           "/Probe</wsa:Action><wsa:MessageID>urn:uuid:00000000-1111-2222-3333-444444444444</wsa:MessageID>"
           "</soap:Header><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

const std::string kProbe = envelope("<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe>");

std::string post(const std::string &body, const char *path = WSD_HTTP_PATH)
{
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Type: application/soap+xml\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool answered(const FakeConnection &c)
{
    return c.ended || c.sent.find("\r\n0\r\n\r\n") != std::string::npos ||
           (c.sent.find("\r\n\r\n") != std::string::npos && c.sent.find("Transfer-Encoding") == std::string::npos);
}

int messages(int fd)
{
    int n = 0;
    return zvk_ioctl(fd, PIPE_FIONMSGS, &n) < 0 ? 0 : n;
}

// The web server's side of the connection as its task loop runs it, until the predicate holds;
// false when the bridge waits on nothing (or the task stays silent for a minute).
bool drive(FakeConnection &c, const std::function<bool()> &until)
{
    return bridgeDrive(c, wsdEwsSetFds, wsdEwsCheckFds, until);
}

std::string status(const std::string &sent) { return sent.substr(0, sent.find("\r\n")); }

// The task's side: each control record served as the task "wsdiscovery" serves it.
int serviceTask(int ctrlOut, int, int, int, int, int, int, int, int, int)
{
    for (;;)
        handleHTTPProbe(ctrlOut);
    return 0;
}

class WsdBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, dmValDefault, g_serviceId, sizeof g_serviceId,
                       g_serviceId, 1);
        wsdDataInit();
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        ASSERT_EQ(wsdEwsFsCreate(), 0);
        int ctrlOut = wsdEwsFsInit();
        ASSERT_GE(ctrlOut, 0);
        ASSERT_NE(taskSpawn("tWsdBridgeTest", 70, 0, 65536, serviceTask, ctrlOut, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    }
    void TearDown() override
    {
        EXPECT_EQ(rWsdIO.busy, 0) << "the bridge is left in use";
        EXPECT_EQ(rWsdIO.data, -1) << "the data descriptor is left open";
    }
    // One request whole: what the client got.
    static std::string request(const std::string &bytes)
    {
        FakeConnection c;
        EXPECT_TRUE(c.receive(bytes));
        EXPECT_TRUE(drive(c, [&] { return answered(c); })) << c.sent;
        return c.sent;
    }
};

TEST_F(WsdBridge, StatusOfEachRequest)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *status;
        const char *part; // in what the client got
    } cases[] = {
        {"a Probe", post(kProbe), "HTTP/1.1 200 OK", "ProbeMatches"},
        {"a Probe of the scope that never matches",
         post(envelope("<wsd:Probe><wsd:Scopes>uri:thiswillnotmatch</wsd:Scopes></wsd:Probe>")),
         "HTTP/1.1 202 Accepted", "Content-Length: 0\r\n\r\n"},
        {"a Resolve (answered over UDP only)",
         post(envelope("<wsd:Resolve><wsa:EndpointReference><wsa:Address>urn:uuid:" + std::string(g_serviceId) +
                       "</wsa:Address></wsa:EndpointReference></wsd:Resolve>")),
         "HTTP/1.1 202 Accepted", "Content-Length: 0\r\n\r\n"},
        {"a body that is no XML", post("<not a soap message"), "HTTP/1.1 400 Bad Request", "Content-Length: 0\r\n\r\n"},
        {"an envelope of another message", post(envelope("<wsd:Hello/>")), "HTTP/1.1 400 Bad Request",
         "Content-Length: 0\r\n\r\n"},
        {"a cut envelope", post(kProbe.substr(0, 200)), "HTTP/1.1 400 Bad Request", "Content-Length: 0\r\n\r\n"},
        {"a POST without a body", post(""), "HTTP/1.1 400 Bad Request", ""},
        {"a GET", "GET " WSD_HTTP_PATH " HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string sent = request(k.bytes);
        EXPECT_EQ(status(sent), k.status) << sent;
        EXPECT_NE(sent.find(k.part), std::string::npos) << sent;
        EXPECT_EQ(sent.find("Fault"), std::string::npos) << "no fault is ever sent: " << sent;
        // the next Probe is served
        EXPECT_EQ(status(request(post(kProbe))), "HTTP/1.1 200 OK");
    }
}

TEST_F(WsdBridge, SecondRequestWhileOneIsBridgedGets503)
{
    std::string bytes = post(kProbe);
    FakeConnection first;
    ASSERT_TRUE(first.receive(bytes.substr(0, 300))); // the body not yet whole
    ASSERT_EQ(rWsdIO.busy, 1);
    EXPECT_EQ(status(request(post(kProbe))), "HTTP/1.1 503 Service Unavailable");
    ASSERT_TRUE(first.receive(bytes.substr(300)));
    ASSERT_TRUE(drive(first, [&] { return answered(first); }));
    EXPECT_EQ(status(first.sent), "HTTP/1.1 200 OK");
}

TEST_F(WsdBridge, StalledBodyIsGivenUpAfterFiveSeconds)
{
    std::string bytes = post(kProbe);
    FakeConnection c;
    {
        HeldClock held;
        ASSERT_TRUE(c.receive(bytes.substr(0, 300)));
        drive(c, [&] { return rWsdIO.suspended == 0; });
        // The task's answer on the control pipe is its giving up.
        long stepped = stepUntil([] { return messages(rWsdIO.ctrlIn) > 0; }, 20000, 250, 5);
        EXPECT_GE(stepped, 4750) << "given up early";
        EXPECT_LE(stepped, 8000) << "not given up";
    }
    // The task serves on: the rest of that body gets 400, the next Probe its match.
    ASSERT_TRUE(c.receive(bytes.substr(300)));
    ASSERT_TRUE(drive(c, [&] { return answered(c); }));
    EXPECT_EQ(status(c.sent), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status(request(post(kProbe))), "HTTP/1.1 200 OK");
}

} // namespace

namespace {

// A client that hangs up at each point of a request frees the bridge for the next Probe.
TEST_F(WsdBridge, ClientsThatHangUpFreeTheBridge)
{
    std::string bytes = post(kProbe);
    struct Case {
        const char *what;
        std::string sent;
        bool stall; // the task gives the body up before the client goes
        bool served = true; // the web server goes on with the request before the client goes
    } cases[] = {
        {"before the web server went on with the head", bytes.substr(0, 300), false, false},
        {"in the head", bytes.substr(0, 60), false},
        {"after the head", bytes.substr(0, bytes.find("\r\n\r\n") + 4), false},
        {"after the head, the task given the body up", bytes.substr(0, bytes.find("\r\n\r\n") + 4), true},
        {"mid-body", bytes.substr(0, 300), false},
        {"mid-body after the task gave it up", bytes.substr(0, 300), true},
        {"a body longer than the bridge takes", post(kProbe + std::string(70000, ' ')).substr(0, 40000), false},
        {"a length past the limit",
         "POST " WSD_HTTP_PATH " HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Length: 999999999\r\n\r\n" + kProbe, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        {
            FakeConnection c;
            c.receive(k.sent);
            if (k.served)
                drive(c, [&] { return rWsdIO.suspended == 0; });
            if (k.stall) {
                HeldClock held;
                EXPECT_GE(stepUntil([] { return messages(rWsdIO.ctrlIn) > 0; }, 20000, 250, 5), 0);
            }
        }
        std::string sent;
        for (int attempt = 0; attempt < 200; attempt++) {
            sent = request(post(kProbe));
            if (status(sent) != "HTTP/1.1 503 Service Unavailable")
                break;
            realPause(10000); // the task's confirmation of the end comes on its own time
        }
        EXPECT_EQ(status(sent), "HTTP/1.1 200 OK") << sent;
    }
}

} // namespace
