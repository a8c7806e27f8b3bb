// The "krb5.conf" parser on tables of texts, the text generated from a record, and key tables
// written from passwords and read back.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "krbTestSupport.h"
#include "vslBytes.h"

namespace {

// One row of the parser's table. The last two fields are compared only in rows whose result is 0,
// so in the refused rows they are mere fillers.
struct ParseCase {
    const char *name;
    const char *text;
    int result;
    const char *kdc;
    uint32_t skew;
};

// An accepted row that names no clockskew expects 300, while an explicit 0 stays 0. Leading digits
// are enough, so "300abc" gives 300, but "abc" refuses the whole text. A realm without a kdc is
// accepted with an empty server name; a text without the realms section is not.
const ParseCase kParse[] = {
    {"plain", "[libdefaults]\n default_realm = LAB.TEST\n clockskew = 120\n[realms]\nLAB.TEST = {\nkdc = kdc.lab \n}",
     0, "kdc.lab", 120},
    {"crlf",
     "[libdefaults]\r\n default_realm = LAB.TEST\r\n clockskew = 90\r\n[realms]\r\nLAB.TEST = {\r\n kdc = "
     "10.0.0.1\r\n}\r\n",
     0, "10.0.0.1", 90},
    {"comments and blanks", "# card\n\n[libdefaults]\n\tdefault_realm = R\n[realms]\n R = {\n  kdc = k\n }\n", 0, "k",
     300},
    {"clockskew 0", "[libdefaults]\nclockskew = 0\n[realms]\nR = {\nkdc = k\n}", 0, "k", 0},
    {"clockskew with letters", "[libdefaults]\nclockskew = 300abc\n[realms]\nR = {\nkdc = k\n}", 0, "k", 300},
    {"no kdc", "[libdefaults]\ndefault_realm = R\n[realms]\nR = {\n}", 0, "", 300},
    {"clockskew letters only", "[libdefaults]\nclockskew = abc\n[realms]\nR = {\nkdc = k\n}", -1, "", 0},
    {"second libdefaults", "[libdefaults]\n[libdefaults]\n[realms]\nR = {\nkdc = k\n}", -1, "", 0},
    {"unknown section", "[libdefaults]\n[realms]\n[domain_realm]\n", -1, "", 0},
    {"unknown tag", "[libdefaults]\n ticket_lifetime = 10h\n[realms]\n", -1, "", 0},
    {"second kdc", "[libdefaults]\n[realms]\nR = {\nkdc = a\nkdc = b\n}", -1, "", 0},
    {"relation in realms", "[libdefaults]\n[realms]\nkdc = a\n", -1, "", 0},
    {"another realm", "[libdefaults]\ndefault_realm = R\n[realms]\nS = {\nkdc = a\n}", -1, "", 0},
    {"two realms", "[libdefaults]\n[realms]\nR = {\nkdc = a\n}\nS = {\n}", -1, "", 0},
    {"missing realms", "[libdefaults]\ndefault_realm = R\n", -1, "", 0},
    {"no bracket", "[libdefaults\n[realms]\n", -1, "", 0},
    {"stray brace", "[libdefaults]\n}\n[realms]\n", -1, "", 0},
    {"no equals", "[libdefaults]\nclockskew 5\n[realms]\n", -1, "", 0},
    {"empty value", "[libdefaults]\nclockskew =\n[realms]\n", -1, "", 0},
    {"relation before a section", "kdc = a\n[libdefaults]\n[realms]\n", -1, "", 0},
    {"empty", "", -1, "", 0},
};

TEST(KrbConfigFile, ParsesOnlyTheAcceptedNames)
{
    for (const ParseCase &c : kParse) {
        std::string text = c.text;
        KrbConfigInfo out;
        // 0x5A in every byte makes a field that the parser leaves alone recognisable, which the
        // check on principalRealm relies on.
        memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(validateConfigFile(text.data(), &out), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_STREQ(out.kdcServer, c.kdc) << c.name;
            EXPECT_EQ(out.clockSkew, c.skew) << c.name;
            EXPECT_EQ((unsigned char)out.principalRealm[0], 0x5Au) << c.name << ": only KDC and skew are written";
        }
    }
}

// A text without kdc or clockskew does not take them from the text parsed before it.
TEST(KrbConfigFile, KeepsNothingOfThePreviousText)
{
    std::string first = "[libdefaults]\nclockskew = 77\n[realms]\nR = {\nkdc = old.kdc\n}";
    std::string second = "[libdefaults]\n[realms]\nR = {\n}";
    // One record serves both parses and is not cleared between them, so 77 and "old.kdc" are still
    // in it when the second text is parsed; the second call itself must put the empty name and 300
    // there.
    KrbConfigInfo out;
    ASSERT_EQ(validateConfigFile(first.data(), &out), 0);
    ASSERT_EQ(validateConfigFile(second.data(), &out), 0);
    EXPECT_STREQ(out.kdcServer, "");
    EXPECT_EQ(out.clockSkew, 300u);
}

TEST(KrbConfigFile, GeneratedTextParsesBack)
{
    // The expected texts are exact, down to the blank after the kdc value. A clockskew of 0 is
    // written out as 0, and the principal "noat", having no @, gives an empty realm in both places
    // where the realm appears.
    struct {
        KrbConfigInfo record;
        const char *text;
    } cases[] = {
        {krbRecord("kdc.lab.test", "card@LAB.TEST", "pw", 18, 3, 300),
         "[libdefaults]\n default_realm = LAB.TEST\n clockskew = 300\n[realms]\nLAB.TEST = {\nkdc = kdc.lab.test \n}"},
        {krbRecord("10.1.2.3", "card@R", "pw", 18, 3, 0),
         "[libdefaults]\n default_realm = R\n clockskew = 0\n[realms]\nR = {\nkdc = 10.1.2.3 \n}"},
        {krbRecord("k", "noat", "pw"),
         "[libdefaults]\n default_realm = \n clockskew = 300\n[realms]\n = {\nkdc = k \n}"},
    };
    for (auto &c : cases) {
        char text[KRB_FILE_MAX];
        ASSERT_GT(krbConfigText(&c.record, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text);
    }
    char text[KRB_FILE_MAX];
    krbConfigText(&cases[0].record, text, sizeof text);
    KrbConfigInfo back;
    ASSERT_EQ(validateConfigFile(text, &back), 0);
    EXPECT_STREQ(back.kdcServer, "kdc.lab.test");
    EXPECT_EQ(back.clockSkew, 300u);
}

TEST(KrbKeytab, WrittenTableReadsBack)
{
    struct {
        uint32_t type, version, count;
        size_t keyLength;
    } cases[] = {{18, 3, 4096, 32}, {17, 200, 5000, 16}, {3, 1, 0, 24}};
    for (auto &c : cases) {
        std::vector<unsigned char> t = krbKeytabFor("card", "LAB.TEST", "secret", c.type, c.version, c.count);
        // A table has 25 fixed bytes besides realm, name and key: for type 18 that is 25 + 8 + 4 +
        // 32 = 69. The entry size at offset 2 leaves out the version and itself, six bytes, and so
        // is 63.
        ASSERT_EQ(t.size(), 25 + 8 + 4 + c.keyLength) << c.type;
        EXPECT_EQ(getBe16(t.data()), 0x0502);
        EXPECT_EQ(getBe32(t.data() + 2), 8 + 4 + c.keyLength + 19);
        KrbConfigInfo out;
        memset(&out, 0, sizeof out);
        uint16_t version = 0, components = 0;
        // stamp starts as 7 so that the 0 expected below can only have been written by the reader.
        uint32_t nameType = 0, stamp = 7;
        ASSERT_EQ(keytabValidate(t.data(), t.size(), &out, &version, &components, &nameType, &stamp), 0);
        EXPECT_STREQ(out.principalRealm, "card@LAB.TEST");
        EXPECT_EQ(out.keyVersion, c.version);
        EXPECT_EQ(out.encryptionType, c.type);
        // A key table has no place for the iteration count, so the record keeps the 0 it was
        // cleared to, even for the row made with 5000.
        EXPECT_EQ(out.counter, 0u);
        EXPECT_EQ(version, 0x0502);
        EXPECT_EQ(components, 1);
        EXPECT_EQ(nameType, 1u);
        EXPECT_EQ(stamp, 0u);
    }
}

// The iteration count and the password change the key; the salt is realm then name.
TEST(KrbKeytab, KeyFollowsPasswordSaltAndIterations)
{
    // The key ends the table, so the last 32 bytes are the whole type 18 key and none of the
    // header, where a changed realm would make two tables differ by itself. A shorter table is
    // returned whole, because stepping back 32 bytes would leave the vector.
    auto key = [](const std::vector<unsigned char> &t) {
        return t.size() < 32 ? t : std::vector<unsigned char>(t.end() - 32, t.end());
    };
    auto base = krbKeytabFor("card", "LAB.TEST", "secret");
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(key(base), key(krbKeytabFor("card", "LAB.TEST", "secret")));
    EXPECT_NE(key(base), key(krbKeytabFor("card", "LAB.TEST", "secret", 18, 3, 5000)));
    EXPECT_NE(key(base), key(krbKeytabFor("card", "LAB.TEST", "secreT")));
    EXPECT_NE(key(base), key(krbKeytabFor("card", "LAB.TESX", "secret")));
    std::vector<unsigned char> out(10);
    // 99 marks the length as untouched; the last check shows that none of the three refused calls
    // has written it.
    uint32_t length = 99;
    EXPECT_EQ(krbPasswordCreate("card", "LAB.TEST", "secret", 3, 18, 4096, out.data(), out.size(), &length), -1)
        << "a buffer too small";
    EXPECT_EQ(krbPasswordCreate("card", "LAB.TEST", "secret", 3, 23, 4096, out.data(), out.size(), &length), -1);
    // The library refuses AES iteration counts below 4096: reported, nothing written.
    std::vector<unsigned char> big(KRB_FILE_MAX);
    EXPECT_EQ(krbPasswordCreate("card", "LAB.TEST", "secret", 3, 18, 1000, big.data(), big.size(), &length), -1);
    EXPECT_EQ(length, 99u);
}

// Lengths from the file never reach past the bytes given or the record's principal field.
TEST(KrbKeytab, ReaderBoundsEveryLength)
{
    auto t = krbKeytabFor("card", "LAB.TEST", "secret");
    ASSERT_FALSE(t.empty());
    KrbConfigInfo out;
    // 37 bytes are the fixed part with "LAB.TEST" and "card", so each cut ends before the first
    // key byte.
    for (size_t cut = 0; cut < 25 + 12; cut++)
        EXPECT_EQ(keytabValidate(t.data(), cut, &out, nullptr, nullptr, nullptr, nullptr), -1) << cut;
    std::vector<unsigned char> bad = t;
    // Offset 8 follows the version (2 bytes), the entry size (4) and the component count (2).
    putBe16(bad.data() + 8, 0xFFFF); // realm length
    EXPECT_EQ(keytabValidate(bad.data(), bad.size(), &out, nullptr, nullptr, nullptr, nullptr), -1);
    bad = t;
    // The largest positive size; the format uses negative sizes for deleted entries.
    putBe32(bad.data() + 2, 0x7FFFFFFF); // entry size
    EXPECT_EQ(keytabValidate(bad.data(), bad.size(), &out, nullptr, nullptr, nullptr, nullptr), -1);
    // A principal of 300 characters does not fit the 256-byte field.
    std::string realm(290, 'R');
    std::vector<unsigned char> big(KRB_FILE_MAX, 0);
    uint32_t length = 0;
    // The writer takes this principal, yet "card@" and 290 letters make 295 characters and a
    // terminator, so the refusal has to come from the reader.
    ASSERT_EQ(krbPasswordCreate("card", realm.c_str(), "pw", 3, 18, 4096, big.data(), big.size(), &length), 0);
    EXPECT_EQ(keytabValidate(big.data(), length, &out, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(KrbFiles, RecordRebuiltFromFiles)
{
    const char *text =
        "[libdefaults]\n default_realm = LAB.TEST\n clockskew = 200\n[realms]\nLAB.TEST = {\nkdc = kdc9 \n}";
    for (uint32_t type : {18u, 3u}) {
        auto t = krbKeytabFor("card", "LAB.TEST", "secret", type, 9, type == 3 ? 0 : 4096);
        KrbConfigInfo c;
        ASSERT_EQ(krbConfigFromFiles(text, t.data(), t.size(), &c, KRB_PLACEHOLDER_PASSWORD), 0);
        EXPECT_STREQ(c.kdcServer, "kdc9");
        EXPECT_STREQ(c.principalRealm, "card@LAB.TEST");
        EXPECT_STREQ(c.keytabPassword, "*******");
        EXPECT_EQ(c.clockSkew, 200u);
        EXPECT_EQ(c.keyVersion, 9u);
        EXPECT_EQ(c.encryptionType, type);
        // Neither file holds the iteration count, so it follows the encryption type: 4096 for 18,
        // 0 for 3.
        EXPECT_EQ(c.counter, type == 3 ? 0u : 4096u);
    }
    EXPECT_TRUE(krbIsPlaceholderPassword("*******"));
    EXPECT_TRUE(krbIsPlaceholderPassword("********"));
    EXPECT_FALSE(krbIsPlaceholderPassword("******"));
}

} // namespace

namespace {
// The card up to its sessions, once for the binary.
struct KrbCard : testing::Environment {
    void SetUp() override { krbTestCardUp(); }
};
// The initialiser runs before main, hence before the tests start, and googletest then owns the
// object; the pointer exists only to make that happen.
testing::Environment *const g_card = testing::AddGlobalTestEnvironment(new KrbCard);
} // namespace
