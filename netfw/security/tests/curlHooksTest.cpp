// The HTTP client's certificate hooks: the store from the data manager's CA list, HTTPS
// downloads with libcurl from openssl s_server and from gnutls-serv through the cloud's and the
// Print-URI hooks (the alternative names, the common name, the host, the dates), the error texts.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "cardUp.h"
#include "dmKeys43.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "printed.h"
#include "printerWebService.h"
#include "secCurlHooks.h"
#include "securityLib.h"
#include "zvkhost.h"

namespace {

uint32_t g_count, g_selector, g_validation = 1, g_lastError, g_rtc = 2;
std::vector<unsigned char> g_list(28 * 16347), g_extra(16347);
std::string g_dir;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void putEntry(uint32_t key, uint32_t index, const std::string &data)
{
    std::vector<unsigned char> b(16347, 0);
    memcpy(b.data(), data.data(), std::min(data.size(), b.size()));
    ASSERT_EQ(dmSetStruct(key, b.data(), 16347, index), 0);
}

int sh(const std::string &command) { return system(("cd " + g_dir + " && " + command + " >/dev/null 2>&1").c_str()); }

bool listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

struct Server {
    int port;
    const char *name; // its certificate and key files
    bool gnutls; // gnutls-serv, else openssl s_server
    pid_t pid;
};

// The two kinds of server, each with the three certificates on ports base, base + 1 (the
// common name only) and base + 2 (expired), and what its page holds.
struct Peer {
    const char *what;
    int base;
    const char *page;
} const kPeers[] = {{"openssl s_server", 24461, "hello through the hooks"}, {"gnutls-serv", 24471, "GnuTLS"}};

size_t collect(char *data, size_t size, size_t count, void *out)
{
    ((std::string *)out)->append(data, size * count);
    return size * count;
}

CURLcode cloudContext(CURL *, void *ctx, void *)
{
    if (curl_set_ca_cert(ctx) < 0)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_verify((SSL_CTX *)ctx, SSL_VERIFY_PEER,
                       [](int ok, X509_STORE_CTX *store) { return pellor_curl_cert_verify_callback(ok, store); });
    return CURLE_OK;
}

CURLcode printUriContext(CURL *curl, void *ctx, void *data)
{
    return (CURLcode)PellorPrintUriSslCtxCallback(curl, ctx, data);
}

// Downloads /hello.txt from the port as the host: the library's result.
CURLcode download(int port, const std::string &host, bool printUri, PrintUriCertContext *context, std::string *body)
{
    CURL *c = curl_easy_init();
    std::string url = "https://" + host + ":" + std::to_string(port) + "/hello.txt";
    std::string resolve = host + ":" + std::to_string(port) + ":127.0.0.1";
    curl_slist *r = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_RESOLVE, r);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L); // the hooks check the name
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, printUri ? printUriContext : cloudContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, context);
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (rc == CURLE_OK)
        body->insert(0, "status " + std::to_string(code) + "\n");
    curl_slist_free_all(r);
    curl_easy_cleanup(c);
    return rc;
}

