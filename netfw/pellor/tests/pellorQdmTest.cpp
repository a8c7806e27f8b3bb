// The configuration resources through the web server's engine (fake connection layer) over a
// fake cloud, with the test as the printer's web server on 127.0.0.1 (a namespace of its own):
// each path's status rules for loopback and network clients, the documents, the PUT bodies
// (read-only elements, not well-formed, past the limit, in small pieces), the instruction page
// handed to the manager, and the discovery tree fetched once, refused while it is fetched and
// fetched again after a tree without the card's entry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dmKeys34.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "pellorMgrFake.h"
#include "pellorQdm.h"
#include "pellorTestCard.h"
#include "pellorWebDrive.h"

namespace {

constexpr uint16_t kPrinterPort = 18080;
const char kCredential[] = "Authorization: Basic YWRtaW46c2VjcmV0\r\n"; // admin:secret

// The printer's web server: answers each GET with the tree it holds, once released.
struct PrinterWeb {
    int listener = -1;
    std::thread thread;
    std::mutex lock;
    std::condition_variable released;
    bool hold = false, stopping = false;
    std::string tree;
    std::atomic<int> requests{0};

    bool start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPrinterPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 4) != 0)
            return false;
        thread = std::thread([this] { serve(); });
        return true;
    }
    void serve()
    {
        for (;;) {
            int s = accept(listener, nullptr, nullptr);
            if (s < 0)
                return;
            std::string head;
            char b[512];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(s, b, sizeof b);
                if (n <= 0)
                    break;
                head.append(b, (size_t)n);
            }
            requests++;
            std::string reply;
            {
                std::unique_lock<std::mutex> l(lock);
                released.wait(l, [this] { return !hold || stopping; });
                reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + tree;
            }
            if (head.rfind("GET /DevMgmt/DiscoveryTree.xml ", 0) != 0)
                reply = "HTTP/1.0 404 Not Found\r\n\r\n";
            ssize_t w = write(s, reply.data(), reply.size());
            (void)w;
            close(s);
        }
    }
    void setHold(bool on)
    {
        std::lock_guard<std::mutex> l(lock);
        hold = on;
        released.notify_all();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> l(lock);
            stopping = true;
            released.notify_all();
        }
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
};
PrinterWeb g_printer;

const std::string kTree =
    "<?xml version=\"1.0\"?><qdm:DiscoveryTree xmlns:qdm=\"q\"><qdm:SupportedTree>"
    "<dd:ResourceURI>/x</dd:ResourceURI></qdm:SupportedTree><!-- ZVK entry 0123456789 -->"
    "<qdm:Rest>this part is replaced</qdm:Rest></qdm:DiscoveryTree>";

std::string req(const std::string &method, const std::string &path, const std::string &body = "",
                bool credential = false)
{
    return method + " " + path + " HTTP/1.1\r\nHost: 10.0.0.1\r\n" + (credential ? kCredential : "") +
           (method == "GET" ? ""
                            : "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

uint32_t key(uint32_t k) { return dmGetUint32Or(k, 99, 0); }

class PellorQdm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp(CardLevel::Notifications));
        ASSERT_TRUE(pellorMgrFakeKeys());
        pellorCloud = &g_fakeCloud;
        pmlFixturePrinter();
        const uint32_t port = kPrinterPort;
        ASSERT_EQ(dmEnsure(cKeyXip2PrinterWebPort, 4, &port), 0);
        ASSERT_TRUE(g_printer.start()) << "127.0.0.1:" << kPrinterPort << " is taken";
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        EwsAuthRealmParams credential = {{0, (uint32_t)(uintptr_t) "admin", (uint32_t)(uintptr_t) "secret", 7}};
        ASSERT_EQ(ewsAuthRegister("Master", &credential), 0);
        ASSERT_EQ(PellorQdmInit(), 0);
        // what the first request of each path makes once (its document entry) stays
        for (const char *path : {"/PellorManifest.xml", "/Pellor/PellorConfigCap.xml", "/Pellor/PellorConfigDyn.xml",
                                 "/Pellor/XMPPConfiguration", "/Pellor/EmailAddress", "/Pellor/PrinterSignature",
                                 "/Pellor/InstructionPage", "/DevMgmt/DiscoveryTree.xml"}) {
            dmSetString(cKeyPellorEmailAddr, "printer42@print.cloud.example", 0);
            webRequest(req(strcmp(path, "/Pellor/InstructionPage") == 0 ? "POST" : "GET", path), true);
        }
        pellorQdmTreeReset();
    }
    static void TearDownTestSuite() { g_printer.stop(); }
    void SetUp() override
    {
        g_fake.reset();
        dmSetString(cKeyPellorEmailAddr, "", 0);
        dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    }
    void TearDown() override { EXPECT_EQ(ewsContextCount(), 0u); }
};

