// The web server's own URL hook over the fake connection layer: requests as wire bytes from
// peers of every kind, with the switch, the access list and the HTTPS state set; what the hook
// decided, whether the request was dropped, and the answer's first line and Location.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "ewsServer.h"
#include "fakeNet.h"
#include "vslPeriph.h"

extern "C" int fatal_trap(void)
{
    ADD_FAILURE() << "fatal trap";
    return 0;
}

namespace {

uint32_t g_ctrl = 1, g_acl = 1, g_ssl = 2, g_denied = 0, g_deniedIp = 0, g_caps = 1, g_wsStatus = 0;
uint32_t g_deviceMode = 1, g_debugMode = 0;
hostAccessElement g_list[HOST_ACCESS_LIST_SIZE];

struct Seen {
    bool called = false;
    std::string result; // "-" when the hook let the request go on
    bool dropped = false; // marked ended without an answer
};
Seen g_seen;

const char *probe(EwsContext_s *c, const char *url)
{
    const char *r = ewaURLHook(c, url);
    g_seen = {true, r != nullptr ? r : "-", (c->flags & EWS_FLAG_ABORT_REQUESTED) != 0 && !c->headerSent};
    return r;
}

uint32_t ip(const char *text)
{
    uint32_t a = 0;
    inet_pton(AF_INET, text, &a);
    return a;
}

void allow(const char *address, const char *mask)
{
    hostAccessElement e = {address != nullptr ? ip(address) : 0, mask != nullptr ? ip(mask) : 0};
    ASSERT_EQ(dmSetStruct(mirlKeyAccessListEntries, &e, sizeof e, 0), 0);
}

enum class Peer { Outside, Listed, Loopback, Mapped, V6 };

void setPeer(EwaNetHandle_s &h, Peer p)
{
    memset(&h.peer, 0, sizeof h.peer);
    if (p == Peer::V6 || p == Peer::Mapped) {
        auto *in6 = (struct rtos_sockaddr_in6 *)&h.peer;
        h.peer.ss_family = RTOS_AF_INET6;
        h.peer.ss_len = sizeof *in6;
        uint8_t *b = in6->sin6_addr.s6_bytes;
        if (p == Peer::V6) {
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[15] = 2;
            h.IPConnectionType = 2;
            strcpy(h.localAddress, "2001:db8::1");
        } else {
            b[10] = b[11] = 0xFF, b[12] = 10, b[13] = 1, b[14] = 1, b[15] = 1;
        }
        return;
    }
    auto *in = (struct rtos_sockaddr_in *)&h.peer;
    h.peer.ss_family = RTOS_AF_INET;
    h.peer.ss_len = sizeof *in;
    in->sin_addr.s_addr = ip(p == Peer::Outside ? "10.1.1.1" : p == Peer::Listed ? "192.168.1.7" : "127.0.0.1");
}

struct Answer {
    std::string sent;
    bool ended;
    std::string first() const { return sent.substr(0, sent.find("\r\n")); }
    std::string location() const
    {
        size_t at = sent.find("\r\nLocation: ");
        return at == std::string::npos ? "" : sent.substr(at + 12, sent.find("\r\n", at + 12) - at - 12);
    }
};

Answer ask(const std::string &wire, Peer peer = Peer::Listed, bool tls = false, uint16_t kind = 1)
{
    g_seen = {};
    FakeConnection f(false, tls);
    setPeer(f.handle, peer);
    f.handle.NetHandleType = kind;
    f.receive(wire);
    return {f.sent, f.ended};
}

std::string get(const std::string &url, const std::string &extra = "Host: printer.example:80\r\n")
{
    return "GET " + url + " HTTP/1.1\r\n" + extra + "\r\n";
}

std::string post(const std::string &url, const std::string &type)
{
    return "POST " + url + " HTTP/1.1\r\nHost: printer\r\nContent-Type: " + type + "\r\nContent-Length: 0\r\n\r\n";
}

class Access : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        struct {
            uint32_t key, *value;
        } words[] = {{mirlKeyVoraWebCtrl, &g_ctrl},
                     {mirlKeyVoraWebCheckACL, &g_acl},
                     {mirlKeyVoraWebSSLState, &g_ssl},
                     {mirlKeyTcpStatConnsDenied, &g_denied},
                     {cKeyIppMobileCaps, &g_caps},
                     {cKeyVoraWebPepriperalPrivateWSStatus, &g_wsStatus},
                     {cKeySuDeviceExecutionMode, &g_deviceMode},
                     {cKeySuDebugExecMode, &g_debugMode}};
        for (auto &w : words)
            ASSERT_EQ(dmCreateUint32(w.key, dmGetDefault, dmSetDefault, dmValDefault, *w.value, w.value, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpStatDeniedIP, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_deniedIp, 1),
                  0);
        hostAccessElement none = {0, 0};
        ASSERT_EQ(dmCreateStruct(mirlKeyAccessListEntries, dmGetDefaultArray, dmSetDefaultArray, nullptr, &none,
                                 sizeof none, g_list, HOST_ACCESS_LIST_SIZE),
                  0);
        fakeNetSetUp();
    }
    void SetUp() override
    {
        ASSERT_EQ(ewsInit(), 0);
        ASSERT_EQ(ewsUrlHookRegisterPosition(probe, 1, nullptr), 0);
        descriptors = fakeNetFreeDescriptors();
        dmSetUint32(mirlKeyVoraWebCtrl, 1, 0);
        dmSetUint32(mirlKeyVoraWebCheckACL, 1, 0);
        dmSetUint32(mirlKeyVoraWebSSLState, 2, 0);
        dmSetUint32(cKeyIppMobileCaps, 1, 0);
        dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0);
        dmDestroy(cKeyXip2PrinterWebPort);
        allow("192.168.1.0", "255.255.255.0");
    }
    void TearDown() override
    {
        EXPECT_EQ(ewsContextCount(), 0u);
        ewsShutdown();
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
    }
    uint32_t descriptors = 0;
};

