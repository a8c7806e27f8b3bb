// The private MIB's security group through the engine, over security services of the test's
// own (an RSA key of its own, OAEP with OpenSSL): secrets read only as "SET"/"NOT_SET", cipher
// texts of a wrong length or padding refused with nothing stored, the SNMPv3 account gathered
// per manager, the certificate chunks and their indexes, the constants and the FIPS table.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "snmpPrivMib.h"
#include "snmpV3.h"

namespace {

const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
// SetUp writes this string into mirlKeySnmpSetCommunity, so the sets that pass it are made under
// the write community; the gets use "public".
const char *W = "private";
// Leaf names are made by appending to this prefix, so ".6.0" gives E.2.4.3.20.6.0. The leading
// "E." is not a number, and oidOf strips it before comparing.
const std::string SEC = "E.2.4.3.20";

EVP_PKEY *testKey()
{
    // Generated on the first call and shared by the whole run, since encrypt, fakeDecrypt and
    // publicDer must all use the same pair. 1024 bits make a modulus of 128 bytes, which is where
    // the 128 in the length checks comes from.
    static EVP_PKEY *key = EVP_RSA_gen(1024);
    return key;
}

std::string publicDer()
{
    unsigned char *p = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, so it has to be released
    // with OPENSSL_free. A failed encoding gives an empty string.
    int n = i2d_PublicKey(testKey(), &p);
    std::string der(n > 0 ? (const char *)p : "", n > 0 ? (size_t)n : 0);
    OPENSSL_free(p);
    return der;
}

// Returns an empty string on any OpenSSL failure. A set with an empty value clears a secret, so
// callers that rely on a real cipher text check for 128 bytes first. OAEP is randomised: two calls
// with the same text give different bytes.
std::string encrypt(const std::string &plain, int padding = RSA_PKCS1_OAEP_PADDING)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(testKey(), nullptr);
    std::string out(256, '\0');
    // Goes in as the room available (256) and comes back as the length written (128 for this key);
    // the string is then cut to it.
    size_t n = out.size();
    bool ok =
        ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        EVP_PKEY_encrypt(ctx, (unsigned char *)out.data(), &n, (const unsigned char *)plain.data(), plain.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? n : 0);
    return out;
}

bool g_publicKeyFails;
std::map<uint32_t, int> g_items; // itemExists answers
int g_resets;

// Returns the length of the DER key, or -1 with nothing written when the test asked for a failure
// or the caller's buffer is too small.
int fakePublicKey(uint32_t, unsigned char *out, int outMax)
{
    std::string der = publicDer();
    if (g_publicKeyFails || (int)der.size() > outMax)
        return -1;
    memcpy(out, der.data(), der.size());
    return (int)der.size();
}
int fakeModulus(uint32_t) { return EVP_PKEY_get_size(testKey()); }
// Accepts OAEP only, so a cipher text of the right length but with other padding fails here.
// Returns the plain length, or -1.
int fakeDecrypt(uint32_t, const unsigned char *in, int inLength, unsigned char *out, int outMax)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(testKey(), nullptr);
    // Decrypting into a buffer of its own lets the plain length be compared with outMax before
    // anything reaches the caller; on failure the caller's buffer stays untouched.
    unsigned char plain[256];
    size_t n = sizeof plain;
    int rc = -1;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, plain, &n, in, (size_t)inLength) == 1 && (int)n <= outMax) {
        memcpy(out, plain, n);
        rc = (int)n;
    }
    EVP_PKEY_CTX_free(ctx);
    return rc;
}
// An item the test has not entered counts as absent (0). Tests enter 1 for present and -1 for a
// store that fails. The count check keeps a mere query from adding an entry to the map.
int fakeExists(uint32_t item, uint32_t) { return g_items.count(item) ? g_items[item] : 0; }
int fakeReset(void *)
{
    g_resets++;
    return 0;
}
// Initialised by position, so the order must follow the members of SnmpPrivSecurity.
const SnmpPrivSecurity kFake = {fakePublicKey, fakeModulus, fakeDecrypt, fakeExists, fakeReset};

