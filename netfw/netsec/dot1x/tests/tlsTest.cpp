// EAP-TLS against an in-process TLS server that plays the authentication server: the start,
// fragments both ways, retransmission, the server identity's rule, refusals, and the keys the
// card stores equal the server's.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "eapServer.h"

namespace {

using namespace eaptest;

std::vector<Bytes> g_sent;
uint32_t g_mask = DOX_MASK_TLS;
Dot1xServerId g_serverId;
Bytes g_ca;
int g_mtu = 0;

int sendFrame(int, const uint8_t *frame, int length)
{
    g_sent.emplace_back(frame, frame + length);
    return 0;
}
int mask(uint32_t *m)
{
    *m = g_mask;
    return 0;
}
int identity(char *buffer, int size) { return snprintf(buffer, (size_t)size, "printer"); }
int password(char *buffer, int size) { return snprintf(buffer, (size_t)size, "unused"); }

int item(uint32_t key, uint8_t *buffer, int size)
{
    Bytes v;
    switch (key) {
    case mirlKeySSLCertificate: v = der(pki().card.cert); break;
    case mirlKeySSLKeys: v = derKey(pki().card.key); break;
    case mirlKeyTLSTrustedCACertificate: v = g_ca; break;
    case mirlKeyTcpConfigDot1xRecord:
        v.assign(reinterpret_cast<uint8_t *>(&g_serverId), reinterpret_cast<uint8_t *>(&g_serverId + 1));
        break;
    default: return -1;
    }
    if ((int)v.size() > size)
        return -1;
    memcpy(buffer, v.data(), v.size());
    return (int)v.size();
}
int mtu(int) { return g_mtu; }

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_mask = DOX_MASK_TLS;
        g_mtu = 0;
        g_ca = der(pki().ca.cert);
        memset(&g_serverId, 0, sizeof g_serverId);
        strcpy(g_serverId.name, "example.com");
        static const DoxOps ops = {sendFrame, mask, identity, password, nullptr};
        static const DoxTlsOps tlsOps = {item, mtu};
        doxSetOps(&ops);
        doxSetTlsOps(&tlsOps);
        dox_handler_clear();
        ASSERT_EQ(dot1x_md5_init(), 0);
        ASSERT_EQ(dot1x_tls_init(), 0);
        ASSERT_EQ(doxInitPorts(1), 0);
        dox_handler_activate(1);
        ASSERT_EQ(dox_rc4_activate(1), 0);
        doxLogListInit();
        p = doxPort(0);
        p->initialize = 1;
        dox_update_state(0, nullptr);
        p->userLogoff = 0;
        p->portEnabled = 1;
        dox_update_state(0, nullptr);
    }
    void TearDown() override
    {
        dox_handler_reset(0);
        freeTLSSSLContext();
        dox_handler_clear();
        doxLogListFree();
    }
    void in(const Bytes &f) { dox_input(0, f.data(), (int)f.size()); }
    // The whole exchange: identity, start, the handshake; Success when the server is done.
    void run(Server &server)
    {
        in(eapRequest(1, 1, {}));
        in(eapRequest(server.id, 13, {0x20}));
        for (int round = 0; round < 100; ++round) {
            Bytes request = server.next(g_sent.back());
            if (request.empty())
                break;
            in(request);
        }
        if (server.done)
            in({2, 0, 0, 4, 3, server.id, 0, 4});
    }
    bool logHas(const std::string &text)
    {
        char *lines = nullptr;
        int n = doxLogPrintInit(&lines);
        std::string all; // the log's texts, long ones across their lines
        for (int i = 0; i < n; ++i) {
            std::string line(lines + i * DOX_LOG_SLOT);
            all += line + (line.size() == DOX_LOG_TEXT_PER_LINE ? "" : "\n");
        }
        doxLogPrintFreeData(lines);
        return all.find(text + "\n") != std::string::npos;
    }
    DoxPort *p = nullptr;
};