TEST_F(Access, DecisionsInTheirOrder)
{
    struct Case {
        const char *name;
        uint32_t ctrl, ssl;
        Peer peer;
        bool tls;
        std::string wire;
        const char *result; // what the hook returned; "-": nothing; "": not asked
        bool dropped; // no answer at all
        const char *first; // the answer's first line; "": none
        const char *location;
    } cases[] = {
        // 1. switched off
        {"off: a page gets no answer", 0, 2, Peer::Listed, false, get("/"), "/", true, "", ""},
        {"off: IPP by its type", 0, 2, Peer::Listed, false, post("/ipp/print", "application/ipp"), "-", false, nullptr,
         nullptr},
        {"off: SOAP", 0, 2, Peer::Listed, false, post("/wsd", "application/soap+xml"), "-", false, nullptr, nullptr},
        {"off: scanning", 0, 2, Peer::Listed, false, get("/eSCL/ScannerStatus"), "-", false, nullptr, nullptr},
        {"off: the printer's pages", 0, 2, Peer::Listed, false, get("/qv/device/x"), "/qv/device/x", true, "", ""},
        // 2. IPP and privet by path only, before the list and the policy
        {"IPP path from outside the list", 1, 1, Peer::Outside, false, get("/ipp/print"), "-", false, nullptr, nullptr},
        {"privet", 1, 1, Peer::Outside, false, get("/privet/info"), "-", false, nullptr, nullptr},
        {"/ipp inside a path is no IPP", 1, 1, Peer::Outside, false, get("/x/ipp/y"), "/AuthFailed.htm", false,
         "HTTP/1.1 404 Not Found", ""},
        {"/ippx is no IPP", 1, 1, Peer::Listed, false, get("/ippx"), "https://printer.example/ippx", false,
         "HTTP/1.1 301 Moved Permanently", "https://printer.example/ippx"},
        // 5. the certificate synchronisation only from the card itself
        {"CertSync from outside", 1, 2, Peer::Listed, false, get("/CertSync.asmx"), "/CertSync.asmx", false,
         "HTTP/1.1 404 Not Found", ""},
        {"CertSync on loopback", 1, 2, Peer::Loopback, false, get("/CertSync.asmx"), "-", false, nullptr, nullptr},
        // 6, 7. served to everyone
        {"printer icon from outside the list", 1, 1, Peer::Outside, false, get("/qv/device/printer128.png"), "-", false,
         nullptr, nullptr},
        {"a longer icon name is no icon", 1, 1, Peer::Outside, false, get("/qv/device/printer128.pngx"),
         "/AuthFailed.htm", false, nullptr, nullptr},
        {"event log", 1, 1, Peer::Outside, false, get("/event_log.htm"), "-", false, nullptr, nullptr},
        // 8. the access list
        {"outside the list", 1, 2, Peer::Outside, false, get("/status.htm"), "/AuthFailed.htm", false, nullptr,
         nullptr},
        {"mapped IPv4 outside the list", 1, 2, Peer::Mapped, false, get("/"), "/AuthFailed.htm", false, nullptr,
         nullptr},
        {"IPv6 not checked", 1, 2, Peer::V6, false, get("/x.htm"), "-", false, nullptr, nullptr},
        {"loopback always passes", 1, 2, Peer::Loopback, false, get("/x.htm"), "-", false, nullptr, nullptr},
        // 9, 12. HTTPS
        {"HTTPS off", 1, 0, Peer::Listed, false, get("/status.htm"), "/HttpsDisabled.htm", false, nullptr, nullptr},
        {"required: the Host without its port", 1, 1, Peer::Listed, false, get("/status.htm"),
         "https://printer.example/status.htm", false, "HTTP/1.1 301 Moved Permanently",
         "https://printer.example/status.htm"},
        {"required: no Host, the address reached", 1, 1, Peer::Listed, false, "GET /status.htm HTTP/1.0\r\n\r\n",
         "https://10.0.0.1/status.htm", false, "HTTP/1.1 301 Moved Permanently", "https://10.0.0.1/status.htm"},
        {"required: the query kept, the path escaped", 1, 1, Peer::Listed, false,
         get("/a%20b.htm?Lang=en&x=%41", "Host: h\r\n"), "https://h/a%20b.htm?Lang=en&x=%41", false,
         "HTTP/1.1 301 Moved Permanently", "https://h/a%20b.htm?Lang=en&x=%41"},
        {"required: IPv6 Host keeps its brackets", 1, 1, Peer::V6, false, get("/s", "Host: [2001:db8::9]:80\r\n"),
         "https://[2001:db8::9]/s", false, "HTTP/1.1 301 Moved Permanently", "https://[2001:db8::9]/s"},
        {"required: IPv6 without Host", 1, 1, Peer::V6, false, "GET /s HTTP/1.0\r\n\r\n", "https://[2001:db8::1]/s",
         false, nullptr, "https://[2001:db8::1]/s"},
        {"required: a long URL goes to /", 1, 1, Peer::Listed, false, get("/" + std::string(800, 'a'), "Host: h\r\n"),
         "https://h/", false, nullptr, "https://h/"},
        {"required: a tool from outside is redirected", 1, 1, Peer::Listed, false,
         get("/s", "Host: h\r\nUser-Agent: tm Batch/5.4\r\n"), "https://h/s", false, nullptr, "https://h/s"},
        {"required: a tool on the card keeps HTTP", 1, 1, Peer::Loopback, false,
         get("/s", "Host: h\r\nUser-Agent: tm Batch/5.4\r\n"), "-", false, nullptr, nullptr},
        {"required: a localhost Host makes nobody local", 1, 1, Peer::Listed, false, get("/s", "Host: localhost\r\n"),
         "https://localhost/s", false, nullptr, "https://localhost/s"},
        {"required: a bad Host is refused before", 1, 1, Peer::Listed, false, get("/s", "Host: h/x\r\n"), "", false,
         "HTTP/1.1 400 Bad Request", ""},
        {"required: discovery keeps HTTP", 1, 1, Peer::Listed, false, get("/DevMgmt/DiscoveryTree.xml"), "-", false,
         nullptr, nullptr},
        {"required: over TLS served", 1, 1, Peer::Listed, true, get("/s"), "-", false, nullptr, nullptr},
        {"only /welcome.html in state 2", 1, 2, Peer::Listed, false, get("/welcome.html", "Host: h\r\n"),
         "https://h/welcome.html", false, nullptr, "https://h/welcome.html"},
        // 10. the page map
        {"hidden log pages", 1, 2, Peer::Listed, false, get("/logfile"), "/nofile.html", false, nullptr, nullptr},
        {"build page", 1, 2, Peer::Listed, false, get("/build.html"), "/nofile.html", false, nullptr, nullptr},
        {"/ without the printer's server", 1, 2, Peer::Listed, false, get("/"), "/index.html", false, nullptr, nullptr},
        {"legacy prefix dropped", 1, 2, Peer::Listed, false, get("/qv/netvora/tcp_config.htm"), "/tcp_config.htm",
         false, nullptr, nullptr},
        {"short network URL", 1, 2, Peer::Listed, false, get("/qv/netvora/"), "/tcp_summary.htm", false, nullptr,
         nullptr},
        {"cloud page of a cloud printer", 1, 2, Peer::Listed, false, get("/qv/webservice"), "/cloudconfig.htm", false,
         nullptr, nullptr},
        {"an ordinary page", 1, 2, Peer::Listed, false, get("/status.htm"), "-", false, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        dmSetUint32(mirlKeyVoraWebCtrl, k.ctrl, 0);
        dmSetUint32(mirlKeyVoraWebSSLState, k.ssl, 0);
        Answer a = ask(k.wire, k.peer, k.tls);
        if (k.result[0] == 0) {
            EXPECT_FALSE(g_seen.called);
        } else {
            EXPECT_TRUE(g_seen.called);
            EXPECT_EQ(g_seen.result, k.result);
        }
        EXPECT_EQ(a.sent.empty(), k.dropped) << a.sent;
        if (k.first != nullptr) {
            EXPECT_EQ(a.first(), k.first);
        }
        if (k.location != nullptr) {
            EXPECT_EQ(a.location(), k.location);
        }
    }
}

TEST_F(Access, RefusedHostsAreCountedWithTheirAddress)
{
    uint32_t before = dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0);
    ask(get("/status.htm"), Peer::Listed);
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0), before);
    ask(get("/status.htm"), Peer::Outside);
    EXPECT_EQ(g_seen.result, "/AuthFailed.htm");
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0), before + 1);
    uint32_t address = 0;
    ASSERT_GE(dmGetIpAddr(mirlKeyTcpStatDeniedIP, &address, 0), 0);
    EXPECT_EQ(address, ip("10.1.1.1"));
    // the list switched off, or emptied: everyone passes
    dmSetUint32(mirlKeyVoraWebCheckACL, 0, 0);
    ask(get("/status.htm"), Peer::Outside);
    EXPECT_EQ(g_seen.result, "-");
    dmSetUint32(mirlKeyVoraWebCheckACL, 1, 0);
    allow(nullptr, nullptr);
    ask(get("/status.htm"), Peer::Outside);
    EXPECT_EQ(g_seen.result, "-");
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpStatConnsDenied, 0, 0), before + 1);
}

