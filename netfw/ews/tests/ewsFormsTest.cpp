// Forms from a browser's side, over the fake connection layer and the test archive of pages/
// (a form of every field kind, an upload form, a Basic-only page): serving with the session's
// token, posting with and without it, foreign origins, bad values, chunked and GET forms,
// uploads into a file system, the roles of the printer's sessions, and the session messages
// of "/qvproxysession.htm". Contexts, buffers, uploads and sessions are all back at the end.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "fakeNet.h"
#include "formsPages.h"

extern "C" {
// Three form rows in a fixed order, each also reached by name in the functions below, which take a
// row and a raw value block and find fields by the row's offsets.
const VorawebFormRow forms_form_table[3] = {vorawebForm_Settings, vorawebForm_Upload, vorawebForm_CertInfo};
// The value of a choice field is the one-based position of its text in this table. A post of
// "fast" arrives as 1 and of "10" as 4, while a served 3 checks "auto" and a served 5 selects
// "100". Reordering the entries changes the numbers the tests expect.
const char *const forms_enum_table[5] = {"fast", "slow", "auto", "10", "100"};
}

namespace {

// ---- what the pages' functions keep: the device's settings
struct Settings {
    // Angle brackets and quotes force the page to escape the text; it must appear as
    // &lt;&quot;x&quot;&gt; in the served attribute.
    std::string host = "<\"x\">";
    std::string secret, note;
    // The gateway is kept with its first octet in the high byte, so 0xC0A80001 is served as
    // 192.168.0.1. The queue is an option's value, not its position in the list.
    uint32_t enable = 1, method = 3, speed = 5, count = 42, mask = 0xff, gateway = 0xC0A80001, queue = 2;
    int32_t offset = -5;
    // The number of rows the page is told to repeat, kept apart from the texts; the serve function
    // stops at the smaller of this and the size of rowText.
    uint32_t rows = 2;
    std::vector<std::string> rowText = {"r0", "r1"};
    int submits = 0;
    bool nullText = false; // a text field reached the submit function without a text
    std::string label, upload, certName;
    int certSubmits = 0;
};
// The one instance shared by the callbacks and the tests. SetUp assigns a fresh value, so nothing
// a test posts is seen by the next one.
Settings g;
// Storage handed to the data manager when the keys are created once for the process. SetUp
// therefore resets the first two through dmSetUint32 instead of creating the keys again.
uint32_t g_tokenSwitch = 1, g_wsStatus = 0, g_remap = 8080;

typedef FormSlot Slot;
Slot slot(const VorawebFormRow &form, void *values, const char *name)
{
    // A missing field is reported as a test failure and answered with a spare block for both value
    // and status. Callers can then read or write through the slot without a null pointer, and the
    // test goes on to its other checks.
    Slot s = formSlot(form, values, name);
    if (s.value == nullptr) {
        ADD_FAILURE() << "no field " << name;
        static uint8_t spare[8];
        return {spare, spare};
    }
    return s;
}
uint32_t word(const Slot &s) { return formWord(s); }
void setWord(const Slot &s, uint32_t v) { formSetWord(s, v); }
const char *text(const Slot &s) { return formText(s); }
void setText(const Slot &s, const char *t) { formSetText(s, t); }

// ---- uploads: an in-memory file system, reached through the post hook
struct Upload {
    std::string bytes;
    int closes = 0;
    // Stays at -1 until the first close. Afterwards it is 0 when the submit function closed the
    // file and 13 when the server gave up the request.
    int closeStatus = -1;
};
// Owns each upload from the post hook until TearDown deletes it. A close must not delete the
// object, or a second close could no longer be counted.
std::map<void *, Upload *> g_uploads;
EwsFileSystem *g_uploadFs;
int g_uploadCloses;

// Appends because a file arrives in as many pieces as the request does. Returning n reports the
// whole piece as taken.
int upWrite(EwsContext_s *, void *h, const uint8_t *b, uint32_t n)
{
    ((Upload *)h)->bytes.append((const char *)b, n);
    return (int)n;
}
int upRead(EwsContext_s *, void *, uint8_t *, uint32_t) { return 0; }
// Reached in two ways: as the file system's close callback, and directly from the submit function
// once the form has taken over the handle. The bytes are copied to g.upload here, so a test can
// compare them after the request is gone.
int upClose(void *h, int status)
{
    Upload *u = (Upload *)h;
    u->closes++;
    u->closeStatus = status;
    g_uploadCloses++;
    g.upload = u->bytes;
    return 0;
}
void *upOpen(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return nullptr; }

} // namespace

