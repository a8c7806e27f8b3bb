// Pages over a test archive (tests/pages, compiled by tools/ezv-pagec): lookup (alias, path
// info, hidden and blocked pages, redirects, kinds and methods, OPTIONS), conditional requests,
// realms with Basic, CGI, file documents with their PUT body, the Origin check, the URL hook
// chain, the interpreter's nodes, compressed bodies, archive install and removal. Every test
// ends with contexts, document contexts, archive use counts and buffers back at zero.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dmKeys01.h"
#include "cardUp.h"
#include "dmLib.h"
#include "ewsArchive.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "fakeNet.h"
#include "vslBytes.h"

extern "C" {
// Each archive comes as a pair: the EwsArchive that takes part in installing and the data bytes it
// describes. Installing needs both, while removal works from either one: ewsDocumentRemoveArchive
// takes the first and ewsDocumentRemoveDataArchive the second.
extern EwsArchive test_archive, other_archive, dup_archive;
extern const uint8_t test_archive_data[], other_archive_data[], dup_archive_data[];
}

namespace {

// The date of the test archive. Static pages carry it as Last-Modified, and a request that sends
// it back in If-Modified-Since gets 304.
const char kDate[] = "Thu, 21 Jul 2022 08:00:01 GMT";
// The same instant in the older form with the full weekday and a two-digit year. HTTP servers have
// to accept it in If-Modified-Since as well.
const char kDate1036[] = "Thursday, 21-Jul-22 08:00:01 GMT";

// ---- what the archive's functions answer
struct PageState {
    // Text for index 1 of testString, the "world" in the expected index page. The whole state is
    // put back with g = {} before a test and before each table case, so these initial values are
    // what a case gets unless it sets others.
    const char *name = "world";
    int rounds = 3; // iteration and repeated string rounds
    // Rounds given out so far by index 10. It counts up across calls and is not tied to a request,
    // so a second request for the same page without a reset of g would find the iteration already
    // finished.
    int iterated = 0;
    bool a = false, b = false; // conditions 20 and 21
    // Makes index 1 suspend the request in the middle of the page, which keeps the document and
    // its archive in use while a test looks at them.
    bool suspendName = false;
    // The round numbers that index 30 was called with, including the last call, the one that is
    // answered with nullptr.
    std::vector<uint32_t> iterationsSeen;
    std::string cgiBody;
} g;

// Text handed out by indexes 10 and 30. It is returned by pointer, so it must outlive the call,
// and the next round overwrites it. The longest text used is "r3000", five characters and the
// terminator.
char g_round[16];
// Index 41 returns the address of this number rather than text; the values page shows it as 42.
uint32_t g_number = 42;

} // namespace

extern "C" {

// Answers the numbered strings, conditions and iterations of the test pages. A nullptr has a
// meaning that depends on the caller: it ends an iteration or a repeated string, makes a condition
// false, or comes with a suspension.
void *testString(EwsContext_s *c, uint32_t index)
{
    switch (index) {
    case 1:
        // The first call suspends and has no text yet. The same index is asked again after
        // ewsResume, and ewsContextIsResuming is then true, so the name is returned. Without that
        // test the request would suspend again on each resume and the page would not finish.
        if (g.suspendName && !ewsContextIsResuming(c)) {
            ewsSuspend(c);
            return nullptr;
        }
        return (void *)g.name;
    case 10:
        // With rounds at 3 the calls give r1, r2, r3 and then nullptr, four calls for three
        // rounds. With rounds at 0 the first call already ends the iteration, and the page has
        // nothing between A and B.
        if (g.iterated >= g.rounds)
            return nullptr;
        snprintf(g_round, sizeof g_round, "r%d", ++g.iterated);
        return g_round;
    // Used inside the iteration: it asks the context for the current iterator value instead of
    // calling up a new round, so reading it does not advance g.iterated.
    case 11: return ewsContextIteratorN(c, 0);
    case 20: return g.a ? (void *)"y" : nullptr;
    case 21: return g.b ? (void *)"y" : nullptr;
    case 30: {
        // Here the round number comes from the context, not from a counter of the test. It starts
        // at 0, so three rounds give v0, v1, v2, and the call with 3 ends the string.
        uint32_t n = ewsContextIterations(c);
        g.iterationsSeen.push_back(n);
        if ((int)n >= g.rounds)
            return nullptr;
        snprintf(g_round, sizeof g_round, "v%u", (unsigned)n);
        return g_round;
    }
    case 40: return (void *)ewsContextGetValue(c);
    case 41: return &g_number;
    // Holds characters that HTML reserves, so that the values page shows whether they are escaped:
    // the expected body has &lt;&quot;x&quot;&gt;.
    case 42: return (void *)"<\"x\">";
    // This text is not part of a page body; the index page is expected to carry it in its header
    // as Set-Cookie: pref=dark.
    case 50: return (void *)"dark";
    default: return nullptr;
    }
}

// Paths for the include nodes of /a/b/c.html, resolved against the directory of the including
// page. From /a/b/ the first leads to /a/x.html. The second has one "../" more than there are
// directories and still ends at /x.html. The third names no document and adds nothing to the body.
const char *testInclude(EwsContext_s *, uint32_t index)
{
    switch (index) {
    case 1: return "../x.html";
    case 2: return "../../../x.html";
    case 3: return "nothere.html";
    default: return nullptr;
    }
}

// The returned pointer is the handle that testCgiData gets back with the body, so the context
// itself serves and no state has to be allocated or freed.
void *testCgiStart(EwsContext_s *c, EwsDocument *) { return c; }

// Called with the pieces of the request body and at last with nullptr. Pieces are gathered in
// g.cgiBody, and the answer is made only at the end, because it quotes the whole body.
void testCgiData(void *handle, EwaNetBuffer_s *chain)
{
    EwsContext_s *c = (EwsContext_s *)handle;
    if (chain != nullptr) {
        // A piece is a chain of buffers, and the data of each has its own length and no
        // terminator, so the length has to be passed to append.
        for (EwaNetBuffer_s *b = chain; b != nullptr; b = b->next)
            g.cgiBody.append((const char *)b->data, b->length);
        // The callback owns the chain it is given. Without this free the descriptor count in
        // TearDown would not come back to its starting value.
        ewaNetBufferFree(chain);
        return;
    }
    std::string text = "got " + g.cgiBody + " path " + (ewsCGIPathInfo(c) ? ewsCGIPathInfo(c) : "-");
    // The status and header lines go out before any data. The blank line at the end of this text
    // closes the header.
    ewsCGISendStatus(c, ews_http_status_200, "Content-Type: text/plain\r\n\r\n");
    // The answer goes into a single buffer and must fit in it: "got abc path /p/q" is 17 bytes.
    // Once passed to ewsCGIData the buffer is no longer touched or freed here.
    EwaNetBuffer_s *b = ewaNetBufferAlloc();
    memcpy(b->data, text.data(), text.size());
    b->length = (uint32_t)text.size();
    ewsCGIData(c, b);
    // A nullptr marks the end of the reply, just as it marks the end of the body on the way in.
    ewsCGIData(c, nullptr);
}

} // extern "C"