// Returns exactly size bytes, zeros included, so a test can also check the terminator; bytes the
// read does not fill stay zero. A failed read gives "?".
std::string bytesOf(uint32_t key, uint32_t size)
{
    std::string b(size, '\0');
    if (dmGetUniCode(key, (unsigned char *)b.data(), size, 0) < 0)
        return "?";
    return b;
}

// An empty value is written as one zero byte, not with a length of zero. A failed ASSERT leaves
// only this helper: the test is marked failed, but its body runs on.
void setItem(uint32_t key, const std::string &value)
{
    static const unsigned char empty[1] = {0};
    if (value.empty())
        ASSERT_GE(dmSetUniCode(key, empty, 1, 0), 0);
    else
        ASSERT_GE(dmSetUniCode(key, (const unsigned char *)value.data(), (uint32_t)value.size(), 0), 0);
}

// Turns a dotted name into numbers so that names compare in OID order. As text ".27.0" would sort
// before ".4.0"; as numbers 4 comes before 27.
std::vector<uint32_t> oidOf(const std::string &dotted)
{
    std::vector<uint32_t> arcs;
    size_t start = dotted.rfind("E.", 0) == 0 ? 2 : 0;
    for (size_t i = start; i <= dotted.size();) {
        size_t dot = dotted.find('.', i);
        if (dot == std::string::npos)
            dot = dotted.size();
        arcs.push_back((uint32_t)std::stoul(dotted.substr(i, dot - i)));
        // After the last arc dot equals the size, so i becomes size + 1 and the loop ends.
        i = dot + 1;
    }
    return arcs;
}

class PrivSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        // The keys are created and the module initialised once per process. The flag is set only
        // at the end, so if the init fails the next test tries again.
        static bool up;
        if (!up) {
            for (uint32_t k : {mirlKeyTmDot1xServerAuthentication, cKeyDot1xMgrEnabled, cKeyDot1xTunnelAuthBits,
                               mirlKeyVoraWebSSLState, cKeyDot1xMgrFailSafe, mirlKeySSLProtocolType, mirlKeyFipsMode,
                               cKeyIppAuth, mirlKeyFipsValidationErrCode})
                dmEnsure(k, 4, nullptr);
            dmEnsure(mirlKeyTmDot1xMD5Identity, 130, nullptr);
            // Static because later tests skip this block yet still use the keys created over these
            // arrays.
            static unsigned char secret[130], cert[16347], ca[16347];
            static const unsigned char empty[1] = {0};
            dmCreateUniCode(mirlKeyTmDot1xMD5Secret, dmGetDefault, dmSetDefault, nullptr, empty, 1, sizeof secret,
                            secret, 1);
            dmCreateUniCode(mirlKeySSLCertificate, dmGetDefault, dmSetDefault, nullptr, empty, 1, sizeof cert, cert, 1);
            dmCreateUniCode(mirlKeyTLSTrustedCACertificate, dmGetDefault, dmSetDefault, nullptr, empty, 1, sizeof ca,
                            ca, 1);
            dmEnsure(cKeyDot1xIdentityCleartext, 130, nullptr);
            dmEnsure(cKeyIppAuthUsername, 33, nullptr);
            static const uint8_t kMac[6] = {0x00, 0x1B, 0x78, 0x01, 0x02, 0x03};
            dmEnsure(cKeyFpMacAddress, 6, kMac); // the engine ID's
            dmEnsure(cKeyIppAuthPassword, 32, nullptr);
            ASSERT_EQ(snmpPrivSecurityInit(), 0);
            up = true;
        }
        // From here on the steps run before every test, because the services, the gathered pieces
        // and the stored keys outlive a single fixture object.
        snmpPrivSecuritySet(&kFake);
        snmpPrivSecurityReset();
        g_publicKeyFails = false;
        g_items.clear();
        g_resets = 0;
        agentReset();
        ASSERT_GE(dmSetUint32(cKeySnmpV3Default, 1, 0), 0);
        ASSERT_GE(dmSetUint32(cKeySnmpV3PassPhrase, 1, 0), 0);
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
        // The secret's key is created only once, so a secret stored by an earlier test would
        // otherwise still read as "SET".
        static const unsigned char none[2] = {0, 0};
        ASSERT_GE(dmSetUniCode(mirlKeyTmDot1xMD5Secret, none, 2, 0), 0);
    }
    void TearDown() override
    {
        // Runs after a failed test too, so the changed default and the fake services are not left
        // behind for the tests that follow.
        dmSetUint32(cKeySnmpV3Default, 1, 0);
        snmpPrivSecuritySet(nullptr);
    }
};