extern "C" {

// Decides where a posted file goes: the return value is the handle passed to upWrite and upClose,
// and fs names the file system that owns those callbacks. A null return turns the file down, which
// leaves the form's handle field null but does not fail the request.
void *ewaFilePost(EwsContext_s *, EwsFileParams_s *p, EwsFileSystem **fs)
{
    if (strcmp(p->fileName, "refused.bin") == 0)
        return nullptr;
    Upload *u = new Upload;
    g_uploads[u] = u;
    *fs = g_uploadFs;
    return u;
}

void *formsString(EwsContext_s *, uint32_t index)
{
    // Static because the page reads the count through the returned pointer after this function has
    // returned. Index 5 is the row count; other indexes have no value here and give null.
    static uint32_t rows;
    if (index == 5) {
        rows = g.rows;
        return &rows;
    }
    return nullptr;
}
const char *formsInclude(EwsContext_s *, uint32_t) { return nullptr; }

// The queues: three options, the current one selected.
void *formsQueues(EwsContext_s *, VorawebOption *option, void *handle)
{
    // Static, since the option receives a pointer to the value and not the value itself, and that
    // pointer is used after the return.
    static const int32_t values[] = {1, 2, 3};
    static const char *const names[] = {"q1", "q2", "q3"};
    // The handle is the position of the next option, carried in a pointer. The first call comes
    // with null, which is 0, and the calls return 1, 2 and 3; the call made with 3 returns null
    // and ends the list.
    uintptr_t n = (uintptr_t)handle;
    if (n >= 3)
        return nullptr;
    option->value = &values[n];
    option->text = names[n];
    option->selected = (uint32_t)values[n] == g.queue;
    return (void *)(n + 1);
}

// Fills the value block before the page is rendered. Secret, Note and the rows beyond the stored
// ones are left unset, and an unset text is rendered as an empty value. The queue list gets its
// selection from formsQueues instead.
void *ewaFormServe_Settings(EwsContext_s *, void *v)
{
    const VorawebFormRow &f = vorawebForm_Settings;
    setText(slot(f, v, "Host"), g.host.c_str());
    setWord(slot(f, v, "Enable"), g.enable);
    setWord(slot(f, v, "Method"), g.method);
    setWord(slot(f, v, "Speed"), g.speed);
    setWord(slot(f, v, "Offset"), (uint32_t)g.offset);
    setWord(slot(f, v, "Count"), g.count);
    setWord(slot(f, v, "Mask"), g.mask);
    setWord(slot(f, v, "Gateway"), g.gateway);
    // the repeated rows: element arrays of the repeat start (field 17)
    const EwsFormField &start = f.fields[17];
    // For the repeat start the block holds two pointers, one to an array of row values and one to
    // an array of row statuses. They are copied out with memcpy because the block is raw bytes
    // addressed by offset.
    uint8_t *rows, *statuses;
    memcpy(&rows, (uint8_t *)v + start.valueOffset, sizeof rows);
    memcpy(&statuses, (uint8_t *)v + start.statusOffset, sizeof statuses);
    for (uint32_t i = 0; rows != nullptr && i < g.rows && i < g.rowText.size(); i++) {
        // The row keeps a borrowed pointer into g.rowText, so the vector must not change until the
        // page has been rendered. Elements lie four bytes apart, which requires pointers of that
        // size.
        const char *t = g.rowText[i].c_str();
        memcpy(rows + 4 * i, &t, sizeof t);
        // Marks the row's value as present, the per-row counterpart of the status that a single
        // field has in its slot.
        statuses[i] = EWS_FIELD_PRESENT;
    }
    return nullptr;
}

// Checks first and stores afterwards, so one bad field leaves every setting as it was. The
// returned text is the address the browser is redirected to with status 303.
void *ewaFormSubmit_Settings(EwsContext_s *, void *v)
{
    const VorawebFormRow &f = vorawebForm_Settings;
    for (const char *name : {"Host", "Offset", "Count", "Mask", "Gateway", "Queue"})
        if (*slot(f, v, name).status & EWS_FIELD_ERROR)
            return (void *)"/form.html?error"; // nothing is stored
    g.submits++;
    // Looks at the raw pointers instead of going through text(), so that a null is noticed as
    // such. The flag is only ever raised here; SetUp clears it.
    for (const char *name : {"Host", "Secret", "Note", "Apply"}) {
        const char *t;
        memcpy(&t, slot(f, v, name).value, sizeof t);
        g.nullText = g.nullText || t == nullptr;
    }
    g.host = text(slot(f, v, "Host"));
    g.secret = text(slot(f, v, "Secret"));
    g.note = text(slot(f, v, "Note"));
    g.enable = word(slot(f, v, "Enable"));
    g.method = word(slot(f, v, "Method"));
    g.speed = word(slot(f, v, "Speed"));
    g.offset = (int32_t)word(slot(f, v, "Offset"));
    g.count = word(slot(f, v, "Count"));
    g.mask = word(slot(f, v, "Mask"));
    g.gateway = word(slot(f, v, "Gateway"));
    g.queue = word(slot(f, v, "Queue"));
    const EwsFormField &start = f.fields[17];
    // The number of rows in the post, which bounds the loop below. Names starting 1.0.2 and 1.1.2
    // give two, and a post without rows gives none, leaving rowText empty.
    uint32_t count;
    memcpy(&count, (uint8_t *)v + 56, 4);
    uint8_t *rows;
    memcpy(&rows, (uint8_t *)v + start.valueOffset, sizeof rows);
    g.rowText.clear();
    for (uint32_t i = 0; rows != nullptr && i < count; i++) {
        const char *t;
        memcpy(&t, rows + 4 * i, sizeof t);
        g.rowText.push_back(t != nullptr ? t : "");
    }
    return (void *)"/form.html";
}

void *ewaFormServe_Upload(EwsContext_s *, void *) { return nullptr; }
void *ewaFormSubmit_Upload(EwsContext_s *c, void *v)
{
    const VorawebFormRow &f = vorawebForm_Upload;
    g.label = text(slot(f, v, "Label"));
    // The third field carries the handle that ewaFilePost returned. It is null when the hook
    // turned the file down, and then there is nothing to close.
    void *handle;
    memcpy(&handle, (uint8_t *)v + f.fields[2].valueOffset, sizeof handle);
    if (handle != nullptr)
        upClose(handle, 0); // the submit function owns the open file
    (void)c;
    return (void *)"/upload.html";
}

void *ewaFormServe_CertInfo(EwsContext_s *, void *) { return nullptr; }
// Returning null means there is no page to go to, and the server answers 204 No Content instead of
// a redirect.
void *ewaFormSubmit_CertInfo(EwsContext_s *, void *v)
{
    g.certName = text(slot(vorawebForm_CertInfo, v, "Name"));
    g.certSubmits++;
    return nullptr;
}

} // extern "C"

