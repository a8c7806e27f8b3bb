// The web server's task in a test process over the data manager and the real socket path, in
// a network namespace of its own with a second address, a test runtime answering fixed bytes
// (testRuntime.cpp), and real peers: ss, nc, curl, openssl s_client. One task serves every
// test, in order: where it listens by the stack state, the plain ports released and taken back,
// HTTPS with its certificate and cipher strength, the connection table, ends with a FIN or a
// reset, a large answer to a slow reader, the key rules and "tProxyConfig".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys5C.h"
#include "dmKeys50.h"
#include "cardUp.h"
#include "dmLib.h"
#include "ewaNet.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "iosLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "steppedClock.h"
#include "testRuntime.h"
#include "vslTaskLib.h"
#include "securityLib.h"
#include "zvStop.h"
#include "zvkhost.h"
#include "dmKeys09.h"

namespace {

const char kCard[] = "10.9.9.1";
const char kOther[] = "10.8.8.8";

// ---- the printer's side of tProxyConfig: every PML request fails
std::atomic<int> g_pmlCalls{0};
std::atomic<uint32_t> g_pmlTimeout{0};

// Through the command helper, started before the web server's sockets exist.
std::string run(const std::string &command) { return commandRun(command).text; }

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

uint32_t key(uint32_t k)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(k, &v, 0);
    return v;
}
bool exists(uint32_t k)
{
    uint32_t v;
    return dmGetUint32(k, &v, 0) >= 0;
}

// The local addresses listening on a TCP port, as ss prints them.
std::vector<std::string> listeners(int port)
{
    std::vector<std::string> found;
    std::string out = run("ss -ltnH");
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        char state[32], local[80], peer[80];
        unsigned rq, sq;
        if (sscanf(line.c_str(), "%31s %u %u %79s %79s", state, &rq, &sq, local, peer) != 5)
            continue;
        std::string l = local;
        std::string suffix = ":" + std::to_string(port);
        if (l.size() > suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(l.substr(0, l.size() - suffix.size()));
    }
    return found;
}

// Connects from an address to an address and port: 0 connected, else the errno.
int connectFrom(const char *from, const char *to, int port, int *keep = nullptr)
{
    struct timeval bound = {5, 0}; // no read waits longer (the TCP idle limit would take 27 s)
    // Not inherited by the peers the tests start: a close here is the connection's end.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (from != nullptr) {
        inet_pton(AF_INET, from, &a.sin_addr);
        bind(s, (sockaddr *)&a, sizeof a);
    }
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, to, &a.sin_addr);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    int r = connect(s, (sockaddr *)&a, sizeof a) == 0 ? 0 : errno;
    if (keep != nullptr && r == 0)
        *keep = s;
    else
        close(s);
    return r;
}

// ---- the identity the security services would hold
std::vector<uint8_t> g_cert, g_key;
uint8_t g_certStore[SEC_ITEM_MAX], g_keyStore[SEC_ITEM_MAX];

int itemGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    memcpy(buffer, context, length);
    return 0;
}
int itemSet(void *context, const void *value, uint32_t, uint32_t length, uint32_t)
{
    memcpy(context, value, length);
    return 0;
}

void makeIdentity()
{
    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    X509 *x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char *)"ews-test-card", -1,
                               -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, pkey);
    X509_sign(x, pkey, EVP_sha256());
    unsigned char *der = nullptr;
    int n = i2d_X509(x, &der);
    g_cert.assign(der, der + n);
    OPENSSL_free(der);
    der = nullptr;
    n = i2d_PrivateKey(pkey, &der);
    g_key.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(pkey);
}

// From the card's own address: a client at 127.0.0.1 always gets the medium cipher list.
std::string sClient(int port, const std::string &options, const char *host = kCard)
{
    return run("echo | timeout 10 openssl s_client -connect " + std::string(host) + ":" + std::to_string(port) + " " +
               options);
}

