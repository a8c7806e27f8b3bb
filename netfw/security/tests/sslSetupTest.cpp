// The TLS set-up against the openssl tool: which protocol versions a client context made and
// configured by the card reaches, per protocol setting; the cipher text of the strength
// settings with FIPS mode off and on; the library's use count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "printed.h"
#include "dmInternal.h"
#include "dmKeys43.h"
#include "cardUp.h"
#include "dmLib.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "sfsLib.h"
#include "zvkhost.h"

namespace {

// Backing variables of the three data-manager objects made in SetUpTestSuite, with the same
// starting values as the defaults given there. Tests assign them directly, and each test puts back
// what it changed, since the next one shares them.
uint32_t g_protocol = 14, g_reneg = 1, g_fips = 0;

// One child openssl process that speaks a single protocol version: flag is its s_server option,
// version is what SSL_version returns after a handshake with it, and pid stays 0 until the fork.
struct Server {
    const char *flag;
    int version;
    int port;
    pid_t pid;
};

// Connects a configured client context to the port; the version reached, or 0.
int reach(int port)
{
    SSL_CTX *ctx = (SSL_CTX *)zvSslCtxNew(0);
    if (ctx == nullptr)
        return -1;
    // The cipher list is set after this call, so the versions are tested with a list that replaced
    // whatever the set-up left.
    configureSSLProtocol(ctx);
    SSL_CTX_set_cipher_list(ctx, "ALL:!aNULL:!eNULL"); // as a user sets its strength list
    int version = 0;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed TCP connect and a failed handshake both leave 0, so the servers must be listening
    // before the first call. The -1 above matches no expected value.
    if (connect(s, (sockaddr *)&a, sizeof a) == 0) {
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, s);
        if (SSL_connect(ssl) == 1)
            version = SSL_version(ssl);
        SSL_free(ssl);
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    close(s);
    SSL_CTX_free(ctx);
    // A refused handshake leaves entries in the thread's OpenSSL error queue, which would
    // otherwise still be there for the next call.
    ERR_clear_error();
    return version;
}

// Probes with a bare TCP connect and no handshake. A successful probe uses up one of the server's
// 1000 accepts; with the nine settings tested, a server sees about ten.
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

class SslSetup : public ::testing::Test {
protected:
    static std::string dir;
    static std::vector<Server> servers;

