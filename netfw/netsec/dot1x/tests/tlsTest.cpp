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

// Authenticates the card by EAP-TLS against a server in the same process, and checks the port's
// state, the frames sent and the stored keys. The card fetches its certificate, key, trusted CA
// and frame limit through callbacks that read the globals here, so a test changes the card's
// configuration by assigning to them. The fixture restores the defaults and brings up a fresh
// port. Its exchange loop carries frames between card and server, and sends Success when the
// server reports the handshake done. The table-driven tests rebuild the fixture for each case.
Bytes g_ca;
// Points into the shared test certificates and is not owned. It is null until the fixture's
// set-up, and the lookup below dereferences it without a check.
const Issued *g_identity = nullptr;
int g_mtu = 0;

// Encodes the item from the globals at each call, so a change is seen at the card's next read.
// Returns -1 for a key it does not hold.
int item(uint32_t key, uint8_t *buffer, int size)
{
    switch (key) {
    case mirlKeySSLCertificate: return copyItem(der(g_identity->cert), buffer, size);
    case mirlKeySSLKeys: return copyItem(derKey(g_identity->key), buffer, size);
    case mirlKeyTLSTrustedCACertificate: return copyItem(g_ca, buffer, size);
    case mirlKeyTcpConfigDot1xRecord: return copyItem(serverIdItem(), buffer, size);
    default: return -1;
    }
}
int mtu(int) { return g_mtu; }

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCard(DOX_MASK_TLS, "printer", "unused");
        // The globals outlive a test, so they are put back here; otherwise the limit of 300 or a
        // stranger's certificate would reach the next one.
        g_mtu = 0;
        g_ca = der(pki().ca.cert);
        g_identity = &pki().card;
        static const DoxTlsOps tlsOps = {item, mtu};
        // MD5 is registered beside TLS, while the port's method mask allows TLS alone.
        p = bringUpCard({dot1x_md5_init, dot1x_tls_init}, &tlsOps);
        ASSERT_NE(p, nullptr);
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
        // The server is given the last frame the card sent. An empty request ends the loop,
        // whether the handshake finished or was refused.
        for (int round = 0; round < 100; ++round) {
            Bytes request = server.next(card().sent.back());
            if (request.empty())
                break;
            in(request);
        }
        // A refused handshake gets no Success from here, so tests of refusals can send a forged
        // one themselves.
        if (server.done)
            in({2, 0, 0, 4, 3, server.id, 0, 4});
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
    // The exported block is split as the card sees it: bytes 0 to 31 are its send key, bytes 32 to
    // 63 its receive key.
    EXPECT_EQ(Bytes(send, send + 32), Bytes(k.begin(), k.begin() + 32));
    EXPECT_EQ(Bytes(receive, receive + 32), Bytes(k.begin() + 32, k.begin() + 64));
    EXPECT_EQ(receiveLength, 32);
    // The card's certificate flight: a first fragment with the length, more ones, a last one.
    bool sawMore = false, sawLength = false;
    // In the EAP-TLS flags byte 0x40 announces more fragments and 0x80 says that the total length
    // is present.
    for (uint8_t f : server.clientFlags) {
        sawMore = sawMore || (f & 0x40);
        sawLength = sawLength || (f & 0x80);
    }
    EXPECT_TRUE(sawMore);
    EXPECT_TRUE(sawLength);
    // The captured frames begin with the 4-byte EAPOL header, so the limit of 300 includes it.
    for (const Bytes &f : card().sent)
        EXPECT_LE(f.size(), 300u);
}

TEST_F(Tls, RetransmittedRequestGetsTheSameFrame)
{
    Server server(pki().server, 1000);
    in(eapRequest(1, 1, {}));
    in(eapRequest(server.id, 13, {0x20}));
    Bytes hello = card().sent.back();
    // The headers take 14 bytes: 4 of EAPOL, 5 of EAP with the type, 1 of flags and 4 of TLS
    // length. Anything longer carries handshake data.
    ASSERT_GT(hello.size(), 14u);
    // The same identifier marks a repeat. A newly built ClientHello would have a new random value,
    // so identical bytes show that the earlier frame was sent again.
    in(eapRequest(server.id, 13, {0x20}));
    EXPECT_EQ(card().sent.back(), hello);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATING);
    // A start while the handshake runs is refused: the method resets and a Nak answers.
    in(eapRequest(server.id + 1, 13, {0x20}));
    // EAPOL version 1, packet type 0, length 6; then an EAP response of length 6 with the new
    // identifier, type 3 (Nak), proposing method 13, EAP-TLS.
    EXPECT_EQ(card().sent.back(), (Bytes{1, 0, 0, 6, 2, (uint8_t)(server.id + 1), 0, 6, 3, 13}));
}

TEST_F(Tls, ServerIdentityRule)
{
    // With suffix 0 the whole name must match, with 1 the identity may be a parent domain; case is
    // ignored in both. A suffix has to start at a label boundary, so "badexample.com" fails for
    // "example.com" although its last characters agree. An empty identity accepts a name in suffix
    // mode and none in exact mode.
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
    // With exact at 0 the identity is taken as a domain suffix. So "radius.example.com" would pass
    // for "example.com" in the third case, and it is the CA alone that causes the refusal there.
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
        // Written after the set-up, which would otherwise overwrite the case's identity and CA.
        strcpy(card().serverId.name, c.identity);
        card().serverId.requireExactMatch = c.exact;
        if (c.caOfStranger)
            g_ca = der(pki().stranger.cert);
        Server server(*c.server, 1000);
        run(server);
        // The card has to break off the handshake itself; refusing the port after a completed one
        // would not pass.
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

// A second authentication on the same context reads the identity and the CA again: changed
// ones take effect, unchanged ones authorise again.
TEST_F(Tls, ReauthenticationTakesChangedItems)
{
    // The two flags choose what changes between the runs, and the last field says whether the
    // second run must still authorise.
    struct Case {
        const char *what;
        bool strangerIdentity, strangerCa, authorised;
    } cases[] = {
        {"unchanged", false, false, true},
        {"identity of an untrusted CA", true, false, false},
        {"another CA", false, true, false},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // The first run uses the default items and must succeed, so that the second meets a
        // context already in use.
        Server first(pki().server, 1000);
        run(first);
        ASSERT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED) << c.what;
        // Changed without rebuilding the fixture, since a new context would read the new items
        // anyway and prove nothing.
        if (c.strangerIdentity)
            g_identity = &pki().stranger;
        if (c.strangerCa)
            g_ca = der(pki().stranger.cert);
        Server second(pki().server, 1000);
        run(second);
        EXPECT_EQ(second.done, c.authorised) << c.what;
        // The port is still authorised from the first run, so a refusal must also take it out of
        // that state.
        EXPECT_EQ(p->paeState == DOX_AUTHENTICATED, c.authorised) << c.what;
        if (c.authorised) {
            uint8_t receive[32], send[32];
            int receiveLength = 0, sendLength = 0;
            ASSERT_EQ(doxGetKeys(0, receive, &receiveLength, send, &sendLength), 0);
            // Compared with the second server's keys, which come from a new handshake, so keys
            // left over from the first run would fail.
            Bytes k = second.exported();
            EXPECT_EQ(Bytes(send, send + 32), Bytes(k.begin(), k.begin() + 32)) << c.what;
        }
    }
}

} // namespace
