// The agent's byte work and key checks: the request for a fixed card, the answer's verdict, the
// resolver results kept, the validators' address rules.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "qdapAgent.h"
#include "qvApi.h"
#include "sockLib.h"

namespace {

// The reflected CRC-32 of IEEE 802.3, bit by bit.
uint32_t referenceCrc(const uint8_t *p, size_t n)
{
    // All ones as the start value make leading zero bytes count. Bits leave at the low end, so the
    // polynomial 0x04C11DB7 stands here in its bit-reversed form, 0xEDB88320.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// The top byte is widened to unsigned before its shift; as a plain int, a value of 0x80 or more
// would run into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// The value is held by its length alone, since an item carries no terminator.
struct Item {
    uint16_t type;
    std::string value;
};

// The items of a request, checked against its header on the way.
std::vector<Item> items(const uint8_t *m, int n)
{
    // The header takes 12 bytes: a one, three zero bytes, the CRC at offset 4 and the total length
    // at offset 8, both little-endian.
    std::vector<Item> out;
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1] | m[2] | m[3], 0);
    EXPECT_EQ(le32(m + 8), (uint32_t)n);
    // The CRC covers the whole request with its own four bytes taken as zero, so it is worked out
    // over a copy and the request stays as built.
    std::vector<uint8_t> zeroed(m, m + n);
    memset(zeroed.data() + 4, 0, 4);
    EXPECT_EQ(le32(m + 4), referenceCrc(zeroed.data(), zeroed.size()));
    // Each item is a 16-bit type, a 16-bit length and the value. "lab-3" therefore moves the
    // position on by 4 + 5 = 9 bytes.
    int at = 12;
    while (at + 4 <= n) {
        uint16_t type = le16(m + at), length = le16(m + at + 2);
        EXPECT_LE(at + 4 + length, n);
        out.push_back({type, std::string((const char *)m + at + 4, length)});
        at += 4 + length;
    }
    // The items have to end exactly at the length; one to three bytes left over would stop the
    // loop and show here.
    EXPECT_EQ(at, n);
    return out;
}

// A complete card from which the tests change one thing at a time. The texts are literals, so the
// pointers stay valid after the return.
QdapDeviceInfo fixedCard()
{
    QdapDeviceInfo info = {};
    info.product = "QV LaserPrinter 4100";
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    memcpy(info.mac, mac, 6);
    info.localAddress = "192.0.2.10";
    info.serial = "CN12345678";
    info.hostName = "lab-3";
    info.password = "secret";
    info.sendDigest = true;
    return info;
}

// SHA-256 of a zero byte followed by "secret", and of the zero byte alone (hashlib).
const char kDigestSecret[] = "7C89DC365D2051FF2B71D6ED49652C38BE1A11AD6B9C5ADB54C9D087E00BCD82";
const char kDigestEmpty[] = "6E340B9CFFB37A989CA544E6BB780A2C78901D3FB33738768511A30617AFA01D";

