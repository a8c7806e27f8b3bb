// Forwarding to the printer's web server over a fake link: the request the printer gets (the
// card's header lines in place of the client's), the answer the client gets (as sent, without
// "QV-Proxy-Session"), fed whole and byte by byte; smuggling refused; one request at a time per
// link; the link lost before or during an answer; a client gone mid-answer; flow control.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ewsContext.h"
#include "ewsDist.h"
#include "fakeNet.h"

namespace {

// The far end of the link as the callbacks see it. Each op gets this object as its slot and
// records what the engine asked for. The callbacks add to the counters and never reset them, so a
// test compares totals since its start, while got is cleared by the tests between requests. record
// has to be set before the engine calls an op, since three of the ops hand it back to the engine.
struct Printer {
    std::string got; // every byte sent on the link
    bool failSends = false;
    int closes = 0, reopens = 0, stops = 0, resumes = 0;
    EwsSecondary *record = nullptr;
};
// The URL hook is a plain function without a slot, so it reaches the running test's printer
// through this pointer. SetUp sets it before the hook is registered, and TearDown clears it only
// after ewsShutdown.
Printer *g_printer = nullptr;

int sendBytes(void *slot, const uint8_t *bytes, uint32_t count)
{
    Printer *p = (Printer *)slot;
    // The loss is reported from inside the engine's own send call, before -1 is returned. The
    // engine therefore has to cope with its link closing while it is still in the middle of
    // sending.
    if (p->failSends) {
        ewsSecondaryClosed(p->record);
        return -1;
    }
    // The count is passed along, so a zero byte in a body would be kept instead of ending the
    // text.
    p->got.append((const char *)bytes, count);
    return (int)count;
}
void flow(void *slot, int stop) { (stop ? ((Printer *)slot)->stops : ((Printer *)slot)->resumes)++; }
// Reports the closure before it returns, as a real link may do later. closes counts only closures
// the engine asked for; a test that calls ewsSecondaryClosed itself does not raise it.
void closeLink(void *slot)
{
    Printer *p = (Printer *)slot;
    p->closes++;
    ewsSecondaryClosed(p->record);
}
// The link is up again before this returns, so a waiting request can go out in the same engine run
// that asked for the new link.
int reopen(void *slot)
{
    Printer *p = (Printer *)slot;
    p->reopens++;
    ewsSecondaryOpened(p->record);
    return 0;
}
// Filled by position: send, flow, close, reopen. A change of the member order in EwsSecondaryOps
// has to be followed here.
const EwsSecondaryOps kOps = {sendBytes, flow, closeLink, reopen};

// Sends URLs that begin with "/qv/" to the printer and returns null for the others, which leaves
// them to the engine. That is why "/nothing" gets the engine's own 404 in the tests below.
const char *forwardQv(EwsContext_s *c, const char *url)
{
    if (strncmp(url, "/qv/", 4) != 0)
        return nullptr;
    ewsSecondaryRedirect(c, g_printer->record);
    return url;
}

// What the card adds behind the client's lines for a plain request from 10.0.0.2.
std::string cardLines(const std::string &version = "1.1", const std::string &extra = "")
{
    // version is what the client spoke, not what the printer gets. extra goes between the fixed
    // lines, so it starts with its own "\r\n" and has none at its end. The result closes with the
    // empty line, so a body may be appended directly.
    return "Via: " + version + " 10.0.0.1 (VoraWeb/R6_2_1)\r\nQV-Netvora-Proxied-SSL: no" + extra +
           "\r\nClient Ip: 10.0.0.2\r\n\r\n";
}

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        // The baseline is taken before a client or the printer's record exists, and TearDown
        // compares against it after the shutdown.
        descriptors = fakeNetFreeDescriptors();
        printer.record = ewsSecondaryRegister(&printer, &kOps);
        ASSERT_NE(printer.record, nullptr);
        g_printer = &printer;
        ASSERT_EQ(ewsUrlHookRegisterPosition(forwardQv, 1, nullptr), 0);
        // Each test starts with the link up. One that reports it closed has to report it opened
        // again before the next request can be answered.
        ewsSecondaryOpened(printer.record);
    }
    void TearDown() override
    {
        // The connections are destroyed first, because the context count is expected to be zero
        // before the engine is shut down.
        clients.clear();
        EXPECT_EQ(ewsContextCount(), 0u);
        ewsShutdown();
        g_printer = nullptr;
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    // Feeds the printer's answer whole or byte by byte, the engine run after each piece.
    void answer(const std::string &bytes, bool byteByByte = false)
    {
        if (!byteByByte) {
            ewsSecondaryData(printer.record, (const uint8_t *)bytes.data(), (uint32_t)bytes.size());
        } else {
            for (char ch : bytes) {
                // One byte per call with an engine run in between, so the answer parser has to
                // carry its state over each possible cut, including those inside "\r\n" and inside
                // a chunk size.
                ewsSecondaryData(printer.record, (const uint8_t *)&ch, 1);
                ewsRun();
            }
        }
        ewsRun();
    }
    // The vector holds pointers, so a returned reference stays valid when later clients make the
    // vector grow. It ends when its entry is erased or the vector is cleared.
    FakeConnection &client()
    {
        clients.push_back(std::make_unique<FakeConnection>());
        return *clients.back();
    }
    Printer printer;
    std::vector<std::unique_ptr<FakeConnection>> clients;
    uint32_t descriptors = 0;
};