namespace {

// A stand-in of the printer's session service that answers every POST with its cookie line.
struct PrinterSessions {
    int fd = -1;
    // Stays 0 when the socket could not be bound or listened on. The constructor cannot report
    // this itself, so a test has to check the port before using the service.
    uint16_t port = 0;
    std::thread t;
    std::atomic<int> posts{0};
    explicit PrinterSessions(std::string cookieLine)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname
        // reads it back. Tests running side by side thus do not compete for a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd, 8) != 0 || getsockname(fd, (sockaddr *)&a, &n))
            return;
        port = ntohs(a.sin_port);
        // The cookie line is captured by value because the constructor's parameter is gone while
        // the thread still runs. The object itself is captured by pointer, which holds because the
        // destructor joins the thread.
        t = std::thread([this, cookieLine] {
            for (;;) {
                int c = ::accept(fd, nullptr, nullptr);
                // A failing accept is the signal to stop: the destructor's shutdown of the
                // listening socket makes the waiting call return.
                if (c < 0)
                    return;
                std::string got;
                char buf[2048];
                // Reads up to the blank line after the request header, in as many pieces as it
                // takes; a peer that closes early ends the loop too. A body is not waited for,
                // since the answer does not depend on it.
                while (got.find("\r\n\r\n") == std::string::npos) {
                    ssize_t r = ::recv(c, buf, sizeof buf, 0);
                    if (r <= 0)
                        break;
                    got.append(buf, (size_t)r);
                }
                // Counted before the answer is sent, so a client that has its answer can already
                // see the new count.
                posts++;
                std::string answer =
                    "HTTP/1.1 200 OK\r\n" + cookieLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PrinterSessions()
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        // Not joinable when the constructor returned early. Otherwise the join must come after the
        // shutdown above, or it would wait for a thread still blocked in accept.
        if (t.joinable())
            t.join();
    }
};

// Three roles, two built in and one custom. The guest may see information pages but not settings,
// and the operator has settings and web services, so the same page can be refused to one and
// served to the other.
const char kRoles[] = R"({"BuiltInReadOnlyRoles": [
  {"DeviceRole": "deviceAdministrator", "DeviceRoleName": "Administrator", "Permissions": []},
  {"DeviceRole": "deviceGuest", "DeviceRoleName": "Guest", "Permissions": ["useEwsInformation"]}],
  "CustomRoles": [{"DeviceRole": "operator", "Permissions": ["useEwsSettings", "useEwsQvWebServicesPages"]}]})";

// Brings the server up afresh for each test and checks in TearDown that everything borrowed was
// returned. The data manager's keys are the exception: they are created once and only reset.
class Forms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite set-up runs again when the tests are repeated in one process. The flag keeps
        // the keys from being created a second time over the same storage.
        static bool up;
        if (up)
            return;
        up = true;
        static char password[18];
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "secret", 17,
                                 password, 1),
                  0);
        ASSERT_EQ(dmCreateUint32(cKeyBpFormTokenSwitch, dmGetDefault, dmSetDefault, dmValDefault, 1, &g_tokenSwitch, 1),
                  0);
        ASSERT_EQ(dmCreateUint32(cKeyVoraWebPepriperalPrivateWSStatus, dmGetDefault, dmSetDefault, dmValDefault, 0,
                                 &g_wsStatus, 1),
                  0);
        ASSERT_EQ(
            dmCreateUint32(cKeyXip2PortRemapBase + 80, dmGetDefault, dmSetDefault, dmValDefault, 8080, &g_remap, 1), 0);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        fakeNetSetUp();
    }
    void SetUp() override
    {
        ASSERT_EQ(ewsInit(), 0);
        // The baseline for the leak check that ends TearDown, taken before the test opens a
        // connection.
        descriptors = fakeNetFreeDescriptors();
        g = {};
        g_uploadCloses = 0;
        dmSetUint32(cKeyBpFormTokenSwitch, 1, 0);
        dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0);
        ewaSessionCacheInit();
        ewaRoleTableClear();
        ASSERT_EQ(ewsDocumentInstallArchive(&forms_archive, forms_archive_data), 0);
        // The credential holds its two texts as 32-bit addresses, so the build's pointers must fit
        // in 32 bits. Literals are used because they stay valid however long the realm refers to
        // them.
        EwsAuthRealmParams credential = {{0, (uint32_t)(uintptr_t) "admin", (uint32_t)(uintptr_t) "secret", 7}};
        ASSERT_EQ(ewsAuthRegister("Master", &credential), 0);
        ewsAuthRealmDisable("Master"); // factory state: no administrator password
        EwsFileSystemCallbacks cb = {upWrite, upRead, upClose, upOpen, upOpen};
        g_uploadFs = ewsFileSystemRegister(&cb);
        ASSERT_NE(g_uploadFs, nullptr);
        accountLockoutUrlHookInit();
    }
    void TearDown() override
    {
        // The use counts are read before the archive, the file system and the server are taken
        // down, while they still show what the test's requests left behind.
        EXPECT_EQ(ewsContextCount(), 0u);
        EXPECT_EQ(forms_archive.useCount, 0u);
        EXPECT_EQ(g_uploadFs->useCount, 0u) << "an upload was left on the request's list";
        for (auto &u : g_uploads) {
            // Exactly one close is demanded, which catches both a file left open and one closed by
            // the server as well as by the submit function.
            EXPECT_EQ(u.second->closes, 1) << "every upload is closed once";
            delete u.second;
        }
        g_uploads.clear();
        EXPECT_EQ(ewsDocumentRemoveArchive(&forms_archive), 0);
        ewsFileSystemUnregister(g_uploadFs);
        ewsShutdown();
        ewaSessionCacheShutdown();
        ewaSessionCacheInit();
        ewaRoleTableClear();
        // RolesOfThePrintersSessions points the session service at a port that is gone when it
        // ends, so the usual address is put back.
        ewaSessionServiceSet("127.0.0.1:2709");
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    uint32_t descriptors = 0;
};

