// MS-CHAPv2 (RFC 2759 section 9.2) and the MPPE keys (RFC 3079 section 3.5.3) on the RFCs'
// vectors; the user name without its domain; the password as UTF-16LE.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dot1xMschap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the MS-CHAPv2 calculations step by step, so a failure points at the first wrong stage.
// The widened password gives its hash, then the hash of that hash, the response and the
// authenticator's answer; the key test goes on from the hash of the hash and the response. hex()
// turns the vectors' text into bytes for inputs and expected values alike. The last two tests
// cover what is prepared before the calculation, the user name cut from an identity and the
// password turned into UTF-16LE.
Bytes hex(const char *text)
{
    Bytes out;
    for (const char *p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Takes two digits for each byte, so the digits between spaces must come in pairs.
        out.push_back((uint8_t)std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

const Bytes kAuth = hex("5B5D7C7D7B3F2F3E3C2C602132262628");
const Bytes kPeer = hex("21402324255E262A28295F2B3A337C7E");
const char kUser[] = "User";

Bytes widened(const char *password)
{
    uint8_t out[300];
    int n = doxWidenPassword(password, (int)strlen(password), out, sizeof out);
    // A refused password comes back as an empty vector, which is what the null rows of
    // PasswordAsUtf16 look for.
    return n < 0 ? Bytes() : Bytes(out, out + n);
}

TEST(Mschap, Rfc2759Vectors)
{
    Bytes password = widened("clientPass");
    // Ten ASCII letters become twenty bytes, low byte first: 'c' is 63 00.
    ASSERT_EQ(password, hex("63006C00690065006E0074005000610073007300"));
    uint8_t challenge[8], hash[16], hashHash[16], response[24];
    ASSERT_EQ(ChallengeHash(kPeer.data(), kAuth.data(), kUser, 4, challenge), 0);
    EXPECT_EQ(Bytes(challenge, challenge + 8), hex("D02E4386BCE91226"));
    ASSERT_EQ(NtPasswordHash(password.data(), (int)password.size(), hash), 0);
    EXPECT_EQ(Bytes(hash, hash + 16), hex("44EBBA8D5312B8D611474411F56989AE"));
    ASSERT_EQ(HashNtPasswordHash(hash, hashHash), 0);
    EXPECT_EQ(Bytes(hashHash, hashHash + 16), hex("41C00C584BD2D91C4017A2A12FA59F3F"));
    // The authenticator's challenge comes first here, while ChallengeHash and the two
    // authenticator functions take the peer's first. Both are 16 bytes, so a swap compiles and
    // shows only as a wrong result.
    ASSERT_EQ(GenerateNtResponse(kAuth.data(), kPeer.data(), kUser, 4, password.data(), (int)password.size(), response),
              0);
    EXPECT_EQ(Bytes(response, response + 24), hex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF"));
    // "S=", 40 hex digits for the 20-byte digest, and the terminator make 43.
    char authenticator[43];
    ASSERT_EQ(GenerateAuthenticatorResponse(password.data(), (int)password.size(), response, kPeer.data(), kAuth.data(),
                                            kUser, 4, authenticator),
              0);
    EXPECT_STREQ(authenticator, "S=407A5589115FD0D6209F510FE9C04566932CDA56");
    int ok = -1;
    ASSERT_EQ(CheckAuthenticatorResponse(password.data(), (int)password.size(), response, kPeer.data(), kAuth.data(),
                                         kUser, 4, "S=407A5589115FD0D6209F510FE9C04566932CDA56", &ok),
              0);
    EXPECT_EQ(ok, 1);
    // The text differs in its last digit alone. The call still returns 0, because a mismatch is
    // reported through ok and the return value tells whether the check could be done.
    ASSERT_EQ(CheckAuthenticatorResponse(password.data(), (int)password.size(), response, kPeer.data(), kAuth.data(),
                                         kUser, 4, "S=407A5589115FD0D6209F510FE9C04566932CDA57", &ok),
              0);
    EXPECT_EQ(ok, 0);
}

TEST(Mschap, Rfc3079Keys)
{
    uint8_t masterKey[16], send[16], receive[16];
    // These inputs are results of the previous test written out again, so this test does not
    // depend on that one.
    Bytes hashHash = hex("41C00C584BD2D91C4017A2A12FA59F3F");
    Bytes nt = hex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
    ASSERT_EQ(GetMasterKey(hashHash.data(), nt.data(), masterKey), 0);
    EXPECT_EQ(Bytes(masterKey, masterKey + 16), hex("FD982C0A01EF01EEF23CFF82CD8C8057"));
    // The server's send key is the client's receive key, and the other way round.
    ASSERT_EQ(GetAsymmetricStartKey(masterKey, send, 16, 1, 1), 0);
    EXPECT_EQ(Bytes(send, send + 16), hex("8B7CDC149B993A1BA118CB153F56DCCB"));
    ASSERT_EQ(GetAsymmetricStartKey(masterKey, receive, 16, 0, 0), 0);
    EXPECT_EQ(Bytes(receive, receive + 16), Bytes(send, send + 16));
    // Changing one of the two flags gives the key of the other direction; changing both, as above,
    // gives the same key again.
    ASSERT_EQ(GetAsymmetricStartKey(masterKey, receive, 16, 1, 0), 0);
    EXPECT_NE(Bytes(receive, receive + 16), Bytes(send, send + 16));
    // RFC 3079 cuts the start key from a SHA-1 digest of 20 bytes, so a length of 21 cannot be
    // served.
    EXPECT_EQ(GetAsymmetricStartKey(masterKey, receive, 21, 1, 0), -1);
}

TEST(Mschap, UserNameWithoutDomain)
{
    // The name starts after the first backslash, so "a\b\c" gives "b\c". A backslash at the very
    // end has no name behind it, and the identity is then kept whole.
    struct Case {
        const char *identity, *name;
    } cases[] = {{"DOMAIN\\user", "user"}, {"\\user", "user"},  {"user\\", "user\\"},
                 {"user", "user"},         {"a\\b\\c", "b\\c"}, {"", ""}};
    for (const Case &c : cases) {
        int n = -1;
        const char *name = getUserId(c.identity, &n);
        EXPECT_EQ(std::string(name, (size_t)n), c.name) << c.identity;
    }
}

TEST(Mschap, PasswordAsUtf16)
{
    // U+20AC comes out low byte first as AC 20. U+1F511 needs a pair: less 0x10000 it is 0xF511,
    // whose upper ten bits 0x3D give D83D and whose lower ten bits 0x111 give DD11, stored as 3D
    // D8 11 DD.
    struct Case {
        const char *utf8;
        const char *utf16; // hex, or null when refused
    } cases[] = {
        {"ab", "61006200"},
        {"\xC3\xA9t\xC3\xA9", "E9007400E900"}, // é t é
        {"\xE2\x82\xAC", "AC20"}, // the euro sign
        {"\xF0\x9F\x94\x91", "3DD811DD"}, // a character beyond the first plane
        {"", nullptr}, // empty
        {"\xC3", nullptr}, // cut short
        {"\xC0\xAF", nullptr}, // over-long
        {"\xED\xA0\x80", nullptr}, // a surrogate
        {"\xFF", nullptr},
    };
    for (const Case &c : cases) {
        Bytes got = widened(c.utf8);
        if (c.utf16 == nullptr)
            EXPECT_TRUE(got.empty()) << c.utf8;
        else
            EXPECT_EQ(got, hex(c.utf16)) << c.utf8;
    }
    // "ab" needs four bytes; with room for three the call fails instead of returning a shortened
    // password.
    uint8_t small[3];
    EXPECT_EQ(doxWidenPassword("ab", 2, small, sizeof small), -1);
}

} // namespace