namespace {

// ---- a file system for "/files/..." (bound by a URL hook)
struct Files {
    std::string written;
    // What fsClose returns, which decides the status of a PUT: 1 gives 201 Created, 0 gives 204 No
    // Content, and another value such as 7 gives 500.
    int closeAnswer = 1;
    int closed = 0;
    // The status given to fsClose. The start value -1 differs from both results the tests expect,
    // 0 for a complete transfer and EWS_STATUS_ABORTED after a failed write.
    int closeStatus = -1;
    bool failWrite = false;
    // The bytes a GET reads when no script is set. Its size is also announced as the content
    // length in both cases, so a test with a script has to set content to the joined pieces.
    std::string content = "file content";
    size_t readAt = 0;
    // When set, reads follow it instead of content: each entry is a piece, read in as many
    // reads as its size needs; an empty entry is a read that suspends (the file has nothing
    // yet).
    std::vector<std::string> script;
    // Position in the script: the current entry, and the bytes already read from it.
    size_t scriptAt = 0, pieceAt = 0;
    bool headerLater = false; // the status line waits for the first bytes
} f_files;
// The registration made in SetUp. The URL hook binds files to it, and its useCount shows whether a
// file is still open.
EwsFileSystem *g_fs;
// Stands for an open file. Only its address is used, as a handle that is not null; the callbacks
// keep their state in f_files.
int g_handle;

int fsWrite(EwsContext_s *, void *, const uint8_t *bytes, uint32_t n)
{
    // A negative return fails the write: the client gets 500 and the file is closed with
    // EWS_STATUS_ABORTED.
    if (f_files.failWrite)
        return -1;
    // Appending matters, as a body may arrive in many calls: the chunks "abc" and "defg" must end
    // up as "abcdefg".
    f_files.written.append((const char *)bytes, n);
    return (int)n;
}
// Gives the next bytes of the file. A return of 0 has two meanings: after ewsSuspend it means
// nothing yet, and without it the file has ended.
int fsRead(EwsContext_s *c, void *, uint8_t *bytes, uint32_t size)
{
    if (!f_files.script.empty()) {
        if (f_files.scriptAt == f_files.script.size())
            return 0;
        const std::string &piece = f_files.script[f_files.scriptAt];
        if (piece.empty()) {
            // Step past the empty entry before suspending. The read after the resume must find the
            // next entry; otherwise it would meet the same pause again.
            f_files.scriptAt++;
            ewsSuspend(c);
            return 0;
        }
        // Gives at most the rest of the current piece and does not join two pieces in one read, so
        // that the boundaries in the script are the boundaries the server sees.
        size_t n = std::min<size_t>(size, piece.size() - f_files.pieceAt);
        memcpy(bytes, piece.data() + f_files.pieceAt, n);
        f_files.pieceAt += n;
        if (f_files.pieceAt == piece.size()) {
            f_files.scriptAt++;
            f_files.pieceAt = 0;
        }
        return (int)n;
    }
    // When readAt has reached the size, n is 0, and that return is the end of the file. Empty
    // content therefore ends at the first read.
    size_t n = std::min<size_t>(size, f_files.content.size() - f_files.readAt);
    memcpy(bytes, f_files.content.data() + f_files.readAt, n);
    f_files.readAt += n;
    return (int)n;
}
// Counts its calls so that tests can require exactly one close for an opened file, on success and
// on failure alike.
int fsClose(void *, int status)
{
    f_files.closed++;
    f_files.closeStatus = status;
    return f_files.closeAnswer;
}
// Fills both open slots of the callbacks, so a GET and a PUT get the same handle.
void *fsOpen(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return &g_handle; }

const char *filesHook(EwsContext_s *c, const char *url)
{
    // For other URLs nullptr leaves the request to the rest of the hook chain and then to the
    // archive lookup.
    if (strncmp(url, "/files/", 7) != 0)
        return nullptr;
    EwsFileParams_s p{};
    strcpy(p.mimeType, "text/plain");
    // The announced length comes from content even when a script supplies the bytes, so the two
    // have to agree.
    p.contentLength = (int32_t)f_files.content.size();
    p.flags = 0x1u | 0x20u; // GET and PUT
    p.etag = "f1";
    p.headerLater = f_files.headerLater ? 1u : 0u;
    // Binds the file to the request before the URL is returned. The returned URL is not null, so
    // this hook also ends the chain.
    ewsContextSetFile(c, &p, g_fs);
    return url;
}

// Binary mode keeps the line ends as they are on disk, which a comparison byte for byte needs. A
// file that cannot be opened gives an empty string, so the caller has to check the size.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Pages : public ::testing::Test {
protected:
    // the administrator password that the Basic check of check-handler realms compares
    static void SetUpTestSuite()
    {
        // The data manager string lives as long as the process, while gtest runs this function
        // again when the tests are repeated. The flag keeps the key from being created a second
        // time.
        static bool up;
        if (up)
            return;
        up = true;
        // Storage handed to dmCreateString for the value. It is static because the key is used
        // long after this function has returned, and it has one byte more than the length of 17
        // passed along.
        static char password[18];
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "secret", 17,
                                 password, 1),
                  0);
    }
    void SetUp() override
    {
        fakeNetSetUp();
        ASSERT_EQ(ewsInit(), 0);
        // The baseline for the leak check in TearDown. It is taken after the network and server
        // are up and before the test sends any request.
        descriptors = fakeNetFreeDescriptors();
        g = {};
        f_files = {};
        ASSERT_EQ(ewsDocumentInstallArchive(&test_archive, test_archive_data), 0);
        EwsFileSystemCallbacks cb = {fsWrite, fsRead, fsClose, fsOpen, fsOpen};
        g_fs = ewsFileSystemRegister(&cb);
        ASSERT_NE(g_fs, nullptr);
        // Puts the hook into the chain for each test. Requests outside /files/ pass through it
        // unchanged, so the page tests are not affected.
        ASSERT_EQ(ewsUrlHookRegisterPosition(filesHook, 1, nullptr), 0);
    }
    void TearDown() override
    {
        // Requests without a session cookie create sessions. Taking the cache down and setting it
        // up again drops them, so that none is carried into the next test and the counts below
        // start from an empty cache.
        ewaSessionCacheShutdown();
        ewaSessionCacheInit();
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(ewsDocContextCount(), 0u);
        // Checked before the removal, because an archive with a document in use is refused with
        // EWS_STATUS_IN_USE.
        EXPECT_EQ(test_archive.useCount, 0u);
        EXPECT_EQ(g_fs->useCount, 0u);
        EXPECT_EQ(ewsDocumentRemoveArchive(&test_archive), 0);
        // The results for these two are not checked: most tests do not install them, and some have
        // already removed them.
        ewsDocumentRemoveArchive(&other_archive);
        ewsDocumentRemoveArchive(&dup_archive);
        EXPECT_EQ(ewsFileSystemUnregister(g_fs), 0);
        ewsShutdown();
        // The tests that register a realm do not remove it, so this shows that ewsShutdown drops
        // the realms.
        EXPECT_EQ(ewsAuthRealmCount(), 0u);
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    uint32_t descriptors = 0;
};

