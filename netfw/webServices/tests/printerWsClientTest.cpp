// The client of the printer's own web service against the printer's service of sim/printerws on
// 127.0.0.1:7628, in a network namespace of its own: replies captured by path (a table fed in
// random chunks, both memory modes), the requests byte for byte with their credential, the
// start gate and the retries on the stepped clock, the certificate and data-contract entries,
// redirections, requests that do not fit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "printerWebService.h"
#include "printerWebServicesClient.h"
#include "steppedClock.h"
#include "webServicesLib.h"

namespace {

const char kPassword[] = "s3cret";

PrinterWebService &printer()
{
    static PrinterWebService service;
    return service;
}

std::vector<std::string> valuesOf(const wsNode *n)
{
    std::vector<std::string> out;
    for (; n != nullptr; n = n->next)
        out.push_back(n->value);
    return out;
}

std::string envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" + body +
           "</s:Body></s:Envelope>";
}

// A client of a test resource ("WSDPrint-Case"), its paths registered by the test.
struct CaseClient : PrinterWebServicesClient {
    explicit CaseClient(uint32_t mode, int size = 2048)
        : PrinterWebServicesClient("http://127.0.0.1:7628/WSDPrint", "urn:test:resource:Case", mode, size)
    {}
    // Feeds a reply in random chunks, as the transfer hands it over.
    void feed(const std::string &reply, std::mt19937 &random)
    {
        parseTicket(parseInit, nullptr, 0);
        size_t at = 0;
        while (at < reply.size()) {
            size_t n = std::min(reply.size() - at, (size_t)(random() % 7 + 1));
            curlData(reply.data() + at, n);
            at += n;
        }
        parseTicket(parseFinish, nullptr, 0);
    }
};

class PrinterWsClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        static char password[17];
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, kPassword, 16,
                                 password, 1),
                  0);
        printer().setAdminPassword(kPassword);
        ASSERT_TRUE(printer().loadFixtures(ZVK_PRINTERWS_FIXTURES));
        ASSERT_TRUE(printer().start()) << "127.0.0.1:7628 is taken";
    }
    void SetUp() override
    {
        PrinterWebServicesClient::ippWsAvailable = 2;
        printer().clearRequests();
        printer().setRefusing(false);
    }
};

struct CaptureCase {
    const char *name;
    std::vector<const char *> paths; // registered in order; "Result" alone is a single name
    std::string reply;
    const char *asked;
    std::vector<std::string> expected;
};