TEST_F(PrivSecurity, SecretsReadOnlyWhetherTheyAreSet)
{
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".6.0")}).vbs.at(0).text, "NOT_SET");
    std::string good = encrypt("md5 secret");
    // Also catches a failed encryption: an empty string would be taken as a request to clear the
    // secret, not as a bad cipher text.
    ASSERT_EQ(good.size(), 128u);
    // The short and long rows carry 127 and 129 bytes. The PKCS#1 v1.5 row has the right 128
    // bytes, so only the padding check in the decryption can refuse it. SNMPv1 has no wrongValue,
    // hence badValue for the same fault.
    struct Case {
        const char *what;
        int version;
        std::string value;
        int32_t status;
    } const cases[] = {
        {"one byte short", V2, good.substr(1), SNMP_ERR_WRONGVALUE},
        {"one byte short, v1", V1, good.substr(1), SNMP_ERR_BADVALUE},
        {"one byte long", V2, good + "x", SNMP_ERR_WRONGVALUE},
        {"PKCS#1 v1.5", V2, encrypt("md5 secret", RSA_PKCS1_PADDING), SNMP_ERR_WRONGVALUE},
        {"the plain text", V2, "md5 secret", SNMP_ERR_WRONGVALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.version, W, {octets(SEC + ".6.0", c.value)}).status, c.status);
        EXPECT_EQ(get(V2, "public", {nul(SEC + ".6.0")}).vbs.at(0).text, "NOT_SET");
    }
    ASSERT_EQ(set(V2, W, {octets(SEC + ".6.0", good)}).status, 0);
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".6.0")}).vbs.at(0).text, "SET");
    // The length of 11 takes in the literal's closing zero, so this checks that the ten characters
    // are stored with a terminator.
    EXPECT_EQ(bytesOf(mirlKeyTmDot1xMD5Secret, 11), std::string("md5 secret", 11));
    // an empty value empties the secret
    ASSERT_EQ(set(V2, W, {octets(SEC + ".6.0", "")}).status, 0);
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".6.0")}).vbs.at(0).text, "NOT_SET");

    // the IPP password: written encrypted, never read; empty clears it
    ASSERT_EQ(set(V2, W, {octets(SEC + ".63.0", encrypt("ipp pass 1"))}).status, 0);
    EXPECT_EQ(str(cKeyIppAuthPassword), "ipp pass 1");
    // The cipher text is well formed and 128 bytes long; what is refused is the plain length. The
    // key was created with 32 bytes, and 32 characters plus a terminator would need 33.
    EXPECT_EQ(set(V2, W, {octets(SEC + ".63.0", encrypt(std::string(32, 'p')))}).status, SNMP_ERR_WRONGVALUE);
    ASSERT_EQ(set(V2, W, {octets(SEC + ".63.0", "")}).status, 0);
    EXPECT_EQ(str(cKeyIppAuthPassword), "");
}