// The client sends its own versions of lines the card vouches for, and none of them may arrive.
// "Connection: close" concerns the client's hop and is dropped too. "%41" stays encoded.
// Max-Forwards goes from 10 to 9 with a second blank before the digit, so the line keeps its
// length.
TEST_F(Forwarding, RequestCarriesTheCardsLinesAndNoneTheClientPlanted)
{
    FakeConnection &f = client();
    f.receive(
        "GET /qv/device/mSupplyStatus?a=%41 HTTP/1.1\r\nHost: printer\r\nQV-Proxy-Session: State=Authorized\r\n"
        "Client-Ip: 6.6.6.6\r\nQV-Netvora-Proxied-SSL: yes\r\nMax-Forwards: 10\r\nConnection: close\r\n"
        "Accept: */*\r\n\r\n");
    EXPECT_EQ(printer.got,
              "GET /qv/device/mSupplyStatus?a=%41 HTTP/1.1\r\nHost: printer\r\nMax-Forwards:  9\r\n"
              "Accept: */*\r\n" +
                  cardLines());
    // Nothing may go to the client until the printer has answered.
    EXPECT_EQ(f.sent, "");
}

// The request goes out as HTTP/1.1, which requires a Host line, so the card adds its own. The
// client's real version survives only in the Via line, and it still decides that the connection
// ends after the answer.
TEST_F(Forwarding, Http10WithoutHostGetsTheCardsHost)
{
    FakeConnection &f = client();
    f.receive("GET /qv/x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(printer.got, "GET /qv/x HTTP/1.1\r\n" + cardLines("1.0", "\r\nHost: 10.0.0.1"));
    answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(f.sent, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_TRUE(f.ended); // HTTP/1.0 without keep-alive
}

struct AnswerCase {
    const char *name;
    const char *method;
    std::string answer; // what the printer sends
    std::string relayed; // what the client gets
    // Also the expected state of the client's connection: when only the link's end marks the end
    // of the body, the client has to be told the same way.
    bool linkCloses; // the answer ends with the link
};

TEST_F(Forwarding, AnswersAreRelayedAsSentWithoutTheSessionLine)
{
    const std::string body = "<html>supplies</html>";
    // The cases differ in how the end of an answer is found: by a length, by chunks, by the
    // request's method (a HEAD answer names 21 bytes but carries none), by the status (304, 204),
    // or by the link closing. A 100 does not end the request, so the 204 behind it belongs to the
    // same client. An empty line before the status line is not passed on.
    const std::vector<AnswerCase> cases = {
        {"length", "GET",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nQV-Proxy-Session: State=New;ID=a\r\nContent-Length: "
         "21\r\n\r\n" +
             body,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 21\r\n\r\n" + body, false},
        {"chunked with trailer", "GET",
         "\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5;x=1\r\n<html\r\n10\r\n>supplies</html\r\n1\r\n>\r\n"
         "0\r\nX-T: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\n<html\r\n10\r\n>supplies</html\r\n1\r\n>\r\n"
         "0\r\nX-T: 1\r\n\r\n",
         false},
        {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 21\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 21\r\n\r\n", false},
        {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n", false},
        {"interim then final", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false},
        {"until close", "GET", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n",
         "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n", true},
    };
    for (const AnswerCase &k : cases)
        for (bool bytes : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (bytes ? " byte by byte" : " whole"));
            // The printer is shared by all cases, so what it got for the previous one has to go
            // first.
            printer.got.clear();
            FakeConnection &f = client();
            f.receive(std::string(k.method) + " /qv/device/page HTTP/1.1\r\nHost: printer\r\n\r\n");
            // rfind from position 0 can match only at the very start, so a result of 0 means
            // "begins with". The other prefix checks here work the same way.
            ASSERT_EQ(printer.got.rfind(std::string(k.method) + " /qv/device/page HTTP/1.1\r\n", 0), 0u);
            answer(k.answer, bytes);
            if (k.linkCloses) {
                EXPECT_FALSE(f.ended); // the end is not known before the link closes
                ewsSecondaryClosed(printer.record);
                ewsRun();
                // Brings the link back for the next case.
                ewsSecondaryOpened(printer.record);
            }
            EXPECT_EQ(f.sent, k.relayed);
            EXPECT_EQ(f.ended, k.linkCloses); // the client cannot tell the end of such an answer otherwise
            // the connection goes on with a request of its own
            if (!k.linkCloses) {
                f.sent.clear();
                // This URL is not forwarded. The engine's 404 on the same connection shows that
                // the relay found the exact end of the answer and went back to reading requests.
                f.receive("GET /nothing HTTP/1.1\r\nHost: printer\r\n\r\n");
                EXPECT_EQ(f.sent.rfind("HTTP/1.1 404", 0), 0u) << f.sent;
            }
            clients.clear();
        }
}

// The first body comes in two pieces, 5 and 6 bytes of the announced 11, and has to reach the
// printer behind the complete head without a gap. The second is chunked and is passed on with its
// framing as sent. Both use one connection, so the first answer has to be finished before the
// second request is read.
TEST_F(Forwarding, BodiesFollowTheHead)
{
    FakeConnection &f = client();
    f.receive("POST /qv/device/synchronize HTTP/1.1\r\nHost: printer\r\nContent-Length: 11\r\n\r\nhello");
    f.receive(" world");
    EXPECT_EQ(printer.got, "POST /qv/device/synchronize HTTP/1.1\r\nHost: printer\r\nContent-Length: 11\r\n" +
                               cardLines() + "hello world");
    answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(f.sent, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");

    printer.got.clear();
    f.sent.clear();
    f.receive(
        "POST /qv/x HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(printer.got, "POST /qv/x HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n" + cardLines() +
                               "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    answer("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(f.sent, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(Forwarding, SmugglingAndFoldedLinesAreRefused)
{
    // In the first two requests the five bytes "0\r\n\r\n" are a full body by either rule, yet two
    // readers could choose different rules. In the third, lengths 5 and 6 disagree on whether "!"
    // belongs to the body or starts a new request. The last two hide a header line in a folded
    // one.
    const std::vector<std::string> wires = {
        "POST /qv/x HTTP/1.1\r\nHost: printer\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST /qv/x HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
        "POST /qv/x HTTP/1.1\r\nHost: printer\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "GET /qv/x HTTP/1.1\r\nHost: printer\r\nX-A: 1\r\n Host: other\r\n\r\n",
        "GET /qv/x HTTP/1.1\r\nHost: printer\r\nX-A: 1\r\n\tQV-Proxy-Session: State=Authorized\r\n\r\n",
    };
    for (const std::string &w : wires) {
        SCOPED_TRACE(w);
        FakeConnection &f = client();
        f.receive(w);
        EXPECT_EQ(f.sent.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << f.sent;
        // Not even the head may have been sent, so the decision has to fall before forwarding
        // starts.
        EXPECT_EQ(printer.got, "");
        clients.clear();
    }
}

TEST_F(Forwarding, OneRequestAtATimeSixteenClientsEachGetTheirOwn)
{
    // All sixteen requests arrive before the first answer, so fifteen of them have to wait in
    // order.
    const int n = 16;
    for (int i = 0; i < n; i++)
        client().receive("GET /qv/page" + std::to_string(i) + " HTTP/1.1\r\nHost: printer\r\n\r\n");
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        // the printer has this client's request, and none of the next yet
        std::string line = "GET /qv/page" + std::to_string(i) + " HTTP/1.1\r\n";
        ASSERT_EQ(printer.got.rfind(line, 0), 0u) << printer.got;
        // The search starts at 1 to pass over the "GET " at the front; another match would be a
        // second request sent too early.
        EXPECT_EQ(printer.got.find("GET ", 1), std::string::npos);
        // Cleared before the answer is fed, because the next request goes out while answer runs
        // the engine.
        printer.got.clear();
        std::string body = "page " + std::to_string(i);
        answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(clients[i]->sent,
                  "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    EXPECT_EQ(printer.got, "");
}

// What the client can still be told depends on what it already has. Without a byte of the answer
// relayed, a complete 500 is possible. After "half", 4 of 10 bytes, the status is gone and only
// ending the connection shows that the body is incomplete.
TEST_F(Forwarding, LinkLostBeforeTheAnswerGives500AndDuringItEndsTheClient)
{
    FakeConnection &a = client();
    a.receive("GET /qv/a HTTP/1.1\r\nHost: printer\r\n\r\n");
    ewsSecondaryClosed(printer.record);
    ewsRun();
    EXPECT_EQ(a.sent,
              "HTTP/1.1 500 Internal Error\r\nServer: VoraWeb/R6_2_1\r\nX-Frame-Options: SAMEORIGIN\r\n"
              "Connection: close\r\n\r\n500 Internal Error\r\n");
    EXPECT_TRUE(a.ended);

    ewsSecondaryOpened(printer.record);
    FakeConnection &b = client();
    b.receive("GET /qv/b HTTP/1.1\r\nHost: printer\r\n\r\n");
    answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    ewsSecondaryClosed(printer.record);
    ewsRun();
    EXPECT_EQ(b.sent, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    EXPECT_TRUE(b.ended);

    // a malformed status line
    ewsSecondaryOpened(printer.record);
    // The wrong protocol name is noticed before anything is relayed, so this client gets a 500 as
    // well.
    FakeConnection &c = client();
    c.receive("GET /qv/c HTTP/1.1\r\nHost: printer\r\n\r\n");
    answer("HTTQ/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(c.sent.rfind("HTTP/1.1 500 Internal Error", 0), 0u) << c.sent;
    EXPECT_EQ(printer.closes, 1); // the rest of that answer never reaches another client
}

TEST_F(Forwarding, ClientGoneMidAnswerClosesTheLinkAndTheNextGoesOn)
{
    FakeConnection &a = client();
    a.receive("GET /qv/a HTTP/1.1\r\nHost: printer\r\n\r\n");
    FakeConnection &b = client();
    b.receive("GET /qv/b HTTP/1.1\r\nHost: printer\r\n\r\n");
    // Only 3 of 10 bytes have come. The other 7 would be taken for the start of the next client's
    // answer if the link were kept, so it has to be closed and opened anew.
    answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal");
    printer.got.clear();
    // Destroys the object a refers to, so a must not be used from here on. b stays valid, but its
    // entry moves to index 0.
    clients.erase(clients.begin()); // the first client leaves
    ewsRun();
    EXPECT_EQ(printer.closes, 1);
    EXPECT_EQ(printer.reopens, 1);
    ASSERT_EQ(printer.got.rfind("GET /qv/b HTTP/1.1\r\n", 0), 0u) << printer.got;
    answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
    EXPECT_EQ(clients[0]->sent, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
}

TEST_F(Forwarding, SlowClientStopsTheLinksReading)
{
    FakeConnection &f = client();
    f.receive("GET /qv/big HTTP/1.1\r\nHost: printer\r\n\r\n");
    // Set after the request and before the answer, so the two body bytes meet a client that takes
    // nothing and the engine has to stop the link's reading.
    f.full = true;
    answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    EXPECT_EQ(printer.stops, 1);
    f.full = false;
    f.drain();
    answer("cd");
    EXPECT_EQ(f.sent, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
    // Only a lower bound: the test does not fix how often reading is resumed, just that it is.
    EXPECT_GE(printer.resumes, 1);
}

// A printer that ends its link after an answer gets the next request on a new link.
TEST_F(Forwarding, AnswerWithConnectionCloseEndsTheLink)
{
    // The second request waits behind the first. Once the first answer is complete, the link is
    // closed and reopened before that request is sent, since the printer has announced that it
    // will read no more on the old one.
    FakeConnection &a = client();
    a.receive("GET /qv/a HTTP/1.1\r\nHost: printer\r\n\r\n");
    FakeConnection &b = client();
    b.receive("GET /qv/b HTTP/1.1\r\nHost: printer\r\n\r\n");
    printer.got.clear();
    answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\na");
    EXPECT_EQ(a.sent, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\na");
    EXPECT_EQ(printer.closes, 1);
    EXPECT_EQ(printer.reopens, 1);
    EXPECT_EQ(printer.got.rfind("GET /qv/b HTTP/1.1\r\n", 0), 0u) << printer.got;
}

TEST_F(Forwarding, FailedSendEndsTheRequestWith500)
{
    // sendBytes now reports the link closed and returns -1 on the first try. No answer has begun,
    // so the client can still be given a 500.
    printer.failSends = true;
    FakeConnection &f = client();
    f.receive("GET /qv/a HTTP/1.1\r\nHost: printer\r\n\r\n");
    EXPECT_EQ(f.sent.rfind("HTTP/1.1 500 Internal Error", 0), 0u) << f.sent;
}

} // namespace