const std::vector<CaptureCase> &captureCases()
{
    static const std::vector<CaptureCase> cases = {
        {"three storage entries in document order",
         {"wprt:Storage^wprt:StorageEntry^wprt:Name"},
         envelope("<wprt:Storage><wprt:StorageEntry><wprt:Name>Disk</wprt:Name></wprt:StorageEntry>"
                  "<wprt:StorageEntry><wprt:Name>Flash</wprt:Name></wprt:StorageEntry>"
                  "<wprt:StorageEntry><wprt:Name>RAM</wprt:Name></wprt:StorageEntry></wprt:Storage>"),
         "wprt:Storage^wprt:StorageEntry^wprt:Name",
         {"Disk", "Flash", "RAM"}},
        {"text split around an entity is one value",
         {"wprt:Consumables^wprt:ConsumableEntry^wprt:Name"},
         envelope("<wprt:Consumables><wprt:ConsumableEntry><wprt:Name>Black &amp; Cyan &lt;1&gt;</wprt:Name>"
                  "</wprt:ConsumableEntry></wprt:Consumables>"),
         "wprt:Consumables^wprt:ConsumableEntry^wprt:Name",
         {"Black & Cyan <1>"}},
        {"an empty element adds no value",
         {"wprt:InputBins^wprt:InputBinEntry^wprt:Name", "wprt:InputBins^wprt:InputBinEntry^wprt:Level"},
         envelope("<wprt:InputBins><wprt:InputBinEntry><wprt:Name>Tray 1</wprt:Name><wprt:Level>5</wprt:Level>"
                  "</wprt:InputBinEntry><wprt:InputBinEntry><wprt:Name>Tray 2</wprt:Name><wprt:Level></wprt:Level>"
                  "</wprt:InputBinEntry><wprt:InputBinEntry><wprt:Name>Tray 3</wprt:Name><wprt:Level>7</wprt:Level>"
                  "</wprt:InputBinEntry></wprt:InputBins>"),
         "wprt:InputBins^wprt:InputBinEntry^wprt:Level",
         {"5", "7"}},
        {"the sibling path keeps its own list",
         {"wprt:InputBins^wprt:InputBinEntry^wprt:Name", "wprt:InputBins^wprt:InputBinEntry^wprt:Level"},
         envelope("<wprt:InputBins><wprt:InputBinEntry><wprt:Name>Tray 1</wprt:Name><wprt:Level>5</wprt:Level>"
                  "</wprt:InputBinEntry><wprt:InputBinEntry><wprt:Name>Tray 2</wprt:Name><wprt:Level></wprt:Level>"
                  "</wprt:InputBinEntry></wprt:InputBins>"),
         "wprt:InputBins^wprt:InputBinEntry^wprt:Name",
         {"Tray 1", "Tray 2"}},
        {"a single name captures its first occurrence only",
         {"Result"},
         envelope("<r><Result>1</Result><Result>2</Result></r>"),
         "Result",
         {"1"}},
        {"names are compared with their prefix",
         {"wprt:StatusSummary^wprt:PrinterState"},
         envelope("<x:StatusSummary xmlns:x=\"urn:x\"><x:PrinterState>Idle</x:PrinterState></x:StatusSummary>"),
         "wprt:StatusSummary^wprt:PrinterState",
         {}},
        {"a path not registered finds nothing",
         {"wprt:StatusSummary^wprt:PrinterState"},
         envelope("<wprt:StatusSummary><wprt:PrinterState>Idle</wprt:PrinterState></wprt:StatusSummary>"),
         "wprt:StatusSummary^wprt:PrinterPrimaryStateReason",
         {}},
        {"values before a parse error stay",
         {"wprt:ActiveCondition^wprt:DeviceCondition^wprt:Id"},
         "<a><wprt:ActiveCondition><wprt:DeviceCondition><wprt:Id>4</wprt:Id></wprt:DeviceCondition>"
         "<wprt:DeviceCondition><wprt:Id>5</wprt:Oops></wprt:DeviceCondition><wprt:DeviceCondition>"
         "<wprt:Id>6</wprt:Id></wprt:DeviceCondition></wprt:ActiveCondition></a>",
         "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Id",
         {"4", "5"}},
    };
    return cases;
}

TEST_F(PrinterWsClient, RepliesAreCapturedByPathInBothMemoryModes)
{
    std::mt19937 random(84);
    for (uint32_t mode : {1u, 2u})
        for (const CaptureCase &c : captureCases()) {
            SCOPED_TRACE(std::string(c.name) + (mode == 1 ? " (heap)" : " (pool)"));
            CaseClient client(mode);
            for (const char *path : c.paths)
                ASSERT_NE(client.parseElement(path, strchr(path, '^') != nullptr, '^'), nullptr);
            client.feed(c.reply, random);
            EXPECT_EQ(valuesOf(client.getElement(c.asked, '^')), c.expected);
            // A detached list belongs to the caller; the element can match again.
            wsNode *list = client.getElementAndReset(c.asked, '^');
            EXPECT_EQ(valuesOf(list), c.expected);
            EXPECT_EQ(client.getElement(c.asked, '^'), nullptr);
            client.deleteElemValue(list);
            client.reset();
            EXPECT_EQ(client.elementCount(), 0);
        }
}