// Leaves 13, 14, 15 and 63 are write-only: a get finds no object, a walk passes them by.
TEST_F(PrivSecurity, WriteOnlyLeavesAreNeverRead)
{
    for (const char *arc : {".13.0", ".14.0", ".15.0", ".63.0"}) {
        SCOPED_TRACE(arc);
        EXPECT_EQ(get(V1, "public", {nul(SEC + arc)}).status, SNMP_ERR_NOSUCHNAME);
        // SNMPv1 can report a missing object only through the status of the whole reply; v2c marks
        // the single var-bind instead, so here the tag is checked.
        Reply r = get(V2, "public", {nul(SEC + arc)});
        ASSERT_EQ(r.vbs.size(), 1u);
        EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_OBJECT);
    }
    g_items[mirlKeySSLCertificate] = 1;
    // Gives leaf 50 a chunk to return; with no CA certificate stored its get ends in an error.
    setItem(mirlKeyTLSTrustedCACertificate, std::string(600, 'c'));
    std::vector<Vb> cells = walkBelow(SEC);
    std::vector<std::string> names;
    for (const Vb &v : cells)
        names.push_back(v.name);
    for (const char *arc : {".13.0", ".14.0", ".15.0", ".63.0"})
        EXPECT_EQ(std::count(names.begin(), names.end(), SEC + arc), 0) << arc;
    for (const char *arc : {".4.0", ".6.0", ".27.0", ".48.0", ".50.0", ".60.1.1.1", ".60.1.2.1"})
        EXPECT_EQ(std::count(names.begin(), names.end(), SEC + arc), 1) << arc;
    // Strictly ascending, so a repeated name fails as well as one out of order.
    for (size_t i = 1; i < cells.size(); i++)
        EXPECT_LT(oidOf(cells[i - 1].name), oidOf(cells[i].name)) << cells[i].name;
    // with the public key unreadable its get is genErr and the walk passes it by
    g_publicKeyFails = true;
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".4.0")}).status, SNMP_ERR_GENERR);
    cells = walkBelow(SEC);
    for (const Vb &v : cells)
        EXPECT_NE(v.name, SEC + ".4.0");
}

// The account: the pieces of one manager, in any requests, make it; another manager's do not
// complete it; a fifth manager pushes the oldest one's pieces out.
TEST_F(PrivSecurity, TheSnmpV3AccountIsGatheredPerManager)
{
    From a{"192.0.2.21", 40001, 161}, b{"192.0.2.22", 40002, 161};
    std::string user = encrypt("operator"), auth = encrypt("auth phrase 1"), priv = encrypt("priv phrase 1");
    ASSERT_EQ(set(V2, W, {octets(SEC + ".13.0", user), octets(SEC + ".14.0", auth)}, a).status, 0);
    EXPECT_NE(u32(cKeySnmpV3AccountState), 4u);
    ASSERT_EQ(set(V2, W, {octets(SEC + ".15.0", priv)}, b).status, 0);
    EXPECT_NE(u32(cKeySnmpV3AccountState), 4u) << "another manager's piece completed the account";
    // the oldest of more than four managers is given up (a: the first)
    for (int m = 30; m < 34; m++)
        ASSERT_EQ(set(V2, W, {octets(SEC + ".13.0", user)}, From{"192.0.2." + std::to_string(m), 40003, 161}).status,
                  0);
    // The port differs from the one used before, but the address is the same. Had the earlier user
    // name and authentication parameter been kept, this third piece would have completed the
    // account.
    ASSERT_EQ(set(V2, W, {octets(SEC + ".15.0", priv)}, From{"192.0.2.21", 40009, 161}).status, 0);
    EXPECT_NE(u32(cKeySnmpV3AccountState), 4u) << "the oldest manager's pieces were kept";
    // a's privacy parameter is kept now: its user name, then from another port its
    // authentication parameter, each in a request of its own, complete the account
    ASSERT_EQ(set(V2, W, {octets(SEC + ".13.0", user)}, a).status, 0);
    EXPECT_NE(u32(cKeySnmpV3AccountState), 4u);
    ASSERT_EQ(set(V2, W, {octets(SEC + ".14.0", auth)}, From{"192.0.2.21", 40010, 161}).status, 0);
    EXPECT_EQ(u32(cKeySnmpV3AccountState), 4u);
    EXPECT_EQ(str(cKeySnmpV3UserName), "operator");
    // installed: the account leaves and settings refuse
    for (const Vb &v : {octets(SEC + ".13.0", user), integer(SEC + ".44.0", 3), integer(SEC + ".46.0", 0)}) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(set(V2, W, {v}).status, SNMP_ERR_INCONSISTENTNAME);
        // SNMPv1 has no inconsistentName, so the same refusal arrives as noSuchName.
        EXPECT_EQ(set(V1, W, {v}).status, SNMP_ERR_NOSUCHNAME);
    }
}