TEST_F(Access, ThePrintersServerAndCloudSupportChangeTheMap)
{
    uint32_t port = 8080;
    ASSERT_EQ(dmCreateUint32(cKeyXip2PrinterWebPort, dmGetDefault, dmSetDefault, dmValDefault, 8080, &port, 1), 0);
    ask(get("/"));
    EXPECT_EQ(g_seen.result, "-") << "the printer's server answers /";
    ask(get("/?Lang=en"));
    EXPECT_EQ(g_seen.result, "/index.html");
    // HTTPS required: the printer's sync pages and loopback keep HTTP only with its server in use
    dmSetUint32(mirlKeyVoraWebSSLState, 1, 0);
    ask(get("/pwd_sync.htm", "Host: h\r\n"));
    EXPECT_EQ(g_seen.result, "https://h/pwd_sync.htm");
    dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 2, 0);
    ask(get("/pwd_sync.htm", "Host: h\r\n"));
    EXPECT_EQ(g_seen.result, "-");
    ask(get("/s", "Host: h\r\n"), Peer::Loopback);
    EXPECT_EQ(g_seen.result, "-");
    dmSetUint32(mirlKeyVoraWebSSLState, 2, 0);
    dmSetUint32(cKeyIppMobileCaps, 0, 0);
    ask(get("/qv/webservice"));
    EXPECT_EQ(g_seen.result, "/nofile.html");
    ask(get("/webserviceDebug.htm"));
    EXPECT_EQ(g_seen.result, "/nofile.html");
    // switched off: the sync pages pass with the printer's server in use
    dmSetUint32(mirlKeyVoraWebCtrl, 0, 0);
    ask(get("/cert_sync.htm"));
    EXPECT_FALSE(g_seen.dropped);
    dmDestroy(cKeyXip2PrinterWebPort);
    ask(get("/cert_sync.htm"));
    EXPECT_TRUE(g_seen.dropped);
}