class CurlHooks : public ::testing::Test {
protected:
    static std::vector<Server> servers;
    static int input[2];
    static void SetUpTestSuite()
    {
        {
            Printed quiet;
            ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        }
        ASSERT_EQ(dmCreateUint32(cKeyPellorCACertCnt, dmGetDefault, dmSetDefault, nullptr, 0, &g_count, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeyPellorUseDevCredentials, dmGetDefault, dmSetDefault, nullptr, 0, &g_selector, 1),
                  0);
        ASSERT_EQ(
            dmCreateUint32(cKeyPellorOffRampCertValidation, dmGetDefault, dmSetDefault, nullptr, 1, &g_validation, 1),
            0);
        ASSERT_EQ(dmCreateUint32(cKeyPellorMgrLastError, dmGetDefault, dmSetDefault, nullptr, 0, &g_lastError, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeySSLRTCEnforce, dmGetDefault, dmSetDefault, nullptr, 2, &g_rtc, 1), 0);
        static const unsigned char none[16347] = {};
        ASSERT_EQ(dmCreateStruct(cKeyPellorCACert, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 16347,
                                 g_list.data(), 28),
                  0);
        ASSERT_EQ(dmCreateStruct(cKeyPellorCACertTestStack, dmGetDefault, dmSetDefault, nullptr, none, 16347,
                                 g_extra.data(), 1),
                  0);
        ASSERT_EQ(secCurlGlobalInit(), 1);
        g_dir = std::string(zvkhostRoot()) + "/curl";
        ASSERT_EQ(system(("mkdir -p " + g_dir).c_str()), 0);
        // Two CAs; servers named by an alternative name, by the common name only, expired.
        for (const char *ca : {"ca", "ca2"})
            ASSERT_EQ(sh(std::string("openssl req -x509 -newkey rsa:2048 -nodes -keyout ") + ca + ".key -out " + ca +
                         ".pem -subj /CN=" + ca + " -days 30"),
                      0);
        std::ofstream(g_dir + "/san.ext") << "subjectAltName=DNS:server.test\n";
        std::ofstream(g_dir + "/cn.ext") << "basicConstraints=CA:FALSE\n";
        struct Leaf {
            const char *name, *subject, *ext, *dates;
        } leaves[] = {{"san", "/CN=other.test", "san.ext", "-days 30"},
                      {"cn", "/CN=Server.Test", "cn.ext", "-days 30"},
                      {"old", "/CN=server.test", "san.ext", "-days 1"}};
        for (const Leaf &l : leaves) {
            ASSERT_EQ(sh(std::string("openssl req -newkey rsa:2048 -nodes -keyout ") + l.name + ".key -out " + l.name +
                         ".csr -subj " + l.subject),
                      0);
            ASSERT_EQ(
                sh(std::string("openssl x509 -req -in ") + l.name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial " +
                   l.dates + " -extfile " + l.ext + " -out " + l.name + ".pem"),
                0);
        }
        // "old" expired: its dates come from a CA database run.
        std::ofstream(g_dir + "/ca.cnf") << "[ca]\ndefault_ca=c\n[c]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\n"
                                            "serial=ca.srl\npolicy=p\ndefault_md=sha256\nunique_subject=no\n"
                                            "copy_extensions=copy\n[p]\ncommonName=supplied\n";
        std::ofstream(g_dir + "/index.txt");
        ASSERT_EQ(sh("openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in old.csr -out old.pem "
                     "-startdate 20200101000000Z -enddate 20210101000000Z -notext"),
                  0);
        std::ofstream(g_dir + "/hello.txt") << "hello through the hooks\n";
        for (const Peer &p : kPeers)
            for (const char *name : {"san", "cn", "old"})
                servers.push_back({p.base + (int)servers.size() % 3, name, p.base != kPeers[0].base, 0});
        // The servers' input stays open while they serve (s_server ends at the end of it).
        ASSERT_EQ(pipe(input), 0);
        for (Server &s : servers) {
            s.pid = fork();
            if (s.pid == 0) {
                dup2(input[0], 0);
                close(input[1]);
                if (chdir(g_dir.c_str()) != 0)
                    _exit(127);
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                std::string port = std::to_string(s.port), cert = std::string(s.name) + ".pem",
                            key = std::string(s.name) + ".key";
                if (s.gnutls)
                    execlp("gnutls-serv", "gnutls-serv", "--http", "-q", "-p", port.c_str(), "--x509certfile",
                           cert.c_str(), "--x509keyfile", key.c_str(), (char *)nullptr);
                else
                    execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", port.c_str(), "-cert",
                           cert.c_str(), "-key", key.c_str(), (char *)nullptr);
                _exit(127);
            }
        }
        for (Server &s : servers)
            for (int k = 0; k < 2000 && !listening(s.port); k++)
                usleep(5000); // the server's start, not a measured wait
    }
    static void TearDownTestSuite()
    {
        for (Server &s : servers) {
            kill(s.pid, SIGTERM);
            waitpid(s.pid, nullptr, 0);
        }
        close(input[0]);
        close(input[1]);
        Printed quiet;
        dmShutdown();
    }
    void SetUp() override
    {
        std::fill(g_list.begin(), g_list.end(), 0);
        std::fill(g_extra.begin(), g_extra.end(), 0);
        g_count = 0;
        g_selector = 0;
        g_validation = 1;
        g_lastError = 0;
        g_rtc = 2;
    }
    void trustCa()
    {
        putEntry(cKeyPellorCACert, 0, slurp(g_dir + "/ca.pem"));
        g_count = 1;
    }
};
std::vector<Server> CurlHooks::servers;
int CurlHooks::input[2] = {-1, -1};