// The body of a chunked answer without its framing.
std::string unchunk(const std::string &body)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos)
            return out;
        // Parsing in base 16 stops at the first character that is no hex digit, so a chunk
        // extension such as ";ext=1" is ignored. Text that is no number gives 0 and ends the loop
        // like the last chunk.
        unsigned long n = strtoul(body.substr(at, eol - at).c_str(), nullptr, 16);
        if (n == 0)
            return out;
        out += body.substr(eol + 2, n);
        // Steps over the size line's end, the data and the CRLF after it. In
        // "5\r\nhello\r\n0\r\n\r\n" eol is 1, the data starts at 3 and the next size line at 10.
        at = eol + 2 + n + 2;
    }
}

struct Answer {
    std::string sent;
    std::string status() const { return sent.substr(0, sent.find("\r\n")); }
    std::string body() const
    {
        size_t at = sent.find("\r\n\r\n");
        return at == std::string::npos ? "" : sent.substr(at + 4);
    }
    bool has(const std::string &header) const
    {
        // The added 2 keeps the CRLF of the last header line in the searched part, so that line
        // can match too. With a CRLF on both sides only a whole line counts: a Location ending in
        // "/form.html" does not match one ending in "/form.html?error".
        return sent.substr(0, sent.find("\r\n\r\n") + 2).find("\r\n" + header + "\r\n") != std::string::npos;
    }
    std::string cookie() const
    {
        std::smatch m;
        return std::regex_search(sent, m, std::regex("\r\nSet-Cookie: sessionId=([^;\r]*)")) ? m[1].str() : "";
    }
    // the served token, URL-encoded as a browser posts it
    std::string token() const
    {
        std::smatch m;
        std::string page = unchunk(body());
        // The "?" for a page without the field differs from the empty text of a field served
        // empty, which is what happens with token checking off.
        if (!std::regex_search(page, m, std::regex("name=\"CSRFToken\" value=\"([^\"]*)\"")))
            return "?";
        std::string out;
        // A plus sign in form data would be decoded as a blank, so "a+b/c" has to be posted as
        // "a%2Bb%2Fc".
        for (char ch : m[1].str())
            out += ch == '+' ? "%2B" : ch == '/' ? "%2F" : std::string(1, ch);
        return out;
    }
};

// Sends raw request bytes over one fake connection and returns what came back. With split 0 they
// arrive in one piece; another value seeds the generator, so a given split cuts the request at the
// same places on each run.
Answer ask(const std::string &wire, bool loopback = false, uint32_t split = 0)
{
    FakeConnection f(loopback);
    if (split == 0) {
        f.receive(wire);
    } else {
        std::mt19937 rng(split);
        // Stops early once the connection has no context, because the server may end a request
        // before its last piece. Pieces are 1 to 40 bytes long, and substr shortens the last one.
        for (size_t at = 0; at < wire.size() && f.context() != nullptr;) {
            size_t n = 1 + rng() % 40;
            f.receive(wire.substr(at, n));
            at += n;
        }
    }
    return {f.sent};
}