TEST_F(Access, TheWebServicesPortTakesEverything)
{
    dmSetUint32(mirlKeyVoraWebCtrl, 0, 0);
    dmSetUint32(mirlKeyVoraWebSSLState, 1, 0);
    ask(get("/anything"), Peer::Outside, true, 64);
    EXPECT_EQ(g_seen.result, "-");
    EXPECT_FALSE(g_seen.dropped);
}

// The debug pages by the execution modes, each row applied after the one before: once blocked in
// mode 1 they open again in mode 2 of either key.
TEST_F(Access, DebugPagesFollowTheExecutionMode)
{
    const char *const pages[] = {"/pcap.htm", "/pcap.htm/config", "/memory.htm", "/webserviceDebug.htm",
                                 "/webserviceDebug.htm/config"};
    EwsDocument *documents[5];
    for (int i = 0; i < 5; i++)
        ASSERT_NE(documents[i] = ewsDocumentRegister(pages[i], nullptr), nullptr);
    struct Case {
        uint32_t device, debug;
        bool blocked;
    } cases[] = {{1, 0, true}, {2, 0, false}, {1, 0, true}, {1, 2, false}, {1, 0, true}, {0, 0, false}};
    for (const Case &c : cases) {
        dmSetUint32(cKeySuDeviceExecutionMode, c.device, 0);
        dmSetUint32(cKeySuDebugExecMode, c.debug, 0);
        ewaBlockUrlsInArchive();
        for (const char *page : pages) {
            SCOPED_TRACE(std::string(page) + " device " + std::to_string(c.device) + " debug " +
                         std::to_string(c.debug));
            EXPECT_EQ(ewsFileHashLookup(ewsFileHash(page), page) == nullptr, c.blocked);
        }
    }
    dmSetUint32(cKeySuDeviceExecutionMode, 1, 0);
    for (EwsDocument *d : documents)
        EXPECT_EQ(ewsDocumentDeregister(d), 0);
}

