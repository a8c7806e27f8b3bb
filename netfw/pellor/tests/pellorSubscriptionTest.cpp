// The card's event subscription at the printer's web service (sim/printerws on 127.0.0.1:7628,
// in a network namespace of its own): the list checked for the card's address and identifier,
// an old subscription cancelled, a new one made and its identifier kept; the requests' form,
// the retries on the stepped clock and the answer buffer's bound.
#include <arpa/inet.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorSubscription.h"
#include "pellorTestCard.h"
#include "printerWebService.h"
#include "steppedClock.h"

namespace {

PrinterWebService *g_printer;
const char kCardAddress[] = "10.1.2.3";
const char kNotify[] = "10.1.2.3/EventMgmt/EventNotification";

std::string text(uint32_t k)
{
    char b[256];
    dmGetStringOr(k, b, sizeof b, "", 0);
    return b;
}

std::string listAnswer(const std::string &inside)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
           "<SubscriptionList>" +
           inside + "</SubscriptionList></s:Body></s:Envelope>";
}

std::string subscription(const std::string &address, const std::string &id)
{
    return "<Subscription><NotifyTo>http://" + address + "</NotifyTo><Identifier>" + id +
           "</Identifier></Subscription>";
}

// The fixtures each request of the test's printer answers from.
std::string actions()
{
    std::string s;
    for (const PrinterWebService::Request &r : g_printer->requests())
        s += (s.empty() ? "" : " ") + PrinterWebService::fixtureName(r.path, r.body);
    g_printer->clearRequests();
    return s;
}

class PellorSubscription : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp());
        uint32_t ip = inet_addr(kCardAddress);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigIP, 4, &ip), 0);
        ASSERT_EQ(dmSetIpAddr(mirlKeyTcpConfigIP, ip, 0), 0);
        g_printer = new PrinterWebService();
        ASSERT_TRUE(g_printer->start()) << "127.0.0.1:7628 is taken";
    }
    static void TearDownTestSuite()
    {
        g_printer->stop();
        delete g_printer;
    }
    void SetUp() override
    {
        g_printer->clearRequests();
        g_printer->setFixture("internetprintingprotocol-Subscribe",
                              "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                              "<SubscribeResponse><Identifier>urn:uuid:11111111-2222-3333-4444-555555555555"
                              "</Identifier></SubscribeResponse></s:Body></s:Envelope>");
        g_printer->setFixture("internetprintingprotocol-Unsubscribe", "<ok/>");
    }
};

TEST_F(PellorSubscription, ListDecidesWhetherToSubscribe)
{
    const struct {
        const char *name, *stored, *list;
        int result;
        const char *requests;
    } rows[] = {
        {"none stored, not listed", "", "", 0,
         "internetprintingprotocol-SubscriptionList internetprintingprotocol-Unsubscribe"},
        {"none stored, the card's address listed", "", "A", -1, "internetprintingprotocol-SubscriptionList"},
        {"ours listed", "urn:uuid:aaaa", "A+ID", -1, "internetprintingprotocol-SubscriptionList"},
        {"another identifier at our address", "urn:uuid:aaaa", "A+OTHER", 0,
         "internetprintingprotocol-SubscriptionList internetprintingprotocol-Unsubscribe"},
        {"our identifier at another address", "urn:uuid:aaaa", "B+ID", 0,
         "internetprintingprotocol-SubscriptionList internetprintingprotocol-Unsubscribe"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        dmSetString(cKeyPellorSubscribeIdentifier, r.stored, 0);
        std::string list = r.list;
        std::string inside;
        if (list == "A")
            inside = subscription(kNotify, "urn:uuid:zzzz");
        else if (list == "A+ID")
            inside = subscription(kNotify, "urn:uuid:aaaa");
        else if (list == "A+OTHER")
            inside = subscription(kNotify, "urn:uuid:bbbb");
        else if (list == "B+ID")
            inside = subscription("10.9.9.9/EventMgmt/EventNotification", "urn:uuid:aaaa");
        g_printer->setFixture("internetprintingprotocol-SubscriptionList", listAnswer(inside));
        EXPECT_EQ(wsSubscriptionList(), r.result);
        EXPECT_EQ(actions(), r.requests);
    }
}

TEST_F(PellorSubscription, ListRequestIsTheFixedText)
{
    g_printer->setFixture("internetprintingprotocol-SubscriptionList", listAnswer(subscription(kNotify, "urn:uuid:x")));
    dmSetString(cKeyPellorSubscribeIdentifier, "", 0);
    wsSubscriptionList();
    auto requests = g_printer->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), 914u) << requests[0].body;
    EXPECT_NE(requests[0].body.find("<a:MessageID>urn:uuid:7f45785a-fd1b-417a-ae48- 6f2924bbd41d</a:MessageID>"),
              std::string::npos);
}

