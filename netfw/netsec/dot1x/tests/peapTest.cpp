// PEAP against an in-process TLS server with an inner MS-CHAPv2 server: the identity, the
// challenge answered with the user name alone, the authenticator response checked, the Result
// TLV with the crypto binding, the compound keys stored; a wrong password and a failed result
// never authorise.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "dot1xLog.h"
#include "dot1xMschap.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "eapServer.h"

namespace {

using namespace eaptest;

// Runs the card's PEAP method against a server in the same process and checks its frames, log and
// stored keys. The fixture brings up a port whose TLS items come from the lookup function here.
// Its exchange loop passes the card's last frame to the server and feeds the server's next request
// back. Inside the tunnel the server calls a small step machine, which keeps what the card sent
// for the tests to inspect. The loop never sends the closing Success, so each test sends its own,
// either after a good exchange or to try a failed one.
int item(uint32_t key, uint8_t *buffer, int size)
{
    if (key == mirlKeyTLSTrustedCACertificate)
        return copyItem(der(pki().ca.cert), buffer, size);
    // Other keys give -1, among them the card's own certificate and key, so the server is
    // authenticated by certificate and the user by the inner method.
    return key == mirlKeyTcpConfigDot1xRecord ? copyItem(serverIdItem(), buffer, size) : -1;
}

// HMAC-SHA1, so the result is 20 bytes whatever the key length. The key derivations below count on
// that block size.
Bytes hmac(const Bytes &key, const Bytes &data)
{
    uint8_t out[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), (int)key.size(), data.data(), data.size(), out, &n);
    return Bytes(out, out + 20);
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The inner server: MS-CHAPv2 for the user "printer" with the server's password, then the
// Result TLV (result 1 with a crypto binding, or the one given without).
struct InnerServer {
    // UTF-8 text with a two-byte character, so the password has to be widened as characters rather
    // than byte by byte.
    std::string serverPassword = "s3cr\xC3\xA9t";
    int result = 1;
    int step = 0;
    Bytes authChallenge = Bytes(16, 0x42), peer, nt;
    Bytes bindingAnswer;
    bool mschapOk = false;
    std::string userSeen;

