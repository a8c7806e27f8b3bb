// The cloud web service "/pellor" through the web server's engine (fake connection layer), its
// bridge member "wse" and the task "wspellor": Get and Put of the two switches on both
// resources, a Put that names one switch, a value past the first pipe message, another action,
// neither resource, the enable key, the realm, and the shutdown key acknowledged once.
#include <string.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dmKeys0F.h"
#include "dmKeys30.h"
#include "dmKeys4B.h"
#include "dmKeys60.h"
#include "dmKeys61.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "pellorTestCard.h"
#include "pellorWebDrive.h"
#include "pellorWs.h"
#include "wsBridge.h"
#include "wsUtil.h"
#include "zvStop.h"

extern WsBridgeRecord rWseIO;

namespace {

const char kCredential[] = "YWRtaW46c2VjcmV0"; // admin:secret
const char kWxf[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer";
const char kAllowed[] = "urn:qv:imaging:con:service:pellor:PellorService:AllowedServices";
const char kBase[] = "urn:qv:imaging:con:service:pellor:PellorService";

std::string envelope(const std::string &action, const std::string &resource, const std::string &body)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:h=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\"><s:Header>"
           "<a:To>http://10.0.0.1/pellor</a:To><a:Action> " +
           action +
           " </a:Action><a:MessageID>urn:uuid:0000-test</a:MessageID><a:ReplyTo><a:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>" +
           (resource.empty() ? "" : "<h:ResourceURI>" + resource + "</h:ResourceURI>") + "</s:Header><s:Body>" + body +
           "</s:Body></s:Envelope>";
}

std::string post(const std::string &body, const std::string &path = "/pellor", bool credential = true)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Type: application/soap+xml\r\n" +
           (credential ? std::string("Authorization: Basic ") + kCredential + "\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string values(const char *optIn, const char *email)
{
    std::string s = "<ep:AllowedServices xmlns:ep=\"urn:x\">";
    if (optIn != nullptr)
        s += std::string("<ep:OptIn>") + optIn + "</ep:OptIn>";
    if (email != nullptr)
        s += std::string("<ep:EmailService>") + email + "</ep:EmailService>";
    return s + "</ep:AllowedServices>";
}

uint32_t key(uint32_t k) { return dmGetUint32Or(k, 99, 0); }

int g_watchersBefore; // the card stop's watchers before the task ran

void setSwitches(uint32_t optIn, uint32_t connection)
{
    dmSetUint32(cKeyPellorOptInCtrl, optIn, 0);
    dmSetUint32(cKeyPellorConnectionCtrl, connection, 0);
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
}

class PellorWs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp(CardLevel::Notifications));
        const uint32_t zero = 0;
        ASSERT_EQ(dmEnsure(cKeySdShutdownNotice, 4, &zero), 0);
        ASSERT_EQ(dmEnsure(cKeySdShutdownAckCount, 4, &zero), 0);
        // the card's identity in message ids
        const uint8_t mac[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        ASSERT_EQ(dmEnsure(mirlKeyInterfaceDefaultMacAddress, sizeof mac, mac), 0);
        char id[64];
        ASSERT_EQ(wsUtilGetMessageID(id, sizeof id), 0);
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        EwsAuthRealmParams credential = {{0, (uint32_t)(uintptr_t) "admin", (uint32_t)(uintptr_t) "secret", 7}};
        ASSERT_EQ(ewsAuthRegister("Pellor Authentication", &credential), 0);
        ASSERT_EQ(wseInit(), 0);
        dmSetUint32(mirlKeyVoraWebStarted, 1, 0);
        g_watchersBefore = zvShutdownWatchers();
        ASSERT_EQ(wseActv(), 0);
        // the task registers the member once it runs
        ASSERT_TRUE(webWaitFor([&] { return rWseIO.fileSystem != nullptr; }));
        ASSERT_NE(rWseIO.fileSystem, nullptr);
        // what the first request and the first refusal of a disabled service make once stays
        webRequest(post(envelope(std::string(kWxf) + "/Get", kAllowed, "")));
        dmSetUint32(cKeyPellorWsEnable, 0, 0);
        ASSERT_TRUE(webWaitFor([&] { return wsePellorModuleState() == WsePellorState::Disabled; }));
        webRequest(post(envelope(std::string(kWxf) + "/Get", kAllowed, "")));
        dmSetUint32(cKeyPellorWsEnable, 2, 0); // and the first refused value
        dmSetUint32(cKeyPellorWsEnable, 1, 0);
        ASSERT_TRUE(webWaitFor([] { return wsePellorModuleState() == WsePellorState::Enabled; }));
    }
    // The task is back in its wait (what its wait holds counted alike before and after).
    static void settle()
    {
        for (int round = 0; round < 3; round++) {
            ASSERT_TRUE(
                webWaitFor([] { return wsePellorIdle() || wsePellorModuleState() == WsePellorState::ShutDown; }));
            for (int i = 0; i < 1000; i++)
                std::this_thread::yield();
        }
    }
    void SetUp() override { settle(); }
    void TearDown() override
    {
        settle();
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(rWseIO.busy, 0) << "the member is left in use";
    }
};