class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(commandRunnerStart());
        run(std::string("ip addr add ") + kCard + "/32 dev lo; ip addr add " + kOther + "/32 dev lo");
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        static uint32_t words[32];
        struct U {
            uint32_t key, value;
        } us[] = {{mirlKeyTcpConfigTCPIPState, 0},
                  {mirlKeyTcpConfigTCPIPv6State, 0},
                  {mirlKeyTcpConfigIPv6AppRegister, 0},
                  {cKeyTcpConfigTCPIPv6StateAck, 0},
                  {cKeyTcpAppIPPCtrl, 0},
                  {mirlKeyTcpConfigIdleTimeout, 270},
                  {mirlKeycmStatus, 0},
                  {cKeyCertChangeState, 0},
                  {mirlKeySSLEncryptStrength, 1},
                  {0x080B0003u, 2}, // the backplane state
                  {0x080B001Eu, 0}, // the printer's model value
                  {0x080B001Cu, 3}, // its class value
                  {cKeySuDeviceExecutionMode, 0},
                  {cKeySuIPv6State, 0},
                  {cKeySuTCPState, 1}}; // IPv4 enabled: the preferred family
        int i = 0;
        for (const U &u : us)
            ASSERT_EQ(dmCreateUint32(u.key, dmGetDefault, dmSetDefault, dmValDefault, u.value, &words[i++], 1), 0);
        static char password[18];
        ASSERT_EQ(
            dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "", 17, password, 1),
            0);
        makeIdentity();
        ASSERT_EQ(createSslMutex(), 0); // the security module's start makes it
        memcpy(g_certStore, g_cert.data(), g_cert.size());
        memcpy(g_keyStore, g_key.data(), g_key.size());
        ASSERT_EQ(dmCreateUniCode(mirlKeySSLCertificate, itemGet, itemSet, dmValDefault, g_certStore,
                                  (uint32_t)g_cert.size(), SEC_ITEM_MAX, g_certStore, 1),
                  0);
        ASSERT_EQ(dmCreateUniCode(mirlKeySSLKeys, itemGet, itemSet, dmValDefault, g_keyStore, (uint32_t)g_key.size(),
                                  SEC_ITEM_MAX, g_keyStore, 1),
                  0);
        ASSERT_EQ(initWebDmKeys(), 1);
        createDmObjects();
        ASSERT_EQ(ewaTaskStart(), 0);
    }
};