TEST_F(PellorQdm, StatusRules)
{
    struct Case {
        const char *method, *path;
        bool loopback, email, credential;
        const char *status;
    };
    const Case cases[] = {
        {"GET", "/Pellor/EmailAddress", true, false, false, "403 Forbidden"},
        {"GET", "/Pellor/PrinterSignature", true, false, false, "409 Conflict"},
        {"POST", "/Pellor/InstructionPage", true, false, false, "409 Conflict"},
        {"GET", "/Pellor/XMPPConfiguration", false, true, true, "404 Not Found"},
        {"PUT", "/Pellor/XMPPConfiguration", false, true, true, "404 Not Found"},
        {"GET", "/Pellor/XMPPConfiguration", true, false, false, "403 Forbidden"},
        {"GET", "/Pellor/XMPPConfiguration", true, true, false, "200 OK"},
        {"PUT", "/PellorManifest.xml", true, true, false, "404 Not Found"},
        {"POST", "/Pellor/PellorConfigCap.xml", true, true, false, "405 Method Not Allowed"},
        {"PUT", "/Pellor/PellorConfigCap.xml", true, true, false, "405 Method Not Allowed"},
        {"POST", "/Pellor/PellorConfigDyn.xml", true, true, false, "404 Not Found"},
        {"PUT", "/Pellor/EmailAddress", true, true, false, "404 Not Found"},
        {"GET", "/Pellor/InstructionPage", true, true, false, "404 Not Found"},
        {"GET", "/Pellor/PellorConfigCap.xml", false, false, false, "401 Unauthorized"},
        {"GET", "/PellorManifest.xml", false, false, false, "401 Unauthorized"},
        {"GET", "/Pellor/PellorConfigCap.xml", false, false, true, "200 OK"},
        {"GET", "/PellorManifest.xml", true, false, false, "200 OK"},
        {"GET", "/Pellor/EmailAddress", false, true, true, "200 OK"},
        {"GET", "/Pellor/PrinterSignature", true, true, false, "200 OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.loopback ? " loopback" : " network"));
        dmSetString(cKeyPellorEmailAddr, c.email ? "printer42@print.cloud.example" : "", 0);
        std::string sent = webRequest(req(c.method, c.path, "<x/>", c.credential), c.loopback);
        EXPECT_EQ(webStatus(sent), std::string("HTTP/1.1 ") + c.status);
    }
}

TEST_F(PellorQdm, Documents)
{
    dmSetString(cKeyPellorEmailAddr, "printer42@print.cloud.example", 0);
    dmSetUint32(cKeyPellorOptInCtrl, 1, 0);
    dmSetUint32(cKeyPellorEmailCtrl, 0, 0);
    dmSetUint32(cKeyPellorWebServiceStatus, 1, 0);
    dmSetUint32(cKeyPellorConnectionStatus, 4, 0);
    std::string body = webBody(webRequest(req("GET", "/Pellor/PellorConfigDyn.xml"), true));
    for (const char *part : {"<dd:MakeAndModel>QV LaserPrinter 4100</dd:MakeAndModel>",
                             "<dd:SerialNumber>CN12345678</dd:SerialNumber>", "<dd:Revision>20261201.1</dd:Revision>",
                             "<ep:CloudConfiguration><ep:EmailService>enabled</ep:EmailService><ep:SipService>enabled",
                             "<ep:AllowedServices><ep:OptIn>enabled</ep:OptIn><ep:EmailService>disabled",
                             "<ep:RegistrationState>registered</ep:RegistrationState>",
                             "<ep:XMPPConnectionState>Authentication Error</ep:XMPPConnectionState>",
                             "<ep:BeaconState>disabled</ep:BeaconState>", "</ep:PellorConfigDyn>"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    // a failed cloud read still answers, with the cloud's three switches off
    g_fake.getCfg = eCurlError;
    body = webBody(webRequest(req("GET", "/Pellor/PellorConfigDyn.xml"), true));
    EXPECT_NE(body.find("<ep:CloudConfiguration><ep:EmailService>disabled</ep:EmailService><ep:SipService>disabled"
                        "</ep:SipService><ep:MobileAppsService>disabled"),
              std::string::npos)
        << body;
    EXPECT_EQ(key(cKeyPellorMgrState), 0u) << "the manager's state is the manager's";
    body = webBody(webRequest(req("GET", "/Pellor/EmailAddress"), true));
    EXPECT_NE(body.find("<dd:EmailAddress>printer42@print.cloud.example</dd:EmailAddress>"), std::string::npos) << body;
    body = webBody(webRequest(req("GET", "/PellorManifest.xml"), true));
    EXPECT_NE(body.find("<dd:ResourceURI>/XMPPConfiguration</dd:ResourceURI>"), std::string::npos) << body;
    body = webBody(webRequest(req("GET", "/Pellor/PellorConfigCap.xml"), true));
    EXPECT_NE(body.find("</epcap:PellorConfigCap>"), std::string::npos) << body;
    dmSetUint32(cKeyPellorXMPPTcpPort, 5223, 1);
    body = webBody(webRequest(req("GET", "/Pellor/XMPPConfiguration"), true));
    EXPECT_NE(body.find("<dd3:ActivePort>5222</dd3:ActivePort>"), std::string::npos) << "refreshed first\n" << body;
    EXPECT_NE(body.find("<dd:Port>5223</dd:Port><dd:Priority>2</dd:Priority>"), std::string::npos) << body;
}

TEST_F(PellorQdm, PutBodies)
{
    const std::string dyn = "/Pellor/PellorConfigDyn.xml", xmpp = "/Pellor/XMPPConfiguration";
    dmSetString(cKeyPellorEmailAddr, "printer42@print.cloud.example", 0);
    struct Case {
        const char *name;
        std::string path, body;
        size_t piece;
        const char *status;
        uint32_t optIn, email, whitespace, command;
    };
    const std::string optOut =
        "<ep:PellorConfigDyn><ep:CloudConfiguration><ep:EmailService>disabled</ep:EmailService>"
        "</ep:CloudConfiguration><ep:AllowedServices><ep:OptIn>disabled</ep:OptIn>"
        "<ep:EmailService>enabled</ep:EmailService></ep:AllowedServices></ep:PellorConfigDyn>";
    const std::string asRead =
        "<ep:PellorConfigDyn><dd:Version><dd:Revision>1.0</dd:Revision></dd:Version>"
        "<ep:AllowedServices><ep:OptIn>disabled</ep:OptIn></ep:AllowedServices>"
        "</ep:PellorConfigDyn>";
    const std::string minutes =
        "<ep:XMPPConfiguration><dd3:WhiteSpaceInterval><dd:Value>2</dd:Value>"
        "<dd:Unit>minutes</dd:Unit></dd3:WhiteSpaceInterval></ep:XMPPConfiguration>";
    const Case cases[] = {
        {"the document as read holds dd:Version", dyn, asRead, 4096, "405 Method Not Allowed", 1, 0, 30, 0},
        {"opting out, the cloud's value not applied", dyn, optOut, 4096, "200 OK", 0, 1, 30, 5},
        {"the same body in 7-byte pieces", dyn, optOut, 7, "200 OK", 0, 1, 30, 5},
        {"not well-formed", dyn, "<ep:PellorConfigDyn><ep:OptIn>disabled</ep:PellorConfigDyn>", 4096,
         "500 Internal Error", 1, 0, 30, 0},
        {"past 3999 bytes", dyn, optOut + std::string(4000 - optOut.size(), ' '), 4096, "413 Payload Too Large", 1, 0,
         30, 0},
        {"3999 bytes", dyn, optOut + std::string(3999 - optOut.size(), ' '), 500, "200 OK", 0, 1, 30, 5},
        {"an interval in minutes", xmpp, minutes, 4096, "200 OK", 1, 0, 120, 0},
        {"the active port is read-only", xmpp,
         "<ep:XMPPConfiguration><dd3:ActivePort>1</dd3:ActivePort></ep:XMPPConfiguration>", 4096,
         "405 Method Not Allowed", 1, 0, 30, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dmSetUint32(cKeyPellorOptInCtrl, 1, 0);
        dmSetUint32(cKeyPellorEmailCtrl, 0, 0);
        dmSetUint32(cKeyPellorWhitespaceInterval, 30, 0);
        dmSetUint32(cKeyPellorMgrCommand, 0, 0);
        std::string sent = webRequest(req("PUT", c.path, c.body), true, c.piece);
        EXPECT_EQ(webStatus(sent), std::string("HTTP/1.1 ") + c.status);
        EXPECT_EQ(key(cKeyPellorOptInCtrl), c.optIn);
        EXPECT_EQ(key(cKeyPellorEmailCtrl), c.email);
        EXPECT_EQ(key(cKeyPellorWhitespaceInterval), c.whitespace);
        EXPECT_EQ(key(cKeyPellorMgrCommand), c.command);
    }
    EXPECT_EQ(g_fake.callText().find("set"), std::string::npos) << "no cloud call in the web server's task";
}

TEST_F(PellorQdm, InstructionPageGoesToTheManager)
{
    dmSetString(cKeyPellorEmailAddr, "printer42@print.cloud.example", 0);
    std::string sent = webRequest(req("POST", "/Pellor/InstructionPage", ""), true);
    EXPECT_EQ(webStatus(sent), "HTTP/1.1 202 Accepted");
    EXPECT_EQ(key(cKeyPellorMgrCommand), 4u);
    EXPECT_EQ(g_fake.callText(), "") << "no cloud call in the web server's task";
}

TEST_F(PellorQdm, DiscoveryTree)
{
    pellorQdmTreeReset();
    // a tree without the card's entry: the read fails, the next request fetches again
    g_printer.tree = "<?xml version=\"1.0\"?><qdm:DiscoveryTree></qdm:DiscoveryTree>";
    int before = g_printer.requests;
    std::string body = webBody(webRequest(req("GET", "/DevMgmt/DiscoveryTree.xml"), false));
    EXPECT_EQ(body.find("</qdm:DiscoveryTree>"), std::string::npos) << body;
    EXPECT_EQ(pellorQdmTreeState(), 0);
    EXPECT_EQ(g_printer.requests, before + 1);

    g_printer.tree = kTree;
    // while the fetch is under way, another request is turned away
    g_printer.setHold(true);
    FakeConnection first(false);
    ASSERT_TRUE(first.receive(req("GET", "/DevMgmt/DiscoveryTree.xml")));
    ASSERT_TRUE(webWaitFor([&] { return g_printer.requests != before + 1; }));
    EXPECT_EQ(pellorQdmTreeState(), 1);
    EXPECT_EQ(webStatus(webRequest(req("GET", "/DevMgmt/DiscoveryTree.xml"), false)),
              "HTTP/1.1 503 Service Unavailable");
    g_printer.setHold(false);
    ASSERT_TRUE(webDrive(first));
    body = webBody(first.sent);
    size_t cut = kTree.find("ZVK") + 18;
    EXPECT_EQ(body.rfind(kTree.substr(0, cut), 0), 0u) << body;
    EXPECT_EQ(body.find("this part is replaced"), std::string::npos);
    EXPECT_NE(body.find("<qdm:ManifestURI>/PellorManifest.xml</qdm:ManifestURI>"), std::string::npos) << body;
    EXPECT_NE(body.find("</qdm:DiscoveryTree>"), std::string::npos);
    EXPECT_EQ(pellorQdmTreeState(), 2);
    // kept: the next requests are served from memory
    int fetched = g_printer.requests;
    EXPECT_EQ(webBody(webRequest(req("GET", "/DevMgmt/DiscoveryTree.xml"), false)), body);
    EXPECT_EQ(g_printer.requests, fetched);
}

TEST(PellorQdmSplice, BoundedByTheTree)
{
    char out[8192];
    const char senwell[] = "<!-- Pellor not supported-->";
    // "ZVK" near the end: the cut stays inside the printer's text
    std::string tree = "<?xml?>abcZVK12";
    int n = pellorQdmSpliceTree(tree.data(), tree.size(), true, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, 15), tree);
    EXPECT_NE(strstr(out, senwell), nullptr);
    EXPECT_EQ(pellorQdmSpliceTree("ZVK<?xml", 8, false, out, sizeof out), -1) << "ZVK before the declaration";
    EXPECT_EQ(pellorQdmSpliceTree(tree.data(), tree.size(), false, out, 40), -1) << "no room";
}

} // namespace