    static void SetUpTestSuite()
    {
        {
            Printed quiet;
            ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        }
        ASSERT_EQ(dmCreateUint32(mirlKeySSLProtocolType, dmGetDefault, dmSetDefault, nullptr, 14, &g_protocol, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeySSLAllowLegacyReneg, dmGetDefault, dmSetDefault, nullptr, 1, &g_reneg, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyFipsMode, dmGetDefault, dmSetDefault, nullptr, 0, &g_fips, 1), 0);
        ASSERT_EQ(createSslMutex(), 0);
        dir = std::string(zvkhostRoot()) + "/tls";
        // -nodes leaves the key without a pass phrase, so the servers start without a prompt.
        std::string make = "mkdir -p " + dir +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=card -days 2 -keyout " + dir +
                           "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        ASSERT_EQ(system(make.c_str()), 0);
        servers = {{"-tls1", TLS1_VERSION, 24431, 0},
                   {"-tls1_1", TLS1_1_VERSION, 24432, 0},
                   {"-tls1_2", TLS1_2_VERSION, 24433, 0},
                   {"-tls1_3", TLS1_3_VERSION, 24434, 0}};
        // Taken by reference so that the parent's list keeps the pid for TearDownTestSuite.
        for (Server &s : servers) {
            s.pid = fork();
            if (s.pid == 0) {
                std::string port = std::to_string(s.port), cert = dir + "/cert.pem", key = dir + "/key.pem";
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                // Security level 0 lets the old-version servers work, as newer OpenSSL releases
                // refuse TLS 1.0 and 1.1 at higher levels.
                execlp("openssl", "openssl", "s_server", "-quiet", "-accept", port.c_str(), "-cert", cert.c_str(),
                       "-key", key.c_str(), s.flag, "-cipher", "DEFAULT:@SECLEVEL=0", "-naccept", "1000",
                       (char *)nullptr);
                // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers
                // copied from the test process.
                _exit(127);
            }
        }
        // Up to 2000 tries 5 ms apart, about 10 seconds for each server.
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
        Printed quiet;
        dmShutdown();
    }
};
std::string SslSetup::dir;
std::vector<Server> SslSetup::servers;

TEST_F(SslSetup, ProtocolSettingChoosesTheVersionsReached)
{
    ASSERT_EQ(zvSslInit(), 1);
    // Bit 2 stands for TLS 1.0, 4 for 1.1 and 8 for both 1.2 and 1.3; 0 allows all. Setting 10 (2
    // + 8) leaves a gap at 1.1, and an OpenSSL client offers one unbroken range up to its highest
    // version, so 1.0 is not reached.
    struct Case {
        uint32_t setting;
        bool tls10, tls11, tls12, tls13;
    } cases[] = {
        {2, true, false, false, false}, {4, false, true, false, false}, {6, true, true, false, false},
        {8, false, false, true, true},  {10, false, false, true, true}, {12, false, true, true, true},
        {14, true, true, true, true},   {0, true, true, true, true},    {15, true, true, true, true},
    };
    for (const Case &c : cases) {
        g_protocol = c.setting;
        // Same order as the servers list, as both are indexed by k.
        bool want[4] = {c.tls10, c.tls11, c.tls12, c.tls13};
        for (size_t k = 0; k < servers.size(); k++)
            EXPECT_EQ(reach(servers[k].port), want[k] ? servers[k].version : 0)
                << "setting " << c.setting << " server " << servers[k].flag;
    }
    g_protocol = 14;
    // A context made by the card carries the legacy renegotiation options as configured.
    for (uint32_t reneg : {0u, 1u}) {
        // Set before the context is made, because the option is checked without a
        // configureSSLProtocol call in between.
        g_reneg = reneg;
        SSL_CTX *ctx = (SSL_CTX *)zvSslCtxNew(1);
        ASSERT_NE(ctx, nullptr);
        uint64_t o = SSL_CTX_get_options(ctx);
        EXPECT_EQ((o & SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION) != 0, reneg == 1);
        EXPECT_NE(o & SSL_OP_NO_SSLv3, 0u);
        // Other options of the context stay through the protocol set-up.
        SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
        // 12 is 4 + 8, so only TLS 1.0 has to be switched off.
        g_protocol = 12;
        configureSSLProtocol(ctx);
        o = SSL_CTX_get_options(ctx);
        EXPECT_NE(o & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
        EXPECT_NE(o & SSL_OP_NO_TLSv1, 0u);
        EXPECT_EQ(o & (SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3), 0u);
        g_protocol = 14;
        SSL_CTX_free(ctx);
    }
    g_reneg = 1;
    configureSSLProtocol(nullptr); // nothing happens
    EXPECT_EQ(zvSslRelease(), 1);
}

TEST_F(SslSetup, CipherTextOfTheStrengths)
{
    struct Case {
        uint32_t fips;
        const char *highLetters, *absent;
    } cases[] = {{0, ":LMH;", ":HM;"}, {1, ":HM;", ":LMH;"}};
    for (const Case &c : cases) {
        g_fips = c.fips;
        // Called again after each change of g_fips, before the text is fetched.
        getSSLCiphers();
        char text[2046];
        int n = getSSLCipherStrengh(text);
        std::string t(text, n);
        ASSERT_GT(n, 0);
        SCOPED_TRACE(t);
        // Without a ';' the npos + 1 wraps to 0, first is empty and the next check fails.
        std::string first = t.substr(0, t.find(';') + 1);
        EXPECT_NE(first.find(c.highLetters), std::string::npos);
        EXPECT_EQ(t.find(c.absent), std::string::npos);
        if (c.fips) {
            EXPECT_EQ(t.find(":L;"), std::string::npos) << "no low entries in FIPS mode";
        }
        // Every suite once.
        std::vector<std::string> names;
        // Entries have the form name:letters; and the last one needs its ';' too. In "A:LMH;B:LM;"
        // the first end is 5, the name is "A" and the next entry starts at 6.
        for (size_t at = 0; at < t.size();) {
            size_t end = t.find(';', at);
            std::string entry = t.substr(at, end - at);
            names.push_back(entry.substr(0, entry.rfind(':')));
            at = end + 1;
        }
        for (size_t i = 0; i < names.size(); i++)
            for (size_t j = i + 1; j < names.size(); j++)
                EXPECT_NE(names[i], names[j]);
        if (c.fips) {
            EXPECT_EQ(t.find("CHACHA20"), std::string::npos);
        }
    }
    g_fips = 0;
    char version[8];
    EXPECT_EQ(is_tls_supported(version), 1);
    EXPECT_STREQ(version, "1.2");
}

TEST_F(SslSetup, UseCountAndFipsSwitchAtTheFirstUser)
{
    // Counts are compared with this base, since the library may already have users.
    int base = zvSslUseCount();
    ASSERT_EQ(zvSslInit(), 1);
    ASSERT_EQ(zvSslInit(), 1);
    EXPECT_EQ(zvSslUseCount(), base + 2);
    // From a base of 0 the count is already 2 here, so the third init must leave the mode at 0.
    g_fips = 1;
    ASSERT_EQ(zvSslInit(), 1);
    EXPECT_EQ(zvSslFipsMode(), base == 0 ? 0 : zvSslFipsMode()) << "switched only from a count of 0";
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(zvSslRelease(), 1);
    EXPECT_EQ(zvSslUseCount(), base);
    if (base == 0) {
        ASSERT_EQ(zvSslInit(), 1);
        EXPECT_EQ(zvSslFipsMode(), 1);
        // In FIPS mode a context keeps only approved suites.
        SSL_CTX *ctx = (SSL_CTX *)zvSslCtxNew(0);
        SSL_CTX_set_cipher_list(ctx, "ALL");
        // Here the wide list comes first, the reverse of reach(), so that this call has suites to
        // remove.
        configureSSLProtocol(ctx);
        // The list belongs to the context and is not freed separately.
        STACK_OF(SSL_CIPHER) *list = SSL_CTX_get_ciphers(ctx);
        for (int i = 0; i < sk_SSL_CIPHER_num(list); i++)
            EXPECT_EQ(strstr(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)), "CHACHA20"), nullptr);
        SSL_CTX_free(ctx);
        EXPECT_EQ(zvSslRelease(), 1);
    }
    g_fips = 0;
    // With no other user, this init starts from a count of 0 and takes up the cleared g_fips, so
    // FIPS mode does not stay on after the test.
    ASSERT_EQ(zvSslInit(), 1);
    EXPECT_EQ(zvSslRelease(), 1);
}

} // namespace