TEST_F(Tls, HandshakeAuthorisesAndStoresTheServersKeys)
{
    g_mtu = 300; // the card's flight goes in fragments
    Server server(pki().server, 500);
    run(server);
    ASSERT_TRUE(server.done);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
    uint8_t receive[32], send[32];
    int receiveLength = 0, sendLength = 0;
    ASSERT_EQ(doxGetKeys(0, receive, &receiveLength, send, &sendLength), 0);
    Bytes k = server.exported();
    EXPECT_EQ(Bytes(send, send + 32), Bytes(k.begin(), k.begin() + 32));
    EXPECT_EQ(Bytes(receive, receive + 32), Bytes(k.begin() + 32, k.begin() + 64));
    EXPECT_EQ(receiveLength, 32);
    // The card's certificate flight: a first fragment with the length, more ones, a last one.
    bool sawMore = false, sawLength = false;
    for (uint8_t f : server.clientFlags) {
        sawMore = sawMore || (f & 0x40);
        sawLength = sawLength || (f & 0x80);
    }
    EXPECT_TRUE(sawMore);
    EXPECT_TRUE(sawLength);
    for (const Bytes &f : g_sent)
        EXPECT_LE(f.size(), 300u);
}

TEST_F(Tls, RetransmittedRequestGetsTheSameFrame)
{
    Server server(pki().server, 1000);
    in(eapRequest(1, 1, {}));
    in(eapRequest(server.id, 13, {0x20}));
    Bytes hello = g_sent.back();
    ASSERT_GT(hello.size(), 14u);
    in(eapRequest(server.id, 13, {0x20}));
    EXPECT_EQ(g_sent.back(), hello);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATING);
    // A start while the handshake runs is refused: the method resets and a Nak answers.
    in(eapRequest(server.id + 1, 13, {0x20}));
    EXPECT_EQ(g_sent.back(), (Bytes{1, 0, 0, 6, 2, (uint8_t)(server.id + 1), 0, 6, 3, 13}));
}

TEST_F(Tls, ServerIdentityRule)
{
    struct Case {
        const char *commonName, *identity;
        int suffix;
        bool match;
    } cases[] = {
        {"radius.example.com", "radius.example.com", 0, true},
        {"RADIUS.Example.COM", "radius.example.com", 0, true},
        {"radius.example.com", "example.com", 0, false},
        {"radius.example.com", "example.com", 1, true},
        {"radius.example.com", "EXAMPLE.com", 1, true},
        {"badexample.com", "example.com", 1, false},
        {"example.com", "example.com", 1, true},
        {"radius.example.com", ".example.com", 1, true},
        {"com", "example.com", 1, false},
        {"radius.example.com", "", 1, true},
        {"radius.example.com", "", 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tai_server_name_matches(c.commonName, c.identity, c.suffix) != 0, c.match)
            << c.commonName << " / " << c.identity << " / " << c.suffix;
}

TEST_F(Tls, RefusedServersNeverAuthorise)
{
    struct Case {
        const char *what;
        const Issued *server;
        const char *identity;
        uint32_t exact;
        bool caOfStranger;
        const char *logLine;
    } cases[] = {
        {"name outside the domain", &pki().other, "example.com", 0, false,
         "Netvora server ID (example.com) does not match certificate subject name (radius.elsewhere.net)"},
        {"exact match wanted", &pki().server, "example.com", 1, false, "Netvora Server ID verification failed"},
        {"another CA", &pki().server, "example.com", 0, true, nullptr},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        strcpy(g_serverId.name, c.identity);
        g_serverId.requireExactMatch = c.exact;
        if (c.caOfStranger)
            g_ca = der(pki().stranger.cert);
        Server server(*c.server, 1000);
        run(server);
        EXPECT_FALSE(server.done) << c.what;
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
        EXPECT_NE(p->paeState, (uint32_t)DOX_AUTHENTICATED) << c.what;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logHas(c.logLine)) << c.what;
        }
        // A forged Success after the refusal does not authorise either.
        in({2, 0, 0, 4, 3, server.id, 0, 4});
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
    }
}

} // namespace
