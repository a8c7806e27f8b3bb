// The display copy of fixture certificates made here: the texts of every field, the version-1
// certificate without extensions, two alternative-name extensions, five organisational units,
// both serial forms, unknown name types among the issuer's fields, and escaping.
#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

// Fixture specs name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certCopy.h"
#include "certTestSupport.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "secCert.h"
#include "securityLib.h"

using namespace certtest;

namespace {

// Each test makes a certificate with makeCert, turns it into a display copy, either from the
// stored mirlKeyTLSTrustedCACertificate item or straight from the DER, and reads the copy back
// through getters that return a length and set a text pointer. A length of 0 means the field is
// absent and a negative one is an error. The module starts once for the whole suite and nothing is
// reset between tests, so a test must store its own certificate before it copies the shared item.
// Whoever gets a copy hands it to deleteCertCopy.
class CertCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startModule(), 0); }
    static void TearDownTestSuite() { stopModule(); }
    // The caller gets the copy and deletes it. The checks in here are non-fatal, so a failed copy
    // comes back as null and the caller has to assert on the pointer before using it.
    static CertCopy *copyOf(const CertRecipe &recipe)
    {
        X509 *x = makeCert(recipe);
        std::string d = der(x);
        // The X509 can go as soon as its DER is taken, because the copy is built from the bytes in
        // the item and not from this object.
        X509_free(x);
        EXPECT_EQ(setItem(mirlKeyTLSTrustedCACertificate, d), 0);
        CertCopy *c = createCertCopy(mirlKeyTLSTrustedCACertificate);
        EXPECT_NE(c, nullptr);
        if (c != nullptr) {
            EXPECT_EQ(c->key, (int32_t)mirlKeyTLSTrustedCACertificate);
        }
        return c;
    }
    // Folds a getter's length and pointer into one comparable string. A positive length with a
    // null pointer counts as an error too. The markers cannot be mistaken for field text, since
    // escaping leaves no bare angle bracket in a field.
    static std::string text(int (*get)(const CertCopy *, const char **), const CertCopy *c)
    {
        const char *t = nullptr;
        int n = get(c, &t);
        return n > 0 && t != nullptr ? std::string(t, (size_t)n) : n == 0 ? "<absent>" : "<error>";
    }
};