TEST_F(PellorWs, GetAndPutOnBothResources)
{
    struct Case {
        const char *name;
        uint32_t optIn, connection; // before
        std::string action, resource, body;
        std::string element; // the reply's body element and content
        uint32_t optInAfter, connectionAfter, command;
    };
    const std::string get = std::string(kWxf) + "/Get", put = std::string(kWxf) + "/Put";
    const Case cases[] = {
        {"Get of the allowed services", 0, 1, get, kAllowed, "",
         "<ep:AllowedServices><ep:OptIn>disabled</ep:OptIn><ep:EmailService>enabled</ep:EmailService>", 0, 1, 0},
        {"Get of the base resource", 1, 0, get, kBase, "", "<pellor:PellorService><ep:AllowedServices xmlns:ep=", 1, 0,
         0},
        {"Put on the base resource", 0, 1, put, kBase, values("enabled", "disabled"),
         "<ep:OptIn>enabled</ep:OptIn><ep:EmailService>disabled</ep:EmailService></ep:AllowedServices>"
         "</pellor:PellorService>",
         1, 0, 5},
        {"Put naming only the opt-in keeps the e-mail service", 0, 1, put, kAllowed, values("enabled", nullptr),
         "<ep:OptIn>enabled</ep:OptIn><ep:EmailService>enabled</ep:EmailService>", 1, 1, 5},
        {"Put of a value neither enabled nor disabled leaves it", 1, 1, put, kAllowed, values("yes", "disabled"),
         "<ep:OptIn>enabled</ep:OptIn><ep:EmailService>disabled</ep:EmailService>", 1, 0, 5},
        {"Put whose values come after the first pipe message", 0, 0, put, kAllowed,
         "<pad>" + std::string(6000, 'x') + "</pad>" + values("enabled", "enabled"),
         "<ep:OptIn>enabled</ep:OptIn><ep:EmailService>enabled</ep:EmailService>", 1, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setSwitches(c.optIn, c.connection);
        std::string sent = webRequest(post(envelope(c.action, c.resource, c.body)));
        EXPECT_EQ(webStatus(sent), "HTTP/1.1 200 OK");
        std::string body = webBody(sent);
        EXPECT_NE(body.find(c.element), std::string::npos) << body;
        EXPECT_NE(body.find(c.action + "Response"), std::string::npos) << "the reply's action";
        EXPECT_NE(body.find("urn:uuid:0000-test"), std::string::npos) << "RelatesTo the request";
        EXPECT_EQ(key(cKeyPellorOptInCtrl), c.optInAfter);
        EXPECT_EQ(key(cKeyPellorConnectionCtrl), c.connectionAfter);
        EXPECT_EQ(key(cKeyPellorMgrCommand), c.command);
    }
}

TEST_F(PellorWs, RefusalsAndFaults)
{
    setSwitches(0, 0);
    // another action: the SOAP library's fault
    std::string sent = webRequest(post(envelope(std::string(kWxf) + "/Delete", kAllowed, "")));
    EXPECT_NE(webBody(sent).find("Fault"), std::string::npos) << sent;
    // neither resource: an empty reply
    sent = webRequest(post(envelope(std::string(kWxf) + "/Put", "urn:other", values("enabled", "enabled"))));
    EXPECT_EQ(webStatus(sent), "HTTP/1.1 200 OK");
    EXPECT_EQ(webBody(sent), "");
    EXPECT_EQ(key(cKeyPellorOptInCtrl), 0u);
    // no credential: the realm's challenge, nothing served
    sent = webRequest(
        post(envelope(std::string(kWxf) + "/Put", kAllowed, values("enabled", "enabled")), "/pellor", false));
    EXPECT_EQ(webStatus(sent), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(key(cKeyPellorOptInCtrl), 0u);
    // "/Pellor" is the same endpoint
    sent = webRequest(post(envelope(std::string(kWxf) + "/Get", kAllowed, ""), "/Pellor"));
    EXPECT_NE(webBody(sent).find("<ep:OptIn>disabled</ep:OptIn>"), std::string::npos) << sent;
}

TEST_F(PellorWs, TheEnableKeyIsHonoured)
{
    setSwitches(0, 0);
    ASSERT_NE(dmSetUint32(cKeyPellorWsEnable, 0, 0), -1);
    ASSERT_TRUE(webWaitFor([&] { return wsePellorModuleState() == WsePellorState::Disabled; }));
    EXPECT_EQ(dmSetUint32(cKeyPellorWsEnable, 2, 0), -1) << "0 and 1 only";
    std::string sent = webRequest(post(envelope(std::string(kWxf) + "/Put", kAllowed, values("enabled", "enabled"))));
    EXPECT_NE(webBody(sent).find("The service is disabled"), std::string::npos) << sent;
    EXPECT_EQ(key(cKeyPellorOptInCtrl), 0u);
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    ASSERT_NE(dmSetUint32(cKeyPellorWsEnable, 1, 0), -1);
    ASSERT_TRUE(webWaitFor([&] { return wsePellorModuleState() == WsePellorState::Enabled; }));
    sent = webRequest(post(envelope(std::string(kWxf) + "/Put", kAllowed, values("enabled", "enabled"))));
    EXPECT_EQ(key(cKeyPellorOptInCtrl), 1u) << sent;
}

// Last: the service ends. The card's stop waits for the task's acknowledgement as for any
// watcher's: an acknowledgement it did not count would let the stop go on before another
// watcher (the configuration task, whose writer saves the settings) has acknowledged.
TEST_F(PellorWs, ShutdownIsAcknowledgedOnceAndServesNoMore)
{
    EXPECT_EQ(zvShutdownWatchers(), g_watchersBefore + 1) << "the task counts itself once";
    uint32_t before = key(cKeySdShutdownAckCount);
    EXPECT_EQ(zvShutdownNotify(30 * sysClkRateGet()), 1) << "the stop waited for the task's acknowledgement";
    ASSERT_TRUE(webWaitFor([&] { return wsePellorModuleState() == WsePellorState::ShutDown; }));
    ASSERT_TRUE(webWaitFor([&] { return key(cKeySdShutdownAckCount) != before; }));
    EXPECT_EQ(key(cKeySdShutdownAckCount), before + 1);
    dmSetUint32(cKeySdShutdownNotice, 2, 0);
    std::string sent = webRequest(post(envelope(std::string(kWxf) + "/Get", kAllowed, "")));
    EXPECT_EQ(webStatus(sent), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(key(cKeySdShutdownAckCount), before + 1) << "acknowledged once";
}

} // namespace