std::string get(const std::string &url, const std::string &cookie = "")
{
    return "GET " + url + " HTTP/1.1\r\nHost: printer\r\n" +
           (cookie.empty() ? "" : "Cookie: sessionId=" + cookie + "\r\n") + "\r\n";
}
std::string post(const std::string &url, const std::string &cookie, const std::string &body,
                 const std::string &extra = "", const std::string &type = "application/x-www-form-urlencoded")
{
    // The length is taken from the body, so callers need not count. Each line in extra must bring
    // its own CRLF, since the blank line that ends the header follows directly.
    return "POST " + url + " HTTP/1.1\r\nHost: printer\r\n" +
           (cookie.empty() ? "" : "Cookie: sessionId=" + cookie + "\r\n") + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A session and its token, from a first look at the form page.
struct Browser {
    std::string cookie, token;
    Answer page;
};
// Sends no cookie, so each call starts a new session with its own token. The token is kept
// URL-encoded, ready to be appended to a form body.
Browser open()
{
    Browser b;
    b.page = ask(get("/form.html"));
    b.cookie = b.page.cookie();
    b.token = b.page.token();
    return b;
}

// Enable is left out, as a browser does for an unchecked box, and %26 is an ampersand inside the
// host's value rather than a separator. The token is missing so that each test can add the one it
// needs.
const char kFields[] =
    "Host=mfp-2%26co&Secret=s3&Note=n&Method=fast&Speed=10&Offset=-17&Count=7&Mask=1f"
    "&Gateway=10.1.2.254&Queue=3&1.0.2.Row=first&1.1.2.Row=second&Apply=Apply";

TEST_F(Forms, ServedFormShowsEveryKindAndTheSessionsToken)
{
    Browser b = open();
    ASSERT_EQ(b.page.status(), "HTTP/1.1 200 OK");
    ASSERT_EQ(b.cookie.size(), 32u) << b.page.sent;
    std::string body = unchunk(b.page.body());
    // The session is found through the cookie's id, and the token in the page must be the one
    // stored in that session once the URL encoding is undone.
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(b.cookie.c_str()), b.cookie.c_str());
    ASSERT_NE(s, nullptr);
    std::string served =
        std::regex_replace(std::regex_replace(b.token, std::regex("%2B"), "+"), std::regex("%2F"), "/");
    EXPECT_EQ(served, std::string(s->FormValue));
    for (const char *want : {
             "Build 7</p>",
             "name=\"Host\" value=\"&lt;&quot;x&quot;&gt;\"/>",
             "name=\"Secret\" value=\"\"/>", // no value: nothing rendered
             "name=\"Enable\" value=\"on\"CHECKED/>",
             "value=\"fast\"/>",
             "value=\"auto\"CHECKED/>",
             "<option value=\"10\">10</option>",
             "<option value=\"100\"SELECTED>100</option>",
             "name=\"Offset\" value=\"-5\"/>",
             "name=\"Count\" value=\"42\"/>",
             "name=\"Mask\" value=\"ff\"/>",
             "name=\"Gateway\" value=\"192.168.0.1\"/>",
             "\n<OPTION value=\"1\">q1\n<OPTION value=\"2\" SELECTED>q2\n<OPTION value=\"3\">q3",
             "name=\"1.0.2.Row\" value=\"r0\"/>",
             "name=\"1.1.2.Row\" value=\"r1\"/>",
             "name=\"Apply\" value=\"Apply\"/>",
         })
        EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
    EXPECT_EQ(body.find("1.2.2.Row"), std::string::npos) << "two rows only";

    // a second look in the same session: the same token, no new cookie
    Answer again = ask(get("/form.html", b.cookie));
    EXPECT_EQ(again.token(), b.token);
    EXPECT_EQ(again.cookie(), "") << "a known session gets no new cookie";
    EXPECT_EQ(ewaSessionCount(), 1u);
}