struct Answer {
    std::string sent;
    bool ended;
    // Keeps the line end of the last header line, so that a search for a whole line, with a line
    // end on both sides, finds the last one too. For a reply without a blank line find gives npos,
    // the sum wraps round to 1, and at most one character is left, in which no header line can be
    // found.
    std::string head() const { return sent.substr(0, sent.find("\r\n\r\n") + 2); }
    std::string body() const
    {
        size_t at = sent.find("\r\n\r\n");
        return at == std::string::npos ? "" : sent.substr(at + 4);
    }
    // The first line without its line end. It is compared as a whole, so even a trailing space
    // counts, as the HEAD cases show.
    std::string status() const { return sent.substr(0, sent.find("\r\n")); }
};

// One request on a connection of its own, which is gone when this returns. That suits requests
// answered at once; a test that suspends, resumes or sends a second request keeps its own
// FakeConnection.
Answer ask(const std::string &wire, bool loopback = false)
{
    FakeConnection f(loopback);
    f.receive(wire);
    return {f.sent, f.ended};
}

// HTTP/1.0 keeps the body free of chunk framing, so pages with nodes can be compared directly.
// Lines in extra must bring their own line end, since only the closing blank line is added.
std::string get10(const std::string &url, const std::string &extra = "")
{
    return "GET " + url + " HTTP/1.0\r\n" + extra + "\r\n";
}
// The Host line matters: redirects build their Location from "printer", and the Origin check
// compares with it. A body is appended by the caller after the blank line, along with a fitting
// Content-Length or chunked header.
std::string req11(const std::string &method, const std::string &url, const std::string &extra = "")
{
    return method + " " + url + " HTTP/1.1\r\nHost: printer\r\n" + extra + "\r\n";
}

// "admin:secret"
const char kToken[] = "YWRtaW46c2VjcmV0";

struct Case {
    const char *name;
    std::string wire;
    std::string status;
    std::vector<std::string> has = {}; // header lines ("\r\n" + line + "\r\n") or, with "body:", the body
    // The test is looser here than in has: an entry is refused if it occurs anywhere in the head,
    // and one with "body:" if it occurs anywhere in the body, whereas has compares the body as a
    // whole.
    std::vector<std::string> hasNot = {};
};