TEST_F(PrinterWsClient, ThePoolRecordsSizesWithTheirFill)
{
    wsMemInit();
    wsMemReset();
    uint32_t recorded = 0;
    void *four = wsMalloc(4);
    memcpy(&recorded, (char *)four - 4, 4);
    EXPECT_EQ(recorded, 4u);
    void *five = wsMalloc(5);
    memcpy(&recorded, (char *)five - 4, 4);
    EXPECT_EQ(recorded, 8u);
    EXPECT_EQ((char *)five, (char *)four + 8);
    // A growth keeps the bytes; a smaller size keeps the block.
    memcpy(five, "abcd", 5);
    EXPECT_EQ(wsRealloc(five, 4), five);
    void *grown = wsRealloc(five, 40);
    EXPECT_STREQ((char *)grown, "abcd");
    // A block larger than the pool's first one comes from a block of its own.
    void *large = wsMalloc(20000);
    ASSERT_NE(large, nullptr);
    memset(large, 0x5a, 20000);
    wsMemReset();
    EXPECT_EQ(wsMalloc(4), four);
}

// Two pool-mode clients alive, as the IPP task keeps them: each reset gives back that client's
// nodes and parser memory, so fetch after fetch the heap stays where it was.
TEST_F(PrinterWsClient, ResetsOfPoolClientsSideBySideKeepTheHeapFlat)
{
    std::mt19937 random(7);
    CaseClient first(2), second(2);
    std::string reply = "<Envelope><Body><Entry><Name>tray</Name><Value>" + std::string(3000, 'v') +
                        "</Value></Entry></Body></Envelope>";
    for (CaseClient *c : {&first, &second})
        ASSERT_NE(c->parseElement("Entry/Value", 1, '/'), nullptr);
    auto round = [&] {
        for (CaseClient *c : {&first, &second}) {
            c->feed(reply, random);
            EXPECT_NE(c->getElement("Entry/Value", '/'), nullptr);
            c->reset();
            ASSERT_NE(c->parseElement("Entry/Value", 1, '/'), nullptr);
        }
    };
    for (int k = 0; k < 10; k++)
        round();
    size_t settled = mallinfo2().uordblks;
    for (int k = 0; k < 300; k++)
        round();
    EXPECT_LT(mallinfo2().uordblks, settled + 64 * 1024) << "the heap grew with the fetches";
}

TEST_F(PrinterWsClient, TheFiveHundredAndFirstElementIsRefused)
{
    CaseClient client(1);
    // Names of one length: the lookup's substring walk takes no name for another.
    for (int k = 0; k < PrinterWebServicesClient::kMaxElements; k++)
        ASSERT_NE(client.parseElement(("n" + std::to_string(1000 + k)).c_str(), 0, '^'), nullptr) << k;
    EXPECT_EQ(client.parseElement("Result", 0, '^'), nullptr);
    EXPECT_EQ(client.elementCount(), 500);
    std::mt19937 random(5);
    client.feed(envelope("<Result>3</Result><n1499>9</n1499>"), random);
    EXPECT_EQ(client.getElement("Result", '^'), nullptr);
    EXPECT_EQ(valuesOf(client.getElement("n1499", '^')), std::vector<std::string>{"9"});
}