// Before the stack is configured only the loopback address listens; once it is, every address,
// and the web server says it has started.
TEST_F(WebServer, ListensOnLoopbackUntilTheStackIsUp)
{
    ASSERT_TRUE(waitFor([] { return !listeners(80).empty(); }, 10000));
    EXPECT_EQ(listeners(80), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(connectFrom(kOther, kCard, 80), ECONNREFUSED);
    EXPECT_EQ(key(mirlKeyVoraWebStarted), 0u);
    int watcher = qvNgEventOpen();
    ASSERT_GE(watcher, 0);
    ASSERT_EQ(qvNgEventRegister(watcher, mirlKeyVoraWebStarted), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    qvEvent_t event = {};
    // The read does not wait: nothing there yet reads as 0 bytes.
    ASSERT_TRUE(waitFor([&] { return qvNgEventRead(watcher, &event) == (int)sizeof(uint32_t[4]); }, 10000));
    EXPECT_EQ(event.key, mirlKeyVoraWebStarted);
    EXPECT_EQ(event.value, 1u);
    qvNgEventClose(watcher);
    // Every address: the IPv4 wildcard, or the IPv6 one that takes IPv4 too.
    auto wildcard = [] {
        std::vector<std::string> l = listeners(80);
        return l.size() == 1 && (l[0] == "0.0.0.0" || l[0] == "*" || l[0] == "[::]");
    };
    ASSERT_TRUE(waitFor(wildcard, 10000)) << listeners(80).size();
    EXPECT_EQ(connectFrom(kOther, kCard, 80), 0);
}

// Web and IPP both off release 80, 631 and 4242 to the printer; either on takes 80 and 4242
// back; eleven cycles leave what one leaves.
TEST_F(WebServer, PlainPortsGoToThePrinterAndComeBack)
{
    const uint32_t key631 = mirlKeyXip2PortDisableBase + 631, key4242 = mirlKeyXip2PortDisableBase + 4242;
    int afterOne = -1;
    for (int cycle = 0; cycle < 11; cycle++) {
        ASSERT_GE(dmSetUint32(mirlKeyVoraWebCtrl, 0, 0), 0);
        ASSERT_TRUE(waitFor([&] { return exists(key4242) && listeners(80).empty(); }, 10000)) << "cycle " << cycle;
        EXPECT_TRUE(exists(key631));
        EXPECT_EQ(key(key4242), 1u);
        EXPECT_NE(connectFrom(nullptr, "127.0.0.1", 80), 0);
        // The other switch on: 80 comes back, 4242's release ends.
        uint32_t on = cycle % 2 == 0 ? mirlKeyVoraWebCtrl : cKeyTcpAppIPPCtrl;
        ASSERT_GE(dmSetUint32(on, 1, 0), 0);
        ASSERT_TRUE(waitFor([&] { return !exists(key4242) && !listeners(80).empty(); }, 10000)) << "cycle " << cycle;
        EXPECT_EQ(connectFrom(nullptr, "127.0.0.1", 80), 0);
        if (on == cKeyTcpAppIPPCtrl) {
            ASSERT_GE(dmSetUint32(mirlKeyVoraWebCtrl, 1, 0), 0);
            ASSERT_GE(dmSetUint32(cKeyTcpAppIPPCtrl, 0, 0), 0);
        }
        ASSERT_TRUE(waitFor([] { return key(mirlKeyVoraWebCtrl) == 1 && key(cKeyTcpAppIPPCtrl) == 0; }, 1000));
        if (cycle == 0)
            afterOne = ewDisabledSlotsInUse();
        EXPECT_EQ(ewDisabledSlotsInUse(), afterOne) << "cycle " << cycle;
    }
    EXPECT_EQ(afterOne, 1) << "only 631 stays released until the IPP task listens";
}

// HTTPS opens with its state and a certificate; the class-3 printer gets 7627 too; the cipher
// strength decides what a client may use; the 0xA002 printer has no 7627.
TEST_F(WebServer, HttpsFollowsItsStateCertificateAndStrength)
{
    if (key(mirlKeyTcpConfigTCPIPState) == 0) { // run on its own: the stack comes up first
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    }
    EXPECT_TRUE(listeners(443).empty());
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebSSLState, 1, 0), 0);
    ASSERT_TRUE(waitFor([] { return !listeners(443).empty() && !listeners(7627).empty(); }, 10000));
    for (int port : {443, 7627}) {
        std::string out = sClient(port, "-tls1_2");
        EXPECT_NE(out.find("subject=CN = ews-test-card"), std::string::npos) << out;
    }
    std::string weak = "-tls1_2 -cipher AES128-SHA";
    EXPECT_NE(sClient(443, weak).find("Cipher is AES128-SHA"), std::string::npos);
    ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, 2, 0), 0);
    ASSERT_TRUE(waitFor([&] { return sClient(443, weak).find("Cipher is AES128-SHA") == std::string::npos; }, 10000));
    EXPECT_NE(sClient(443, "-tls1_2").find("subject=CN = ews-test-card"), std::string::npos);
    EXPECT_NE(sClient(443, weak, "127.0.0.1").find("Cipher is AES128-SHA"), std::string::npos)
        << "the loopback peer keeps the medium list";
    ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, 1, 0), 0);
    ASSERT_TRUE(waitFor([&] { return sClient(443, weak).find("Cipher is AES128-SHA") != std::string::npos; }, 10000));
    // The model without the web-services port.
    ASSERT_GE(dmSetUint32(0x080B001Eu, 0xA002, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebSSLState, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners(443).empty() && listeners(7627).empty(); }, 10000));
    EXPECT_TRUE(exists(mirlKeyXip2PortDisableBase + 7627));
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebSSLState, 1, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners(7627).empty() && !listeners(443).empty(); }, 10000));
    EXPECT_FALSE(exists(mirlKeyXip2PortDisableBase + 7627));
    EXPECT_NE(sClient(443, "-tls1_2").find("subject=CN = ews-test-card"), std::string::npos);
}

// Certificate management's answered change (2) goes back to idle; a change not yet answered (1)
// is left for the answer.
TEST_F(WebServer, CertificateChangeStateAnsweredGoesIdle)
{
    ASSERT_GE(dmSetUint32(cKeyCertChangeState, 2, 0), 0);
    EXPECT_TRUE(waitFor([] { return key(cKeyCertChangeState) == 0; }, 10000));
    ASSERT_GE(dmSetUint32(cKeyCertChangeState, 1, 0), 0);
    EXPECT_FALSE(waitFor([] { return key(cKeyCertChangeState) != 1; }, 500));
    ASSERT_GE(dmSetUint32(cKeyCertChangeState, 2, 0), 0);
    EXPECT_TRUE(waitFor([] { return key(cKeyCertChangeState) == 0; }, 10000));
}