TEST_F(Pages, LookupAndReplySetUp)
{
    // The leading 0 selects a realm with its own user and password, both compared. The tests for
    // the administrator password use 1 there instead.
    EwsAuthRealmParams credential = {{0, (uint32_t)(uintptr_t) "admin", (uint32_t)(uintptr_t) "secret", 7}};
    ASSERT_EQ(ewsAuthRegister("Test", &credential), 0);
    const std::string modified = std::string("If-Modified-Since: ") + kDate + "\r\n";
    // The static page is "body { color: #123456; }" and a newline, which makes the 25 bytes of its
    // Content-Length; "file content" makes 12. HEAD has to give the same Content-Length as GET but
    // no body. For the Origin header a foreign host gives 403, while the right host with https
    // gives 400.
    const std::vector<Case> cases = {
        {"slash through the alias", get10("/"), "HTTP/1.1 200 OK", {"body:<html><body>Hello world!</body></html>\n"}},
        {"dir naming an alias",
         req11("GET", "/dir"),
         "HTTP/1.1 301 Moved Permanently",
         {"Location: http://printer/dir/index.html"}},
        {"dir/ serves the alias target",
         get10("/dir/"),
         "HTTP/1.1 200 OK",
         {"body:<html><body>Hello world!</body></html>\n"}},
        {"static page",
         req11("GET", "/static.css"),
         "HTTP/1.1 200 OK",
         {"Content-Length: 25", "Content-Type: text/css", "ETag: \"v1\"", std::string("Last-Modified: ") + kDate,
          "Cache-Control: max-age=3600, public", "body:body { color: #123456; }\n"},
         {"Expires", "Transfer-Encoding"}},
        {"redirect document",
         req11("GET", "/moved"),
         "HTTP/1.1 301 Moved Permanently",
         {"Location: http://printer/static.css"}},
        {"sub-path document", get10("/tree/a/b"), "HTTP/1.1 200 OK", {"body:body { color: #123456; }\n"}},
        {"cut url without the sub-path flag",
         req11("GET", "/plain/x"),
         "HTTP/1.1 404 Not Found",
         {"Connection: close"}},
        {"hidden page", req11("GET", "/hidden.html"), "HTTP/1.1 404 Not Found"},
        {"unknown page", req11("GET", "/nothere"), "HTTP/1.1 404 Not Found"},
        {"if-modified-since the archive date",
         req11("GET", "/static.css", modified),
         "HTTP/1.1 304 Not Modified",
         {},
         {"body:body"}},
        {"if-modified-since in the second form",
         req11("GET", "/static.css", std::string("If-Modified-Since: ") + kDate1036 + "\r\n"),
         "HTTP/1.1 304 Not Modified"},
        {"if-modified-since ignored for a page with nodes", get10("/", modified), "HTTP/1.1 200 OK"},
        {"if-none-match the tag", req11("GET", "/static.css", "If-None-Match: \"zz\", \"v1\"\r\n"),
         "HTTP/1.1 304 Not Modified"},
        {"if-none-match a weak tag", req11("GET", "/static.css", "If-None-Match: W/\"v1\"\r\n"),
         "HTTP/1.1 304 Not Modified"},
        {"if-none-match another tag", req11("GET", "/static.css", "If-None-Match: \"zz\"\r\n"), "HTTP/1.1 200 OK"},
        {"if-none-match a star", req11("GET", "/static.css", "If-None-Match: *\r\n"), "HTTP/1.1 304 Not Modified"},
        {"if-match another tag", req11("GET", "/static.css", "If-Match: \"zz\"\r\n"),
         "HTTP/1.1 412 Precondition Failed"},
        {"if-match the tag", req11("GET", "/static.css", "If-Match: \"v1\"\r\n"), "HTTP/1.1 200 OK"},
        {"if-match a page without tag", req11("GET", "/plain", "If-Match: \"v1\"\r\n"),
         "HTTP/1.1 412 Precondition Failed"},
        {"head of a static page",
         req11("HEAD", "/static.css"),
         "HTTP/1.1 200 OK ",
         {"Content-Length: 25"},
         {"body:body"}},
        {"head of a page with nodes",
         req11("HEAD", "/"),
         "HTTP/1.1 200 OK ",
         {"Transfer-Encoding: chunked"},
         {"body:0"}},
        {"options of a page", req11("OPTIONS", "/static.css"), "HTTP/1.1 200 OK", {"Allow: HEAD, GET, OPTIONS"}},
        {"post to a page", req11("POST", "/static.css", "Content-Length: 0\r\n"), "HTTP/1.1 405 Method Not Allowed"},
        {"propfind", req11("PROPFIND", "/static.css"), "HTTP/1.1 405 Method Not Allowed"},
        {"realm page without a session goes to the landing page",
         req11("GET", "/secret.html"),
         "HTTP/1.1 301 Moved Permanently",
         {"Location: http://printer/"}},
        {"realm without credentials",
         req11("GET", "/websecurity/cert_info.html"),
         "HTTP/1.1 401 Unauthorized",
         {"WWW-Authenticate: Basic realm=\"Test\"", "Connection: close"}},
        {"realm with the password",
         req11("GET", "/websecurity/cert_info.html", std::string("Authorization: Basic ") + kToken + "\r\n"),
         "HTTP/1.1 200 OK",
         {"Cache-Control: max-age=3600, private", "body:body { color: #123456; }\n"}},
        {"realm with another password",
         req11("GET", "/websecurity/cert_info.html", "Authorization: Basic YWRtaW46b3RoZXI=\r\n"),
         "HTTP/1.1 401 Unauthorized"},
        {"realm with a token outside base64",
         req11("GET", "/websecurity/cert_info.html", "Authorization: Basic YWRt*W46c2VjcmV0\r\n"),
         "HTTP/1.1 401 Unauthorized"},
        {"realm with another scheme",
         req11("GET", "/websecurity/cert_info.html", std::string("Authorization: Digest ") + kToken + "\r\n"),
         "HTTP/1.1 401 Unauthorized"},
        {"cgi with a body and path info",
         req11("POST", "/cgi/p/q", "Content-Length: 3\r\n") + "abc",
         "HTTP/1.1 200 OK",
         {"Content-Type: text/plain", "body:got abc path /p/q"}},
        {"file document get",
         req11("GET", "/files/a.txt"),
         "HTTP/1.1 200 OK",
         {"Content-Length: 12", "ETag: \"f1\"", "body:file content"}},
        {"file document options",
         req11("OPTIONS", "/files/a.txt"),
         "HTTP/1.1 200 OK",
         {"Allow: OPTIONS, HEAD, GET, PUT"}},
        {"file document post not allowed", req11("POST", "/files/a.txt", "Content-Length: 0\r\n"),
         "HTTP/1.1 405 Method Not Allowed"},
        {"put from a foreign origin",
         req11("PUT", "/files/a.txt", "Origin: http://evil.example\r\nContent-Length: 1\r\n") + "x",
         "HTTP/1.1 403 Forbidden"},
        {"put from a malformed origin",
         req11("PUT", "/files/a.txt", "Origin: https://printer\r\nContent-Length: 1\r\n") + "x",
         "HTTP/1.1 400 Bad Request"},
        {"put from this server's origin",
         req11("PUT", "/files/a.txt", "Origin: http://printer\r\nContent-Length: 1\r\n") + "x", "HTTP/1.1 201 Created"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Only the page state is reset between cases. f_files is not, so its readAt stays at the
        // end once the file has been read; a second GET of a file added to this table would read
        // nothing unless f_files is reset as well.
        g = {};
        Answer a = ask(k.wire);
        EXPECT_EQ(a.status(), k.status) << a.sent;
        for (const std::string &h : k.has) {
            // rfind with position 0 tests for a prefix only, and substr(5) then cuts off "body:".
            if (h.rfind("body:", 0) == 0)
                EXPECT_EQ(a.body(), h.substr(5)) << a.sent;
            else
                EXPECT_NE(a.head().find("\r\n" + h + "\r\n"), std::string::npos) << h << "\n" << a.sent;
        }
        for (const std::string &h : k.hasNot) {
            if (h.rfind("body:", 0) == 0)
                EXPECT_EQ(a.body().find(h.substr(5)), std::string::npos) << a.sent;
            else
                EXPECT_EQ(a.head().find(h), std::string::npos) << h << "\n" << a.sent;
        }
        // Checked for each case, so that a context or file left behind is reported under the name
        // of the case that caused it and not only in TearDown.
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(g_fs->useCount, 0u);
    }
}

TEST_F(Pages, IndexPageOverHttp11IsChunkedAndNotCached)
{
    Answer a = ask(req11("GET", "/"));
    // a request without a session cookie gets a new session: a 32-character Base64 id
    std::smatch m;
    // The id differs from run to run, so its line is checked by pattern and then cut out, which
    // lets the rest of the reply be compared exactly.
    ASSERT_TRUE(std::regex_search(a.sent, m, std::regex("\r\nSet-Cookie: sessionId=[A-Za-z0-9+/]{32}; path=/;\r\n")))
        << a.sent;
    // The match has a line end at both of its ends. Leaving the last two characters in place keeps
    // one of them, so the lines before and after stay separate.
    a.sent.erase((size_t)m.position(0), (size_t)m.length(0) - 2);
    // The chunk sizes are eight hexadecimal digits. 00000012 is 18, the length of
    // "<html><body>Hello ", and 00000015 is 21, for "world!</body></html>" and the newline. The
    // cut falls where the literal text meets the name from testString.
    EXPECT_EQ(a.sent,
              "HTTP/1.1 200 OK\r\nServer: VoraWeb/R6_2_1\r\nX-Frame-Options: SAMEORIGIN\r\nTransfer-Encoding: chunked"
              "\r\nContent-Type: text/html; charset=utf-8\r\nExpires: Thu, 01 Jan 1970 00:00:00 GMT"
              "\r\nCache-Control: no-cache\r\nSet-Cookie: pref=dark;PATH=/;SECURE;HTTPOnly\r\n\r\n"
              "00000012\r\n<html><body>Hello \r\n00000015\r\nworld!</body></html>\n\r\n0\r\n\r\n");
    EXPECT_FALSE(a.ended) << "a chunked reply keeps the connection";
}

// While a file has nothing to give, only full buffers leave: the last piece goes out with the
// end of the reply in one send, never as a small send of its own.
TEST_F(Pages, AFileThatPausesSendsOnlyFullBuffersUntilItsEnd)
{
    // Larger than one buffer, so one full buffer leaves before the pause, and the remainder waits
    // to go out together with "tail".
    const std::string big(EWA_DEFAULT_BUFFER_SIZE + 100, 'b');
    const struct {
        const char *name;
        std::vector<std::string> script; // "" pauses the file until the test resumes it
        std::vector<int> sendsAtPauses; // sends so far at each pause
        int sends; // at the end
    } cases[] = {
        {"small pieces", {"one", "", "two", "", "three"}, {0, 0}, 1},
        {"a pause before the first piece", {"", "whole"}, {0}, 1},
        {"a piece past a buffer", {big, "", "tail"}, {1}, 2},
        {"no pause", {"one", "two"}, {}, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        f_files = {};
        f_files.script = k.script;
        std::string content;
        for (const std::string &piece : k.script)
            content += piece;
        // The hook announces the size of content as Content-Length, so it has to be what the
        // script will deliver in all.
        f_files.content = content;
        FakeConnection f;
        int sends = 0;
        f.onSend = [&] { sends++; };
        f.receive(req11("GET", "/files/a.txt"));
        // One pass for each pause: the request must still be there, the number of sends must be as
        // expected, and then ewsResume and ewsRun carry it on to the next pause or to the end.
        for (int expected : k.sendsAtPauses) {
            ASSERT_NE(f.context(), nullptr);
            EXPECT_EQ(sends, expected);
            ewsResume(f.context(), 0);
            ewsRun();
        }
        EXPECT_EQ(sends, k.sends);
        Answer a{f.sent, f.ended};
        EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
        EXPECT_EQ(a.body(), content);
        EXPECT_EQ(f_files.closed, 1);
    }
}

// A file whose status line waits for it: nothing leaves while it has nothing to give; its
// first bytes bring "200 OK", an end without any "202 Accepted" with an empty body, and the
// connection serves the next request.
TEST_F(Pages, AFileWhoseHeaderWaitsForItsFirstBytes)
{
    // The last two cases take different ways through fsRead. The script with one empty entry
    // suspends once and then ends, while the case without a script falls back to the empty content
    // and ends at the first read.
    const struct {
        const char *name;
        std::vector<std::string> script;
        const char *status;
        const char *body;
    } cases[] = {
        {"bytes after a pause", {"", "data"}, "HTTP/1.1 200 OK", "data"},
        {"an end after a pause", {""}, "HTTP/1.1 202 Accepted", ""},
        {"an end at once", {}, "HTTP/1.1 202 Accepted", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        f_files = {};
        f_files.headerLater = true;
        f_files.script = k.script;
        f_files.content = k.body;
        FakeConnection f;
        f.receive(req11("GET", "/files/a.txt"));
        // Only the empty entries suspend, so the request is resumed once for each of them.
        for (const std::string &piece : k.script)
            if (piece.empty()) {
                ASSERT_NE(f.context(), nullptr);
                EXPECT_EQ(f.sent, "") << "no header before the file has spoken";
                ewsResume(f.context(), 0);
                ewsRun();
            }
        Answer a{f.sent, f.ended};
        EXPECT_EQ(a.status(), k.status);
        EXPECT_EQ(a.body(), k.body);
        // On a connection that stays open the client can tell an empty reply is complete only from
        // its length, so the zero has to be stated.
        if (k.body[0] == 0) {
            EXPECT_NE(a.head().find("\r\nContent-Length: 0\r\n"), std::string::npos) << a.head();
        }
        EXPECT_FALSE(a.ended);
        EXPECT_EQ(f_files.closed, 1);
        f_files.headerLater = false;
        // Drops the first reply, so that the next status is read from the second one.
        f.sent.clear();
        f.receive(req11("GET", "/"));
        Answer next{f.sent, f.ended};
        EXPECT_EQ(next.status(), "HTTP/1.1 200 OK") << "the next request is served";
    }
}

TEST_F(Pages, PutBodiesIntoAFileSystem)
{
    struct {
        // The value fsClose returns and the status it is called with are separate: a close that
        // answers 7 still got status 0, because all bytes had arrived, while a failed write closes
        // with EWS_STATUS_ABORTED.
        int closeAnswer;
        bool failWrite;
        std::string wire;
        std::string status;
        std::string written;
        int closeStatus;
    } cases[] = {
        {1, false, req11("PUT", "/files/n.txt", "Content-Length: 5\r\n") + "hello", "HTTP/1.1 201 Created", "hello", 0},
        {0, false, req11("PUT", "/files/n.txt", "Content-Length: 5\r\n") + "hello", "HTTP/1.1 204 No Content", "hello",
         0},
        {7, false, req11("PUT", "/files/n.txt", "Content-Length: 5\r\n") + "hello", "HTTP/1.1 500 Internal Error",
         "hello", 0},
        {1, true, req11("PUT", "/files/n.txt", "Content-Length: 5\r\n") + "hello", "HTTP/1.1 500 Internal Error", "",
         EWS_STATUS_ABORTED},
        {1, false,
         req11("PUT", "/files/n.txt", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
         "HTTP/1.1 201 Created", "abcdefg", 0},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.status);
        // Each request is sent twice, first in one piece and then byte by byte. The second way
        // puts a boundary at every place in the header, the chunk sizes and the body, and the
        // result has to be the same.
        for (int split = 0; split < 2; split++) {
            f_files = {};
            f_files.closeAnswer = k.closeAnswer;
            f_files.failWrite = k.failWrite;
            FakeConnection f;
            if (split == 0) {
                f.receive(k.wire);
            } else {
                for (char ch : k.wire)
                    f.receive(std::string(1, ch));
            }
            EXPECT_EQ(f.sent.substr(0, f.sent.find("\r\n")), k.status) << f.sent;
            EXPECT_EQ(f_files.written, k.written);
            // One close for each file, also when a write has failed; a second one would act on a
            // handle already given up.
            EXPECT_EQ(f_files.closed, 1);
            EXPECT_EQ(f_files.closeStatus, k.closeStatus);
        }
    }
}

TEST_F(Pages, PutFromASecondAddressNeedsThisServersOrigin)
{
    // from 10.0.0.2 a foreign Origin is refused; from the loopback peer it is accepted
    std::string wire = req11("PUT", "/files/a.txt", "Origin: http://evil.example\r\nContent-Length: 1\r\n") + "x";
    EXPECT_EQ(ask(wire, false).status(), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(f_files.written.empty()) << "a refused request applies nothing";
    EXPECT_EQ(ask(wire, true).status(), "HTTP/1.1 201 Created");
    EXPECT_EQ(f_files.written, "x");
}

TEST_F(Pages, BlockedPageIsNotFound)
{
    // The second argument is 1 to block and 0 to unblock. A blocked page looks just like one that
    // does not exist, and unblocking brings it back without a new install.
    ewsBlockUnblockUrl("/static.css", 1);
    EXPECT_EQ(ask(req11("GET", "/static.css")).status(), "HTTP/1.1 404 Not Found");
    ewsBlockUnblockUrl("/static.css", 0);
    EXPECT_EQ(ask(req11("GET", "/static.css")).status(), "HTTP/1.1 200 OK");
}

TEST_F(Pages, CheckHandlerRealmTakesTheAdministratorPassword)
{
    // With 1 in the first member the realm has no credentials of its own: the password is compared
    // with the administrator key made in SetUpTestSuite, and the user name is not compared.
    EwsAuthRealmParams handler = {{1, 0, 0, 9}};
    ASSERT_EQ(ewsAuthRegister("Test", &handler), 0);
    struct {
        const char *name;
        std::string authorization;
        std::string status;
    } cases[] = {
        {"none", "", "HTTP/1.1 401 Unauthorized"},
        {"the password, any user", "Authorization: Basic Z3Vlc3Q6c2VjcmV0\r\n", "HTTP/1.1 200 OK"}, // guest:secret
        {"another password", "Authorization: Basic YWRtaW46c2VjcmV4\r\n", "HTTP/1.1 401 Unauthorized"},
        {"no password", "Authorization: Basic YWRtaW4=\r\n", "HTTP/1.1 401 Unauthorized"},
        // guest:secret with a byte outside Base64 inside: refused, not skipped
        {"a byte outside base64", "Authorization: Basic Z3Vlc3Q6c2V*jcmV0\r\n", "HTTP/1.1 401 Unauthorized"},
        {"bytes after the padding", "Authorization: Basic YWRtaW4=c2VjcmV0\r\n", "HTTP/1.1 401 Unauthorized"},
        {"lower-case scheme", "Authorization: basic Z3Vlc3Q6c2VjcmV0\r\n", "HTTP/1.1 200 OK"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        Answer a = ask(req11("GET", "/websecurity/cert_info.html", k.authorization));
        EXPECT_EQ(a.status(), k.status) << a.sent;
    }
}

// Guessing: credentials are offered to the connection layer's wait before their check, and a
// refused login is reported once; where the layer holds the request, nothing is answered until
// it resumes it, and then the check, or the refusal, goes on.
TEST_F(Pages, LoginsAskTheSourcesWaitAndRefusalsAreReportedOnce)
{
    EwsAuthRealmParams handler = {{1, 0, 0, 9}};
    ASSERT_EQ(ewsAuthRegister("Test", &handler), 0);
    struct {
        const char *name;
        std::string authorization;
        // How often the connection layer is asked to wait and how often it is told of a refusal. A
        // request without credentials counts in neither, though it too is answered with 401.
        int waits, failures;
        std::string status;
    } cases[] = {
        {"no credentials: no guess", "", 0, 0, "HTTP/1.1 401 Unauthorized"},
        {"the password", "Authorization: Basic Z3Vlc3Q6c2VjcmV0\r\n", 1, 0, "HTTP/1.1 200 OK"},
        {"another password", "Authorization: Basic YWRtaW46c2VjcmV4\r\n", 1, 1, "HTTP/1.1 401 Unauthorized"},
        {"another scheme", std::string("Authorization: Digest ") + kToken + "\r\n", 1, 1, "HTTP/1.1 401 Unauthorized"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The counters belong to the connection, so each case needs a new one to start from zero.
        FakeConnection f;
        f.receive(req11("GET", "/websecurity/cert_info.html", k.authorization));
        EXPECT_EQ(f.sent.substr(0, f.sent.find("\r\n")), k.status);
        EXPECT_EQ(f.loginWaits, k.waits);
        EXPECT_EQ(f.loginFailures, k.failures);
    }
    // The source waits: the good password is checked only once the layer resumes the request.
    {
        FakeConnection f;
        f.holdWaits = true;
        f.receive(req11("GET", "/websecurity/cert_info.html", "Authorization: Basic Z3Vlc3Q6c2VjcmV0\r\n"));
        ASSERT_NE(f.context(), nullptr);
        EXPECT_EQ(f.sent, "");
        // The resumed request asks for the wait again, so the hold must be lifted first or it
        // would be held a second time.
        f.holdWaits = false;
        ewsResume(f.context(), 0);
        ewsRun();
        EXPECT_EQ(f.sent.substr(0, 15), "HTTP/1.1 200 OK");
        // Once when the request arrived and once after the resume; only the second one let the
        // check go on.
        EXPECT_EQ(f.loginWaits, 2);
        EXPECT_EQ(f.loginFailures, 0);
    }
    // A refusal held: answered on resume, and reported once.
    {
        FakeConnection f;
        // Unlike a held wait, this hold can stay set during the resume: the refusal has already
        // been reported and is not reported again, so nothing stops the answer.
        f.holdFailures = true;
        f.receive(req11("GET", "/websecurity/cert_info.html", "Authorization: Basic YWRtaW46c2VjcmV4\r\n"));
        ASSERT_NE(f.context(), nullptr);
        EXPECT_EQ(f.sent, "");
        EXPECT_EQ(f.loginFailures, 1);
        ewsResume(f.context(), 0);
        ewsRun();
        EXPECT_EQ(f.sent.substr(0, 25), "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(f.loginFailures, 1);
        // The resume after a refusal goes straight to the answer, without a second wait or check.
        EXPECT_EQ(f.loginWaits, 1);
    }
    EXPECT_EQ(ewsContextCount(), 0u);
}

TEST_F(Pages, DisabledRealmLetsRequestsThrough)
{
    EwsAuthRealmParams credential = {{0, (uint32_t)(uintptr_t) "admin", (uint32_t)(uintptr_t) "secret", 7}};
    ASSERT_EQ(ewsAuthRegister("Test", &credential), 0);
    // A disabled realm stays registered, so the page opens without credentials, and enabling it by
    // name brings the 401 back with no new registration.
    ASSERT_EQ(ewsAuthRealmDisable("Test"), 0);
    EXPECT_EQ(ask(req11("GET", "/websecurity/cert_info.html")).status(), "HTTP/1.1 200 OK");
    ASSERT_EQ(ewsAuthRealmEnable("Test"), 0);
    EXPECT_EQ(ask(req11("GET", "/websecurity/cert_info.html")).status(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(ewsAuthRealmEnable("NoSuchRealm"), EWS_STATUS_NO_REALM);
}

// ---- the interpreter

struct Body {
    const char *name;
    const char *url;
    // Changes the page state for the case. It runs after the reset of g, so it only names what
    // differs from the defaults.
    std::function<void()> set;
    std::string body;
};

TEST_F(Pages, InterpreterNodes)
{
    // The conditions are tried in order: with a and b both true the first branch is taken, and
    // with neither the else branch.
    const std::vector<Body> cases = {
        {"iteration of three rounds", "/loop.html", [] {}, "<p>A[r1][r2][r3]B</p>\n"},
        {"iteration of none", "/loop.html", [] { g.rounds = 0; }, "<p>AB</p>\n"},
        {"if taken", "/cond.html", [] { g.a = true; }, "<p>one.</p>\n"},
        {"else-if taken", "/cond.html", [] { g.b = true; }, "<p>two.</p>\n"},
        {"else taken", "/cond.html", [] {}, "<p>three.</p>\n"},
        {"if before else-if", "/cond.html", [] { g.a = g.b = true; }, "<p>one.</p>\n"},
        {"string of three rounds", "/rounds.html", [] {}, "<p>v0v1v2</p>\n"},
        {"values, literal, number, escaped text", "/values.html", [] {},
         "<p>kept|lit&amp;eral|42|&lt;&quot;x&quot;&gt;</p>\n"},
        {"includes with ../", "/a/b/c.html", [] {}, "<div><i>a/x</i>|<i>x</i>|</div>\n"},
    };
    for (const Body &k : cases) {
        SCOPED_TRACE(k.name);
        g = {};
        k.set();
        Answer a = ask(get10(k.url));
        EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
        EXPECT_EQ(a.body(), k.body);
    }
    g = {};
    ask(get10("/rounds.html"));
    // Three texts take four calls. The call with 3 returns nullptr and ends the string, and the
    // numbers show that no round is skipped or asked twice.
    EXPECT_EQ(g.iterationsSeen, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(Pages, CompressedPageIsItsSourceByteForByte)
{
    const std::string source = slurp(EWS_TEST_PAGES "/big.html");
    // Also catches a source file that could not be read, since slurp then gives an empty string.
    ASSERT_GT(source.size(), 10000u);
    for (const char *url : {"/big.html", "/raw.html"}) {
        SCOPED_TRACE(url);
        Answer a = ask(get10(url));
        // The length announced is that of the source, not of the stored bytes, because the page is
        // expanded before it is sent.
        EXPECT_NE(a.head().find("\r\nContent-Length: " + std::to_string(source.size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(a.body(), source);
    }
    // it is stored compressed (byte 9 bit 0), and smaller
    EwsDocument *d = ewsFileHashLookup(ewsFileHash("/big.html"), "/big.html");
    ASSERT_NE(d, nullptr);
    // The descriptor is read as raw bytes at fixed offsets, and its lengths are big-endian on any
    // host, hence getBe32.
    const uint8_t *od = (const uint8_t *)d->descriptor;
    EXPECT_EQ(od[EWS_OD_FLAGS] & EWS_OD_COMPRESSED, EWS_OD_COMPRESSED);
    EXPECT_LT(getBe32(od + EWS_OD_STORED), getBe32(od + EWS_OD_LENGTH) * 3 / 4);
}

// Output that waited for a full socket and then left: the next pass goes on with the page until
// it is whole or output waits again. A pass that stops with nothing queued leaves the task
// asleep in its select with the page unfinished.
TEST_F(Pages, APageGoesOnOnceItsWaitingOutputLeft)
{
    // Some 20000 bytes of iteration rounds: output waits for the socket more than once.
    g = {};
    // The rounds make 19893 bytes: 9 of four characters, 90 of five, 900 of six and 2001 of seven.
    g.rounds = 3000;
    std::string rounds;
    for (int i = 1; i <= g.rounds; i++)
        rounds += "[r" + std::to_string(i) + "]";
    FakeConnection f;
    // The fake socket takes nothing from the start, so output has to queue up on the handle.
    f.full = true;
    f.receive(get10("/loop.html"));
    // Without queued output the test would pass without trying what it is for.
    ASSERT_NE(f.handle.txChain, nullptr) << "the socket held output back";
    f.drain();
    Answer a{f.sent, f.ended};
    const std::string whole = "<p>A" + rounds + "B</p>\n";
    // The size is compared first, as it gives a short message; the comparison inside EXPECT_TRUE
    // does not print both texts when it fails.
    EXPECT_EQ(a.body().size(), whole.size());
    EXPECT_TRUE(a.body() == whole);
    EXPECT_TRUE(f.ended);
    g = {};
}

TEST_F(Pages, DecompressorCodes)
{
    // width 9, two entries: "hello" and "ab"
    const uint8_t dictionary[] = {0, 9, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0, 5, 2, 'h', 'e', 'l', 'l', 'o', 'a', 'b'};
    // codes 0x041 ("A"), 256, 257, least significant bit first
    uint32_t codes[] = {0x041, 256, 257};
    // Three codes of 9 bits take 27 bits, so four of the eight bytes are used. Code 0x041 fills
    // bits 0 to 8 and makes the first byte 0x41. Code 256 fills bits 9 to 17; its one set bit
    // lands on bit 17, which is bit 1 of byte 2.
    uint8_t source[8] = {};
    uint32_t bit = 0;
    for (uint32_t c : codes)
        for (int i = 0; i < 9; i++, bit++)
            if (c >> i & 1)
                source[bit / 8] |= (uint8_t)(1u << (bit % 8));
    EwDecompressState *s = ewDecompressBegin(dictionary, source);
    ASSERT_NE(s, nullptr);
    uint8_t out[16] = {};
    EXPECT_EQ(ewDecompressRead(s, out, 3), 3u); // "A" and "he", the expansion left open
    // Saved in the middle of "hello", so the saved state has to hold the position inside the
    // expansion as well as the position in the source.
    EwDecompressSave save;
    ewDecompressSaveContext(s, &save);
    // Finishes the open expansion with "llo" and goes on with "ab", five bytes over two codes.
    EXPECT_EQ(ewDecompressRead(s, out + 3, 5), 5u);
    EXPECT_EQ(std::string((char *)out, 8), "Ahelloab");
    // Goes back to the point after "Ahe", although reading has gone on to the end since.
    ewDecompressRestoreContext(s, &save);
    // Without a destination the bytes are expanded and dropped but still counted: this passes over
    // "llo", and the next read starts at "ab".
    EXPECT_EQ(ewDecompressRead(s, nullptr, 3), 3u); // skipped
    EXPECT_EQ(ewDecompressRead(s, out, 2), 2u);
    EXPECT_EQ(std::string((char *)out, 2), "ab");
    ewDecompressEnd(s);
}

// ---- hooks

std::vector<std::string> g_hookCalls;
// Records the URL it is shown and leaves the request alone. The letter before each URL tells which
// hook was called, so the list shows both the order and the URL at that point.
const char *hookA(EwsContext_s *, const char *url)
{
    g_hookCalls.push_back(std::string("A ") + url);
    return nullptr;
}
const char *hookB(EwsContext_s *, const char *url)
{
    g_hookCalls.push_back(std::string("B ") + url);
    return nullptr;
}
// Replaces the URL and ends the chain: hooks after it are not called.
const char *hookStop(EwsContext_s *, const char *url)
{
    g_hookCalls.push_back(std::string("S ") + url);
    return "/static.css";
}
// Also replaces the URL, but ewsUrlHookContinue lets the chain go on, and the hooks after it see
// the new URL.
const char *hookContinue(EwsContext_s *c, const char *url)
{
    g_hookCalls.push_back(std::string("C ") + url);
    ewsUrlHookContinue(c);
    return "/static.css";
}
// Not registered in any test. It serves as a neighbour that cannot be found in the chain.
const char *hookNever(EwsContext_s *, const char *) { return nullptr; }
// Is called again on resume, so one request records it twice. Suspending only on the first call is
// what lets the request go on.
const char *hookPause(EwsContext_s *c, const char *url)
{
    g_hookCalls.push_back(std::string("P ") + url);
    if (!ewsContextIsResuming(c))
        ewsSuspend(c);
    return nullptr;
}

// What the hook chain sees of a request's URL, raw and decoded: short ones are kept in the
// context's own room, longer ones on the heap, on one kept connection in turn.
struct SeenUrl {
    // Copies rather than pointers, since the context's storage is used again by the next request
    // on the connection.
    std::string url, raw;
    bool owned;
};
std::vector<SeenUrl> g_seenUrls;
// The URL hookSeeUrl returns; nullptr leaves the request where it is.
const char *g_relocateTo;
const char *hookSeeUrl(EwsContext_s *c, const char *url)
{
    g_seenUrls.push_back({url, c->rawUrl != nullptr ? c->rawUrl : "(none)", c->urlOwned != 0});
    return g_relocateTo;
}

TEST_F(Pages, RequestUrlsInAndBeyondTheContextsRoom)
{
    // Every request but the one of the page itself is moved to the page by the hook, so that
    // the connection is kept from one to the next.
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookSeeUrl, 0, nullptr), 0);
    // With "/" and the terminator this path takes exactly EWS_URL_SPACE bytes, the longest that
    // fits. One more "b" moves it to the heap.
    const std::string room(EWS_URL_SPACE - 2, 'a'); // with "/" one byte short of the room
    const struct {
        const char *name;
        std::string path, url;
        bool owned;
    } cases[] = {
        {"the page itself", "/static.css", "/static.css", false},
        {"fills the room", "/" + room, "/" + room, false},
        {"one past the room", "/" + room + "b", "/" + room + "b", true},
        {"short again", "/x", "/x", false},
        {"long", "/" + std::string(700, 'c'), "/" + std::string(700, 'c'), true},
        {"raw beyond, decoded within", "/" + room.substr(4) + "%41%42", "/" + room.substr(4) + "AB", false},
        {"escaped within", "/%7Ex", "/~x", false},
    };
    // All cases share one connection, so a short URL after a long one shows that the context goes
    // back to its own room. In the case with the two escapes the raw URL is one character longer
    // than the room, but the decoded one is four shorter, and it is the decoded one that decides
    // owned.
    FakeConnection f;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        g_seenUrls.clear();
        // The long paths name no document and would end in a 404, which closes the connection, so
        // they are moved to a page that exists.
        g_relocateTo = k.path == "/static.css" ? nullptr : "/static.css";
        f.sent.clear();
        f.receive(req11("GET", k.path));
        ASSERT_FALSE(f.ended);
        EXPECT_EQ(f.sent.substr(0, 15), "HTTP/1.1 200 OK");
        ASSERT_EQ(g_seenUrls.size(), 1u);
        EXPECT_EQ(g_seenUrls[0].url, k.url);
        EXPECT_EQ(g_seenUrls[0].raw, k.path);
        EXPECT_EQ(g_seenUrls[0].owned, k.owned);
    }
    g_relocateTo = nullptr;
    EXPECT_EQ(ewsUrlHookUnRegister(hookSeeUrl), 0);
}

TEST_F(Pages, SuspendedHookRunsAgainOnResumeAndTheChainGoesOn)
{
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookPause, 0, nullptr), 0); // P files
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookA, 1, nullptr), 0); // P files A
    g_hookCalls.clear();
    FakeConnection f;
    f.receive(get10("/static.css"));
    ASSERT_NE(f.context(), nullptr);
    EXPECT_EQ(f.sent, "");
    ewsResume(f.context(), 0);
    ewsRun();
    EXPECT_EQ(f.sent.substr(0, 15), "HTTP/1.1 200 OK");
    // The resume starts again at the hook that suspended, not at the one after it, and A is then
    // called once. The file hook between them records nothing.
    EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"P /static.css", "P /static.css", "A /static.css"}));
    EXPECT_EQ(ewsUrlHookUnRegister(hookPause), 0);
    EXPECT_EQ(ewsUrlHookUnRegister(hookA), 0);
}

TEST_F(Pages, HookPositionsAndChain)
{
    // Takes the chain down to empty, so that the positions can be seen without another hook in
    // between. Position 0 is the front, 1 the end, 2 before the named hook and 3 after it.
    ASSERT_EQ(ewsUrlHookUnRegister(filesHook), 0);
    EXPECT_EQ(ewsUrlHookUnRegister(filesHook), EWS_STATUS_NOT_FOUND);
    EXPECT_EQ(ewsUrlHookRegisterPosition(hookA, 2, hookB), EWS_STATUS_NOT_FOUND) << "the chain is empty";
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookA, 1, nullptr), 0);
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookB, 0, nullptr), 0); // B A
    // A position outside the known ones is refused, and so is a neighbour that is not in the
    // chain; neither call changes the chain.
    EXPECT_EQ(ewsUrlHookRegisterPosition(hookStop, 7, nullptr), EWS_STATUS_MALFORMED);
    EXPECT_EQ(ewsUrlHookRegisterPosition(hookStop, 2, hookNever), EWS_STATUS_NOT_FOUND);
    ASSERT_EQ(ewsUrlHookRegisterPosition(hookContinue, 3, hookB), 0); // B C A
    g_hookCalls.clear();
    EXPECT_EQ(ask(req11("GET", "/nothere")).status(), "HTTP/1.1 200 OK");
    // C moves the request to /static.css and continues, so A already sees the new URL, and that
    // page is what gets served.
    EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"B /nothere", "C /nothere", "A /static.css"}));

    ASSERT_EQ(ewsUrlHookRegisterPosition(hookStop, 2, hookContinue), 0); // B S C A
    g_hookCalls.clear();
    EXPECT_EQ(ask(req11("GET", "/nothere")).status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"B /nothere", "S /nothere"})) << "a URL without continue ends it";
    for (EwsUrlHook h : {hookA, hookB, hookStop, hookContinue})
        EXPECT_EQ(ewsUrlHookUnRegister(h), 0);
    // Leaves the chain as SetUp made it.
    ASSERT_EQ(ewsUrlHookRegisterPosition(filesHook, 0, nullptr), 0);
}