TEST_F(CurlHooks, StoreFromTheList)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    Printed quiet;
    EXPECT_EQ(curl_set_ca_cert(ctx), -1); // selector 0, no entries
    g_count = 3;
    EXPECT_EQ(curl_set_ca_cert(ctx), -1); // only empty ones
    putEntry(cKeyPellorCACert, 1, slurp(g_dir + "/ca.pem"));
    putEntry(cKeyPellorCACert, 2, slurp(g_dir + "/ca2.pem"));
    EXPECT_GT(curl_set_ca_cert(ctx), 0);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))), 2);
    // Selector 1 with an empty extra certificate: both entries all the same, the result 1.
    g_selector = 1;
    EXPECT_EQ(curl_set_ca_cert(ctx), 1);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))), 2);
    // A certificate already in the store counts as added; garbage does not.
    std::string der = slurp(g_dir + "/ca.pem");
    EXPECT_EQ(curl_set_cacert(ctx, (const unsigned char *)der.data(), (int)der.size()), 1);
    EXPECT_EQ(curl_set_cacert(ctx, (const unsigned char *)"\x30\x03\x02\x01", 4), 0);
    // Selector 0 with a bad entry before a good one: the list fails.
    g_selector = 0;
    putEntry(cKeyPellorCACert, 0, "\x30\x82\x01\x00 not a certificate");
    EXPECT_EQ(curl_set_ca_cert(ctx), -1);
    EXPECT_EQ(curl_set_client_certs(ctx), 1);
    SSL_CTX_free(ctx);
}

TEST_F(CurlHooks, CloudDownloads)
{
    for (const Peer &p : kPeers) {
        SCOPED_TRACE(p.what);
        SetUp();
        std::string body;
        Printed quiet;
        EXPECT_EQ(download(p.base, "server.test", false, nullptr, &body), CURLE_SSL_CACERT_BADFILE); // no list
        trustCa();
        body.clear();
        EXPECT_EQ(download(p.base, "server.test", false, nullptr, &body), CURLE_OK);
        EXPECT_NE(body.find("status 200"), std::string::npos) << body;
        EXPECT_NE(body.find(p.page), std::string::npos) << body;
        putEntry(cKeyPellorCACert, 0, slurp(g_dir + "/ca2.pem"));
        EXPECT_EQ(download(p.base, "server.test", false, nullptr, &body), CURLE_PEER_FAILED_VERIFICATION);
        g_validation = 0; // the profile's check off: anything
        EXPECT_EQ(download(p.base, "server.test", false, nullptr, &body), CURLE_OK);
        // Expired: the date rule decides (2: dates not tested; 1 without a clock: refused, status 10).
        trustCa();
        g_validation = 1;
        EXPECT_EQ(download(p.base + 2, "server.test", false, nullptr, &body), CURLE_OK);
        g_rtc = 1;
        EXPECT_EQ(download(p.base + 2, "server.test", false, nullptr, &body), CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_EQ(g_lastError, 10u);
    }
}

std::string verdict(int result)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Body><Response><Result>" +
           std::to_string(result) + "</Result></Response></s:Body></s:Envelope>";
}

