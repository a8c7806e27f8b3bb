// LEAP between the card and an access point played by the test: the answer to the challenge,
// the card's own challenge after Success, the access point's answer checked, the session key;
// a wrong answer or an empty password authorise nothing.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "dot1xLog.h"
#include "dot1xMschap.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "eapServer.h"

namespace {

using namespace eaptest;

Bytes eap(uint8_t code, uint8_t id, const Bytes &typeData = {})
{
    int n = 4 + (int)typeData.size();
    Bytes f = {1, 0, (uint8_t)(n >> 8), (uint8_t)n, code, id, (uint8_t)(n >> 8), (uint8_t)n};
    f.insert(f.end(), typeData.begin(), typeData.end());
    return f;
}

Bytes wide(const std::string &s)
{
    uint8_t out[300];
    int n = doxWidenPassword(s.c_str(), (int)s.size(), out, sizeof out);
    return Bytes(out, out + n);
}

class Leap : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCard(DOX_MASK_LEAP, "DOM\\printer", "p\xC3\xA4ss"); // not ASCII: UTF-16LE in the hashes
        p = bringUpCard({dot1x_leap_init}, nullptr);
        ASSERT_NE(p, nullptr);
        in(eap(1, 1, {1}));
    }
    void TearDown() override
    {
        dox_handler_clear();
        doxLogListFree();
    }
    void in(const Bytes &f) { dox_input(0, f.data(), (int)f.size()); }
    DoxPort *p = nullptr;
    const Bytes apChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(Leap, MutualAuthenticationAndSessionKey)
{
    Bytes request = {17, 1, 0, 8};
    request.insert(request.end(), apChallenge.begin(), apChallenge.end());
    in(eap(1, 2, request));
    ASSERT_FALSE(card().sent.empty());
    const Bytes &answer = card().sent.back();
    Bytes pw = wide(card().password);
    uint8_t own[24];
    ASSERT_EQ(NtChallengeResponse(apChallenge.data(), pw.data(), (int)pw.size(), own), 0);
    Bytes want = {1, 0, 0, 43, 2, 2, 0, 43, 17, 1, 0, 24};
    want.insert(want.end(), own, own + 24);
    for (char c : std::string("DOM\\printer"))
        want.push_back((uint8_t)c);
    EXPECT_EQ(answer, want);
    // The access point's Success: the card challenges it in turn.
    in(eap(3, 2));
    EXPECT_EQ(p->suppStatus, 0u);
    const Bytes &challenge = card().sent.back();
    ASSERT_EQ(challenge.size(), 4u + 16 + 11);
    EXPECT_EQ(Bytes(challenge.begin() + 4, challenge.begin() + 12), (Bytes{1, 2, 0, 27, 17, 1, 0, 8}));
    Bytes cardChallenge(challenge.begin() + 12, challenge.begin() + 20);
    uint8_t hash[16], hashHash[16], apResponse[24];
    NtPasswordHash(pw.data(), (int)pw.size(), hash);
    HashNtPasswordHash(hash, hashHash);
    // A wrong answer first: nothing changes.
    Bytes wrong = {17, 1, 0, 24};
    wrong.resize(4 + 24, 0x55);
    in(eap(2, 2, wrong));
    EXPECT_EQ(p->suppStatus, 0u);
    ChallengeResponse(cardChallenge.data(), hashHash, apResponse);
    Bytes right = {17, 1, 0, 24};
    right.insert(right.end(), apResponse, apResponse + 24);
    in(eap(2, 2, right));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
    // The key: MD5(hash hash, card's challenge, the access point's answer, its challenge, the card's answer).
    Bytes material(hashHash, hashHash + 16);
    material.insert(material.end(), cardChallenge.begin(), cardChallenge.end());
    material.insert(material.end(), apResponse, apResponse + 24);
    material.insert(material.end(), apChallenge.begin(), apChallenge.end());
    material.insert(material.end(), own, own + 24);
    uint8_t key[16];
    unsigned int n = 0;
    EVP_Digest(material.data(), material.size(), key, &n, EVP_md5(), nullptr);
    uint8_t receive[32], send[32];
    int receiveLength = 0, sendLength = 0;
    ASSERT_EQ(doxGetKeys(0, receive, &receiveLength, send, &sendLength), 0);
    EXPECT_EQ(Bytes(receive, receive + 16), Bytes(key, key + 16));
    EXPECT_EQ(Bytes(send, send + 16), Bytes(key, key + 16));
    EXPECT_EQ(receiveLength, 16);
}

TEST_F(Leap, RefusedRequests)
{
    struct Case {
        const char *what;
        std::string password;
        Bytes request;
    } cases[] = {
        {"empty password", "", {17, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"not UTF-8", "\xFF", {17, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"count beyond the frame", "pw", {17, 1, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"challenge short", "pw", {17, 1, 0, 4, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SetUp();
        card().password = c.password;
        in(eap(1, 2, c.request));
        ASSERT_FALSE(card().sent.empty()) << c.what;
        EXPECT_EQ(card().sent.back(), (Bytes{1, 0, 0, 6, 2, 2, 0, 6, 3, 17})) << c.what; // Nak
        in(eap(3, 2));
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
    }
}

} // namespace
