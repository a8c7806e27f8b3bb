// The bridge between the web server's engine (on the fake connection layer) and a test
// member's service task: what a client sees of a request through the member.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/select.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "cardCalls.h"
#include "cardUp.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "ewsPage.h"
#include "bridgeDrive.h"
#include "fakeNet.h"
#include "qvApi.h"
#include "soapH.h"
#include "vslTaskLib.h"
#include "wsBridge.h"
#include "wsDispatcher.h"

namespace {

constexpr char kPath[] = "/test/bridge.qvs";
constexpr int kBodyPadding = 12 * 4096; // the engine hands the body over in pieces of 4096
constexpr size_t kLongReply = 25 * kWsBridgeMessage;

WsBridgeRecord g_record;
std::atomic<int> g_served{0};
std::atomic<size_t> g_replySize{200};

const char *testHook(EwsContext_s *c, const char *url);
void *testPut(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *);
void *testGet(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *);
void testSetFds(EwaNetHandle_s *c, fd_set *r, fd_set *w);
void testCheckFds(EwaNetHandle_s *c, fd_set *r, fd_set *w);

WsBridgeMember g_member = {kPath,
                           "/pipe/tst/ctrloutput",
                           "/pipe/tst/ctrlinput",
                           "/pipe/tst/data",
                           10,
                           "application/soap+xml",
                           nullptr,
                           false,
                           32 * 4096,
                           &g_record,
                           testHook,
                           testGet,
                           testPut,
                           wsBridgeFileRead,
                           wsBridgeFileWrite,
                           wsBridgeFileClose,
                           testSetFds,
                           testCheckFds,
                           nullptr,
                           0,
                           false};

const char *testHook(EwsContext_s *c, const char *url) { return wsBridgeHook(&g_member, c, url); }
void *testPut(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFilePut(&g_member, c); }
void *testGet(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFileGet(&g_member, c); }
void testSetFds(EwaNetHandle_s *c, fd_set *r, fd_set *w) { wsBridgeSetFds(&g_member, c, r, w); }
void testCheckFds(EwaNetHandle_s *c, fd_set *r, fd_set *w) { wsBridgeCheckFds(&g_member, c, r, w); }

// The reply's byte at an offset.
char replyByte(size_t at) { return (char)('a' + at % 23); }

// The test service: reads the envelope whole, then replies g_replySize bytes of its pattern.
int serveTest(struct soap *soap)
{
    struct _wst__Get get;
    soap_default__wst__Get(soap, &get);
    if (soap_get__wst__Get(soap, &get, "wst:Get", nullptr) == nullptr || soap_body_end_in(soap) ||
        soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    g_served++;
    std::string reply(g_replySize, ' ');
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = replyByte(i);
    if (soap_response(soap, SOAP_OK) || soap_send_raw(soap, reply.data(), reply.size()) || soap_end_send(soap))
        return soap->error;
    return SOAP_OK;
}

int serviceTask(int ctrlOut, int, int, int, int, int, int, int, int, int)
{
    for (;;) {
        WsBridgeRecord record;
        if (wsBridgeReadRecord(ctrlOut, &record) == 0)
            wsBridgeServeRecord(ctrlOut, record, ws_dispatch_Namespaces(), serveTest);
    }
    return 0;
}

std::string envelope(int padding)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:t=\"http://schemas.xmlsoap.org/ws/2004/09/transfer\"><s:Body>" +
           std::string((size_t)padding, ' ') + "<t:Get/></s:Body></s:Envelope>";
}

std::string post(const std::string &body, const char *path = kPath)
{
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Type: application/soap+xml\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool answered(const FakeConnection &c)
{
    return c.ended || c.sent.find("\r\n0\r\n\r\n") != std::string::npos ||
           (c.sent.find("\r\n\r\n") != std::string::npos && c.sent.find("Transfer-Encoding") == std::string::npos &&
            c.sent.find("Content-Length: 0") != std::string::npos);
}

// Runs the web server's side of the connection as its task loop does until the predicate
// holds; false when the bridge waits on nothing (or the service stays silent for a minute).
bool drive(FakeConnection &c, const std::function<bool()> &until)
{
    return bridgeDrive(c, testSetFds, testCheckFds, until);
}

std::string status(const std::string &sent) { return sent.substr(0, sent.find("\r\n")); }

std::string unchunk(const std::string &sent)
{
    size_t at = sent.find("\r\n\r\n");
    if (at == std::string::npos)
        return "";
    at += 4;
    std::string out;
    for (;;) {
        size_t eol = sent.find("\r\n", at);
        if (eol == std::string::npos)
            return out;
        unsigned long n = strtoul(sent.substr(at, eol - at).c_str(), nullptr, 16);
        if (n == 0)
            return out;
        out += sent.substr(eol + 2, n);
        at = eol + 2 + n + 2;
    }
}

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        fakeNetSetUp();
        ASSERT_EQ(wsBridgeCreate(&g_member), 0);
        // the service's own descriptor of the control pipe, for all the tests
        int ctrlOut = zvk_open(g_member.ctrlOutPipe, PIPE_O_RDWR, 0);
        ASSERT_GE(ctrlOut, 0);
        ASSERT_NE(taskSpawn("tBridgeTest", 70, 0, 32768, serviceTask, ctrlOut, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
        // what the first request makes once (the SOAP runtime's, the engine's) stays
        ASSERT_EQ(ewsInit(), 0);
        ASSERT_GE(wsBridgeInit(&g_member), 0);
        EXPECT_EQ(status(request(post(envelope(0)))), "HTTP/1.1 200 OK");
        wsBridgeShutdown(&g_member);
        ewsShutdown();
    }
    void SetUp() override
    {
        ASSERT_EQ(ewsInit(), 0);
        descriptors = fakeNetFreeDescriptors();
        g_replySize = 200;
        ASSERT_GE(wsBridgeInit(&g_member), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(g_record.busy, 0) << "the member is left in use";
        EXPECT_EQ(g_record.data, -1) << "the data descriptor is left open";
        EXPECT_EQ(g_record.rest, nullptr);
        EXPECT_EQ(g_record.fileSystem->useCount, 0u);
        wsBridgeShutdown(&g_member);
        ewsShutdown();
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    // One request through the member: what the client got.
    // seed 0: pieces of four network buffers; else pieces of random sizes.
    static std::string request(const std::string &bytes, unsigned seed = 0)
    {
        FakeConnection c;
        std::mt19937 random(seed);
        // in pieces, as a socket hands them over while the engine takes them
        size_t piece = 4 * EWA_DEFAULT_BUFFER_SIZE;
        for (size_t at = 0; at < bytes.size() && !answered(c); at += piece) {
            if (seed != 0)
                piece = 1 + random() % (3 * EWA_DEFAULT_BUFFER_SIZE);
            EXPECT_TRUE(c.receive(bytes.substr(at, piece)));
            drive(c, [&] { return answered(c) || !g_record.suspended || !g_record.bodyPhase; });
        }
        EXPECT_TRUE(drive(c, [&] { return answered(c); })) << c.sent;
        return c.sent;
    }
    // An aborted request settles once the service confirmed it: the next request is served.
    void expectServedNext()
    {
        int before = g_served;
        std::string sent;
        for (int attempt = 0; attempt < 1000; attempt++) {
            sent = request(post(envelope(0)));
            if (status(sent) != "HTTP/1.1 503 Service Unavailable")
                break;
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(g_record.ctrlIn, &reads);
            struct timeval wait = {60, 0}; // a deadline for the service's confirmation
            if (qvSelect(g_record.ctrlIn + 1, &reads, nullptr, nullptr, &wait) <= 0)
                break;
        }
        EXPECT_EQ(status(sent), "HTTP/1.1 200 OK");
        EXPECT_EQ(unchunk(sent).size(), g_replySize.load()) << unchunk(sent);
        EXPECT_EQ(g_served, before + 1);
    }
    uint32_t descriptors = 0;
};

TEST_F(Bridge, RefusalsOfTheHook)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *status;
    } cases[] = {
        {"a GET", "GET /test/bridge.qvs HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"a PUT", "PUT /test/bridge.qvs HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 405 Method Not Allowed"},
        {"another path", post(envelope(0), "/test/bridge.qvsx"), "HTTP/1.1 404 Not Found"},
        {"a body past the member's limit", post(envelope(40 * 4096)), "HTTP/1.1 500 Internal Error"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(status(request(k.bytes)), k.status);
        expectServedNext();
    }
}

TEST_F(Bridge, SecondRequestWhileTheFirstIsInHandGets503)
{
    FakeConnection first;
    ASSERT_TRUE(first.receive(post(envelope(0)).substr(0, 200))); // the body not yet whole
    EXPECT_EQ(g_record.busy, 1);
    FakeConnection second;
    ASSERT_TRUE(second.receive(post(envelope(0))));
    EXPECT_EQ(status(second.sent), "HTTP/1.1 503 Service Unavailable");
    ASSERT_TRUE(first.receive(post(envelope(0)).substr(200)));
    ASSERT_TRUE(drive(first, [&] { return answered(first); }));
    EXPECT_EQ(status(first.sent), "HTTP/1.1 200 OK");
    EXPECT_EQ(unchunk(first.sent).size(), 200u);
}

TEST_F(Bridge, LongBodiesAndRepliesGoThroughWhole)
{
    struct Case {
        const char *what;
        int padding;
        size_t reply;
        unsigned seed = 0;
    } cases[] = {
        {"one message each way", 0, 200},
        {"a body of 12 pipe messages", kBodyPadding, 200},
        {"a reply of 25 pipe messages", 0, kLongReply},
        {"both", kBodyPadding, kLongReply},
        {"both, the request in random pieces", kBodyPadding, kLongReply, 116},
        {"both, the request in other random pieces", kBodyPadding, kLongReply, 7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_replySize = k.reply;
        int before = g_served;
        std::string sent = request(post(envelope(k.padding)), k.seed);
        EXPECT_EQ(status(sent), "HTTP/1.1 200 OK");
        std::string body = unchunk(sent);
        ASSERT_EQ(body.size(), k.reply);
        for (size_t i = 0; i < body.size(); i++)
            ASSERT_EQ(body[i], replyByte(i)) << "at " << i;
        EXPECT_EQ(g_served, before + 1);
    }
}

TEST_F(Bridge, ClientsThatHangUpFreeTheMember)
{
    {
        SCOPED_TRACE("mid-body");
        auto c = std::make_unique<FakeConnection>();
        std::string bytes = post(envelope(kBodyPadding));
        ASSERT_TRUE(c->receive(bytes.substr(0, bytes.size() / 2)));
        drive(*c, [&] { return g_record.suspended == 0 && g_record.busy == 1; });
        c.reset();
        expectServedNext();
    }
    {
        SCOPED_TRACE("mid-reply");
        g_replySize = kLongReply;
        auto c = std::make_unique<FakeConnection>();
        c->full = true; // the client reads nothing
        ASSERT_TRUE(c->receive(post(envelope(0))));
        drive(*c, [&] { return g_record.state == WsBridgeState::ReplyUnderWay && g_record.bodyPhase == 0; });
        c.reset();
        g_replySize = 200;
        expectServedNext();
    }
}

} // namespace