TEST_F(PrinterWsClient, TheStatusGetIsPostedByteForByteWithTheAdminCredential)
{
    WSPrintPrinterStatus status;
    EXPECT_EQ(valuesOf(status.getElement("wprt:StatusSummary^wprt:PrinterState", '^')),
              std::vector<std::string>{"Idle"});
    EXPECT_EQ(status.httpResponse, 200);
    // A second run of the same object asks nothing.
    status.processRequest();
    std::vector<PrinterWebService::Request> requests = printer().requests();
    ASSERT_EQ(requests.size(), 1u);
    const PrinterWebService::Request &r = requests[0];
    EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), "POST /WSDPrint HTTP/1.1");
    EXPECT_EQ(PrinterWebService::header(r.raw, "Authorization"), "Basic YWRtaW46czNjcmV0"); // admin:s3cret
    EXPECT_EQ(PrinterWebService::header(r.raw, "Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_EQ(PrinterWebService::header(r.raw, "User-Agent"), "libcurl-agent/1.0");
    EXPECT_EQ(r.body,
              "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header>"
              "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>"
              "<h:ResourceURI xmlns:h=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
              "xmlns=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
              "urn:qv:imaging:con:service:WSDPrint:WSDPrintService:PrinterStatus</h:ResourceURI>"
              "<a:MessageID>urn:uuid:063ba004-bc15-49ac-a8f2-314909671564</a:MessageID>"
              "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
              "</a:ReplyTo><a:To s:mustUnderstand=\"1\">http://127.0.0.1:7628/WSDPrint</a:To></s:Header>"
              "<s:Body></s:Body></s:Envelope>");
    // The printer refuses another credential.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "wrong", 0), 0);
    WSPrintPrinterStatus refused;
    EXPECT_EQ(refused.getElement("wprt:StatusSummary^wprt:PrinterState", '^'), nullptr);
    EXPECT_EQ(refused.httpResponse, 401);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, kPassword, 0), 0);
}

TEST_F(PrinterWsClient, TheFirstRequestWaitsThirtySecondsAndTheNextWaitsForIt)
{
    HeldClock held;
    PrinterWebServicesClient::ippWsAvailable = 0;
    std::atomic<int> done{0};
    std::thread first([&] {
        WSPrintPrinterStatus c;
        c.processRequest();
        done++;
    });
    ASSERT_GE(stepUntil([] { return PrinterWebServicesClient::ippWsAvailable == 1; }, 0, 1000, 200), 0);
    std::thread second([&] {
        WSPrintCapability c;
        c.processRequest();
        done++;
    });
    long stepped = stepUntil([] { return !printer().requests().empty(); }, 60000, 1000, 20);
    EXPECT_GE(stepped, 30000);
    EXPECT_LE(stepped, 32000);
    // The second asks only after the first post has ended, at its next 10 s step.
    EXPECT_GE(stepUntil([&] { return done.load() == 2; }, 30000, 1000, 20), 0);
    first.join();
    second.join();
    std::vector<PrinterWebService::Request> requests = printer().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("PrinterStatus"), std::string::npos);
    EXPECT_NE(requests[1].body.find("PrinterCapabilities"), std::string::npos);
}

TEST_F(PrinterWsClient, ADataContractIsTriedElevenTimesTenThenTwelveSecondsApart)
{
    EXPECT_EQ(putDataContractRequest(nullptr), -1);
    EXPECT_TRUE(printer().requests().empty());
    HeldClock held;
    printer().injectFault(PrinterWebService::Fault::NotFound, 11);
    std::atomic<int> result{1};
    std::thread put([&] { result = putDataContractRequest("<Card><Name>a&amp;b</Name></Card>"); });
    ASSERT_GE(stepUntil([] { return printer().requests().size() == 1; }, 0, 1000, 2000), 0);
    std::vector<long> gaps;
    for (size_t n = 2; n <= 11; n++)
        gaps.push_back(stepUntil([n] { return printer().requests().size() == n; }, 20000, 1000, 50));
    EXPECT_GE(stepUntil([&] { return result.load() != 1; }, 5000, 1000, 20), 0);
    put.join();
    EXPECT_EQ(result.load(), -1);
    // Each step comes 50 ms after the last look: the card waits by then.
    ASSERT_EQ(gaps.size(), 10u);
    EXPECT_EQ(gaps[0], 10000);
    for (size_t k = 1; k < gaps.size(); k++)
        EXPECT_EQ(gaps[k], 12000) << "attempt " << k + 2;
    std::vector<PrinterWebService::Request> requests = printer().requests();
    ASSERT_EQ(requests.size(), 11u);
    EXPECT_NE(requests[0].body.find("transfer/Put</a:Action>"), std::string::npos);
    EXPECT_NE(requests[0].body.find("<s:Body><Card><Name>a&amp;b</Name></Card></s:Body>"), std::string::npos);
    EXPECT_EQ(requests[0].body, requests[10].body);

    // Two 404s, then the printer answers.
    printer().clearRequests();
    printer().injectFault(PrinterWebService::Fault::NotFound, 2);
    result = 1;
    std::thread again([&] { result = putDataContractRequest("<Card/>"); });
    EXPECT_GE(stepUntil([&] { return result.load() != 1; }, 40000, 1000, 20), 0);
    again.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(printer().requests().size(), 3u);
}

