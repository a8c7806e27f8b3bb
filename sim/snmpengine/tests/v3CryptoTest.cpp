// USM's digests and ciphers against published vectors (RFC 2202 HMAC, SP 800-38A AES-CFB128,
// the FIPS 81 DES-CBC example) through the engine's own library context, round trips of both
// ciphers with the USM IV rules, and the tables' limits.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "snmpV3Internal.h"

namespace {

// Takes two hex digits per byte, so "ffa0" gives {0xff, 0xa0}. An odd last digit is dropped, and
// an empty string gives an empty vector. std::stoul throws on a pair that does not start like a
// number, which fails the test.
std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}
std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    // Two digits and the terminator that snprintf adds.
    char d[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(d, sizeof d, "%02x", p[i]);
        s += d;
    }
    return s;
}

// HMAC-96 keeps the first 12 bytes of the digest, so the expected strings are the published HMAC
// values cut to 24 hex digits. The keys have the digest's own length, 16 bytes for MD5 and 20 for
// SHA.
TEST(V3Crypto, Hmac96Vectors)
{
    const uint8_t *data = (const uint8_t *)"Hi There";
    uint8_t md5Key[16], shaKey[20], out[12];
    memset(md5Key, 0x0b, sizeof md5Key);
    memset(shaKey, 0x0b, sizeof shaKey);
    ASSERT_EQ(v3Hmac96(SNMP_USM_AUTH_MD5, md5Key, 16, data, 8, out), 0);
    EXPECT_EQ(hex(out, 12), "9294727a3638bb1c13f48ef8");
    ASSERT_EQ(v3Hmac96(SNMP_USM_AUTH_SHA, shaKey, 20, data, 8, out), 0);
    EXPECT_EQ(hex(out, 12), "b617318655057264e28bc0b6");
    // a key of the other protocol's length is refused
    EXPECT_EQ(v3Hmac96(SNMP_USM_AUTH_SHA, md5Key, 16, data, 8, out), -1);
    EXPECT_EQ(v3Hmac96(SNMP_USM_AUTH_NONE, md5Key, 16, data, 8, out), -1);
}

TEST(V3Crypto, CipherVectorsAndRoundTrips)
{
    // AES-CFB128: IV = boots, time, salt (RFC 3826 3.1.2.1)
    std::vector<uint8_t> aesKey = unhex("2b3f4c92420bce57e3989dce43c2c7c5");
    std::vector<uint8_t> salt = unhex("08090a0b0c0d0e0f");
    // 20 bytes are one AES block and four more, so the stream mode also has to handle a partial
    // last block without padding.
    std::vector<uint8_t> plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a57");
    std::vector<uint8_t> out(plain.size()), back(plain.size());
    // Boots, time and salt join to the IV 00 01 02 up to 0f, the one of the published vector, so a
    // wrong byte order in either integer changes the result.
    ASSERT_EQ(v3Cipher(SNMP_USM_PRIV_AES, true, aesKey.data(), salt.data(), 0x00010203u, 0x04050607u, plain.data(),
                       (uint32_t)plain.size(), out.data()),
              0);
    // The vector is compared for the first block; the remaining four bytes are covered by the
    // round trip below.
    EXPECT_EQ(hex(out.data(), 16), "3b3fd92eb72dad20333449f8e83cfb4a");
    ASSERT_EQ(v3Cipher(SNMP_USM_PRIV_AES, false, aesKey.data(), salt.data(), 0x00010203u, 0x04050607u, out.data(),
                       (uint32_t)out.size(), back.data()),
              0);
    EXPECT_EQ(back, plain);

    // CBC-DES: the key's first half, IV = its second half (the pre-IV) XOR the salt (RFC 3414 8.1.1.1)
    std::vector<uint8_t> desKey = unhex("0123456789abcdef1234567890abcdef");
    // A zero salt leaves the IV equal to the pre-IV 1234567890abcdef, which is what the published
    // example needs.
    std::vector<uint8_t> zero(8, 0);
    // The end pointer leaves out the string's terminator, so the text is exactly three blocks of 8
    // bytes.
    std::vector<uint8_t> text((const uint8_t *)"Now is the time for all ",
                              (const uint8_t *)"Now is the time for all " + 24);
    std::vector<uint8_t> sealed(24), opened(24);
    ASSERT_EQ(v3Cipher(SNMP_USM_PRIV_DES, true, desKey.data(), zero.data(), 0, 0, text.data(), 24, sealed.data()), 0);
    EXPECT_EQ(hex(sealed.data(), 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    // XORed with the pre-IV this salt gives the IV 1234567990abcded. The same key and text must
    // then encrypt differently, and decryption succeeds with the same salt. Boots and time are 0
    // because they take no part in this IV.
    std::vector<uint8_t> otherSalt = unhex("0000000100000002");
    ASSERT_EQ(v3Cipher(SNMP_USM_PRIV_DES, true, desKey.data(), otherSalt.data(), 0, 0, text.data(), 24, sealed.data()),
              0);
    EXPECT_NE(hex(sealed.data(), 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    ASSERT_EQ(
        v3Cipher(SNMP_USM_PRIV_DES, false, desKey.data(), otherSalt.data(), 0, 0, sealed.data(), 24, opened.data()), 0);
    EXPECT_EQ(opened, text);
    // DES takes whole blocks only
    EXPECT_EQ(v3Cipher(SNMP_USM_PRIV_DES, true, desKey.data(), zero.data(), 0, 0, text.data(), 23, sealed.data()), -1);
}

// Two salts drawn in a row must differ: with an unchanged key, a repeated salt would repeat the
// IV.
TEST(V3Crypto, SaltsDoNotRepeat)
{
    uint8_t a[8], b[8];
    v3NextSalt(a);
    v3NextSalt(b);
    EXPECT_NE(hex(a, 8), hex(b, 8));
}

// Counts on an empty user table at the start: three volatile users fit and the fourth is refused.
// It then removes all rows, so that later tests find the table empty.
TEST(V3Tables, LimitsOfTheUserTable)
{
    SnmpUsmUser u = {};
    memcpy(u.engineId, "\x80\x00\x01\x02\x03", 5);
    u.engineIdLength = 5;
    u.authProtocol = SNMP_USM_AUTH_SHA;
    u.authKeyLength = 20;
    u.privProtocol = SNMP_USM_PRIV_AES;
    u.privKeyLength = 16;
    u.status = SNMP_ROW_ACTIVE;
    u.storage = SNMP_STORAGE_VOLATILE;
    const char *names[] = {"a", "b", "c"};
    for (const char *n : names) {
        u.name.length = 1;
        u.name.text[0] = (uint8_t)n[0];
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &u), 0) << n;
    }
    u.name.text[0] = 'd';
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &u), SNMP_V3_EFULL);
    // The same user 'd' that was just refused is accepted once its storage is permanent, so the
    // limit met above depends on the storage type and not on the row itself.
    u.storage = SNMP_STORAGE_PERMANENT;
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &u), 0);
    // The name 'a' with the same engine ID is a duplicate even though the storage type now differs
    // from the row added first.
    u.name.text[0] = 'a';
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &u), SNMP_V3_EEXIST);
    // The name 'e' is new and the other fields come from a row that was accepted, so the refusal
    // can come only from the combination of protocols.
    SnmpUsmUser bad = u;
    bad.name.text[0] = 'e';
    bad.authProtocol = SNMP_USM_AUTH_NONE; // privacy without authentication
    bad.authKeyLength = 0;
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &bad), SNMP_V3_EINVAL);
    // the kept ones are nonVolatile, in index order
    SnmpUsmUser got;
    ASSERT_EQ(snmpdV3RowGet(SNMP_V3_USER, 0, &got), 0);
    EXPECT_EQ(got.name.text[0], 'a');
    EXPECT_EQ(got.storage, SNMP_STORAGE_NONVOLATILE);
    // Index 0 is fetched again after each removal because the next row moves up to it; the loop
    // ends when no row is left.
    while (snmpdV3RowGet(SNMP_V3_USER, 0, &got) == 0)
        ASSERT_EQ(snmpdV3RowRemove(SNMP_V3_USER, &got), 0);
}

} // namespace