TEST(QdapRequest, FixedCardItemsInOrderWithCrcAndLength)
{
    QdapDeviceInfo info = fixedCard();
    uint8_t m[QDAP_REQUEST_MAX];
    int n = qdapAgentBuildRequest(&info, m, sizeof m);
    ASSERT_GT(n, 12);
    std::vector<Item> got = items(m, n);
    // This has to stop the test when it fails, because the checks below index six items.
    ASSERT_EQ(got.size(), 6u);
    const uint16_t order[] = {0x03F9, 0x0401, 0x0402, 0x0404, 0x0406, 0x0456};
    for (size_t k = 0; k < 6; k++)
        EXPECT_EQ(got[k].type, order[k]) << k;
    EXPECT_EQ(got[0].value, "QV LaserPrinter 4100");
    // The MAC goes out as twelve upper-case hex digits with no separators; the last byte, 0xAA,
    // shows the case.
    EXPECT_EQ(got[1].value, "0011223344AA");
    EXPECT_EQ(got[2].value, "192.0.2.10");
    EXPECT_EQ(got[3].value, "CN12345678");
    EXPECT_EQ(got[4].value, "lab-3");
    // The 32 bytes of a SHA-256 written as upper-case hex give 64 characters.
    EXPECT_EQ(got[5].value.size(), 64u);
    EXPECT_EQ(got[5].value.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Shows that the password entered the hash and not just the leading zero byte.
    EXPECT_NE(got[5].value, kDigestEmpty);
}

TEST(QdapRequest, Variants)
{
    // Each row changes a fresh fixed card. A null digest means that its value is not compared, and
    // the host and digest flags are not looked at when the request is to be refused.
    struct Case {
        const char *name;
        void (*change)(QdapDeviceInfo &);
        bool built;
        bool hasHost;
        bool hasDigest;
        const char *digest;
    } cases[] = {
        {"empty password: the digest of one zero byte", [](QdapDeviceInfo &i) { i.password = ""; }, true, true, true,
         kDigestEmpty},
        {"no host name: 0x0406 left out", [](QdapDeviceInfo &i) { i.hostName = nullptr; }, true, false, true, nullptr},
        {"empty host name: 0x0406 left out", [](QdapDeviceInfo &i) { i.hostName = ""; }, true, false, true, nullptr},
        {"digest not to be sent", [](QdapDeviceInfo &i) { i.sendDigest = false; }, true, true, false, nullptr},
        {"digest wanted, password unreadable", [](QdapDeviceInfo &i) { i.password = nullptr; }, false, false, false,
         nullptr},
        {"empty product", [](QdapDeviceInfo &i) { i.product = ""; }, false, false, false, nullptr},
        {"product of 63 characters",
         [](QdapDeviceInfo &i) { i.product = "P12345678901234567890123456789012345678901234567890123456789012"; },
         false, false, false, nullptr},
        {"serial of 31 characters", [](QdapDeviceInfo &i) { i.serial = "S123456789012345678901234567890"; }, false,
         false, false, nullptr},
        {"no local address", [](QdapDeviceInfo &i) { i.localAddress = nullptr; }, false, false, false, nullptr},
        {"IPv6 local address of 45 characters",
         [](QdapDeviceInfo &i) { i.localAddress = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"; }, true, true, true,
         nullptr},
        {"every item at its largest",
         [](QdapDeviceInfo &i) {
             // The product is one character below the refused 63 and the serial one below the
             // refused 31. Carried whole, the values take 62 + 12 + 45 + 30 + 32 + 64 = 245 bytes;
             // six item headers and the request header bring that to 281.
             i.product = "P1234567890123456789012345678901234567890123456789012345678901";
             i.serial = "S12345678901234567890123456789";
             i.hostName = "H1234567890123456789012345678901";
             i.localAddress = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
             i.password = "0123456789abcdef";
         },
         true, true, true, nullptr},
    };
    for (const Case &c : cases) {
        QdapDeviceInfo info = fixedCard();
        c.change(info);
        uint8_t m[QDAP_REQUEST_MAX];
        int n = qdapAgentBuildRequest(&info, m, sizeof m);
        // A refused card has to give -1, not a shorter request with the item left out.
        if (!c.built) {
            EXPECT_EQ(n, -1) << c.name;
            continue;
        }
        ASSERT_GT(n, 12) << c.name;
        EXPECT_LE(n, QDAP_REQUEST_MAX) << c.name;
        bool host = false, digest = false;
        // Going through items() also checks the header, CRC and length of each variant.
        for (const Item &i : items(m, n)) {
            host |= i.type == 0x0406;
            if (i.type == 0x0456) {
                digest = true;
                if (c.digest != nullptr) {
                    EXPECT_EQ(i.value, c.digest) << c.name;
                }
            }
        }
        EXPECT_EQ(host, c.hasHost) << c.name;
        EXPECT_EQ(digest, c.hasDigest) << c.name;
    }
}

TEST(QdapRequest, DigestOfPassword)
{
    // Without the host name the digest follows the serial directly, and it still has to be the
    // last item.
    QdapDeviceInfo info = fixedCard();
    info.hostName = nullptr;
    uint8_t m[QDAP_REQUEST_MAX];
    int n = qdapAgentBuildRequest(&info, m, sizeof m);
    ASSERT_GT(n, 0);
    std::vector<Item> got = items(m, n);
    ASSERT_EQ(got.back().type, 0x0456);
    EXPECT_EQ(got.back().value, kDigestSecret);
}

// In these rows byte 2 decides: zero gives 1, any bit set gives 0, whatever the other bytes hold.
// An answer of fewer than 12 bytes gives -1.
TEST(QdapResponse, Verdicts)
{
    struct Case {
        std::vector<uint8_t> answer;
        int verdict;
    } cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {{}, -1},
    };
    // The data pointer of an empty vector may be null, so the length has to be judged before a
    // byte is read.
    for (const Case &c : cases)
        EXPECT_EQ(qdapAgentCheckResponse(c.answer.data(), (int)c.answer.size()), c.verdict) << c.answer.size();
}

TEST(QdapResolver, KeepsStreamAddressesInOrderAtMostEight)
{
    // v4[k] holds 192.0.2.(k + 1), and the twelve list entries below point into these.
    std::vector<rtos_sockaddr_in> v4(10);
    rtos_sockaddr_in6 v6 = {};
    std::vector<rtos_addrinfo> list(12);
    for (int k = 0; k < 10; k++) {
        v4[k].sin_len = 16;
        v4[k].sin_family = RTOS_AF_INET;
        uint8_t a[4] = {192, 0, 2, (uint8_t)(k + 1)};
        memcpy(&v4[k].sin_addr, a, 4);
    }
    v6.sin6_len = 28;
    v6.sin6_family = RTOS_AF_INET6;
    v6.sin6_addr.s6_bytes[0] = 0x20;
    v6.sin6_addr.s6_bytes[1] = 0x01;
    v6.sin6_addr.s6_bytes[2] = 0x0d;
    v6.sin6_addr.s6_bytes[3] = 0xb8;
    v6.sin6_addr.s6_bytes[15] = 5;
    // 0: IPv4 .1; 1: a short IPv4 entry; 2: IPv6; 3: another family; 4..11: IPv4 .2 ...
    list[0] = {0, RTOS_AF_INET, RTOS_SOCK_STREAM, 0, 16, nullptr, (rtos_sockaddr *)&v4[0], nullptr};
    list[1] = {0, RTOS_AF_INET, RTOS_SOCK_STREAM, 0, 8, nullptr, (rtos_sockaddr *)&v4[9], nullptr};
    list[2] = {0, RTOS_AF_INET6, RTOS_SOCK_STREAM, 0, 28, nullptr, (rtos_sockaddr *)&v6, nullptr};
    // A full-length address whose entry names another family, so the refusal comes from the
    // family.
    list[3] = {0, 17, RTOS_SOCK_STREAM, 0, 16, nullptr, (rtos_sockaddr *)&v4[9], nullptr};
    for (int k = 4; k < 12; k++)
        list[k] = {0, RTOS_AF_INET, RTOS_SOCK_STREAM, 0, 16, nullptr, (rtos_sockaddr *)&v4[k - 3], nullptr};
    // The last entry keeps its null link, which ends the list.
    for (int k = 0; k + 1 < 12; k++)
        list[k].ai_next = &list[k + 1];
    // Two more rows than the limit are offered, so stopping at the limit has to come from the
    // function and not from the room given.
    char texts[QDAP_ADDR_MAX + 2][QDAP_ADDR_TEXT];
    memset(texts, 'x', sizeof texts);
    ASSERT_EQ(qdapAgentKeepAddresses(list.data(), texts, QDAP_ADDR_MAX + 2), QDAP_ADDR_MAX);
    EXPECT_STREQ(texts[0], "192.0.2.1");
    EXPECT_STREQ(texts[1], "2001:db8::5");
    // Rows 2 to 7 hold .2 to .7, because the IPv6 address took row 1; .8 and .9 no longer fit.
    for (int k = 2; k < QDAP_ADDR_MAX; k++)
        EXPECT_EQ(std::string(texts[k]), "192.0.2." + std::to_string(k));
    EXPECT_EQ(texts[QDAP_ADDR_MAX][0], 'x');
    EXPECT_EQ(qdapAgentKeepAddresses(nullptr, texts, 8), 0);
}

TEST(QdapKeys, AddressRulesOfTheValidators)
{
    // The address parse runs on the platform's resolver.
    ASSERT_TRUE(cardUpTo(CardLevel::Platform));
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.0.2.10", true}, {"10.1.1.5", true},         {"2001:db8::1", true},  {"fe80::1", true},
        {"0.0.0.0", false},   {"255.255.255.255", false}, {"::", false},          {"::1", false},
        {"ff02::1", false},   {"server.example", false},  {"192.0.2.300", false}, {"", false},
    };
    // The parse refuses an empty text while both validators accept it, hence the extra condition
    // on the first character.
    for (const Case &c : cases) {
        EXPECT_EQ(qdapAgentValidAddressText(c.text), c.valid ? 1 : 0) << c.text;
        EXPECT_EQ(qdapAgentValidateManualAddrInfo(0, c.text, (uint32_t)strlen(c.text) + 1),
                  c.valid || !c.text[0] ? 0 : -1)
            << c.text;
        // The zeroed record and a copy one byte short of the field leave the text terminated.
        QdapAddrRecord r = {};
        strncpy(r.text, c.text, sizeof r.text - 1);
        // 64 is the highest value accepted here; 65 is refused below.
        r.value = 64;
        EXPECT_EQ(qdapAgentValidateCurrentStatus(0, &r, sizeof r), c.valid || !c.text[0] ? 0 : -1) << c.text;
    }
    // The empty text is accepted by itself, so the refusal comes from the value.
    QdapAddrRecord r = {};
    r.value = 65;
    EXPECT_EQ(qdapAgentValidateCurrentStatus(0, &r, sizeof r), -1);
    r.value = 7;
    EXPECT_EQ(qdapAgentValidateConnectedIP(0, &r, sizeof r), 0);
    r.value = 8;
    EXPECT_EQ(qdapAgentValidateConnectedIP(0, &r, sizeof r), -1);
    // The field is filled to its last byte. The value goes back to an accepted one so that only
    // the text can be the cause.
    memset(r.text, 'a', sizeof r.text);
    r.value = 0;
    EXPECT_EQ(qdapAgentValidateConnectedIP(0, &r, sizeof r), -1) << "a text that does not end";
    for (uint32_t v : {0u, 1u, 2u}) {
        EXPECT_EQ(qdapAgentValidateAnnounceState(0, &v, 4), v <= 1 ? 0 : -1) << v;
        EXPECT_EQ(qdapAgentValidateRequireTrustedAuth(0, &v, 4), v <= 1 ? 0 : -1) << v;
    }
}

} // namespace