// A normal end sends a FIN after the answer; a connection past the HTTP idle limit is reset.
TEST_F(WebServer, EndsWithAFinIdleConnectionsWithAReset)
{
    std::string out = run("curl -s -m 10 http://127.0.0.1/ -w ' %{http_code}'");
    EXPECT_EQ(out, "fixed\n 200");
    out = run("curl -sk -m 10 https://127.0.0.1/ -w ' %{http_code}'");
    EXPECT_EQ(out, "fixed\n 200");
    // Raw: the answer, then the end of the stream.
    int s = -1;
    ASSERT_EQ(connectFrom(nullptr, "127.0.0.1", 80, &s), 0);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(s, request, sizeof request - 1), (ssize_t)(sizeof request - 1));
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(s, buffer, sizeof buffer)) > 0)
        got.append(buffer, (size_t)n);
    EXPECT_EQ(n, 0) << "a FIN, not an error " << errno;
    EXPECT_NE(got.find("fixed"), std::string::npos);
    close(s);
    // Silent past the HTTP limit (5 s of the card's clock, held and stepped): a reset, not
    // before. A TLS client that never finishes its handshake is held no longer than the HTTP
    // limit either (the TCP limit of 270 s would keep it).
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebHTTPIdleTimeout, 5, 0), 0);
    for (int port : {80, 443}) {
        SCOPED_TRACE(port);
        HeldClock held;
        ASSERT_EQ(connectFrom(nullptr, "127.0.0.1", port, &s), 0);
        long silent = stepUntil(
            [&] {
                struct pollfd p = {s, POLLIN, 0};
                return poll(&p, 1, 0) == 1;
            },
            20000);
        EXPECT_GE(silent, 5000) << "cut off before the limit";
        EXPECT_LE(silent, 8000);
        n = read(s, buffer, sizeof buffer);
        int e = errno;
        EXPECT_EQ(n, -1);
        EXPECT_EQ(e, ECONNRESET);
        close(s);
    }
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebHTTPIdleTimeout, 15, 0), 0);
}

// Sixteen connections fill the table; the seventeenth client waits in the backlog until one
// of them leaves.
TEST_F(WebServer, TheSeventeenthClientWaitsForAFreeConnection)
{
    std::vector<int> held;
    for (int k = 0; k < 16; k++) {
        int s = -1;
        ASSERT_EQ(connectFrom(nullptr, "127.0.0.1", 80, &s), 0);
        const char hold[] = "GET /hold HTTP/1.0\r\n\r\n";
        ASSERT_EQ(write(s, hold, sizeof hold - 1), (ssize_t)(sizeof hold - 1));
        held.push_back(s);
    }
    int before = testRuntimeAnswered.load();
    ASSERT_TRUE(waitFor([&] { return testRuntimeAnswered.load() == before; }, 100));
    FILE *curl = popen("curl -s -m 20 http://127.0.0.1/ -w ' %{http_code}'", "r");
    ASSERT_NE(curl, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int started = testRuntimeStarted.load();
    close(held.back());
    held.pop_back();
    char out[64] = "";
    auto closedAt = std::chrono::steady_clock::now();
    size_t n = fread(out, 1, sizeof out - 1, curl);
    auto servedIn = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closedAt);
    EXPECT_LT(servedIn.count(), 3000) << "served once a connection left, not at an idle limit";
    out[n] = 0;
    pclose(curl);
    EXPECT_STREQ(out, "fixed\n 200");
    EXPECT_GT(testRuntimeStarted.load(), started) << "accepted only once a connection left";
    for (int s : held)
        close(s);
}

// Five megabytes to a reader that takes 1 MB a second arrive whole, over HTTP and HTTPS.
TEST_F(WebServer, ALargeAnswerReachesASlowReaderWhole)
{
    for (const char *url : {"http://127.0.0.1/big", "https://127.0.0.1/big"}) {
        std::string file = std::string(zvkhostRoot()) + "/big.bin";
        std::string out = run(std::string("curl -sk -m 60 --limit-rate 1M -o ") + file + " -w '%{http_code}' " + url);
        EXPECT_EQ(out, "200") << url;
        std::ifstream f(file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(body.size(), testRuntimeBigBytes) << url;
        size_t wrong = 0;
        for (uint32_t k = 0; k < body.size(); k++)
            wrong += (uint8_t)body[k] != testRuntimePattern(k);
        EXPECT_EQ(wrong, 0u) << url;
    }
    uint32_t freeDescriptors = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            ewaNetBufferCounts(&freeDescriptors, nullptr, nullptr);
            return freeDescriptors == EWA_DEFAULT_BUFFERS;
        },
        5000))
        << "buffers back: " << freeDescriptors;
}