TEST_F(Forms, PostWithTheTokenChangesTheSettings)
{
    Browser b = open();
    Answer a = ask(post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=" + b.token));
    ASSERT_EQ(a.status(), "HTTP/1.1 303 See Other") << a.sent;
    EXPECT_TRUE(a.has("Location: http://printer/form.html")) << a.sent;
    EXPECT_EQ(g.submits, 1);
    EXPECT_EQ(g.host, "mfp-2&co");
    EXPECT_EQ(g.secret, "s3");
    EXPECT_EQ(g.enable, 0u) << "an unchecked box is not sent";
    EXPECT_EQ(g.method, 1u);
    EXPECT_EQ(g.speed, 4u);
    EXPECT_EQ(g.offset, -17);
    EXPECT_EQ(g.count, 7u);
    EXPECT_EQ(g.mask, 0x1fu);
    // The octets 10, 1, 2 and 254 are 0A, 01, 02 and FE, with the first in the high byte.
    EXPECT_EQ(g.gateway, 0x0A0102FEu);
    EXPECT_EQ(g.queue, 3u);
    EXPECT_EQ(g.rowText, (std::vector<std::string>{"first", "second"}));
    // the page shows the new values
    std::string body = unchunk(ask(get("/form.html", b.cookie)).body());
    EXPECT_NE(body.find("name=\"Host\" value=\"mfp-2&amp;co\"/>"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"Offset\" value=\"-17\"/>"), std::string::npos) << body;
    EXPECT_NE(body.find("value=\"fast\"CHECKED/>"), std::string::npos) << body;

    // fields missing from a submission reach the form as empty texts
    Answer c = ask(post("/form.html", b.cookie, "Host=h&CSRFToken=" + b.token));
    EXPECT_EQ(c.status(), "HTTP/1.1 303 See Other");
    EXPECT_EQ(g.secret, "");
    EXPECT_EQ(g.note, "");
    EXPECT_FALSE(g.nullText) << "a text field absent from the post reaches the form as an empty text";
    EXPECT_EQ(g.rowText.size(), 0u);
}

TEST_F(Forms, SubmissionsWithoutTheSessionsTokenOrFromAnotherSiteAreRefused)
{
    Browser b = open();
    Browser other = open();
    Browser gone = open();
    // Deletes the session but keeps its cookie and token in hand, so the later post is refused for
    // the missing session and not for a wrong token.
    ewaSessionDelete(gone.cookie.c_str()); // swept
    struct Case {
        const char *what;
        std::string wire;
        const char *status;
    } cases[] = {
        {"no token", post("/form.html", b.cookie, kFields), "HTTP/1.1 400 Bad Request"},
        {"an empty token", post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken="),
         "HTTP/1.1 400 Bad Request"},
        {"a wrong token",
         post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=%41%41%41" + b.token.substr(3)),
         "HTTP/1.1 400 Bad Request"},
        {"another session's token", post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=" + other.token),
         "HTTP/1.1 400 Bad Request"},
        {"the token first, then a wrong one",
         post("/form.html", b.cookie, "CSRFToken=" + b.token + "&" + kFields + "&CSRFToken=x"),
         "HTTP/1.1 400 Bad Request"},
        {"no session", post("/form.html", "", std::string(kFields) + "&CSRFToken=" + b.token),
         "HTTP/1.1 400 Bad Request"},
        {"a swept session", post("/form.html", gone.cookie, std::string(kFields) + "&CSRFToken=" + gone.token),
         "HTTP/1.1 400 Bad Request"},
        {"a foreign Origin",
         post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=" + b.token,
              "Origin: http://evil.example\r\n"),
         "HTTP/1.1 403 Forbidden"},
        {"a foreign Referer",
         post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=" + b.token,
              "Referer: http://evil.example/form.html\r\n"),
         "HTTP/1.1 403 Forbidden"},
        {"a field the form does not have",
         post("/form.html", b.cookie, std::string(kFields) + "&Nope=1&CSRFToken=" + b.token),
         "HTTP/1.1 400 Bad Request"},
        {"a blank inside the data", post("/form.html", b.cookie, "Host=a b&CSRFToken=" + b.token),
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case &k : cases) {
        Answer a = ask(k.wire);
        EXPECT_EQ(a.status(), k.status) << k.what << "\n" << a.sent;
        EXPECT_EQ(g.submits, 0) << k.what << ": the form was applied";
        EXPECT_EQ(g.host, "<\"x\">") << k.what;
    }
    // impossible repeat prefixes end the request without an answer
    for (const char *prefix : {"1.2.2.Row", "1.0.0.Row", "1.0.2.Row=a&1.1.3.Row"}) {
        // A row name reads group, index, count. Index 2 of 2 is out of range, a count of 0 allows
        // no row, and a count that changes from 2 to 3 within one post contradicts itself. The
        // connection is used directly because the test needs its ended flag.
        FakeConnection f;
        f.receive(post("/form.html", b.cookie, std::string(prefix) + "=x&CSRFToken=" + b.token));
        EXPECT_TRUE(f.ended) << prefix;
        EXPECT_EQ(f.sent, "") << prefix;
    }
    EXPECT_EQ(ask(post("/form.html", b.cookie, "2.0.1.Row=x&CSRFToken=" + b.token)).status(),
              "HTTP/1.1 400 Bad Request")
        << "a group the form does not have";
    EXPECT_EQ(g.submits, 0);
    // this site's Origin passes
    Answer ok =
        ask(post("/form.html", b.cookie, std::string(kFields) + "&CSRFToken=" + b.token, "Origin: http://printer\r\n"));
    EXPECT_EQ(ok.status(), "HTTP/1.1 303 See Other") << ok.sent;
}