TEST_F(CertCopyTest, VersionOneWithoutExtensions)
{
    // Version 1 is encoded as 0, hence "1 (0x0)" below. The four serial bytes 01 02 03 04 are
    // 16777216 + 131072 + 768 + 4 = 16909060, short enough for the decimal form with the hex in
    // brackets.
    CertCopy *c = copyOf(CertRecipe{.subject = "CN=old,O=Lab", .version = 1, .serialHex = "01020304"});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(text(getVersion, c), "1 (0x0)");
    EXPECT_EQ(text(getSerialNumber, c), "16909060 (0x1020304)");
    EXPECT_EQ(text(getSignatureAlgorithm, c), "sha256WithRSAEncryption");
    for (auto get : {getAuthKeyIdExt, getSubjKeyIdExt, getKeyUsageExt, getPrivateKeyUsagePeriodExt, getCertPoliciesExt,
                     getSubjAltNameExt, getIssuerAltNameExt, getBasicConstraintsExt, getPolicyConstraintsExt,
                     getExtendedKeyUsageExt, getCRLDistPointsExt, getIssuerID, getSubjectID})
        EXPECT_EQ(text(get, c), "<absent>");
    const char *t = nullptr;
    // Position 0 exists but holds nothing, which gives 0 and a null text; position 10 is outside
    // the range and is an error.
    EXPECT_EQ(getUnknownExt(c, &t, 0), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(getUnknownExt(c, &t, 10), -1);
    std::string key = text(getPublicKeyInfo, c);
    EXPECT_EQ(key.rfind("Public Key Algorithm: rsaEncryption\nRSA Public Key: (1024 bit)\n", 0), 0u) << key;
    EXPECT_NE(key.find("Modulus:"), std::string::npos) << key;
    std::string sig = text(getSignature, c);
    // The 128 signature bytes fill seven lines of 18 and one of 2. The newline after this heading
    // and the seven between those lines make the 8 counted below, so a newline at the end would
    // show up as a ninth.
    EXPECT_EQ(sig.rfind("Signature Algorithm: sha256WithRSAEncryption\n", 0), 0u) << sig;
    // 128 bytes: lines of 18, colon-joined, nothing after the last.
    EXPECT_EQ(std::count(sig.begin(), sig.end(), '\n'), 8);
    EXPECT_NE(sig.back(), ':');
    EXPECT_EQ(getCommonName(c, &t, 0), 3);
    EXPECT_STREQ(t, "old");
    EXPECT_EQ(getOrganization(c, &t, 1), 3) << "a self-signed issuer is the subject";
    EXPECT_EQ(getTitle(c, &t, 0), 0);
    // Room for "YYYY-MM-DD hh:mm UTC", 20 characters and the terminator.
    char start[21];
    // Borrowed from the copy to work out the expected date; it must be used before deleteCertCopy
    // and is not freed here.
    X509 *x = (X509 *)c->certificate;
    secUtils_asn1TimeToStr(X509_get0_notBefore(x), start);
    EXPECT_EQ(text(getValidUTCStartDate, c), start);
    deleteCertCopy(c);
    deleteCertCopy(nullptr);
    // A null copy is an error, not an absent field, and the text pointer is null afterwards.
    EXPECT_EQ(getVersion(nullptr, &t), -1);
    EXPECT_EQ(t, nullptr);
}

TEST_F(CertCopyTest, ExtensionsUnitsAndLongSerials)
{
    CertRecipe recipe;
    // The fifth unit is one more than the copy keeps, and serialNumber has no getter of its own,
    // so it must turn up among the unknown name fields.
    recipe.subject = "CN=printer,OU=u0,OU=u1,OU=u2,OU=u3,OU=u4,DC=example,DC=com,serialNumber=S42";
    recipe.issuer = "CN=Issuing CA,O=QV Inc.,street=Main Street 1";
    // Sixteen bytes are too many for the decimal form, so the getter gives colon-joined hex, with
    // a space after the last byte.
    recipe.serialHex = "0102030405060708090A0B0C0D0E0F10";
    recipe.signingKey = &rsaKey(1024, 1);
    recipe.extensions = {{"subjectAltName", "DNS:printer.example.com,DNS:printer"},
                         {"basicConstraints", "critical,CA:FALSE"},
                         {"keyUsage", "digitalSignature,keyEncipherment"},
                         {"extendedKeyUsage", "serverAuth"},
                         {"nsComment", "made here"}};
    X509 *x = makeCert(recipe);
    // A second alternative-name extension goes among the unknown ones.
    X509_EXTENSION *second =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, (char *)"DNS:second.example.com");
    ASSERT_NE(second, nullptr);
    // Position -1 appends, so this extension comes after nsComment and becomes unknown extension
    // 1. X509_add_ext stores a duplicate, which is why the original is freed next.
    X509_add_ext(x, second, -1);
    X509_EXTENSION_free(second);
    std::string d = der(x);
    X509_free(x);
    CertCopy *c = createCertCopyFromDer((const unsigned char *)d.data(), (int)d.size());
    ASSERT_NE(c, nullptr);
    // A copy made from bare DER belongs to no item, which the key -1 records.
    EXPECT_EQ(c->key, -1);
    EXPECT_EQ(text(getVersion, c), "3 (0x2)");
    EXPECT_EQ(text(getSerialNumber, c), "01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10 ");
    // An extension's text is a colon and a space, the word critical if it applies, then a new line
    // with three spaces and the value.
    EXPECT_EQ(text(getSubjAltNameExt, c), ": \n   DNS:printer.example.com, DNS:printer");
    EXPECT_EQ(text(getBasicConstraintsExt, c), ": critical\n   CA:FALSE");
    EXPECT_EQ(text(getKeyUsageExt, c), ": \n   Digital Signature, Key Encipherment");
    EXPECT_EQ(text(getExtendedKeyUsageExt, c), ": \n   TLS Web Server Authentication");
    const char *t = nullptr;
    ASSERT_GT(getUnknownExt(c, &t, 0), 0);
    // Unknown extensions carry their own name in front of the value, because the getter is
    // addressed by position and does not tell which one it found.
    EXPECT_STREQ(t, "Netscape Comment: \n   made here");
    ASSERT_GT(getUnknownExt(c, &t, 1), 0);
    EXPECT_STREQ(t, "X509v3 Subject Alternative Name: \n   DNS:second.example.com");
    EXPECT_EQ(getUnknownExt(c, &t, 2), 0);
    // Four of the five units; the domain components; the unknown type among the subject's.
    for (int k = 0; k < 4; k++) {
        ASSERT_EQ(getOrganizationUnit(c, &t, k, 0), 2) << k;
        EXPECT_EQ(std::string(t), "u" + std::to_string(k));
    }
    // The certificate has a fifth unit, but position 4 lies past the four slots and is an error,
    // unlike an empty slot, which gives 0.
    EXPECT_EQ(getOrganizationUnit(c, &t, 4, 0), -1);
    EXPECT_EQ(getDomainComponent(c, &t, 1, 0), 3);
    EXPECT_STREQ(t, "com");
    EXPECT_EQ(getUnknownNameFields(c, &t, 0, 0), 3);
    EXPECT_STREQ(t, "S42");
    EXPECT_EQ(getUnknownNameFields(c, &t, 0, 1), 13) << "the issuer's street";
    EXPECT_STREQ(t, "Main Street 1");
    EXPECT_EQ(getUnknownNameFields(c, &t, 1, 1), 0);
    EXPECT_EQ(getCommonName(c, &t, 1), 10);
    EXPECT_STREQ(t, "Issuing CA");
    EXPECT_EQ(getOrganization(c, &t, 0), 0) << "the subject has none";
    deleteCertCopy(c);
}

