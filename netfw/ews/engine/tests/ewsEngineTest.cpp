// The HTTP engine over a fake connection layer: wire bytes in, exact answer bytes out, each
// request fed whole, byte by byte and in seeded random splits; the parsed fields of a request;
// the answer calls (redirects, chunked bodies, 100 and 101); suspend and resume from another
// task; flow control; the document table and the file-system registry; strings over buffers.
// Every test ends with the buffers and contexts back where they started.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ewsContext.h"
#include "fakeNet.h"

namespace {

// Starts with a line break and ends without one, so it can follow the status text directly and be
// followed by more lines of the same shape.
const std::string kServer = "\r\nServer: VoraWeb/R6_2_1\r\nX-Frame-Options: SAMEORIGIN";

// A header block: the status line, the fixed lines, extra lines (each "\r\n..."), its end.
std::string head(const std::string &status, const std::string &extra = "")
{
    // Ends the last header line but leaves out the empty line, which callers add. This lets
    // options put one more header line behind it.
    return "HTTP/1.1 " + status + kServer + extra + "\r\n";
}
// A status answer that closes the connection: the header block and the status text.
std::string closing(const std::string &status, const std::string &connection = "\r\nConnection: close")
{
    // The connection text replaces the default line, so "" means that no Connection line is
    // expected. A Content-Length passed in has to count the status text and its line break: "404
    // Not Found" gives 13 + 2 = 15.
    return head(status, connection) + "\r\n" + status + "\r\n";
}
// The last header line together with the empty line that ends the block.
const std::string kPublic = "Public: HEAD, GET, POST, PUT, UPGRADE, OPTIONS\r\n\r\n";
std::string options(const std::string &connection = "")
{
    return head("200 OK", connection + "\r\nContent-Length: 0") + kPublic;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        // Taken before a connection exists, so a buffer that a test's connections leave behind
        // shows as a difference in TearDown.
        descriptors = fakeNetFreeDescriptors();
    }
    void TearDown() override
    {
        // Holds only when each test has destroyed its connections, which are therefore locals of
        // the test body.
        EXPECT_EQ(ewsContextCount(), 0u);
        ewsShutdown();
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    uint32_t descriptors = 0;
};

enum class Split { Whole, Bytes, Random };

// Cuts the wire text without changing it: the pieces joined give the wire again. The seed matters
// only for Random.
std::vector<std::string> pieces(const std::string &wire, Split split, uint32_t seed)
{
    std::vector<std::string> out;
    if (split == Split::Whole) {
        out.push_back(wire);
    } else if (split == Split::Bytes) {
        for (char ch : wire)
            out.push_back(std::string(1, ch));
    } else {
        // A fixed seed gives the same cuts on each run, so a failing split can be repeated from
        // the trace text.
        std::mt19937 rng(seed);
        size_t at = 0;
        while (at < wire.size()) {
            // Between 1 and 97 bytes, never 0, so the loop always moves on. The last piece may be
            // shorter: at 90 of 100 bytes with n = 50, substr returns the remaining 10, and at
            // becomes 140 and ends the loop.
            size_t n = 1 + rng() % 97;
            out.push_back(wire.substr(at, n));
            at += n;
        }
    }
    return out;
}

struct Exchange {
    std::string name;
    std::string wire;
    // Everything sent on the connection, so for a wire with two requests it is both answers
    // joined.
    std::string answer;
    bool closed;
};

std::string repeat(char ch, size_t n) { return std::string(n, ch); }

// Built at the first call and shared afterwards. Limits are tested on both sides: a path of "/"
// and 1023 letters is exactly 1024 characters and passes, one letter more gives 414. The escaped
// one is 1036 characters as sent and 1026 decoded, too long either way. 4294967296 and the chunk
// size 100000000 (hex) are both 2^32, the first value that 32 bits cannot hold.
const std::vector<Exchange> &exchanges()
{
    // Where a body is skipped, the answer has already gone out before the body is read. A bad
    // chunk size therefore gives a 400 behind a complete 200, and a good body has to be passed
    // exactly for the second request to be understood: 10 bytes by length, or 5 and 26 (hex 1A) by
    // chunks. In the HEAD case the second request gets no answer, because the 404 ends the
    // connection.
    static const std::vector<Exchange> table = {
        // answers and keep-alive
        {"get 1.1 not found", "GET / HTTP/1.1\r\nHost: printer\r\n\r\n", closing("404 Not Found"), true},
        {"get 1.0 no connection line", "GET /x HTTP/1.0\r\n\r\n", closing("404 Not Found", ""), true},
        {"get 1.0 keep-alive asked, status closes", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         closing("404 Not Found"), true},
        {"head 1.1 not found ends the connection",
         "HEAD / HTTP/1.1\r\nHost: printer\r\n\r\nHEAD /b HTTP/1.1\r\nHost: printer\r\n\r\n",
         head("404 Not Found", "\r\nConnection: close") + "\r\n", true},
        {"http 0.9 no status line", "GET /index.html\r\n", "", true},
        {"empty lines before a request", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", closing("404 Not Found", ""), true},
        {"options star 1.1 kept", "OPTIONS * HTTP/1.1\r\nHost: printer\r\n\r\n", options(), false},
        {"options star 1.0 keep-alive then close",
         "OPTIONS * HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nOPTIONS * HTTP/1.0\r\n\r\n",
         options("\r\nConnection: Keep-Alive") + options(), true},
        {"options star 1.1 connection close", "OPTIONS * HTTP/1.1\r\nHost: printer\r\nConnection: close\r\n\r\n",
         options("\r\nConnection: close"), true},
        {"upgrade 101 suspends",
         "OPTIONS * HTTP/1.1\r\nHost: printer\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0\r\n\r\n", false},
        {"connection upgrade without upgrade header",
         "OPTIONS * HTTP/1.1\r\nHost: printer\r\nConnection: Upgrade\r\n\r\n",
         head("400 Bad Request", "\r\nContent-Length: 0") + "\r\n", false},
        {"upgrade asked by 1.0", "OPTIONS * HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0\r\n\r\n",
         closing("400 Bad Request", "\r\nConnection: close\r\nContent-Length: 17"), true},
        {"options of a page counts its status text", "OPTIONS /x HTTP/1.1\r\nHost: printer\r\n\r\n",
         closing("404 Not Found", "\r\nConnection: close\r\nContent-Length: 15"), true},
        {"absolute uri names the host", "GET http://printer/x HTTP/1.1\r\nHost: other\r\n\r\n",
         closing("404 Not Found"), true},
        // statuses of the checks
        {"get star 405", "GET * HTTP/1.1\r\nHost: printer\r\n\r\n", closing("405 Method Not Allowed"), true},
        {"http 2 505", "GET / HTTP/2.0\r\nHost: printer\r\n\r\n", closing("505 HTTP Version Not Supported"), true},
        {"transfer coding 501", "GET / HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: gzip\r\n\r\n",
         closing("501 Not Implemented"), true},
        {"expectation 417", "GET / HTTP/1.1\r\nHost: printer\r\nExpect: 200-ok\r\n\r\n",
         closing("417 Expectation Failed"), true},
        {"1.1 without host 400", "GET / HTTP/1.1\r\n\r\n", closing("400 Bad Request"), true},
        {"1.1 empty host 400", "GET / HTTP/1.1\r\nHost: \r\n\r\n", closing("400 Bad Request"), true},
        {"host of 255 accepted", "GET / HTTP/1.1\r\nHost: " + repeat('h', 255) + "\r\n\r\n", closing("404 Not Found"),
         true},
        {"host of 256 400", "GET / HTTP/1.1\r\nHost: " + repeat('h', 256) + "\r\n\r\n", closing("400 Bad Request"),
         true},
        {"host with port and ipv6 literal", "GET / HTTP/1.1\r\nHost: [fe80::1]:8080\r\n\r\n", closing("404 Not Found"),
         true},
        {"host outside host syntax 400", "GET / HTTP/1.1\r\nHost: a\"><b>\r\n\r\n", closing("400 Bad Request"), true},
        {"two host headers 400", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", closing("400 Bad Request"), true},
        {"folded host 400", "GET / HTTP/1.1\r\nHost: printer\r\n evil\r\n\r\n", closing("400 Bad Request"), true},
        {"length beside chunked 400",
         "POST / HTTP/1.1\r\nHost: printer\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         closing("400 Bad Request"), true},
        {"two different lengths 400",
         "POST / HTTP/1.1\r\nHost: printer\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         closing("400 Bad Request"), true},
        {"negative length 400", "POST / HTTP/1.1\r\nHost: printer\r\nContent-Length: -1\r\n\r\n",
         closing("400 Bad Request"), true},
        {"non-decimal length 400", "POST / HTTP/1.1\r\nHost: printer\r\nContent-Length: 0x10\r\n\r\n",
         closing("400 Bad Request"), true},
        {"length beyond 32 bits 400", "POST / HTTP/1.1\r\nHost: printer\r\nContent-Length: 4294967296\r\n\r\n",
         closing("400 Bad Request"), true},
        {"header value of 4096 accepted",
         "GET / HTTP/1.1\r\nHost: printer\r\nX-Long: " + repeat('v', 4096) + "\r\n\r\n", closing("404 Not Found"),
         true},
        {"header value of 4097 413", "GET / HTTP/1.1\r\nHost: printer\r\nX-Long: " + repeat('v', 4097) + "\r\n\r\n",
         closing("413 Payload Too Large"), true},
        {"url of 1024 accepted", "GET /" + repeat('u', 1023) + " HTTP/1.1\r\nHost: printer\r\n\r\n",
         closing("404 Not Found"), true},
        {"url of 1025 414", "GET /" + repeat('u', 1024) + " HTTP/1.1\r\nHost: printer\r\n\r\n",
         closing("414 Request-URI Too Long"), true},
        {"escaped url over 1024 414", "GET /" + repeat('u', 1020) + "%41%41%41%41%41 HTTP/1.1\r\nHost: printer\r\n\r\n",
         closing("414 Request-URI Too Long"), true},
        {"bad version 400", "GET / HTTP/x.1\r\nHost: printer\r\n\r\n", closing("400 Bad Request", ""), true},
        {"not http 400", "GET / FTP/1.0\r\n\r\n", closing("400 Bad Request", ""), true},
        {"cr without lf 400", "\rGET / HTTP/1.0\r\n\r\n", closing("400 Bad Request", ""), true},
        {"foreign scheme 400", "GET ftp://printer/ HTTP/1.1\r\nHost: printer\r\n\r\n", closing("400 Bad Request", ""),
         true},
        {"header cr without lf 400", "GET / HTTP/1.1\r\nHost: printer\rX\r\n\r\n", closing("400 Bad Request"), true},
        {"continuation without header 400", "GET / HTTP/1.1\r\n Host: printer\r\n\r\n", closing("400 Bad Request"),
         true},
        // bodies left unread
        {"ten-byte body skipped",
         "OPTIONS * HTTP/1.1\r\nHost: printer\r\nContent-Length: 10\r\n\r\n0123456789OPTIONS * HTTP/1.1\r\nHost: "
         "printer\r\n\r\n",
         options() + options(), false},
        {"chunked body skipped",
         "OPTIONS * HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1A\r\n" +
             repeat('z', 26) + "\r\n0\r\nTrailer: x\r\n\r\nOPTIONS * HTTP/1.1\r\nHost: printer\r\n\r\n",
         options() + options(), false},
        {"chunk size beyond 32 bits 400",
         "OPTIONS * HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n",
         options() + closing("400 Bad Request", ""), true},
        {"chunk size not hex 400", "OPTIONS * HTTP/1.1\r\nHost: printer\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         options() + closing("400 Bad Request", ""), true},
    };
    return table;
}

TEST_F(Engine, WireToAnswerInEverySplit)
{
    for (const Exchange &e : exchanges()) {
        for (Split split : {Split::Whole, Split::Bytes, Split::Random}) {
            // Random runs with seeds 1 to 3; the other two splits do not depend on the seed and
            // run once.
            for (uint32_t seed = 1; seed <= (split == Split::Random ? 3u : 1u); seed++) {
                SCOPED_TRACE(e.name + " split " + std::to_string((int)split) + " seed " + std::to_string(seed));
                {
                    // The connection lives in a block of its own, so it is gone before contexts
                    // and buffers are counted below.
                    FakeConnection f;
                    ASSERT_NE(f.context(), nullptr);
                    for (const std::string &p : pieces(e.wire, split, seed))
                        f.receive(p);
                    EXPECT_EQ(f.sent, e.answer);
                    EXPECT_EQ(f.ended, e.closed);
                }
                // Asserted rather than expected: something left over by one exchange would make
                // the counts of all later ones wrong as well.
                ASSERT_EQ(ewsContextCount(), 0u);
                ASSERT_EQ(fakeNetFreeDescriptors(), descriptors);
            }
        }
    }
}

// A request of more than 20 buffers is dropped without answer.
TEST_F(Engine, MoreThanTwentyBuffersDropTheRequest)
{
    FakeConnection f;
    int r = 0;
    for (int i = 0; i < 21 && r == 0; i++) {
        // Full buffers are handed straight to the engine, so the count of buffers is exact. There
        // is no blank after "GET /aaa...", so the request line never ends and all buffers have to
        // be kept.
        EwaNetBuffer_s *b = ewaNetBufferAlloc();
        memset(b->data, 'a', b->length);
        if (i == 0)
            memcpy(b->data, "GET /", 5);
        r = ewsNetHTTPReceive(f.context(), b);
        // Buffers 0 to 19 are taken; the twenty-first (i = 20) is refused and ends the loop. The
        // test frees none of them, so the check in TearDown also shows that the engine gives back
        // the refused one.
        EXPECT_EQ(r, i < 20 ? 0 : EWS_STATUS_ABORTED) << i;
    }
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.sent, "");
}

// ---- parsed fields: the header block is read up to a line that is not complete yet

struct Parsed {
    EwsContext_s *c;
    // ewsStringCopyOut writes a NUL behind the bytes, which lands on the string's own terminator.
    // The result is then cut at the first NUL, so a short copy shows as a shorter text and not as
    // trailing zero bytes.
    std::string field(const EwsString &s) const
    {
        std::string out(s.length, '\0');
        ewsStringCopyOut(out.data(), &s, s.length);
        out.resize(strlen(out.c_str()));
        return out;
    }
};

TEST_F(Engine, ParsedFields)
{
    // The last line is only "X" without a line break, which keeps the header block open: the
    // fields can be read before the engine checks and answers the request. "post" and "connection"
    // are in lower case to show that the method and header names are matched without case.
    const std::string wire =
        "post /a%20b?q=1&r=2 HTTP/1.1\r\nHost: printer:8080\r\nContent-Length: 7\r\n"
        "connection: keep-alive\r\nCookie: a=1; b=\"two\"\r\nUpgrade: TLS/1.0, SSL/3.0\r\n"
        "Origin: http://printer\r\nMax-Forwards: 3\r\nX";
    for (Split split : {Split::Whole, Split::Bytes, Split::Random}) {
        SCOPED_TRACE((int)split);
        FakeConnection f;
        for (const std::string &p : pieces(wire, split, 9))
            f.receive(p);
        // Holds the connection's context pointer, so it may be used only while f lives.
        Parsed p{f.context()};
        ASSERT_NE(p.c, nullptr);
        EXPECT_EQ(p.c->state, (uint32_t)EWS_STATE_HEADERS);
        EXPECT_EQ(p.c->method, EWS_METHOD_POST);
        EXPECT_EQ(p.c->major, 1u);
        EXPECT_EQ(p.c->minor, 1u);
        // The path is still escaped at this stage, and the query has been split off without its
        // "?".
        EXPECT_EQ(p.field(p.c->path), "/a%20b");
        EXPECT_EQ(p.field(p.c->query), "q=1&r=2");
        EXPECT_EQ(p.field(p.c->host), "printer:8080");
        EXPECT_EQ(p.c->contentLength, 7u);
        // Starts at the announced length, as no body byte has been read yet.
        EXPECT_EQ(p.c->remaining, 7u);
        EXPECT_EQ(p.c->keepAlive, 1u);
        EXPECT_EQ(p.c->connectionSeen, 1u);
        EXPECT_EQ(p.c->maxForwards, 3u);
        EXPECT_EQ(p.field(p.c->headers[EWS_HDR_UPGRADE]), "TLS/1.0, SSL/3.0");
        EXPECT_EQ(p.field(p.c->headers[EWS_HDR_ORIGIN]), "http://printer");
        EXPECT_EQ(p.c->upgradeFlags & 1u, 1u);
        EXPECT_EQ(p.c->originFlags & 1u, 1u);
        ASSERT_NE(p.c->cookies, nullptr);
        // The cookies are listed in the order sent, and the quotes around "two" are not part of
        // the value.
        EXPECT_STREQ(p.c->cookies->name, "a");
        EXPECT_STREQ(p.c->cookies->value, "1");
        ASSERT_NE(p.c->cookies->next, nullptr);
        EXPECT_STREQ(p.c->cookies->next->name, "b");
        EXPECT_STREQ(p.c->cookies->next->value, "two");
        char upgrade[64];
        // The length of "TLS/1.0, SSL/3.0", 7 + 2 + 7, without the terminator.
        EXPECT_EQ(ewsContextUpgrade(p.c, upgrade, sizeof upgrade), 16);
    }
}

// A folded header line is refused: its value would otherwise carry a line break onwards.
TEST_F(Engine, FoldedHeaderLineIsRefused)
{
    // A blank and a tab both mark a continuation line, so both have to be refused.
    for (const char *fold : {" ", "\t"}) {
        FakeConnection f;
        f.receive(std::string("GET / HTTP/1.1\r\nHost: printer\r\nOrigin: http://printer\r\n") + fold +
                  "Set-Cookie: x=1\r\n\r\n");
        EXPECT_EQ(f.sent, closing("400 Bad Request"));
        EXPECT_TRUE(f.ended);
    }
}

// ---- the answer calls on a parsed request

// A context whose request line and Host are read; the header block is still open.
EwsContext_s *parsedRequest(FakeConnection &f, const std::string &requestLine, const char *url)
{
    // The unfinished "X" line keeps the engine from answering by itself, which leaves the answer
    // to the call under test.
    f.receive(requestLine + "\r\nHost: printer\r\nX");
    EwsContext_s *c = f.context();
    // Set by hand because the engine has not finished the request. The copy comes from strdup and
    // urlOwned hands it to the context, so the tests do not free it.
    c->url = strdup(url);
    c->urlOwned = 1;
    return c;
}

struct RedirectCase {
    const char *name;
    const char *line;
    const char *requestUrl;
    const char *target;
    // As the cases show, 0 gives 302, 1 gives 301, and 2 gives 303, or 302 when the client spoke
    // HTTP/1.0.
    int kind;
    uint32_t serveFlags;
    const char *status;
    // Expected twice in the answer: in the Location line and in the link of the body.
    const char *location;
};

TEST_F(Engine, Redirects)
{
    // A relative target replaces the last segment of the request's URL: "/a/b/page" and "next"
    // give "/a/b/next". With EWS_SERVE_FORM_TARGET two segments go, so "/a/b/page/config" gives
    // the same result. The line break in a target becomes "%0D%0A", which keeps "Set-Cookie"
    // inside the Location value instead of starting a header line. A target with a scheme gets no
    // host put before it.
    const RedirectCase cases[] = {
        {"absolute path 302", "GET /a/b/page HTTP/1.1", "/a/b/page", "/x/y", 0, 0, "302 Moved Temporarily",
         "http://printer/x/y"},
        {"301", "GET /a HTTP/1.1", "/a", "/b", 1, 0, "301 Moved Permanently", "http://printer/b"},
        {"303 for 1.1", "GET /a HTTP/1.1", "/a", "/b", 2, 0, "303 See Other", "http://printer/b"},
        {"303 is 302 for 1.0", "GET /a HTTP/1.0", "/a", "/b", 2, 0, "302 Moved Temporarily", "http://printer/b"},
        {"relative target", "GET /a/b/page HTTP/1.1", "/a/b/page", "next", 0, 0, "302 Moved Temporarily",
         "http://printer/a/b/next"},
        {"relative from a form target", "POST /a/b/page/config HTTP/1.1", "/a/b/page/config", "next", 0,
         EWS_SERVE_FORM_TARGET, "302 Moved Temporarily", "http://printer/a/b/next"},
        {"equals and ampersand encoded", "GET /a HTTP/1.1", "/a", "/t?x=1&y=2", 0, 0, "302 Moved Temporarily",
         "http://printer/t?x%3D1%26y%3D2"},
        {"line break encoded", "GET /a HTTP/1.1", "/a", "/t\r\nSet-Cookie: x", 0, 0, "302 Moved Temporarily",
         "http://printer/t%0D%0ASet-Cookie:+x"},
        {"scheme kept", "GET /a HTTP/1.1", "/a", "https://other/z", 0, 0, "302 Moved Temporarily", "https://other/z"},
    };
    for (const RedirectCase &k : cases) {
        SCOPED_TRACE(k.name);
        FakeConnection f;
        EwsContext_s *c = parsedRequest(f, k.line, k.requestUrl);
        c->serveFlags |= k.serveFlags;
        ewsSendRedirect(c, k.target, k.kind);
        std::string body =
            std::string("<HEAD><TITLE>Moved</TITLE></HEAD><BODY><A HREF=\"") + k.location + "\">Moved</A></BODY>\r\n";
        // An HTTP/1.0 request without keep-alive ends the connection after the redirect; the
        // HTTP/1.1 ones keep it open.
        bool http10 = strstr(k.line, "HTTP/1.0") != nullptr;
        EXPECT_EQ(f.sent, "HTTP/1.1 " + std::string(k.status) + kServer + "\r\nLocation: " + k.location +
                              "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body);
        EXPECT_EQ(f.ended, http10);
    }
}

// The login page gets the original URL with its query, so "?a=1" has to come from the parsed
// request: c->url holds only "/p". Its "=" stays as it is, unlike in the targets of the test
// above.
TEST_F(Engine, RedirectToTheLoginPageCarriesTheRequestUrl)
{
    FakeConnection f;
    f.receive("GET /p?a=1 HTTP/1.1\r\nHost: printer\r\nX");
    EwsContext_s *c = f.context();
    c->url = strdup("/p");
    c->urlOwned = 1;
    // Changed after parsing so that the answer is the header block alone, without the HTML body.
    c->method = EWS_METHOD_HEAD;
    ewsSendRedirect(c, ews_device_login_page, 0);
    EXPECT_EQ(f.sent, head("302 Moved Temporarily",
                           "\r\nLocation: http://printer/qv/device/SignIn/Index?url=/p?a=1"
                           "\r\nCache-Control: no-cache") +
                          "\r\n");
}

// Checks the framing byte for byte. Sizes are written as eight hex digits: 26 is 0000001a and 6000
// is 00001770.
TEST_F(Engine, ChunkedBody)
{
    FakeConnection f;
    EwsContext_s *c = parsedRequest(f, "GET /d HTTP/1.1", "/d");
    c->chunkMode = EWS_CHUNK_ON;
    ASSERT_EQ(ewsSendHeader(c, nullptr, ews_http_status_200, "\r\n"), 0);
    const std::string small = repeat('s', 26);
    ewsBodySend(c, small.c_str());
    // Closes the chunk that holds the 26 bytes by filling in its size. The next two calls open a
    // chunk and close it with nothing in it; a size of 0 on the wire would end the whole body, so
    // it has to vanish.
    ewsBodyUpdateChunkHeader(c);
    ewsBodyNewChunkHeader(c); // a chunk without data leaves no framing
    ewsBodyUpdateChunkHeader(c);
    // a chunk over three buffers, flushed while it is open
    std::string big;
    // The running alphabet makes a lost, doubled or swapped piece visible, which a single repeated
    // letter would not.
    for (int i = 0; i < 12000; i++)
        big += (char)('a' + i % 26);
    ewsBodyNSend(c, big.data(), 6000);
    // The open chunk has to get its size before its bytes can leave, so the 12000 bytes arrive as
    // two chunks of 6000 and not as one.
    EXPECT_EQ(ewsFlush(c), 0);
    ewsBodyNSend(c, big.data() + 6000, 6000);
    // Closes the last chunk and adds the "0" chunk that ends the body. The connection stays open,
    // and the context goes on to skip what is left of the request's body.
    ewsInternalFinish(c);
    EXPECT_EQ(f.sent, head("200 OK", "\r\nTransfer-Encoding: chunked") + "\r\n0000001a\r\n" + small + "\r\n" +
                          "00001770\r\n" + big.substr(0, 6000) + "\r\n00001770\r\n" + big.substr(6000) +
                          "\r\n0\r\n\r\n");
    EXPECT_FALSE(f.ended);
    EXPECT_EQ(c->state, (uint32_t)EWS_STATE_SKIP_BODY);
}

// A flush hands over full buffers only and keeps the one being filled.
TEST_F(Engine, FlushKeepsThePartBuffer)
{
    FakeConnection f;
    EwsContext_s *c = parsedRequest(f, "GET /d HTTP/1.1", "/d");
    // One full buffer and 10 bytes of a second one. ewsFlush sends the first; the 10 bytes wait
    // until ewsFlushAll.
    std::string bytes(EWA_DEFAULT_BUFFER_SIZE + 10, 'q');
    ewsBodyNSend(c, bytes.data(), (uint32_t)bytes.size());
    EXPECT_EQ(ewsFlush(c), 0);
    EXPECT_EQ(f.sent.size(), (size_t)EWA_DEFAULT_BUFFER_SIZE);
    EXPECT_EQ(ewsFlushAll(c), 0);
    EXPECT_EQ(f.sent, bytes);
}

TEST_F(Engine, ContinueOnlyForHttp11ThatAsked)
{
    struct {
        const char *line;
        uint32_t expect;
        const char *sent;
    } cases[] = {
        {"POST /f HTTP/1.1", 1, "HTTP/1.1 100 Continue\r\n\r\n"},
        {"POST /f HTTP/1.1", 0, ""},
        {"POST /f HTTP/1.0", 1, ""},
    };
    for (auto &k : cases) {
        FakeConnection f;
        EwsContext_s *c = parsedRequest(f, k.line, "/f");
        // Set directly, so the call is tested apart from the parsing of the Expect header. Both
        // conditions are needed: without the wish, or for HTTP/1.0, nothing is sent.
        c->expectContinue = k.expect;
        ewsSendContinue(c);
        EXPECT_EQ(f.sent, k.sent) << k.line << " " << k.expect;
    }
}

TEST_F(Engine, HeaderLinesOfAFileDocument)
{
    FakeConnection f;
    EwsContext_s *c = parsedRequest(f, "GET /f HTTP/1.0", "/f");
    // The document only points to these parameters, so changing noCache below changes the next
    // header block without touching d.
    EwsFileParams_s params{};
    strcpy(params.mimeType, "text/plain");
    params.contentLength = 12;
    params.attachmentName = "log.txt";
    params.etag = "v1";
    params.lastModified = "Thu, 01 Jan 2026 00:00:00 GMT";
    EwsDocument d{};
    d.flags = EWS_DOC_FILE_SYSTEM | EWS_DOC_LOADED;
    d.fileParams = &params;
    ASSERT_EQ(ewsSendHeader(c, &d, ews_http_status_200, "\r\n"), 0);
    params.noCache = 1;
    // Two header blocks are written to one context before the flush, so f.sent holds both in a
    // row. With noCache set, Last-Modified and the one-hour caching give way to an Expires date in
    // the past and the two no-cache lines, while the ETag stays.
    ASSERT_EQ(ewsSendHeader(c, &d, ews_http_status_200, "\r\n"), 0);
    ewsFlushAll(c);
    const std::string lines =
        "\r\nContent-Length: 12\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
        "filename=\"log.txt\"";
    EXPECT_EQ(f.sent, head("200 OK", lines + "\r\nETag: \"v1\"\r\nLast-Modified: Thu, 01 Jan 2026 00:00:00 GMT"
                                             "\r\nCache-Control: max-age=3600, public") +
                          "\r\n" +
                          head("200 OK", lines + "\r\nExpires: Thu, 01 Jan 1970 00:00:00 GMT\r\nETag: \"v1\""
                                                 "\r\nCache-Control: no-cache\r\nPragma: no-cache") +
                          "\r\n");
}

// ---- suspend, resume and flow control

const std::string kUpgrade = "OPTIONS * HTTP/1.1\r\nHost: printer\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0\r\n\r\n";
// The interim answer has neither the Server line nor the frame line, so it is not built with head.
const std::string k101 = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0\r\n\r\n";

// After the 101 the request waits for the switch of the connection. Its real answer may come only
// once the context has been resumed.
TEST_F(Engine, SuspendedStepResumedFromAnotherTask)
{
    FakeConnection f;
    f.receive(kUpgrade);
    ASSERT_EQ(f.sent, k101);
    EwsContext_s *c = f.context();
    EXPECT_EQ(c->state, (uint32_t)EWS_STATE_SWITCHED);
    EXPECT_EQ(c->schedule, EWS_SCHED_SUSPENDED);
    // A run without a resume must not move a suspended context.
    ewsRun(); // nothing resumes it yet
    EXPECT_EQ(f.sent, k101);
    int wakeups = fakeNetWakeups();
    std::thread other([c] { ewsResume(c, 1); });
    // Joined first, so the resume is complete before the wakeups are counted. Resuming from
    // another task wakes the engine exactly once; the answer itself appears with the ewsRun below.
    other.join();
    EXPECT_EQ(fakeNetWakeups(), wakeups + 1);
    ewsRun();
    EXPECT_EQ(f.sent, k101 + options());
    EXPECT_FALSE(f.ended);
}

TEST_F(Engine, ResumeBeforeTheSuspendingStepReturns)
{
    FakeConnection f;
    bool once = false;
    // Called while the 101 is being sent, so the resume comes from another thread before the step
    // that suspends has returned. It has to be remembered, or the request would wait forever: no
    // later call resumes it.
    f.onSend = [&] {
        // The final answer is sent through the same callback, and it must not resume the context a
        // second time.
        if (once)
            return;
        once = true;
        EwsContext_s *c = f.context();
        std::thread other([c] { ewsResume(c, 1); });
        other.join();
    };
    f.receive(kUpgrade);
    EXPECT_EQ(f.sent, k101 + options());
}

// When the connection layer refuses the switch, no 101 goes out and the request is answered as if
// it had not asked for one.
TEST_F(Engine, RefusedUpgradeAnswersOptions)
{
    FakeConnection f;
    f.upgradeRefused = true;
    f.receive(kUpgrade);
    EXPECT_EQ(f.sent, options());
}

TEST_F(Engine, FlowControlledContextWaits)
{
    FakeConnection f;
    // Set before the request arrives, so the received bytes have to wait in the context.
    ewsNetFlowControl(f.context());
    f.receive("OPTIONS * HTTP/1.1\r\nHost: printer\r\n\r\n");
    EXPECT_EQ(f.sent, "");
    EXPECT_EQ(f.context()->flowControl, 2u);
    // A resume does not override flow control. It is kept, and the request is answered in the
    // first run after the control is lifted.
    ewsResume(f.context(), 1); // waits with it
    ewsRun();
    EXPECT_EQ(f.sent, "");
    ewsNetUnFlowControl(f.context());
    ewsRun();
    EXPECT_EQ(f.sent, options());
}

// ---- Origin and Referer against the request's host

TEST_F(Engine, CompareHost)
{
    struct {
        const char *value;
        bool tls;
        bool loopback;
        const char *host;
        // 0 when the value names the request's host. EWS_STATUS_MALFORMED when it is empty or its
        // scheme does not fit the connection, such as "https" without TLS. 9 when the host
        // differs; a port counts as a difference here, and so does a missing scheme. On a loopback
        // connection another host is accepted.
        int result;
    } cases[] = {
        {"http://printer", false, false, "printer", 0},
        {"http://printer/page", false, false, "printer", 0},
        {"https://printer", true, false, "printer", 0},
        {"https://printer", false, false, "printer", EWS_STATUS_MALFORMED},
        {"http://printer", true, false, "printer", EWS_STATUS_MALFORMED},
        {"", false, false, "printer", EWS_STATUS_MALFORMED},
        {"http://other", false, false, "printer", 9},
        {"http://printer:80", false, false, "printer", 9},
        {"printer", false, false, "printer", 9},
        {"http://other", false, true, "printer", 0},
        // a Host header naming localhost makes no request local
        {"http://evil", false, false, "localhost", 9},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.value);
        // The constructor takes loopback first and TLS second, the reverse of the order in the
        // table.
        FakeConnection f(k.loopback, k.tls);
        f.receive(std::string("POST / HTTP/1.1\r\nHost: ") + k.host + "\r\nOrigin: " + k.value + "\r\nX");
        EwsContext_s *c = f.context();
        EXPECT_EQ(ewsCompareHost(c, &c->headers[EWS_HDR_ORIGIN]), k.result);
    }
}

// ---- documents and file systems

TEST_F(Engine, DocumentTable)
{
    EXPECT_EQ(ewsFileHash(""), 0u);
    EXPECT_EQ(ewsFileHash("/a"), (uint32_t)('/' + 'a'));
    // The hash is the sum of the bytes modulo 256, so it is also the bucket number: 3 * 255 = 765
    // gives 253.
    EXPECT_EQ(ewsFileHash(repeat('\xff', 3).c_str()), (uint32_t)(3 * 255 % 256));
    EwsDocument *d = ewsDocumentRegister("/page", (void *)7);
    ASSERT_NE(d, nullptr);
    uint32_t bucket = ewsFileHash("/page");
    EXPECT_EQ(ewsFileHashLookup(bucket, "/page"), d);
    EXPECT_EQ(ewsFileHashLookup(bucket, "/pag"), nullptr);
    EXPECT_EQ(d->permissionBits, 1u);
    // With 0 as second argument the bits are added, 1 | 4 = 5; with 1 they replace the old ones,
    // so the next call leaves just 2.
    ewsUrlTabInfo("/page", 0, 4);
    EXPECT_EQ(d->permissionBits, 5u);
    ewsUrlTabInfo("/page", 1, 2);
    EXPECT_EQ(d->permissionBits, 2u);
    // Blocking hides the document from the lookup but keeps it, so unblocking brings back the same
    // pointer with its settings.
    ewsBlockUnblockUrl("/page", 1);
    EXPECT_EQ(ewsFileHashLookup(bucket, "/page"), nullptr);
    ewsBlockUnblockUrl("/page", 0);
    EXPECT_EQ(ewsFileHashLookup(bucket, "/page"), d);
    ewsBlockUnblockUrl("/unknown", 1);
    // A loaded document cannot be taken out of the table; the flag has to be cleared before the
    // second attempt succeeds.
    d->flags |= EWS_DOC_LOADED;
    EXPECT_EQ(ewsDocumentDeregister(d), EWS_STATUS_IN_USE);
    d->flags &= ~EWS_DOC_LOADED;
    EXPECT_EQ(ewsDocumentDeregister(d), 0);
    EXPECT_EQ(ewsFileHashLookup(bucket, "/page"), nullptr);
}

TEST_F(Engine, FileSystemRegistry)
{
    // One set of callbacks is registered twice and gives two entries, which are removed
    // independently of each other.
    EwsFileSystemCallbacks cb{};
    EwsFileSystem *a = ewsFileSystemRegister(&cb);
    EwsFileSystem *b = ewsFileSystemRegister(&cb);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ewsFileSystemUnregister(nullptr), EWS_STATUS_NOT_FOUND);
    // An object that was not registered has to be refused, even though it has the right type and a
    // use count of zero.
    EwsFileSystem stranger{};
    EXPECT_EQ(ewsFileSystemUnregister(&stranger), EWS_STATUS_NOT_FOUND);
    a->useCount = 1;
    EXPECT_EQ(ewsFileSystemUnregister(a), EWS_STATUS_IN_USE);
    a->useCount = 0;
    EXPECT_EQ(ewsFileSystemUnregister(a), 0);
    // The second removal of the same entry is reported as not found and leaves the other entry in
    // place.
    EXPECT_EQ(ewsFileSystemUnregister(a), EWS_STATUS_NOT_FOUND);
    EXPECT_EQ(ewsFileSystemUnregister(b), 0);
}

// ---- strings over buffers

// A string over pieces, one buffer each (so every read crosses buffers).
struct Chain {
    EwaNetBuffer_s *first = nullptr;
    EwsString s{};
    explicit Chain(const std::vector<std::string> &parts)
    {
        // tail points at the link to be filled next: first for the first piece, then the next
        // field of the buffer before it. A piece has to fit into one buffer, as its size is not
        // checked. An empty piece gives a buffer of length 0.
        EwaNetBuffer_s **tail = &first;
        for (const std::string &p : parts) {
            EwaNetBuffer_s *b = ewaNetBufferAlloc();
            memcpy(b->data, p.data(), p.size());
            b->length = (uint32_t)p.size();
            *tail = b;
            tail = &b->next;
            s.length += (uint32_t)p.size();
        }
        s.buffer = first;
    }
    // Frees from first and not from s.buffer, because consuming the string moves s on to later
    // buffers.
    ~Chain() { ewaNetBufferFree(first); }
};

TEST_F(Engine, StringsAcrossBuffers)
{
    {
        // The header name lies in three buffers with an empty one in between, which each read has
        // to skip.
        Chain c({"Con", "", "tent-Le", "ngth: 12"});
        // The span starts where the cursor starts, with length 0, and the search adds the 14 bytes
        // it passes. It then covers "Content-Length" although the cursor has moved on.
        EwsString span = c.s;
        span.length = 0;
        EXPECT_EQ(ewsStringSearch(&span, &c.s, ":", 0, nullptr), ':');
        EXPECT_TRUE(ewsStringEquals(&span, "content-length", 1));
        EXPECT_FALSE(ewsStringEquals(&span, "content-length", 0));
        // The search stops at the colon without consuming it, so it has to be taken before the
        // value is read.
        ewsStringGetChar(&c.s);
        EXPECT_EQ(ewsStringSearch(nullptr, &c.s, " ", 1, nullptr), '1');
        uint32_t v = 0;
        EXPECT_EQ(ewsStringGetInteger(&c.s, 10, &v), 1);
        EXPECT_EQ(v, 12u);
        EXPECT_EQ(ewsStringGetChar(&c.s), -1);
    }
    struct {
        const char *text;
        uint32_t base;
        int ok;
        uint32_t value;
    } numbers[] = {
        {"4294967295", 10, 1, 0xFFFFFFFFu}, {"4294967296", 10, 0, 0},
        {"ffffffff", 16, 1, 0xFFFFFFFFu},   {"100000000", 16, 0, 0},
        {"-5", 10, 1, (uint32_t)-5},        {"x", 10, 0, 0},
    };
    for (auto &n : numbers) {
        std::string t = n.text;
        // Two characters go into the first buffer, so the longer numbers cross a buffer's end. A
        // text of one or two characters leaves the second buffer empty.
        size_t cut = t.size() < 2 ? t.size() : 2;
        Chain c({t.substr(0, cut), t.substr(cut)});
        uint32_t v = 0;
        EXPECT_EQ(ewsStringGetInteger(&c.s, n.base, &v), n.ok) << n.text;
        // A refused number must leave the cursor where it was, so the full length is still there.
        // 4294967295 is the largest value that fits; one more is refused.
        if (n.ok)
            EXPECT_EQ(v, n.value) << n.text;
        else
            EXPECT_EQ(c.s.length, (uint32_t)t.size()) << n.text;
    }
    {
        // The escapes are cut by buffer ends: "%4" and "1" give "A", "%2" and "0" give a blank.
        // "+" stays because keepPlus is 1, and "%zz" stays because it is not hex. The 14 bytes
        // shrink to 10.
        Chain c({"/a%4", "1+b%2", "0c%zz"});
        ewsStringUnescape(&c.s, 1);
        char out[32];
        ewsStringCopyOut(out, &c.s, sizeof out - 1);
        EXPECT_STREQ(out, "/aA+b c%zz");
    }
    {
        Chain c({"HT", "TP/1.1"});
        // Matches across the two buffers and consumes "HTTP/". The failed comparison after it must
        // consume nothing, so the next byte is still "1".
        EXPECT_EQ(ewsStringCompare(&c.s, "http/", 1, nullptr), 1);
        EXPECT_EQ(ewsStringCompare(&c.s, "2", 0, nullptr), 0);
        EXPECT_EQ(ewsStringPeekChar(&c.s), '1');
    }
}

} // namespace

namespace {
// Many requests on one connection, one at a time: the received buffer fills and the next
// request starts in a new one.
TEST_F(Engine, ManyRequestsOverOneConnection)
{
    // Each request is 37 bytes, so 400 of them make 14800 bytes on one context, and the received
    // data has to move on to new buffers while the connection stays open.
    FakeConnection f;
    const std::string request = "OPTIONS * HTTP/1.1\r\nHost: printer\r\n\r\n";
    const std::string answer = options();
    for (int i = 0; i < 400; i++) {
        f.receive(request);
        // f.sent is not cleared, so its size has to grow by one answer per round. The assertion
        // stops at the first request that gets none or too much.
        ASSERT_EQ(f.sent.size(), answer.size() * (size_t)(i + 1)) << "request " << i;
    }
    EXPECT_FALSE(f.ended);
}
} // namespace