// The plain values' lengths: pass phrases of 8 to 255, keys of the algorithm's length.
TEST_F(PrivSecurity, PlainLengthsOfTheAccountPieces)
{
    // With phrases at 0 the plain text is a key, at 1 a pass phrase. The authentication key must
    // be 16 bytes for MD5 and 20 for SHA-1, so 16 passes in one row and fails in another. The key
    // with a zero byte is 8 + 1 + 7 = 16 bytes, the right length, which leaves the zero as the
    // only ground for refusal.
    struct Case {
        const char *what;
        uint32_t phrases, authAlg, privAlg;
        std::string arc, plain;
        int32_t status;
    } const cases[] = {
        {"a 17-byte key, MD5", 0, 2, 2, ".14.0", std::string(17, 'k'), SNMP_ERR_WRONGVALUE},
        {"a 16-byte key, MD5", 0, 2, 2, ".14.0", std::string(16, 'k'), 0},
        {"a 16-byte key, SHA-1", 0, 3, 2, ".14.0", std::string(16, 'k'), SNMP_ERR_WRONGVALUE},
        {"a 20-byte key, SHA-1", 0, 3, 2, ".14.0", std::string(20, 'k'), 0},
        {"a 16-byte privacy key", 0, 2, 3, ".15.0", std::string(16, 'k'), 0},
        {"a 15-byte privacy key", 0, 2, 3, ".15.0", std::string(15, 'k'), SNMP_ERR_WRONGVALUE},
        {"a key with a zero byte", 0, 2, 2, ".14.0", std::string(8, 'k') + std::string(1, '\0') + std::string(7, 'k'),
         SNMP_ERR_WRONGVALUE},
        {"a 7-byte pass phrase", 1, 2, 2, ".14.0", "1234567", SNMP_ERR_WRONGVALUE},
        {"an 8-byte pass phrase", 1, 2, 2, ".15.0", "12345678", 0},
        {"an empty user name", 1, 2, 2, ".13.0", "", SNMP_ERR_WRONGVALUE},
        {"a 33-byte user name", 1, 2, 2, ".13.0", std::string(33, 'u'), SNMP_ERR_WRONGVALUE},
        {"a 32-byte user name", 1, 2, 2, ".13.0", std::string(32, 'u'), 0},
    };
    int manager = 100; // one each, so that no account is made
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        From from{"192.0.2." + std::to_string(manager++), 40000, 161};
        // All three settings are written for each row, since the previous row's values would
        // otherwise still apply.
        ASSERT_GE(dmSetUint32(cKeySnmpV3PassPhrase, c.phrases, 0), 0);
        ASSERT_GE(dmSetUint32(cKeySnmpV3AuthAlgorithm, c.authAlg, 0), 0);
        ASSERT_GE(dmSetUint32(cKeySnmpV3PrivAlgorithm, c.privAlg, 0), 0);
        std::string cipher = c.plain.empty() ? encrypt("") : encrypt(c.plain);
        // Even an empty plain text encrypts to 128 bytes. The empty user name row therefore tests
        // a decrypted length of zero, not an empty value in the request.
        ASSERT_EQ(cipher.size(), 128u);
        EXPECT_EQ(set(V2, W, {octets(SEC + c.arc, cipher)}, from).status, c.status);
    }
    EXPECT_NE(u32(cKeySnmpV3AccountState), 4u);
}