TEST_F(CertCopyTest, EveryFieldIsEscaped)
{
    CertRecipe recipe;
    recipe.subject = "CN=<script>alert(1)</script>,O=A&B \"quoted\" 'single'";
    recipe.extensions = {{"subjectAltName", "DNS:<script>.example.com"}};
    CertCopy *c = copyOf(recipe);
    ASSERT_NE(c, nullptr);
    const char *t = nullptr;
    ASSERT_GT(getCommonName(c, &t, 0), 0);
    EXPECT_STREQ(t, "&lt;script&gt;alert(1)&lt;/script&gt;");
    // The last argument 1 asks for the issuer, which in this self-signed certificate has the
    // subject's name, so both names are seen to be escaped.
    ASSERT_GT(getOrganization(c, &t, 1), 0);
    EXPECT_STREQ(t, "A&amp;B &#034;quoted&#034; &#039;single&#039;");
    EXPECT_EQ(text(getSubjAltNameExt, c), ": \n   DNS:&lt;script&gt;.example.com");
    deleteCertCopy(c);
    // The escape alone.
    struct Case {
        const char *in, *out;
    } cases[] = {{"plain", "plain"}, {"<>", "&lt;&gt;"}, {"\"&'", "&#034;&amp;&#039;"}, {"", ""}};
    for (const Case &k : cases) {
        // The function takes the address of the pointer because escaped text can outgrow its
        // buffer: "<>" has 3 bytes here and becomes 8 characters plus a terminator. The text
        // therefore has to come from secUtils_getMemory, and the pointer must be read again after
        // the call.
        char *s = (char *)secUtils_getMemory((uint32_t)strlen(k.in) + 1);
        strcpy(s, k.in);
        EXPECT_EQ(checkCertificateForXSS(&s), 0);
        EXPECT_STREQ(s, k.out);
        secUtils_freeMemory(s);
    }
}

TEST_F(CertCopyTest, UnreadableItemsGiveNoCopy)
{
    EXPECT_EQ(setItem(mirlKeyTLSTrustedCACertificate, ""), 0);
    EXPECT_EQ(createCertCopy(mirlKeyTLSTrustedCACertificate), nullptr);
    // The length is given because the zero byte inside the literal would otherwise end the string
    // after three bytes.
    EXPECT_EQ(setItem(mirlKeyTLSTrustedCACertificate, std::string("\x30\x82\x01\x00garbage", 12)), -1)
        << "the item refuses what is no certificate";
    // Well-formed DER, a sequence holding the integer 1, so the parse has to fail on the structure
    // of a certificate and not on the encoding.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(createCertCopyFromDer(junk, sizeof junk), nullptr);
    EXPECT_EQ(createCertCopy(0x12345678u), nullptr);
}

} // namespace