namespace {

SnmpVacmView family(const char *name, std::initializer_list<SnmpArc> arcs, const std::string &mask, int type)
{
    SnmpVacmView v = {};
    v.viewName.length = (uint8_t)strlen(name);
    memcpy(v.viewName.text, name, v.viewName.length);
    for (SnmpArc a : arcs)
        v.subtree.arcs[v.subtree.count++] = a;
    std::vector<uint8_t> m = unhex(mask);
    v.subtree.maskLength = (uint8_t)m.size();
    if (!m.empty())
        memcpy(v.subtree.mask, m.data(), m.size());
    v.type = type;
    v.storage = SNMP_STORAGE_VOLATILE;
    v.status = SNMP_ROW_ACTIVE;
    return v;
}

// RFC 3415 view families: the longest matching family decides, a mask bit of 0 is a wildcard.
TEST(V3Tables, ViewFamiliesWithMasks)
{
    // Mask bits count from the most significant one: ffa0 is eight ones, then 1, 0, 1. Counted
    // from zero, arc 9 is therefore free (the 0 stored there is not compared) while arc 10 must be
    // 7.
    const SnmpVacmView rows[] = {
        family("v", {1, 3, 6, 1, 2, 1}, "", 1), // mib-2 in
        family("v", {1, 3, 6, 1, 2, 1, 1, 4}, "", 2), // sysContact out
        family("v", {1, 3, 6, 1, 2, 1, 2, 2, 1, 0, 7}, "ffa0", 2), // ifTable row 7, any column (arc 9 wild)
    };
    for (const SnmpVacmView &r : rows)
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_VIEW, &r), 0);
    SnmpV3Name v = rows[0].viewName;
    // The OID ending in 5.7 matches both the 6-arc and the 11-arc family, and the longer one
    // excludes it. The one ending in 5.8 fails at arc 10 and falls back to the included 6-arc
    // family. 1.3.6 is shorter than every family, so nothing matches and it is outside the view.
    struct Case {
        std::vector<SnmpArc> oid;
        bool in;
    } const cases[] = {
        {{1, 3, 6, 1, 2, 1, 1, 3, 0}, true},
        {{1, 3, 6, 1, 2, 1, 1, 4, 0}, false},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, false},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 8}, true},
        {{1, 3, 6, 1, 4, 1}, false},
        {{1, 3, 6}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(v3InView(v, (uint32_t)c.oid.size(), c.oid.data()), c.in) << c.oid.size() << " " << c.oid.back();
    for (const SnmpVacmView &r : rows)
        ASSERT_EQ(snmpdV3RowRemove(SNMP_V3_VIEW, &r), 0);
}

} // namespace