// Basic credentials as the runtime hands them over, by the request's page.
const char *g_user, *g_password;
int g_authResult;
uint32_t g_ippAuthenticated;
const char *authProbe(EwsContext_s *c, const char *)
{
    g_authResult = ewaAuthCheckBasic(c, "Master", nullptr, g_user, g_password);
    g_ippAuthenticated = c->connection->ippAuthenticated;
    return nullptr;
}

TEST_F(Access, BasicCredentialsByPage)
{
    static char user[33], password[33], admin[18];
    dmCreateString(cKeyIppAuthUsername, dmGetDefault, dmSetDefault, dmValDefault, "ipp", 33, user, 1);
    dmCreateString(cKeyIppAuthPassword, dmGetDefault, dmSetDefault, dmValDefault, "pw", 33, password, 1);
    dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "secret", 17, admin, 1);
    ASSERT_EQ(ewsUrlHookUnRegister(probe), 0);
    ASSERT_EQ(ewsUrlHookRegisterPosition(authProbe, 1, nullptr), 0);
    struct Case {
        const char *url, *user, *password;
        int want;
        uint32_t ipp;
    } cases[] = {
        {"/ipp/print", "ipp", "pw", 1, 1},         {"/ipp/faxout", "ipp", "pw", 1, 1},
        {"/eSCL/ScanJobs", "ipp", "pw", 1, 1},     {"/ipp/print", "other", "pw", 0, 0},
        {"/ipp/print", "ipp", "secret", 0, 0},     {"/ipp/print", "ipp", "", 0, 0},
        {"/status.htm", "anyone", "secret", 1, 0}, {"/status.htm", "ipp", "pw", 0, 0},
        {"/ipp/printer", "ipp", "pw", 0, 0},       {"/status.htm", "anyone", "secre", 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.url) + " " + k.user + ":" + k.password);
        g_user = k.user, g_password = k.password, g_authResult = -1;
        ask("GET " + std::string(k.url) + " HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(g_authResult, k.want);
        EXPECT_EQ(g_ippAuthenticated, k.ipp);
    }
}

} // namespace