TEST_F(WebServer, KeysTakeOnlyTheirValues)
{
    struct U {
        uint32_t key, value;
        bool taken;
    } numbers[] = {
        {mirlKeyVoraWebHTTPIdleTimeout, 0, true},
        {mirlKeyVoraWebHTTPIdleTimeout, 4, false},
        {mirlKeyVoraWebHTTPIdleTimeout, 5, true},
        {mirlKeyVoraWebHTTPIdleTimeout, 60, true},
        {mirlKeyVoraWebHTTPIdleTimeout, 61, false},
        {mirlKeyVoraWebRefreshInterval, 0, true},
        {mirlKeyVoraWebRefreshInterval, 59, false},
        {mirlKeyVoraWebRefreshInterval, 60, true},
        {mirlKeyVoraWebRefreshInterval, 300, true},
        {mirlKeyVoraWebRefreshInterval, 301, false},
        {mirlKeyVoraWebCtrl, 2, false},
        {mirlKeyVoraWebCheckACL, 1, true},
        {mirlKeyVoraWebCheckACL, 2, false},
        {mirlKeyVoraWebSSLState, 3, false},
        {mirlKeyVoraWebStarted, 2, false},
        {mirlKeyVoraWebSyncCert, 2, false},
        {mirlKeyVoraWebProxyServerPort, 0, false},
        {mirlKeyVoraWebProxyServerPort, 1, true},
        {mirlKeyVoraWebProxyServerPort, 65535, true},
        {mirlKeyVoraWebProxyServerPort, 65536, false},
        {mirlKeyVoraWebPhoneHomeEnable, 2, true}, // only until the first write
        {mirlKeyVoraWebPhoneHomeEnable, 1, true},
        {mirlKeyVoraWebPhoneHomeEnable, 2, false},
        {mirlKeyVoraWebProxyConfigCtrl, 12345, true},
    };
    for (const U &c : numbers) {
        errnoSet(0);
        int r = dmSetUint32(c.key, c.value, 0);
        EXPECT_EQ(r >= 0, c.taken) << std::hex << c.key << " " << std::dec << c.value;
        if (!c.taken) {
            EXPECT_EQ(errnoGet(), S_dm_BAD_VALUE) << std::hex << c.key;
        }
    }
    std::string name255(255, 'a'), name256(256, 'a');
    struct S {
        uint32_t key;
        std::string value;
        bool taken;
    } texts[] = {
        {mirlKeyVoraWebProxyExceptionList, "*.local;10.1.2.3", true},
        {mirlKeyVoraWebProxyExceptionList, "*.local; 10.1.2.3", false},
        {mirlKeyVoraWebProxyExceptionList, "my-host", false},
        {mirlKeyVoraWebAdminName, name255, true},
        {mirlKeyVoraWebAdminName, name256, false},
        {mirlKeyVoraWebAdminName, "Pat <script>", false},
        {mirlKeyVoraWebAdminPhoneNumber, "+1 555 0100", true},
        {mirlKeyVoraWebAdminPhoneNumber, "555 (0100)", false},
        // The support links are taken from the start, before the printer link is up (the
        // technical link is left unwritten for the proxy task's test).
        {mirlKeyVoraWebProductSupportURL, "https://support.example/t?x=1&y=%20", true},
        {mirlKeyVoraWebProductSupportURL, "http://" + std::string(248, 't'), true},
        {mirlKeyVoraWebProductSupportURL, "http://" + std::string(249, 't'), false},
        {mirlKeyVoraWebProductSupportURL, "http://support.example/p", true},
        {mirlKeyVoraWebTechnicalSupportURL, "http://x/\"><script>", false},
        {mirlKeyVoraWebProxyServerId, "10.1.2.3", true},
        {mirlKeyVoraWebProxyServerId, "proxy.example.com", true},
        {mirlKeyVoraWebProxyServerId, "", true},
        {mirlKeyVoraWebProxyServerId, "bad host!", false},
        {mirlKeyVoraWebProxyUserName, std::string(64, 'u'), true},
        {mirlKeyVoraWebProxyUserName, std::string(65, 'u'), false},
        {mirlKeyVoraWebProxyUserPasswd, std::string(32, 'p'), true},
        {mirlKeyVoraWebProxyUserPasswd, std::string(33, 'p'), false},
    };
    for (const S &c : texts) {
        int r = dmSetString(c.key, c.value.c_str(), 0);
        EXPECT_EQ(r >= 0, c.taken) << std::hex << c.key << " " << c.value;
        if (c.taken) {
            char back[300] = "";
            dmGetString(c.key, back, sizeof back, 0);
            EXPECT_EQ(back, c.value);
        }
    }
}