    // Each call answers the card's previous inner message and moves on one step, so an instance
    // serves a single authentication. An empty answer means there is nothing more to send.
    Bytes operator()(const Bytes &m)
    {
        switch (step++) {
        case 0: return {1};
        case 1: {
            // Type 26, opcode 1 (challenge), identifier 5, length 27, value size 16. The length
            // leaves out the type byte: 1 + 1 + 2 + 1 + 16 challenge bytes + 6 for "server" = 27.
            Bytes c = {26, 1, 5, 0, 27, 16};
            c.insert(c.end(), authChallenge.begin(), authChallenge.end());
            for (char ch : std::string("server"))
                c.push_back((uint8_t)ch);
            return c;
        }
        case 2: {
            if (m.size() < 55 || m[0] != 26 || m[1] != 2)
                return {};
            // The response has 6 bytes of header, the peer challenge at 6, 8 reserved bytes, the
            // NT response at 30, a flags byte at 54 and the user name from 55. That is why
            // anything under 55 bytes is turned away above.
            peer.assign(m.begin() + 6, m.begin() + 22);
            nt.assign(m.begin() + 30, m.begin() + 54);
            userSeen.assign(m.begin() + 55, m.end());
            uint8_t pw[300], expect[24];
            int n = doxWidenPassword(serverPassword.c_str(), (int)serverPassword.size(), pw, sizeof pw);
            // The user name enters the hash exactly as the card sent it. If the card hashed a
            // different form of the name than it sent, the two responses would differ.
            GenerateNtResponse(authChallenge.data(), peer.data(), userSeen.c_str(), (int)userSeen.size(), pw, n,
                               expect);
            mschapOk = Bytes(expect, expect + 24) == nt;
            if (!mschapOk)
                return {26, 4, 5, 0, 10, 'E', '=', '6', '9', '1'};
            char s[43];
            GenerateAuthenticatorResponse(pw, n, nt.data(), peer.data(), authChallenge.data(), userSeen.c_str(),
                                          (int)userSeen.size(), s);
            // Opcode 3 (success) with length 46: 4 bytes of header and the 42 characters of the
            // authenticator response, without the terminating zero.
            Bytes r = {26, 3, 5, 0, 46};
            r.insert(r.end(), s, s + 42);
            return r;
        }
        case 3: {
            // The card acknowledges with type and opcode alone, and does so after it has accepted
            // the authenticator response. Any other answer ends the exchange before a Result TLV
            // is sent.
            if (m != Bytes{26, 3})
                return {};
            // Unlike the earlier steps, these messages carry a full EAP header: request,
            // identifier 7, length 11, type 33. The Result TLV follows, its value in the last byte
            // at offset 10.
            if (result != 1)
                return {1, 7, 0, 11, 33, 0x80, 0x03, 0, 2, 0, (uint8_t)result};
            // Length 71 is the 11 bytes of header and Result TLV plus a crypto binding TLV of 4 +
            // 56 bytes. Its value holds 4 bytes of versions and subtype, a 32-byte nonce and a
            // 20-byte MAC; the resize fills the last 52 bytes.
            Bytes tlv = {1, 7, 0, 71, 33, 0x80, 0x03, 0, 2, 0, 1, 0x80, 0x0C, 0, 56, 0, 0, 0, 0};
            tlv.resize(71, 0x11);
            return tlv;
        }
        default: bindingAnswer = m; return {};
        }
    }
};

class Peap : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCard(DOX_MASK_PEAP, "CORP\\printer", "s3cr\xC3\xA9t");
        // Static because the port is handed its address, which must outlive this function.
        static const DoxTlsOps tlsOps = {item, nullptr};
        p = bringUpCard({dot1x_peap_init}, &tlsOps);
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override
    {
        freePeapSSLContext();
        dox_handler_clear();
        doxLogListFree();
    }
    void in(const Bytes &f) { dox_input(0, f.data(), (int)f.size()); }
    // Sends the identity request, then the PEAP start (type 25, flag 0x20), and relays frames
    // until the server has no further request. The limit of 100 rounds keeps a stuck exchange from
    // hanging the test.
    void run(Server &server)
    {
        in(eapRequest(1, 1, {}));
        in(eapRequest(server.id, 25, {0x20}));
        for (int round = 0; round < 100; ++round) {
            Bytes request = server.next(card().sent.back());
            if (request.empty())
                break;
            in(request);
        }
    }
    DoxPort *p = nullptr;
};