TEST_F(Forms, TokenCheckingOffTakesAnEmptyTokenOnly)
{
    // Set before the page is opened, because the switch also decides what token the page carries.
    dmSetUint32(cKeyBpFormTokenSwitch, 0, 0);
    Browser b = open();
    EXPECT_EQ(b.token, "") << "served empty";
    EXPECT_EQ(ask(post("/form.html", b.cookie, "Host=a&CSRFToken=")).status(), "HTTP/1.1 303 See Other");
    EXPECT_EQ(ask(post("/form.html", b.cookie, "Host=a&CSRFToken=x")).status(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(ask(post("/form.html", b.cookie, "Host=b")).status(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(g.submits, 1);
}

TEST_F(Forms, BadValuesAreTheFormsToReport)
{
    Browser b = open();
    // One past the largest signed 32-bit number, a negative count, nine hex digits for a 32-bit
    // mask, an address of three parts, and a text for a number. The server marks the field and
    // still calls the submit function, which picks the error page.
    for (const char *bad : {"Offset=2147483648", "Count=-1", "Mask=123456789", "Gateway=1.2.3", "Queue=x"}) {
        Answer a = ask(post("/form.html", b.cookie, std::string(bad) + "&CSRFToken=" + b.token));
        EXPECT_EQ(a.status(), "HTTP/1.1 303 See Other") << bad;
        EXPECT_TRUE(a.has("Location: http://printer/form.html?error")) << bad << "\n" << a.sent;
    }
    EXPECT_EQ(g.submits, 0) << "nothing stored";
    // a text field sent twice keeps the first value and is in error
    Answer twice = ask(post("/form.html", b.cookie, "Host=one&Host=two&CSRFToken=" + b.token));
    EXPECT_TRUE(twice.has("Location: http://printer/form.html?error")) << twice.sent;
}

TEST_F(Forms, ChunkedAndSplitBodiesAndGetForms)
{
    Browser b = open();
    std::string body = std::string(kFields) + "&CSRFToken=" + b.token;
    // chunks of 7 bytes: names, values and the token straddle them
    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 7) {
        std::string piece = body.substr(at, 7);
        char size[16];
        snprintf(size, sizeof size, "%zx", piece.size());
        // Sizes are in hex, and the first chunk also carries an extension that the server has to
        // skip.
        chunked += std::string(size) + (at == 0 ? ";ext=1" : "") + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    std::string wire = "POST /form.html HTTP/1.1\r\nHost: printer\r\nCookie: sessionId=" + b.cookie +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       chunked;
    for (uint32_t split : {0u, 3u, 11u}) {
        // Cleared in each pass, so values left by the previous split cannot satisfy the checks.
        g.submits = 0;
        g.host.clear();
        Answer a = ask(wire, false, split);
        EXPECT_EQ(a.status(), "HTTP/1.1 303 See Other") << split << "\n" << a.sent;
        EXPECT_EQ(g.submits, 1) << split;
        EXPECT_EQ(g.host, "mfp-2&co") << split;
        EXPECT_EQ(g.gateway, 0x0A0102FEu) << split;
    }
    // a GET form: the query is the form data
    g.submits = 0;
    Answer q = ask(get("/form.html?Host=viaget&CSRFToken=" + b.token, b.cookie));
    EXPECT_EQ(q.status(), "HTTP/1.1 303 See Other") << q.sent;
    EXPECT_EQ(g.host, "viaget");
    EXPECT_EQ(ask(get("/form.html?Host=nope", b.cookie)).status(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(g.submits, 1);
    // a bare word is no form data: the page is served with its form, nothing submitted
    Answer word = ask(get("/form.html?Networking", b.cookie));
    EXPECT_EQ(word.status(), "HTTP/1.1 200 OK") << word.sent;
    EXPECT_EQ(word.token(), b.token);
    EXPECT_EQ(g.submits, 1);
}

// The token part comes last, so the file has already been opened and written when the token is
// checked. With final false the closing boundary lacks its two dashes, and the body ends without
// the mark that completes it.
std::string multipart(const std::string &token, const std::string &file, const std::string &name = "fw.bin",
                      bool final = true)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"Label\"\r\n\r\nfirmware 2\r\n"
           "--XyZ\r\nContent-Disposition: form-data; name=\".Image\"; filename=\"" +
           name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file +
           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"CSRFToken\"\r\n\r\n" + token + "\r\n--XyZ" +
           (final ? "--\r\n" : "\r\n");
}

TEST_F(Forms, MultipartUploadReachesItsFileSystemByteForByte)
{
    Browser b = open();
    // a part's value is not URL-encoded
    b.token = std::regex_replace(std::regex_replace(b.token, std::regex("%2B"), "+"), std::regex("%2F"), "/");
    std::string file;
    // A fixed seed gives the same bytes on each run, and they include zeros and line ends, which a
    // receiver that treats the file as text would damage.
    std::mt19937 rng(9);
    for (int i = 0; i < 20000; i++)
        file += (char)(rng() & 0xFF);
    const std::string type = "multipart/form-data; boundary=XyZ";
    for (uint32_t split : {0u, 5u}) {
        g.upload.clear();
        Answer a = ask(post("/upload.html", b.cookie, multipart(b.token, file), "", type), false, split);
        EXPECT_EQ(a.status(), "HTTP/1.1 303 See Other") << a.sent;
        // the header's buffers are long gone: the host is the request's all the same
        EXPECT_TRUE(a.has("Location: http://printer/upload.html")) << a.sent;
        EXPECT_EQ(g.label, "firmware 2");
        EXPECT_TRUE(g.upload == file) << "the upload differs: " << g.upload.size() << " bytes";
    }
    // refused: no token (the open upload is closed with the abort status), no final boundary,
    // no boundary at all
    int closes = g_uploadCloses;
    Answer t = ask(post("/upload.html", b.cookie, multipart("wrong", file), "", type));
    EXPECT_EQ(t.status(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(g_uploadCloses, closes + 1);
    Answer f = ask(post("/upload.html", b.cookie, multipart(b.token, "abc", "fw.bin", false), "", type));
    EXPECT_EQ(f.status(), "HTTP/1.1 400 Bad Request");
    Answer n = ask(post("/upload.html", b.cookie, multipart(b.token, "abc"), "", "multipart/form-data"));
    EXPECT_EQ(n.status(), "HTTP/1.1 400 Bad Request");
    // Covers each upload of this test: a status of 0 is one the form accepted, and another value
    // must be 13, so a file still at -1 would fail here.
    for (auto &u : g_uploads) {
        if (u.second->closeStatus != 0) {
            EXPECT_EQ(u.second->closeStatus, 13) << "refused uploads are closed with the abort status";
        }
    }
    // the post hook refuses a file: the form still gets its other fields
    g.label.clear();
    Answer r = ask(post("/upload.html", b.cookie, multipart(b.token, "abc", "refused.bin"), "", type));
    EXPECT_EQ(r.status(), "HTTP/1.1 303 See Other");
    EXPECT_EQ(g.label, "firmware 2");
}

TEST_F(Forms, RolesOfThePrintersSessions)
{
    // the printer manages sessions: it makes the ids, and its line is what the client gets
    PrinterSessions printer("Set-Cookie: sessionId=PRINTER0000000000000000000000001; path=/; HttpOnly\rX-Cut: 1");
    // Checked first because the service has no other way to say that it is not listening.
    ASSERT_NE(printer.port, 0);
    std::string service = "127.0.0.1:" + std::to_string(printer.port);
    ewaSessionServiceSet(service.c_str());
    dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 2, 0);
    // The roles must be loaded before the first request, as the new session is given the guest's
    // index in this table.
    ASSERT_GT(parseaccdata(kRoles), 0);
    ewsAuthRealmEnable("Master");
    ewsUrlTabInfo("/form.html", 1, EWS_PERM_SETTINGS);
    ewsUrlTabInfo("/upload.html", 1, EWS_PERM_INFORMATION);

    // a guest may see the information page: the printer's session and cookie line
    Answer guest = ask(get("/upload.html"));
    ASSERT_EQ(guest.status(), "HTTP/1.1 200 OK") << guest.sent;
    EXPECT_TRUE(guest.has("Set-Cookie: sessionId=PRINTER0000000000000000000000001; path=/; HttpOnly")) << guest.sent;
    EXPECT_EQ(guest.sent.find("X-Cut"), std::string::npos) << "the printer's line ends at its first CR";
    EXPECT_EQ(printer.posts.load(), 1);
    const char *id = "PRINTER0000000000000000000000001";
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(id), id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->userRolePermissionIndex, getAccountPermissionIndexByRole("deviceGuest"));

    // the settings page: refused for the guest (to the sign-in page), served to an operator
    Answer refused = ask(get("/form.html", id));
    EXPECT_EQ(refused.status(), "HTTP/1.1 301 Moved Permanently") << refused.sent;
    EXPECT_NE(refused.sent.find("\r\nLocation: http://printer/qv/device/SignIn/Index"), std::string::npos)
        << refused.sent;
    // Taken from the session itself, since the guest was never served the page. The post below
    // therefore carries a valid token and is turned away for its role alone.
    std::string token;
    for (char ch : std::string(s->FormValue))
        token += ch == '+' ? "%2B" : ch == '/' ? "%2F" : std::string(1, ch);
    Answer post1 = ask(post("/form.html", id, "Host=guest&CSRFToken=" + token));
    EXPECT_EQ(post1.status(), "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(g.submits, 0);
    // Gives the existing session the operator's role, as a message from the printer would. Id and
    // token stay the same, so the post that was refused for the guest now goes through.
    EwsProxySession p{};
    p.state = EWS_PROXY_AUTHORIZED;
    p.roleIndex = getAccountPermissionIndexByRole("operator");
    EwsContext_s none{};
    ewaSessionHandle(&none, id, &p);
    EXPECT_EQ(ask(get("/form.html", id)).status(), "HTTP/1.1 200 OK");
    Answer post2 = ask(post("/form.html", id, "Host=operator&CSRFToken=" + token));
    EXPECT_EQ(post2.status(), "HTTP/1.1 303 See Other") << post2.sent;
    EXPECT_EQ(g.host, "operator");

    // a request without a cookie to a Basic-only page submits with Basic and without a token
    Answer basic =
        ask(post("/websecurity/cert_info.html", "", "Name=card", "Authorization: Basic YWRtaW46c2VjcmV0\r\n"));
    EXPECT_EQ(basic.status(), "HTTP/1.1 204 No Content") << basic.sent;
    EXPECT_EQ(g.certName, "card");
    Answer noAuth = ask(post("/websecurity/cert_info.html", "", "Name=x"));
    EXPECT_EQ(noAuth.status(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(g.certSubmits, 1);
}

TEST_F(Forms, SessionMessagesOfThePrinter)
{
    Browser b = open();
    ASSERT_EQ(ewaSessionCount(), 1u);
    std::string del = "POST /qvproxysession.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: sessionId=" + b.cookie +
                      "\r\nQV-Proxy-Session: State=Deleted\r\nContent-Length: 0\r\n\r\n";
    // The same message is sent first from outside and then over loopback, and the session count
    // shows that only the second one took effect.
    EXPECT_EQ(ask(del, false).status(), "HTTP/1.1 503 Service Unavailable") << "the loopback link only";
    EXPECT_EQ(ewaSessionCount(), 1u);
    EXPECT_EQ(ask("GET /qvproxysession.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true).status(),
              "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(ask(del, true).status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(ewaSessionCount(), 0u);
    EXPECT_EQ(ask("POST /qvproxysession.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nQV-Proxy-Session: State=Deleted\r\n"
                  "Content-Length: 0\r\n\r\n",
                  true)
                  .status(),
              "HTTP/1.1 200 OK")
        << "no cookie: nothing deleted";

    // a new role table replaces the old and ends the sessions, whose role indexes are stale
    open();
    ASSERT_EQ(ewaSessionCount(), 1u);
    std::string roles = kRoles;
    std::string wire =
        "POST /qvproxysession.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(roles.size()) + "\r\n\r\n" + roles;
    // The seed splits the request, so the role table has to be put together from pieces before it
    // is parsed.
    Answer a = ask(wire, true, 17);
    EXPECT_EQ(a.status(), "HTTP/1.1 200 OK") << a.sent;
    EXPECT_EQ(ewaRoleCount(), 3u);
    EXPECT_EQ(getAccountPermissionSet("operator"), EWS_PERM_SETTINGS | EWS_PERM_WEB_SERVICES);
    EXPECT_EQ(ewaSessionCount(), 0u);
    EXPECT_EQ(ask(wire, false).status(), "HTTP/1.1 503 Service Unavailable");
}

} // namespace