TEST_F(CurlHooks, PrintUriNames)
{
    // The printer's certificate service: the second opinion on a chain the library refuses.
    PrinterWebService printer;
    ASSERT_TRUE(printer.start());
    printer.setFixture("netvoracertificatemanagement-VerifySSLServerCertificate", verdict(16));
    trustCa();
    struct Case {
        int port; // beside the peer's base
        const char *host;
        uint32_t rtc;
        CURLcode result;
    } cases[] = {
        {0, "server.test", 2, CURLE_OK}, // an alternative name
        {0, "other.test", 2, CURLE_OK}, // the common name, beside the names
        {1, "server.test", 2, CURLE_OK}, // the common name only, in other letter case
        {1, "www.server.test", 2, CURLE_PEER_FAILED_VERIFICATION},
        {0, "", 2, CURLE_PEER_FAILED_VERIFICATION}, // no host: refused
        {2, "server.test", 2, CURLE_OK}, // expired, dates not tested
        {2, "server.test", 1, CURLE_PEER_FAILED_VERIFICATION}, // expired, no clock, the printer refuses
    };
    for (const Peer &p : kPeers)
        for (const Case &c : cases) {
            PrintUriCertContext context{};
            context.status = -1;
            snprintf(context.host, sizeof context.host, "%s", c.host);
            context.kind = 1;
            g_rtc = c.rtc;
            std::string body;
            Printed quiet;
            EXPECT_EQ(download(p.base + c.port, c.host[0] ? c.host : "server.test", true, &context, &body), c.result)
                << p.what << " " << p.base + c.port << " " << c.host;
        }
    // The printer passes the expired chain for the host; a name the certificate lacks is still
    // refused, the printer not asked.
    printer.setFixture("netvoracertificatemanagement-VerifySSLServerCertificate", verdict(0));
    g_rtc = 1;
    for (const Peer &p : kPeers)
        for (const char *host : {"server.test", "nowhere.test"}) {
            PrintUriCertContext context{};
            context.status = -1;
            snprintf(context.host, sizeof context.host, "%s", host);
            std::string body;
            Printed quiet;
            EXPECT_EQ(download(p.base + 2, host, true, &context, &body),
                      strcmp(host, "server.test") == 0 ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION)
                << p.what << " " << host;
            EXPECT_EQ(context.status, 1) << p.what << " " << host; // the printer passed the chain
        }
}

// A deferred check: the handshake fails at once and leaves the chain; the printer's verdict,
// asked apart, decides the next attempt (the host name is still checked then).
TEST_F(CurlHooks, PrintUriDeferredChainCheck)
{
    PrinterWebService printer;
    ASSERT_TRUE(printer.start());
    trustCa();
    g_rtc = 1; // expired and no clock: the library refuses, the printer decides
    struct Case {
        int verdict;
        const char *host;
        CURLcode after;
    } cases[] = {{0, "server.test", CURLE_OK},
                 {0, "nowhere.test", CURLE_PEER_FAILED_VERIFICATION},
                 {16, "server.test", CURLE_PEER_FAILED_VERIFICATION}};
    for (const Peer &p : kPeers)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.what) + " " + c.host + " verdict " + std::to_string(c.verdict));
            printer.setFixture("netvoracertificatemanagement-VerifySSLServerCertificate", verdict(c.verdict));
            PrintUriCertContext context{};
            context.status = -1;
            context.deferChain = 1;
            snprintf(context.host, sizeof context.host, "%s", c.host);
            std::string body;
            Printed quiet;
            EXPECT_EQ(download(p.base + 2, c.host, true, &context, &body), CURLE_PEER_FAILED_VERIFICATION);
            ASSERT_EQ(context.status, 2);
            ASSERT_NE(context.chain, nullptr);
            EXPECT_EQ(std::string(context.chain).rfind("-----BEGIN PKCS7-----", 0), 0u);
            EXPECT_EQ(printUriCheckChain(&context), c.verdict == 0 ? 1 : 0);
            EXPECT_EQ(context.status, c.verdict == 0 ? 1 : 0);
            EXPECT_EQ(context.chain, nullptr);
            EXPECT_EQ(download(p.base + 2, c.host, true, &context, &body), c.after);
        }
    // Nothing left to check: refused without asking.
    PrintUriCertContext none{};
    none.status = 2;
    snprintf(none.host, sizeof none.host, "server.test");
    EXPECT_EQ(printUriCheckChain(&none), 0);
    EXPECT_EQ(none.status, 0);
}

TEST(CurlHookTexts, ErrorTexts)
{
    EXPECT_STREQ(qvErrnoStr(35), "Operation not supported (POSIX.1)");
    EXPECT_STREQ(qvErrnoStr(45), "Operation not supported on socket (POSIX.1)");
    EXPECT_STREQ(qvErrnoStr(7), "Argument list too long (POSIX.1)");
    EXPECT_STREQ(qvErrnoStr(70), "Operation would block (may be same value as EAGAIN) ");
    EXPECT_STREQ(qvErrnoStr(0), "Unknown error");
    EXPECT_STREQ(qvErrnoStr(80), "Unknown error");
}

} // namespace