TEST_F(Peap, MschapInsideTheTunnelAuthorisesWithTheCompoundKeys)
{
    InnerServer inner;
    // Passed by reference so that the state the steps record ends up in this object and not in a
    // copy held by the server.
    Server server(pki().server, 1000, 25, std::ref(inner));
    run(server);
    ASSERT_TRUE(server.done);
    EXPECT_TRUE(inner.mschapOk);
    // The card was set up as "CORP\printer", so this shows that the domain is left out of the
    // MS-CHAPv2 name.
    EXPECT_EQ(inner.userSeen, "printer");
    ASSERT_EQ(inner.bindingAnswer.size(), 71u);
    // Code 2 is an EAP response, offset 10 the low byte of the result, and offset 18 the binding's
    // subtype, where 1 marks a response.
    EXPECT_EQ(inner.bindingAnswer[0], 2);
    EXPECT_EQ(inner.bindingAnswer[10], 1);
    EXPECT_EQ(inner.bindingAnswer[18], 1);
    EXPECT_TRUE(logHas("EAP-MSCHAPv2 client authentication finished successfully"));
    // The binding, computed here from the tunnel's keys and the inner master keys.
    uint8_t pw[300], hash[16], hashHash[16], master[16], send[16], receive[16];
    int n = doxWidenPassword(card().password.c_str(), (int)card().password.size(), pw, sizeof pw);
    NtPasswordHash(pw, n, hash);
    HashNtPasswordHash(hash, hashHash);
    GetMasterKey(hashHash, inner.nt.data(), master);
    GetAsymmetricStartKey(master, send, 16, 1, 0);
    GetAsymmetricStartKey(master, receive, 16, 0, 0);
    Bytes tunnel = server.exported();
    // The first 40 bytes of the tunnel's exported material key the derivation of the compound
    // keys.
    Bytes tk(tunnel.begin(), tunnel.begin() + 40);
    std::string label = "Inner Methods Compound Keys";
    // The send key must come before the receive key, both seen from the card's side; swapping them
    // changes each derived block.
    Bytes seed = cat({Bytes(label.begin(), label.end()), Bytes(send, send + 16), Bytes(receive, receive + 16)});
    Bytes t1 = hmac(tk, cat({seed, {1, 0, 0}}));
    // Each block takes in the one before it. Three blocks of 20 bytes give 60: the first 40 become
    // the key for the session keys, the last 20 the MAC key.
    Bytes t2 = hmac(tk, cat({t1, seed, {2, 0, 0}}));
    Bytes t3 = hmac(tk, cat({t2, seed, {3, 0, 0}}));
    Bytes tlv(inner.bindingAnswer.begin() + 11, inner.bindingAnswer.end());
    Bytes mac(tlv.begin() + 40, tlv.end());
    // The MAC covers the whole 60-byte TLV with its own field zeroed, plus the outer type 25. The
    // field starts at 4 + 4 + 32 = 40, so it is copied out before it is cleared.
    std::fill(tlv.begin() + 40, tlv.end(), 0);
    EXPECT_EQ(mac, hmac(t3, cat({tlv, {25}})));
    // Authorised by the outer Success, with the compound session keys in the store.
    in({2, 0, 0, 4, 3, server.id, 0, 4});
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
    Bytes ipmk = cat({t1, t2});
    std::string sk = "Session Key Generating Function";
    Bytes skLabel(sk.begin(), sk.end());
    // The terminating zero is part of the hashed label.
    skLabel.push_back(0);
    Bytes u = hmac(ipmk, cat({skLabel, {1, 0, 0}})), csk = u;
    // Seven blocks give 140 bytes; the 64 compared below lie within the first four. The first
    // block is made apart because it has no predecessor.
    for (uint8_t i = 2; i <= 7; ++i) {
        u = hmac(ipmk, cat({u, skLabel, {i, 0, 0}}));
        csk.insert(csk.end(), u.begin(), u.end());
    }
    uint8_t rk[32], skey[32];
    int rl = 0, sl = 0;
    ASSERT_EQ(doxGetKeys(0, rk, &rl, skey, &sl), 0);
    // The card's send key is the first 32 bytes and its receive key the next 32.
    EXPECT_EQ(Bytes(skey, skey + 32), Bytes(csk.begin(), csk.begin() + 32));
    EXPECT_EQ(Bytes(rk, rk + 32), Bytes(csk.begin() + 32, csk.begin() + 64));
}

TEST_F(Peap, FailuresNeverAuthorise)
{
    // The result is what the inner server puts in its Result TLV; a null log line means no text is
    // checked.
    struct Case {
        const char *what;
        std::string cardPassword;
        int result;
        const char *logLine;
    } cases[] = {
        {"wrong password", "wrong", 1, "Invalid password, check the password entered on Netvora"},
        {"empty password", "", 1, "EAP-MSCHAPv2 client authentication failed"},
        {"failed result", "s3cr\xC3\xA9t", 2, nullptr},
    };
    for (const Case &c : cases) {
        // Replaces the card brought up by the fixture or the previous case, so no state or log
        // line carries over.
        TearDown();
        SetUp();
        // Set after the reset, which stores the right password. The inner server keeps its own, so
        // the two differ in the first two cases.
        card().password = c.cardPassword;
        InnerServer inner;
        inner.result = c.result;
        Server server(pki().server, 1000, 25, std::ref(inner));
        run(server);
        if (c.result == 2) {
            // Without a binding the answer is the 11-byte Result TLV message alone, and the card
            // must return the failure value 2.
            ASSERT_EQ(inner.bindingAnswer.size(), 11u) << c.what;
            EXPECT_EQ(inner.bindingAnswer[10], 2) << c.what;
        }
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logHas(c.logLine)) << c.what;
        }
        in({2, 0, 0, 4, 3, server.id, 0, 4}); // a Success the server should not have sent
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
        EXPECT_NE(p->paeState, (uint32_t)DOX_AUTHENTICATED) << c.what;
    }
}

} // namespace