TEST_F(PellorSubscription, SubscribeKeepsTheIdentifier)
{
    dmSetString(cKeyPellorSubscribeIdentifier, "", 0);
    EXPECT_EQ(wsSubscribeReq(), 0);
    EXPECT_EQ(text(cKeyPellorSubscribeIdentifier), "urn:uuid:11111111-2222-3333-4444-555555555555");
    auto requests = g_printer->requests();
    ASSERT_EQ(requests.size(), 1u);
    const PrinterWebService::Request &r = requests[0];
    EXPECT_EQ(r.path, "/internetprintingprotocol");
    EXPECT_EQ(PrinterWebService::header(r.raw, "Authorization"), "Basic " PELLOR_TEST_PRINTER_WS_CREDENTIAL);
    EXPECT_EQ(PrinterWebService::header(r.raw, "Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_EQ(PrinterWebService::header(r.raw, "Host"), "127.0.0.1:7628");
    EXPECT_EQ(PrinterWebService::header(r.raw, "Content-Length"), std::to_string(r.body.size()));
    size_t count = 0;
    for (size_t at = r.body.find(kNotify); at != std::string::npos; at = r.body.find(kNotify, at + 1))
        count++;
    EXPECT_EQ(count, 3u) << r.body;
    EXPECT_NE(r.body.find("<Selector Name=\"EventID\">languageChange</Selector>"), std::string::npos);
    // The old identifier is the one cancelled.
    g_printer->clearRequests();
    wsUnSubscribeReq("urn:uuid:11111111-2222-3333-4444-555555555555");
    requests = g_printer->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("<h:Identifier xmlns:h=\"http://schemas.xmlsoap.org/ws/2004/08/eventing\" "
                                    "xmlns=\"http://schemas.xmlsoap.org/ws/2004/08/eventing\">"
                                    "urn:uuid:11111111-2222-3333-4444-555555555555</h:Identifier>"),
              std::string::npos)
        << requests[0].body;
}

TEST_F(PellorSubscription, RefusedAnswersAreRetriedFiveTimesThenTheListCountsAsUnread)
{
    HeldClock held;
    g_printer->setFixture("internetprintingprotocol-SubscriptionList", listAnswer(""));
    g_printer->injectFault(PrinterWebService::Fault::ServerError, 5);
    uint32_t start = tickGet();
    int rc = whileStepping([] { return wsSubscriptionList(); }, 1000);
    uint32_t waited = (tickGet() - start) / (uint32_t)sysClkRateGet();
    EXPECT_EQ(rc, -1) << "no new subscription without the list";
    EXPECT_EQ(g_printer->requests().size(), 5u);
    EXPECT_GE(waited, 100u) << "20 s after each answer";
    g_printer->clearRequests();
    // A printer that refuses connections: five quick attempts, no subscription.
    g_printer->setRefusing(true);
    EXPECT_EQ(wsSubscriptionList(), -1);
    g_printer->setRefusing(false);
}

TEST_F(PellorSubscription, IdentifierOfTheAnswer)
{
    const struct {
        const char *answer, *kept;
    } rows[] = {
        {"<Identifier>urn:uuid:abc</Identifier>", "urn:uuid:abc"},
        {"<x>urn:uuid:abc</x>", "before"},
        {"<Identifier>none</Identifier>", "before"},
        {"urn:uuid:abc <Identifier>x</Identifier>", "before"},
    };
    for (const auto &r : rows) {
        dmSetString(cKeyPellorSubscribeIdentifier, "before", 0);
        getIdentifier(r.answer);
        EXPECT_EQ(text(cKeyPellorSubscribeIdentifier), r.kept) << r.answer;
    }
    std::string longId = "<Identifier>urn:uuid:" + std::string(200, 'f') + "</Identifier>";
    getIdentifier(longId.c_str());
    EXPECT_EQ(text(cKeyPellorSubscribeIdentifier), ("urn:uuid:" + std::string(200, 'f')).substr(0, 99));
}

TEST_F(PellorSubscription, AnswerBufferNeverOverflows)
{
    std::string buffer(kPellorSubscriptionAnswerSize + 16, 'G');
    SubscriptionAnswer a = {&buffer[0], 0};
    std::string chunk(10000, 'x');
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(readSubscriptionListData(&chunk[0], 1, chunk.size(), &a), chunk.size());
    EXPECT_EQ(a.used, kPellorSubscriptionAnswerSize - 1);
    EXPECT_EQ(buffer[kPellorSubscriptionAnswerSize - 1], '\0');
    EXPECT_EQ(buffer[kPellorSubscriptionAnswerSize], 'G');
}

} // namespace