// ---- archives

TEST_F(Pages, RemovalRefusedWhileADocumentIsServed)
{
    // The page stops at the name, after its document has been opened, and so the archive stays in
    // use until the resume.
    g.suspendName = true;
    FakeConnection f;
    f.receive(get10("/"));
    EwsContext_s *c = f.context();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->schedule, EWS_SCHED_SUSPENDED);
    EXPECT_EQ(test_archive.useCount, 1u);
    // Both ways of removal have to refuse, as the page still reads from the archive's data.
    EXPECT_EQ(ewsDocumentRemoveArchive(&test_archive), EWS_STATUS_IN_USE);
    EXPECT_EQ(ewsDocumentRemoveDataArchive(test_archive_data), EWS_STATUS_IN_USE);
    ewsResume(c, 0);
    ewsRun();
    EXPECT_EQ(f.sent.substr(f.sent.find("\r\n\r\n") + 4), "<html><body>Hello world!</body></html>\n");
    EXPECT_EQ(test_archive.useCount, 0u);
}

TEST_F(Pages, SecondArchiveNeverTakesAnInstalledUrl)
{
    // dup_archive holds "/static.css" (other bytes) and "/dup-only.css"
    ASSERT_EQ(ewsDocumentInstallArchive(&dup_archive, dup_archive_data), 0);
    EXPECT_EQ(ask(get10("/static.css")).body(), "body { color: #123456; }\n");
    EXPECT_EQ(ask(get10("/dup-only.css")).status(), "HTTP/1.1 200 OK");
    // Removal has to take out only the entries this archive brought in. One that went by URL alone
    // would remove the first archive's /static.css too.
    ASSERT_EQ(ewsDocumentRemoveArchive(&dup_archive), 0);
    EXPECT_EQ(ask(get10("/dup-only.css")).status(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(ask(get10("/static.css")).status(), "HTTP/1.1 200 OK") << "the first archive's entry stays";
}

TEST_F(Pages, RegisteredDocumentWaitsForItsArchive)
{
    // Registers a URL without content. A request for it is not answered with 404 but waits in
    // EWS_STATE_DOCUMENT_WAIT until an archive brings the document.
    EwsDocument *d = ewsDocumentRegister("/other.css", nullptr);
    ASSERT_NE(d, nullptr);
    FakeConnection f;
    f.receive(get10("/other.css"));
    ASSERT_NE(f.context(), nullptr);
    EXPECT_EQ(f.context()->state, (uint32_t)EWS_STATE_DOCUMENT_WAIT);
    EXPECT_EQ(f.sent, "");
    // The install provides the document, and ewsRun then lets the waiting request go on.
    ASSERT_EQ(ewsDocumentInstallArchive(&other_archive, other_archive_data), 0);
    ewsRun();
    EXPECT_EQ(f.sent.substr(0, 15), "HTTP/1.1 200 OK");
    // removal leaves the registered entry, unloaded
    ASSERT_EQ(ewsDocumentRemoveDataArchive(other_archive_data), 0);
    // The same pointer as before: the entry belongs to the registration, so whoever holds it can
    // go on using it after the archive is gone.
    EXPECT_EQ(ewsFileHashLookup(ewsFileHash("/other.css"), "/other.css"), d);
    EXPECT_EQ(d->flags & EWS_DOC_LOADED, 0u);
    // Removing the archive does not release a registered entry, so the test has to do it itself.
    EXPECT_EQ(ewsDocumentDeregister(d), 0);
}

TEST_F(Pages, ArchiveTexts)
{
    EXPECT_STREQ(ewsDocumentArchiveName(test_archive_data), "test");
    EXPECT_STREQ(ewsDocumentArchiveDate(test_archive_data), kDate);
    EXPECT_STREQ(ewsDocumentArchiveDate1036(test_archive_data), kDate1036);
    EXPECT_EQ(test_archive.magic, EWS_ARCHIVE_MAGIC);
    // Compares the first bytes in memory as well as the value, which pins the magic to the start
    // of the structure and fixes its byte order.
    EXPECT_EQ(memcmp(&test_archive, "boWE", 4), 0);
    EXPECT_STREQ(test_archive.date, kDate);
}

} // namespace