// Chunks of 512 bytes: the card's certificate zero-filled past its end, the CA certificate cut
// at its end; indexes 1 to 32, the CA's only within the certificate.
TEST_F(PrivSecurity, CertificateChunks)
{
    // 600 bytes make two chunks: 512, then 88.
    std::string cert(600, '\0'), ca(600, '\0');
    for (size_t i = 0; i < cert.size(); i++) {
        // The two patterns differ at every position, so handing out the wrong certificate shows.
        // Both also contain zero bytes: cert at 73 (73 * 7 + 1 = 512) and ca at 23 (23 * 11 + 3 =
        // 256), so code that stopped at a zero would return too little.
        cert[i] = (char)(i * 7 + 1);
        ca[i] = (char)(i * 11 + 3);
    }
    setItem(mirlKeySSLCertificate, cert);
    setItem(mirlKeyTLSTrustedCACertificate, "");
    EXPECT_EQ(set(V2, W, {integer(SEC + ".49.0", 1)}).status, SNMP_ERR_WRONGVALUE) << "no CA certificate";
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".50.0")}).status, SNMP_ERR_BADVALUE);
    setItem(mirlKeyTLSTrustedCACertificate, ca);
    // Index 3 is refused for leaf 49 because a third chunk would start at byte 1024, past the 600
    // stored. Leaf 22 takes 32 all the same, as it is bounded only by 1 to 32. The order matters:
    // the last two rows leave both indexes at 2, which the reads below expect.
    struct Case {
        std::string arc;
        int32_t value, status;
    } const cases[] = {
        {".49.0", 33, SNMP_ERR_WRONGVALUE},
        {".49.0", 0, SNMP_ERR_WRONGVALUE},
        {".49.0", 3, SNMP_ERR_WRONGVALUE},
        {".22.0", 33, SNMP_ERR_WRONGVALUE},
        {".22.0", 0, SNMP_ERR_WRONGVALUE},
        {".22.0", 32, 0},
        {".22.0", 2, 0},
        {".49.0", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arc + " = " + std::to_string(c.value));
        EXPECT_EQ(set(V2, W, {integer(SEC + c.arc, c.value)}).status, c.status);
    }
    EXPECT_EQ(set(V1, W, {integer(SEC + ".49.0", 33)}).status, SNMP_ERR_BADVALUE);
    Reply r = get(V2, "public", {nul(SEC + ".22.0"), nul(SEC + ".21.0"), nul(SEC + ".49.0"), nul(SEC + ".50.0")});
    ASSERT_EQ(r.vbs.size(), 4u);
    EXPECT_EQ(r.vbs[0].number, 2);
    // The second chunk holds the 88 remaining bytes and 424 zeros, while the CA chunk below ends
    // after its 88.
    EXPECT_EQ(r.vbs[1].text, cert.substr(512) + std::string(512 - 88, '\0'));
    EXPECT_EQ(r.vbs[2].number, 2);
    EXPECT_EQ(r.vbs[3].text.size(), 88u);
    EXPECT_EQ(r.vbs[3].text, ca.substr(512));
    // a failing later var-bind puts the index back
    r = set(V2, W, {integer(SEC + ".49.0", 1), integer(SEC + ".22.0", 40)});
    EXPECT_EQ(r.status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(get(V2, "public", {nul(SEC + ".49.0")}).vbs.at(0).number, 2);
    // loaded marks from the security store
    g_items[mirlKeySSLCertificate] = 1;
    // A negative answer means the store could not tell, and it fails the whole get even though
    // leaf 11 has a valid answer.
    g_items[mirlKeyTLSTrustedCACertificate] = -1;
    r = get(V2, "public", {nul(SEC + ".11.0"), nul(SEC + ".12.0")});
    EXPECT_EQ(r.status, SNMP_ERR_GENERR);
    g_items[mirlKeyTLSTrustedCACertificate] = 0;
    r = get(V2, "public", {nul(SEC + ".11.0"), nul(SEC + ".12.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].number, 1);
    // The leaf reads 1 for a loaded certificate and 2 for one that is not, so the store's 0 comes
    // out as 2.
    EXPECT_EQ(r.vbs[1].number, 2);
}

TEST_F(PrivSecurity, ConstantsPublicKeyAndFipsTable)
{
    ASSERT_GE(dmSetUint32(mirlKeyFipsValidationErrCode, 6, 0), 0);
    Reply r = get(V2, "public",
                  {nul(SEC + ".27.0"), nul(SEC + ".48.0"), nul(SEC + ".47.0"), nul(SEC + ".4.0"),
                   nul(SEC + ".60.1.1.1"), nul(SEC + ".60.1.2.1"), nul(SEC + ".24.0")});
    ASSERT_EQ(r.vbs.size(), 7u);
    EXPECT_EQ(r.vbs[0].number, 18);
    EXPECT_EQ(r.vbs[1].text, "Netvora");
    uint8_t id[12];
    // The expected ID is taken from the engine itself, so the test does not repeat how it is built
    // from the MAC address set in SetUp.
    ASSERT_EQ(getLocalEngineId(id, sizeof id), 12);
    EXPECT_EQ(r.vbs[2].text, std::string((const char *)id, 12));
    EXPECT_EQ(r.vbs[3].text, publicDer());
    EXPECT_EQ(r.vbs[4].number, 1);
    EXPECT_EQ(r.vbs[5].number, 6);
    EXPECT_EQ(r.vbs[6].number, 0);
    r = get(V2, "public", {nul(SEC + ".60.1.2.2")});
    // The column exists but has no row 2, hence noSuchInstance, unlike the noSuchObject of the
    // write-only leaves.
    EXPECT_EQ(r.vbs.at(0).tag, SNMP_TAG_NO_SUCH_INSTANCE);
    std::vector<Vb> rows = walkBelow(SEC + ".60");
    // One row of two columns: the walk must end after the second cell.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, SEC + ".60.1.1.1");
    EXPECT_EQ(rows[1].name, SEC + ".60.1.2.1");
    // the security reset runs in the set, reads stay 0
    ASSERT_EQ(set(V2, W, {integer(SEC + ".24.0", 1)}).status, 0);
    EXPECT_EQ(g_resets, 1);
}

// Settings recorded in the agent's session and committed; 802.1X follows the server
// authentication switch.
TEST_F(PrivSecurity, SettingsTakeEffectAtTheCommit)
{
    // Starting from 0 makes sure that the 1 read below comes from the set. No var-bind names this
    // key; it changes only because leaf 1 does, to 1 for the value 4 and back to 0 for the value
    // 0.
    ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, 0, 0), 0);
    ASSERT_EQ(
        set(V2, W, {integer(SEC + ".1.0", 4), integer(SEC + ".59.0", 1), octets(SEC + ".62.0", "ippuser")}).status, 0);
    EXPECT_EQ(u32(mirlKeyTmDot1xServerAuthentication), 4u);
    EXPECT_EQ(u32(cKeyDot1xMgrEnabled), 1u);
    EXPECT_EQ(u32(mirlKeyFipsMode), 1u);
    EXPECT_EQ(str(cKeyIppAuthUsername), "ippuser");
    ASSERT_EQ(set(V2, W, {integer(SEC + ".1.0", 0)}).status, 0);
    EXPECT_EQ(u32(cKeyDot1xMgrEnabled), 0u);
    // Leaf 27 is one of the constants, so even a well-typed value under the write community is
    // refused.
    EXPECT_EQ(set(V2, W, {integer(SEC + ".27.0", 1)}).status, SNMP_ERR_NOTWRITABLE);
}

} // namespace