// "tProxyConfig" waits for the printer link, tries the printer's proxy object ten times on the
// card's clock, records that it found none, makes the support links not written since and ends.
TEST_F(WebServer, ProxyConfigurationEndsAfterTenTries)
{
    static char model[128];
    ASSERT_EQ(
        dmCreateString(0x180B002Bu, dmGetDefault, dmSetDefault, dmValDefault, "QV LaserPrinter 4100", 127, model, 1),
        0);
    HeldClock held;
    char link[300] = "";
    ASSERT_GE(dmGetString(mirlKeyVoraWebTechnicalSupportURL, link, sizeof link, 0), 0);
    EXPECT_STREQ(link, "http://www.example.com/go/support") << "the maker's page until the printer's link";
    // A link written before the task ends is kept.
    ASSERT_GE(dmSetString(mirlKeyVoraWebProductSupportURL, "http://support.example/p", 0), 0);
    getPeriphWebProxyConfig();
    ASSERT_TRUE(exists(mirlKeyVoraWebPeriphProxyConfigured));
    EXPECT_EQ(stepUntil([] { return g_pmlCalls.load() > 0; }, 60000, 1000), -1) << "not before the printer link is up";
    ASSERT_GE(dmSetUint32(0x080B0003u, 4, 0), 0);
    // Nine pauses of 10 s between the tries.
    long tries = stepUntil([] { return taskNameToId("tProxyConfig") == -1; }, 300000, 500);
    ASSERT_GE(tries, 0);
    EXPECT_GE(tries, 90000);
    EXPECT_EQ(g_pmlCalls.load(), 10);
    EXPECT_EQ(g_pmlTimeout.load(), 240000000u);
    EXPECT_EQ(key(mirlKeyVoraWebPeriphProxyConfigured), 0u);
    ASSERT_GE(dmGetString(mirlKeyVoraWebProductSupportURL, link, sizeof link, 0), 0);
    EXPECT_STREQ(link, "http://support.example/p");
    ASSERT_GE(dmGetString(mirlKeyVoraWebTechnicalSupportURL, link, sizeof link, 0), 0);
    EXPECT_STREQ(link, "http://www.example.com/apps/Nav?pagetype=s-002&product=&lang=en&client=s-s-e007-1");
}

// Which peers are the card's own loopback clients: IPv4 127/8, ::1, and an IPv4 client of the
// dual-stack listener (::ffff:127.x.x.x); no other address.
TEST(WebServerPeer, LoopbackClients)
{
    struct Case {
        const char *address;
        int loopback;
    };
    const Case cases[] = {{"127.0.0.1", 1},        {"127.9.9.9", 1},       {"10.9.9.1", 0},      {"::1", 1},
                          {"::ffff:127.0.0.1", 1}, {"::ffff:10.9.9.1", 0}, {"::ffff:7f00:1", 1}, {"::2", 0},
                          {"::127.0.0.1", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        rtos_sockaddr_storage peer;
        memset(&peer, 0, sizeof peer);
        if (strchr(c.address, ':') == nullptr) {
            rtos_sockaddr_in *in = (rtos_sockaddr_in *)&peer;
            in->sin_family = RTOS_AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
        } else {
            rtos_sockaddr_in6 *in6 = (rtos_sockaddr_in6 *)&peer;
            in6->sin6_family = RTOS_AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
        }
        EXPECT_EQ(ewaIsPeerLoopBack((const rtos_sockaddr *)&peer), c.loopback);
    }
}

} // namespace

extern "C" int pmlAccessGet(const uint32_t *components, int count, int, void *, int, uint32_t timeout, int)
{
    static const uint32_t proxy[] = {1, 1, 4, 6, 1, 4};
    if (count == 6 && memcmp(components, proxy, sizeof proxy) == 0) {
        g_pmlCalls++;
        g_pmlTimeout = timeout;
    }
    return -1;
}

extern "C" int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }

// The rest of the PML access calls, so that none of the card's comes in beside these.
extern "C" int pmlAccessNext(uint32_t *, int *, int *, void *, int, uint32_t, int) { return -1; }
extern "C" int pmlWaitChannel(int, int, uint32_t) { return -1; }