TEST_F(PrinterWsClient, ARetriedAttemptIsParsedAsADocumentOfItsOwn)
{
    HeldClock held;
    printer().setFixture("netvoracertificatemanagement-VerifySSLServerCertificate", envelope("<Result>-7</Result>"));
    printer().injectFault(PrinterWebService::Fault::NotFound, 1);
    std::vector<std::string> values;
    std::atomic<bool> done{false};
    std::thread ask([&] {
        PrintServiceCertificateMgmt client("PEM", "https://peer.example/");
        client.retryCount = 1;
        values = valuesOf(client.getElement("Result", '^'));
        done = true;
    });
    EXPECT_GE(stepUntil([&] { return done.load(); }, 30000, 1000, 20), 0);
    ask.join();
    EXPECT_EQ(printer().requests().size(), 2u);
    EXPECT_EQ(values, std::vector<std::string>{"-7"});
    printer().loadFixtures(ZVK_PRINTERWS_FIXTURES);
}

TEST_F(PrinterWsClient, TheCertificateResultIsTheFirstResultAsANumber)
{
    const char *fixture = "netvoracertificatemanagement-VerifySSLServerCertificate";
    struct Case {
        const char *name;
        std::string reply; // "" : no fixture (404)
        int32_t expected;
    } cases[] = {
        {"a valid chain", envelope("<Result>0</Result>"), 0},
        {"blank, sign, digit, letter", envelope("<Result> -5x</Result>"), -5},
        {"status bits", envelope("<r><Result>268435456</Result><Result>1</Result></r>"), 268435456},
        {"no Result", envelope("<Other>1</Other>"), (int32_t)0x80000000},
        {"no service", "", (int32_t)0x80000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        printer().clearRequests();
        if (c.reply.empty())
            printer().removeFixture(fixture);
        else
            printer().setFixture(fixture, c.reply);
        EXPECT_EQ(putPkcsCertRequest("-----BEGIN PKCS7-----\nMIIB<&>\n-----END PKCS7-----\n",
                                     (void *)"https://a.example/?x=1&y=<2>"),
                  c.expected);
        std::vector<PrinterWebService::Request> requests = printer().requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string &body = requests[0].body;
        EXPECT_EQ(requests[0].path, "/netvoracertificatemanagement");
        EXPECT_NE(body.find("<Certificates><Certificate>-----BEGIN PKCS7-----\nMIIB&lt;&amp;&gt;\n"),
                  std::string::npos);
        EXPECT_NE(body.find("\">https://a.example/?x=1&amp;y=&lt;2&gt;</URI>"), std::string::npos);
        EXPECT_EQ(body.find("ResourceURI"), std::string::npos);
    }
    printer().loadFixtures(ZVK_PRINTERWS_FIXTURES);
    // Refused: nothing answers.
    printer().clearRequests();
    printer().setRefusing(true);
    EXPECT_EQ(putPkcsCertRequest("PEM", (void *)"https://a.example/"), (int32_t)0x80000000);
    EXPECT_TRUE(printer().requests().empty());
    printer().setRefusing(false);
}

// The handshake that asks waits on the answer: the certificate request goes out at once,
// whether no request went out yet or another is in the start's wait.
TEST_F(PrinterWsClient, TheCertificateRequestSkipsTheStartsWait)
{
    HeldClock held;
    printer().setFixture("netvoracertificatemanagement-VerifySSLServerCertificate", envelope("<Result>0</Result>"));
    for (int gate : {0, 1}) {
        SCOPED_TRACE(gate);
        PrinterWebServicesClient::ippWsAvailable = gate;
        printer().clearRequests();
        std::atomic<int> result{1};
        std::thread ask([&] { result = putPkcsCertRequest("PEM", (void *)"https://a.example/"); });
        // No step of the clock: a wait of the start would never end.
        long waited = stepUntil([&] { return result.load() != 1; }, 0, 1000, 5000);
        if (waited < 0) { // let a waiting request go, to fail here and not hang
            PrinterWebServicesClient::ippWsAvailable = 2;
            clockStep(60000);
        }
        ask.join();
        EXPECT_EQ(waited, 0);
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(printer().requests().size(), 1u);
    }
    printer().loadFixtures(ZVK_PRINTERWS_FIXTURES);
}

TEST_F(PrinterWsClient, RequestsThatDoNotFitAreNotSent)
{
    std::string pem(15360, 'A');
    EXPECT_EQ(putPkcsCertRequest(pem.c_str(), (void *)"https://a.example/"), (int32_t)0x80000000);
    std::string body = "<Card>" + std::string(15360, 'b') + "</Card>";
    EXPECT_EQ(putDataContractRequest(body.c_str()), -1);
    // Escaping counts: 4000 '&' are 20000 bytes on the wire.
    std::string amps(4000, '&');
    EXPECT_EQ(putPkcsCertRequest(amps.c_str(), (void *)"https://a.example/"), (int32_t)0x80000000);
    EXPECT_TRUE(printer().requests().empty());
    // What fits goes out.
    EXPECT_EQ(putPkcsCertRequest(std::string(14000, 'A').c_str(), (void *)"u"), 0);
    EXPECT_EQ(printer().requests().size(), 1u);
}

TEST_F(PrinterWsClient, RedirectionsAreFollowedOnlyOnTheLoopbackAndAtMostFive)
{
    const std::string self = "http://127.0.0.1:7628/WSDPrint";
    printer().injectFault(PrinterWebService::Fault::Redirect, 5, self);
    {
        WSPrintPrinterStatus status;
        EXPECT_EQ(valuesOf(status.getElement("wprt:StatusSummary^wprt:PrinterState", '^')),
                  std::vector<std::string>{"Idle"});
    }
    EXPECT_EQ(printer().requests().size(), 6u);
    printer().clearRequests();
    printer().injectFault(PrinterWebService::Fault::Redirect, 6, self);
    {
        WSPrintPrinterStatus status;
        EXPECT_EQ(status.getElement("wprt:StatusSummary^wprt:PrinterState", '^'), nullptr);
    }
    EXPECT_EQ(printer().requests().size(), 6u);

    // Another address of the loopback device is another host: the credential does not go there.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7630);
    a.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::string got;
    std::thread other([&] {
        // What a connection brings within a second; then it is closed.
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return;
        int c = accept(listener, nullptr, nullptr);
        pollfd q = {c, POLLIN, 0};
        char buffer[512];
        ssize_t n;
        while (poll(&q, 1, 1000) == 1 && (n = recv(c, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, (size_t)n);
        close(c);
    });
    printer().injectFault(PrinterWebService::Fault::Redirect, 1, "http://127.0.0.2:7630/WSDPrint");
    {
        WSPrintPrinterStatus status;
        EXPECT_EQ(status.getElement("wprt:StatusSummary^wprt:PrinterState", '^'), nullptr);
    }
    other.join();
    close(listener);
    EXPECT_EQ(got, "");
}

} // namespace
