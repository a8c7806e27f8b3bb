// The certificate and key operations and the checks over the data manager and the secure
// storage: the device's self-signed certificate and request read back by the openssl tool, a
// request signed by a test CA, PKCS#12 both ways with its error codes, and tables of dates,
// character classes, subject lengths, requests, CA kinds, host names, chain status bits, FIPS
// commit masks and the start-up check of the certificate items.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Fixture specs name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certTestSupport.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "secCert.h"
#include "secStore.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "tmLib.h"
#include "vslMfgInfo.h"

using namespace certtest;

namespace {

// The tests put keys, certificates and settings into data manager objects and secure storage
// items, call the certificate functions on those keys, and compare return codes, errno and the
// stored results, often with what the openssl tool says about files in the scratch directory. The
// module runs for the whole suite, so the state outlives each test: SetUp puts back the request
// state, the FIPS mode and the items, while a test that changes another setting has to restore it
// itself. Where a certificate is stored as the identity, its key has to be stored first. The
// helper newSelfSigned leaves its pair in the new items, not in the identity.
class Certs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startModule(), 0); }
    static void TearDownTestSuite() { stopModule(); }
    void SetUp() override
    {
        // Every test starts idle with empty items.
        secUtilsSetResult(0);
        // This flag and the result cleared above both close gates: with the flag at 1
        // validateSecurityRequest refuses a request, and with the result at 1 the new dates and
        // the trusted CA are refused.
        dmSetUint32(mirlKeySSLReqInProg, 0, 0);
        dmSetUint32(mirlKeyFipsMode, 0, 0);
        // The mode of the SSL layer is separate from mirlKeyFipsMode. Tests change one without the
        // other, so both are put back.
        zvSslFipsModeSet(0);
        // The kind must be 0 before a test stores a self-signed CA, because kind 1 refuses a
        // certificate whose issuer is its subject.
        dmSetUint32(mirlKeyCAType, 0, 0);
        dmSetUint32(mirlKeyCertificateHashType, 2, 0);
        secUtilsClearStoredRequest();
        for (uint32_t key : {mirlKeySSLKeys, mirlKeySSLNewKeys, mirlKeySSLCertificate, mirlKeySSLNewCertificate,
                             mirlKeyTLSTrustedCACertificate, mirlKeySSLSpareKeys, mirlKeySSLCertificateRequest})
            secUtils_deleteInfo(key, SEC_ITEM_MAX);
        dmSetUint32(mirlKeySSLWaitForCert, 0, 0);
        dmSetUint32(mirlKeySSLCertState, 0, 0);
    }
    static std::string file(const std::string &name) { return scratch() + "/" + name; }
    // The identity recipe with the device's defaults into the new items; the certificate DER.
    static std::string newSelfSigned(int bits)
    {
        // The recipe reads the key pair, the subject and the dates from their objects, so these
        // three steps must come before the creation. Deleting the subject and the dates brings the
        // device's defaults back.
        EXPECT_EQ(setItem(mirlKeySSLNewKeys, rsaKey(bits)), 0);
        EXPECT_EQ(secUtils_deleteSubjectName(mirlKeySSLNewCertSubjectName), 1);
        EXPECT_EQ(secUtils_deleteDates(mirlKeySSLNewStartDate, mirlKeySSLNewEndDate), 1);
        EXPECT_EQ(
            secUtils_createSelfSignedCert(mirlKeySSLNewCertificate, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName,
                                          mirlKeySSLNewStartDate, mirlKeySSLNewEndDate),
            1);
        // The checks above do not stop the caller, so a failed recipe shows as an empty string.
        // For a given size rsaKey returns the same key each time, which lets callers store
        // rsaKey(bits) as the identity key of this certificate.
        return item(mirlKeySSLNewCertificate);
    }
};

// ---------------------------------------------------------------- the device's certificate

TEST_F(Certs, DefaultSubjectAndValidityComeFromTheDevice)
{
    SubjectNameRecord r;
    ASSERT_EQ(secUtils_getDefaultSubjNameInfo(&r), 1);
    // The name ends in the last four bytes of the MAC address: 001B78A1B2C3 gives 78A1B2C3.
    EXPECT_STREQ(r.commonName, "QV Netvora 78A1B2C3");
    EXPECT_STREQ(r.organization, "QV Inc.");
    EXPECT_STREQ(r.macAddress, "001B78A1B2C3");
    EXPECT_STREQ(r.productNumber, kProduct);
    EXPECT_STREQ(r.organizationUnit, "");
    char start[21], end[21];
    ASSERT_EQ(secUtils_getDefaultDateInfo(start, end), 1);
    // The build date is month/day/year.
    std::string b = zvkBuildDateText();
    // Rearranges the build date by position: a build on 03/15/2024 has its year at 6, its month at
    // 0 and its day at 3, and gives "2024-03-15 00:00 UTC".
    std::string want = b.substr(6, 4) + "-" + b.substr(0, 2) + "-" + b.substr(3, 2) + " 00:00 UTC";
    EXPECT_EQ(std::string(start), want);
    // Only the year moves, by five; the text from position 4 on is the same as in the start date.
    EXPECT_EQ(std::string(end), std::to_string(std::stoi(b.substr(6, 4)) + 5) + want.substr(4));
    // The objects start with them.
    SubjectNameRecord stored;
    // The read works although no test wrote the record, because the object itself supplies the
    // default. Tests that store another subject delete it at their end so that this still holds.
    ASSERT_GE(dmGetStruct(mirlKeySSLNewCertSubjectName, &stored, sizeof stored, 0), 0);
    EXPECT_STREQ(stored.commonName, "QV Netvora 78A1B2C3");
    char date[32] = {};
    ASSERT_GE(dmGetString(mirlKeySSLNewEndDate, date, sizeof date, 0), 0) << std::hex << errnoGet();
    EXPECT_STREQ(date, end);
}

TEST_F(Certs, SelfSignedRecipeReadsBackWithTheOpensslTool)
{
    std::string d = newSelfSigned(2048);
    ASSERT_FALSE(d.empty());
    writeFile(file("ss.der"), d);
    std::string text;
    // The RFC2253 option prints the last name entry first and joins the entries with commas, so an
    // empty unit at the end of the name would appear as "Subject: OU=,".
    ASSERT_EQ(run("openssl x509 -inform DER -in " + file("ss.der") + " -noout -text -nameopt RFC2253", &text), 0)
        << text;
    // The first text must be missing and the others present. The two OU values are the MAC address
    // and the product number, which the recipe adds as units of their own.
    for (const char *want : {"Subject: OU=,", "CN=QV Netvora 78A1B2C3", "O=QV Inc.", "OU=001B78A1B2C3", "OU=J8031A",
                             "TLS Web Server Authentication, TLS Web Client Authentication", "sha256WithRSAEncryption",
                             "Public-Key: (2048 bit)", "Version: 3 (0x2)"}) {
        if (strcmp(want, "Subject: OU=,") == 0) {
            EXPECT_EQ(text.find(want), std::string::npos) << "no empty unit";
        } else
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // Subject and issuer are the same name; the certificate is its own anchor.
    ASSERT_EQ(run("openssl x509 -inform DER -in " + file("ss.der") + " -out " + file("ss.pem")), 0);
    std::string out;
    // With the certificate as its own CA file, the check passes only if issuer and subject agree
    // and the signature fits the certificate's own key.
    EXPECT_EQ(run("openssl verify -CAfile " + file("ss.pem") + " " + file("ss.pem"), &out), 0) << out;
    // Valid from the build date for five years.
    X509 *x = fromDer(d);
    ASSERT_NE(x, nullptr);
    char start[21], end[21], s[21], e[21];
    secUtils_getDefaultDateInfo(start, end);
    // Both sides are texts in the same minute format, so the certificate's times can be compared
    // with the defaults as strings.
    ASSERT_EQ(secUtils_asn1TimeToStr(X509_get0_notBefore(x), s), 1);
    ASSERT_EQ(secUtils_asn1TimeToStr(X509_get0_notAfter(x), e), 1);
    EXPECT_STREQ(s, start);
    EXPECT_STREQ(e, end);
    // The certificate is checked here together with the key item that holds its pair.
    EXPECT_EQ(secUtils_validateCert((const unsigned char *)d.data(), (int)d.size(), mirlKeySSLNewKeys), 1);
    EXPECT_EQ(secUtils_getEncodedCertType(0, (const unsigned char *)d.data(), (int)d.size(), nullptr), 1);
    X509_free(x);
}

// Serial numbers are positive: 31 random bits (the sign bit of four random bytes is cleared).
TEST_F(Certs, RandomSerialNumbersArePositive)
{
    // Sets up the pair, the subject and the dates once; the loop then repeats only the creation,
    // so what can differ between rounds is the serial.
    ASSERT_FALSE(newSelfSigned(1024).empty());
    std::vector<long> seen;
    // Forty draws make 780 pairs, so with 31 random bits a chance repeat comes about once in 2.7
    // million runs.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(
            secUtils_createSelfSignedCert(mirlKeySSLNewCertificate, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName,
                                          mirlKeySSLNewStartDate, mirlKeySSLNewEndDate),
            1);
        X509 *x = fromDer(item(mirlKeySSLNewCertificate));
        ASSERT_NE(x, nullptr);
        const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
        // OpenSSL keeps the sign of an integer in its type, so a negative serial shows here before
        // the value is looked at.
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER) << "negative serial";
        long v = ASN1_INTEGER_get(serial);
        // Also catches -1, which ASN1_INTEGER_get returns for an error.
        EXPECT_GT(v, 0);
        seen.push_back(v);
        X509_free(x);
    }
    std::sort(seen.begin(), seen.end());
    // std::unique compares neighbours only, hence the sort. It returns the end when nothing was
    // dropped.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "serials repeat";
}

TEST_F(Certs, SubjectRecipeSplitsListsAndRefusesAnEmptyName)
{
    // A semicolon separates list entries and empty entries are skipped: "A;B" gives two
    // organisations, ";;Lab" a single unit. In the certificate the units follow the order MAC
    // address, product number, then the record's own, which the expected texts show reversed.
    struct Case {
        const char *cn, *o, *ou;
        int rc;
        const char *subject; // RFC 2253, last entry first
    } cases[] = {
        {"dev", "A;B", "", 1, "OU=J8031A,OU=001B78A1B2C3,O=B,O=A,CN=dev"},
        {"dev", "", ";;Lab", 1, "OU=Lab,OU=J8031A,OU=001B78A1B2C3,CN=dev"},
        {"", "QV Inc.", "", 0, nullptr},
    };
    ASSERT_EQ(setItem(mirlKeySSLNewKeys, rsaKey(1024)), 0);
    for (const Case &c : cases) {
        SubjectNameRecord r;
        // Starts from the defaults so that the MAC address and the product number are filled in;
        // the case then replaces three of the fields.
        secUtils_getDefaultSubjNameInfo(&r);
        snprintf(r.commonName, sizeof r.commonName, "%s", c.cn);
        snprintf(r.organization, sizeof r.organization, "%s", c.o);
        snprintf(r.organizationUnit, sizeof r.organizationUnit, "%s", c.ou);
        if (c.cn[0] == 0) {
            // The object refuses such a record; the recipe refuses it too.
            EXPECT_EQ(dmSetStruct(mirlKeySSLNewCertSubjectName, &r, sizeof r, 0), -1);
            // The object will not hold a record without a common name, so the lower-level
            // functions are called directly with a hand-made CertInfo.
            CertInfo info = {};
            info.version = 3;
            info.commonName = c.cn;
            info.organization = c.o;
            // tm_year counts from 1900, so 124 is 2024, and the zeroed month is January. A zero
            // day of the month would be no date at all, so the days are set to 1 and the missing
            // name is left as the reason to refuse.
            info.start.tm_year = info.end.tm_year = 124;
            info.start.tm_mday = info.end.tm_mday = 1;
            unsigned char *out = nullptr;
            const std::string &k = rsaKey(1024);
            EXPECT_EQ(createSelfSignedCert(&info, (const unsigned char *)k.data(), (int)k.size(), &out), -1);
            EXPECT_EQ(createCertReq(&info, (const unsigned char *)k.data(), (int)k.size(), &out), -1);
            // Neither failed call may leave a buffer behind, as the caller would not know to free
            // it.
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_GE(dmSetStruct(mirlKeySSLNewCertSubjectName, &r, sizeof r, 0), 0);
        // Emptied first, so that the certificate read below cannot be the one of the previous
        // case.
        secUtils_deleteInfo(mirlKeySSLNewCertificate, SEC_ITEM_MAX);
        EXPECT_EQ(
            secUtils_createSelfSignedCert(mirlKeySSLNewCertificate, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName,
                                          mirlKeySSLNewStartDate, mirlKeySSLNewEndDate),
            c.rc)
            << c.cn;
        EXPECT_EQ(
            secUtils_createCertRequest(mirlKeySSLCertificateRequest, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName),
            c.rc);
        if (c.subject == nullptr)
            continue;
        X509 *x = fromDer(item(mirlKeySSLNewCertificate));
        ASSERT_NE(x, nullptr);
        BIO *b = BIO_new(BIO_s_mem());
        // RFC 2253 order lists the entries from last to first, so the expected texts are to be
        // read from the right.
        X509_NAME_print_ex(b, X509_get_subject_name(x), 0, XN_FLAG_RFC2253);
        char *data = nullptr;
        long n = BIO_get_mem_data(b, &data);
        // The pointer leads into the BIO's own buffer, which has no terminator, so the string is
        // built by length and before BIO_free.
        EXPECT_EQ(std::string(data, (size_t)n), c.subject);
        BIO_free(b);
        X509_free(x);
    }
    // SetUp does not touch the subject object, so the default has to come back here for the tests
    // that read it.
    secUtils_deleteSubjectName(mirlKeySSLNewCertSubjectName);
}

TEST_F(Certs, RequestSignedByATestCaIsTakenAsTheAnswer)
{
    // The pair stays in the new keys for the whole test, since the answer from the CA is checked
    // against it.
    ASSERT_EQ(setItem(mirlKeySSLNewKeys, rsaKey(2048)), 0);
    SubjectNameRecord r;
    secUtils_getDefaultSubjNameInfo(&r);
    snprintf(r.organizationUnit, sizeof r.organizationUnit, "%s", "Lab");
    ASSERT_GE(dmSetStruct(mirlKeySSLNewCertSubjectName, &r, sizeof r, 0), 0);
    ASSERT_EQ(secUtils_createCertRequest(mirlKeySSLCertificateRequest, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName),
              1);
    std::string csr = item(mirlKeySSLCertificateRequest);
    ASSERT_LE(csr.size(), 1300u);
    // Searching from position 0 only makes this a test of the prefix: the request must begin with
    // the PEM marker.
    ASSERT_EQ(csr.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u) << csr;
    writeFile(file("req.pem"), csr);
    std::string out;
    ASSERT_EQ(run("openssl req -in " + file("req.pem") + " -verify -noout -text", &out), 0) << out;
    EXPECT_NE(out.find("OU = Lab"), std::string::npos) << out;
    // Unlike the self-signed certificate, which does get the MAC address as a unit.
    EXPECT_EQ(out.find("001B78A1B2C3"), std::string::npos) << "a request carries no MAC unit";
    EXPECT_NE(out.find("TLS Web Server Authentication"), std::string::npos) << out;
    // A test CA signs it.
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=TestCA -days 30 -keyout " + file("ca.key") +
                      " -out " + file("ca.pem"),
                  &out),
              0)
        << out;
    ASSERT_EQ(run("openssl x509 -req -in " + file("req.pem") + " -CA " + file("ca.pem") + " -CAkey " + file("ca.key") +
                      " -CAcreateserial -days 30 -outform DER -out " + file("signed.der"),
                  &out),
              0)
        << out;
    std::string signedDer = readFile(file("signed.der"));
    // The check is run by itself first, so that a refusal is seen apart from the storing, which
    // follows.
    EXPECT_EQ(validateSSLNewCertificate(mirlKeySSLNewCertificate, signedDer.data(), (uint32_t)signedDer.size()), 0);
    ASSERT_EQ(setItem(mirlKeySSLNewCertificate, signedDer), 0);
    // The answer names another issuer; 2 is also the type that StartupRecoveryCases expects for
    // its CA-signed identity.
    EXPECT_EQ(secUtils_getCertificateType(mirlKeySSLNewCertificate), 2);
    ASSERT_EQ(run("openssl x509 -inform DER -in " + file("signed.der") + " -out " + file("signed.pem")), 0);
    EXPECT_EQ(run("openssl verify -CAfile " + file("ca.pem") + " " + file("signed.pem"), &out), 0) << out;
    // An answer for another key, or a CA certificate, is refused.
    std::string ca = readFile(file("ca.pem"));
    std::vector<unsigned char> caDer(ca.begin(), ca.end());
    // The conversion works in place, so the buffer is given the full item size. The text length
    // must then come from the string, not from the enlarged vector.
    caDer.resize(SEC_ITEM_MAX);
    int n = secUtils_convertPEMToASN1(caDer.data(), (int)ca.size());
    ASSERT_GT(n, 0);
    // Cleared so that the code read after the call is known to come from this refusal.
    errnoSet(0);
    EXPECT_EQ(validateSSLNewCertificate(mirlKeySSLNewCertificate, caDer.data(), (uint32_t)n), -1);
    EXPECT_EQ(errnoGet(), 0x3130015);
    // The default recipe uses the 1024-bit test key, so this certificate cannot belong to the
    // 2048-bit pair the request was made with.
    X509 *other = makeCert(CertRecipe{});
    std::string otherDer = der(other);
    X509_free(other);
    EXPECT_EQ(validateSSLNewCertificate(mirlKeySSLNewCertificate, otherDer.data(), (uint32_t)otherDer.size()), -1);
    // A request that would not fit its 1300 bytes is not stored.
    snprintf(r.locality, sizeof r.locality, "%s", std::string(128, 'L').c_str());
    // Each field is within its own limit, so the record is accepted and only the request is too
    // long: 384 name bytes, 256 of modulus and 256 of signature are 896, about 1195 in Base64,
    // before the other parts, the line breaks and the marker lines.
    snprintf(r.state, sizeof r.state, "%s", std::string(128, 'S').c_str());
    snprintf(r.organization, sizeof r.organization, "%s", std::string(64, 'O').c_str());
    snprintf(r.organizationUnit, sizeof r.organizationUnit, "%s", std::string(64, 'U').c_str());
    ASSERT_GE(dmSetStruct(mirlKeySSLNewCertSubjectName, &r, sizeof r, 0), 0);
    EXPECT_EQ(secUtils_createCertRequest(mirlKeySSLCertificateRequest, mirlKeySSLNewKeys, mirlKeySSLNewCertSubjectName),
              0);
    // The size is checked before the item is written: a failed request must not destroy the one
    // already there.
    EXPECT_EQ(item(mirlKeySSLCertificateRequest), csr) << "the older request stays";
    secUtils_deleteSubjectName(mirlKeySSLNewCertSubjectName);
}

// ---------------------------------------------------------------- PKCS#12

TEST_F(Certs, Pkcs12ExportOpensWithTheOpensslTool)
{
    std::string d = newSelfSigned(1024);
    // The key is stored before the certificate, because the identity certificate is checked
    // against the key already in place.
    ASSERT_EQ(setItem(mirlKeySSLKeys, rsaKey(1024)), 0);
    ASSERT_EQ(setItem(mirlKeySSLCertificate, d), 0);
    std::vector<unsigned char> p12(SEC_ITEM_MAX);
    // Returns the length of the PKCS#12 data. It is binary and may hold zero bytes, so the length
    // has to travel with the buffer.
    int n = secUtils_convertASN1ToPKCS12(mirlKeySSLCertificate, mirlKeySSLKeys, "s3cret", p12.data());
    ASSERT_GT(n, 0);
    writeFile(file("out.p12"), std::string((const char *)p12.data(), (size_t)n));
    std::string out;
    ASSERT_EQ(run("openssl pkcs12 -in " + file("out.p12") + " -passin pass:s3cret -nodes", &out), 0) << out;
    EXPECT_NE(out.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(out.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(out.find("CN = QV Netvora 78A1B2C3"), std::string::npos) << out;
    // Opening with another password must fail, which shows that the given password is really in
    // use and not ignored.
    EXPECT_NE(run("openssl pkcs12 -in " + file("out.p12") + " -passin pass:wrong -nodes", &out), 0);
    // And it imports again.
    int c = secUtils_convertCertFromPKCS12("s3cret", p12.data());
    ASSERT_GT(c, 0);
    EXPECT_EQ(std::string((const char *)p12.data(), (size_t)c), d);
}

TEST_F(Certs, Pkcs12ImportsOfTheOpensslToolAndTheirCodes)
{
    std::string d = newSelfSigned(1024);
    writeFile(file("id.der"), d);
    writeFile(file("id.key.der"), rsaKey(1024));
    std::string out;
    ASSERT_EQ(run("openssl x509 -inform DER -in " + file("id.der") + " -out " + file("id.pem") +
                      " && openssl rsa -inform DER -in " + file("id.key.der") + " -out " + file("id.key"),
                  &out),
              0)
        << out;
    // Made with the default test key, the same as id.key: the openssl tool exports a certificate
    // together with a key only if the two match.
    X509 *md5 = makeCert(CertRecipe{.subject = "CN=old", .digest = EVP_md5()});
    writeFile(file("md5.pem"), pem(md5));
    X509_free(md5);
    // The arguments hold placeholders that the loop replaces with scratch paths: %K is the key, %C
    // the usual certificate and %M the one signed with MD5.
    struct Make {
        const char *name, *args;
    } makes[] = {
        {"plain", "-inkey %K -in %C"},    {"legacy", "-legacy -inkey %K -in %C"},
        {"nocert", "-inkey %K -nocerts"}, {"nokey", "-in %C -nokeys"},
        {"md5", "-inkey %K -in %M"},
    };
    for (const Make &m : makes) {
        std::string args = m.args;
        for (auto [from, to] : {std::pair<std::string, std::string>{"%K", file("id.key")},
                                std::pair<std::string, std::string>{"%C", file("id.pem")},
                                std::pair<std::string, std::string>{"%M", file("md5.pem")}})
            for (size_t at; (at = args.find(from)) != std::string::npos;)
                args.replace(at, from.size(), to);
        // All the files get the password pw; the case table below gives a wrong one where a
        // refusal is wanted.
        ASSERT_EQ(run("openssl pkcs12 -export -passout pass:pw " + args + " -out " + file(std::string(m.name) + ".p12"),
                      &out),
                  0)
            << m.name << out;
    }
    // Gives a fresh buffer of the full item size, zero after the file's bytes. Each import needs
    // its own, because it overwrites its input.
    auto load = [&](const char *name) {
        std::string bytes = readFile(file(std::string(name) + ".p12"));
        std::vector<unsigned char> b(SEC_ITEM_MAX, 0);
        memcpy(b.data(), bytes.data(), bytes.size());
        return b;
    };
    // The expected codes are -3 for a wrong password, -4 for a file without a certificate, -5 for
    // one without a key, -6 for data that is not PKCS#12 and -15 for an MD5 signature in FIPS
    // mode. In that last case the key import still succeeds: the digest matters to the certificate
    // import alone.
    struct Case {
        const char *file, *password;
        int fips;
        int cert, key; // the two imports' results: >0 a DER length
        int error; // errno after the certificate import, -1 unchecked
    } cases[] = {
        {"plain", "pw", 0, (int)d.size(), (int)rsaKey(1024).size(), -1},
        {"legacy", "pw", 0, (int)d.size(), (int)rsaKey(1024).size(), -1},
        {"plain", "nope", 0, -3, -3, -1},
        {"nocert", "pw", 0, -4, -4, -1},
        {"nokey", "pw", 0, -5, -5, -1},
        {"md5", "pw", 0, 1, 1, -1}, // any positive length
        {"md5", "pw", 1, -15, 1, 4},
        {"id.pem", "pw", 0, -6, -6, -1},
    };
    for (const Case &c : cases) {
        zvSslFipsModeSet(c.fips);
        // The PEM file is the input that is not PKCS#12. It has another suffix than the files load
        // reads, so it is copied in separately.
        std::vector<unsigned char> b =
            strstr(c.file, ".pem") ? std::vector<unsigned char>(SEC_ITEM_MAX, 0) : load(c.file);
        if (strstr(c.file, ".pem") != nullptr) {
            std::string text = readFile(file(c.file));
            memcpy(b.data(), text.data(), text.size());
        }
        // Copied before the first import, which would otherwise leave the certificate's DER for
        // the key import to read.
        std::vector<unsigned char> k = b;
        errnoSet(0);
        int rc = secUtils_convertCertFromPKCS12(c.password, b.data());
        // Taken before the key import runs, since that call could change errno.
        int error = errnoGet();
        int rk = secUtils_convertKeyPairFromPKCS12(c.password, k.data());
        zvSslFipsModeSet(0);
        if (c.cert == 1) {
            EXPECT_GT(rc, 0) << c.file;
        } else
            EXPECT_EQ(rc, c.cert) << c.file << " " << c.password << " fips " << c.fips;
        if (c.key == 1) {
            EXPECT_GT(rk, 0) << c.file;
        } else
            EXPECT_EQ(rk, c.key) << c.file << " " << c.password;
        if (c.error >= 0) {
            EXPECT_EQ(error, c.error) << c.file;
        }
        // Above 1 the table holds the exact length, and then the bytes must match too: packing and
        // unpacking may not re-encode the certificate.
        if (c.cert > 1) {
            EXPECT_EQ(std::string((const char *)b.data(), (size_t)rc), d) << c.file;
        }
        if (c.key > 1) {
            // The file carries the key in a PKCS#8 wrapping; the import has to give back the same
            // DER that rsaKey supplied.
            EXPECT_EQ(std::string((const char *)k.data(), (size_t)rk), rsaKey(1024)) << c.file;
        }
    }
    // The FIPS check of a file flags MD5 whatever the mode.
    std::vector<unsigned char> b = load("md5");
    // The mode is 0 at this point, and the same file passed the import above in that mode, so -15
    // shows that this check does not depend on it.
    errnoSet(0);
    EXPECT_EQ(secUtils_checkPKCS12CertForFIPS("pw", b.data()), -15);
    EXPECT_EQ(errnoGet(), 4);
    b = load("plain");
    EXPECT_EQ(secUtils_checkPKCS12CertForFIPS("pw", b.data()), 0);
}

// ---------------------------------------------------------------- tables of the checks

TEST_F(Certs, DateTexts)
{
    // Years must be at least 1960 and days must exist. A century is a leap year only when 400
    // divides it, so 2000 and 2400 have a 29 February and 2100 has not; 1900 would already fail on
    // the lower limit. Hours end at 23, minutes at 59, and the zone must be UTC.
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"2000-02-29 00:00 UTC", 0},  {"2024-02-29 00:00 UTC", 0},  {"1900-02-29 00:00 UTC", -1},
        {"2100-02-29 00:00 UTC", -1}, {"2400-02-29 00:00 UTC", 0},  {"2023-02-29 00:00 UTC", -1},
        {"1959-12-31 00:00 UTC", -1}, {"1960-01-01 00:00 UTC", 0},  {"2024-02-29 00:00 GMT", -1},
        {"2024-04-31 00:00 UTC", -1}, {"2024-12-31 23:59 UTC", 0},  {"2024-12-31 24:00 UTC", -1},
        {"2024-13-01 00:00 UTC", -1}, {"2024-00-10 00:00 UTC", -1}, {"2024-01-00 00:00 UTC", -1},
        {"9999-12-31 23:59 UTC", 0},  {"2024-06-15 12:60 UTC", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        errnoSet(0);
        // The length includes the terminator, as a stored string does: 20 characters make 21, the
        // number passed directly further down.
        EXPECT_EQ(validateSSLDate(mirlKeySSLStartDate, c.text, (uint32_t)strlen(c.text) + 1), c.rc) << c.text;
        if (c.rc != 0) {
            EXPECT_EQ(errnoGet(), 0x3130015) << c.text;
        }
    }
    // The new dates are refused while a request works.
    secUtilsSetResult(1);
    EXPECT_EQ(validateSSLDate(mirlKeySSLNewStartDate, "2024-02-29 00:00 UTC", 21), -1);
    // The dates of the present identity are not part of the running request and stay writable.
    EXPECT_EQ(validateSSLDate(mirlKeySSLStartDate, "2024-02-29 00:00 UTC", 21), 0);
    secUtilsSetResult(0);
    // Certificate times back to texts: UTCTime years 49 and 50, GeneralizedTime.
    struct Time {
        const char *asn1;
        bool generalized;
        const char *text;
    } times[] = {
        {"490101120000Z", false, "2049-01-01 12:00 UTC"},
        {"500101120000Z", false, "1950-01-01 12:00 UTC"},
        {"20510615093000Z", true, "2051-06-15 09:30 UTC"},
    };
    for (const Time &t : times) {
        ASN1_TIME *a = ASN1_TIME_new();
        ASSERT_EQ(t.generalized ? ASN1_GENERALIZEDTIME_set_string(a, t.asn1) : ASN1_UTCTIME_set_string(a, t.asn1), 1);
        char out[21] = {};
        EXPECT_EQ(secUtils_asn1TimeToStr(a, out), 1);
        EXPECT_STREQ(out, t.text);
        ASN1_TIME_free(a);
    }
    // The order is year, month, day, hour, minute. The numbers are as written, so January is 1 and
    // the year is whole, unlike the fields of struct tm.
    int f[5];
    secUtils_strTimeToInt("2024-01-05 07:09 UTC", f);
    EXPECT_EQ(std::vector<int>(f, f + 5), (std::vector<int>{2024, 1, 5, 7, 9}));
}

TEST_F(Certs, CharacterClasses)
{
    // The result is -1 when the text passes, otherwise the position, counted from 1, of the first
    // byte refused: in "my printer" class 3 stops at the space, the third character, and in
    // "caf\xC3\xA9" class 2 stops at byte 4. The classes differ: class 0 takes an ampersand but no
    // angle bracket, class 4 takes a space and an at sign but no ampersand.
    struct Case {
        const char *text;
        int mode, rc;
    } cases[] = {
        {"a<b", 0, 2},       {"plain text", 0, -1}, {"x'", 0, 2},          {"a&b", 0, -1},       {"", 0, -1},
        {"a\tb\r\n", 2, -1}, {"a\x01", 2, 2},       {"caf\xC3\xA9", 2, 4}, {"~ok~", 2, -1},      {"my printer", 3, 3},
        {"a@b", 3, 2},       {"a&b", 3, -1},        {"name_1", 3, -1},     {"user name", 4, -1}, {"a&b", 4, 2},
        {"a@b", 4, -1},      {"50%", 4, 3},         {"a<b", 0x100, 2},     {"a<b", 1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validateXSS(c.text, c.mode), c.rc) << c.text << " class " << c.mode;
}

TEST_F(Certs, SubjectRecordLengths)
{
    // The limits are 1 to 64 for the common name, up to 64 for organisation and unit, up to 128
    // for locality and state, 0 or 2 for the country, 12 for the MAC address and 7 for the product
    // number. With strict at 0 a MAC address of 13 passes.
    struct Case {
        int cn, o, ou, mac, product, locality, state, country;
        int strict, rc;
    } cases[] = {
        {1, 0, 0, 12, 6, 0, 0, 0, 1, 0},    {64, 64, 64, 12, 7, 128, 128, 2, 1, 0}, {0, 0, 0, 12, 6, 0, 0, 0, 1, -1},
        {65, 0, 0, 12, 6, 0, 0, 0, 1, -1},  {5, 65, 0, 12, 6, 0, 0, 0, 1, -1},      {5, 0, 65, 12, 6, 0, 0, 0, 1, -1},
        {5, 0, 0, 12, 6, 129, 0, 0, 1, -1}, {5, 0, 0, 12, 6, 0, 129, 0, 1, -1},     {5, 0, 0, 12, 6, 0, 0, 1, 1, -1},
        {5, 0, 0, 12, 6, 0, 0, 3, 1, -1},   {5, 0, 0, 13, 6, 0, 0, 0, 1, -1},       {5, 0, 0, 13, 6, 0, 0, 0, 0, 0},
        {5, 0, 0, 12, 8, 0, 0, 0, 1, -1},
    };
    for (const Case &c : cases) {
        // Fields fill their slots without terminators where the length asks for it.
        SubjectNameRecord r;
        memset(&r, 0, sizeof r);
        // Copies at most a slot's size, so a length that reaches it leaves no zero in the field.
        // The check must therefore bound its count by the slot and cannot rely on a terminator.
        auto fill = [](char *slot, size_t size, int n) { memset(slot, 'x', (size_t)n < size ? (size_t)n : size); };
        fill(r.commonName, sizeof r.commonName, c.cn);
        fill(r.organization, sizeof r.organization, c.o);
        fill(r.organizationUnit, sizeof r.organizationUnit, c.ou);
        fill(r.macAddress, sizeof r.macAddress, c.mac);
        fill(r.productNumber, sizeof r.productNumber, c.product);
        fill(r.locality, sizeof r.locality, c.locality);
        fill(r.state, sizeof r.state, c.state);
        fill(r.country, sizeof r.country, c.country);
        errnoSet(0);
        EXPECT_EQ(validateSubjName(&r, c.strict), c.rc) << c.cn << " " << c.o << " " << c.ou << " " << c.mac;
        if (c.rc != 0) {
            // A wrong record has its own code, different from the 0x3130015 of refused dates and
            // certificates.
            EXPECT_EQ(errnoGet(), 0x3130002);
        }
    }
}

TEST_F(Certs, SecurityRequests)
{
    // Request 1 passes while idle and is refused once another is in progress. Request 7 takes an
    // item key as its argument and is refused when that is 0.
    struct Case {
        uint32_t inProgress, code, argument;
        int rc;
    } cases[] = {
        {0, 1, 0, 0}, {0, 7, 0, -1}, {0, 7, mirlKeySSLSpareKeys, 0}, {0, 8, 0, -1}, {1, 1, 0, -1},
        {0, 0, 0, 0}, {0, 6, 0, 0},
    };
    for (const Case &c : cases) {
        // The state comes from the object and not from the request, so it is set before each
        // check.
        ASSERT_GE(dmSetUint32(mirlKeySSLReqInProg, c.inProgress, 0), 0);
        SecurityRequest r = {c.code, c.argument};
        EXPECT_EQ(validateSecurityRequest(mirlKeySecurityRequest, &r, sizeof r), c.rc)
            << c.inProgress << " " << c.code << " " << c.argument;
    }
    dmSetUint32(mirlKeySSLReqInProg, 0, 0);
}

TEST_F(Certs, TrustedCaKinds)
{
    // Kind 0 wants a root, whose issuer and subject are equal; kind 1 wants an intermediate, whose
    // names differ; kind 2 takes either.
    struct Rule {
        uint32_t kind;
        const char *issuer, *subject;
        int rc;
    } rules[] = {
        {0, "/CN=Root", "/CN=Root", 0}, {0, "/CN=Root", "/CN=Sub", -1}, {1, "/CN=Root", "/CN=Root", -1},
        {1, "/CN=Root", "/CN=Sub", 0},  {2, "/CN=A", "/CN=A", 0},
    };
    for (const Rule &r : rules)
        EXPECT_EQ(checkIntermediateCAConstraints(r.kind, r.issuer, r.subject), r.rc) << r.kind << r.subject;
    const std::string &rootKey = rsaKey(1024, 1);
    // Key 1 is the root's own key and also signs the intermediate, so the two form a real chain.
    // The intermediate has key 2, which later signs the child.
    X509 *root = makeCert(
        CertRecipe{.subject = "CN=Root", .extensions = {{"basicConstraints", "critical,CA:TRUE"}}, .keyIndex = 1});
    X509 *sub = makeCert(CertRecipe{.subject = "CN=Sub",
                                    .issuer = "CN=Root",
                                    .extensions = {{"basicConstraints", "critical,CA:TRUE"}},
                                    .keyIndex = 2,
                                    .signingKey = &rootKey});
    X509 *leaf = makeCert(CertRecipe{.subject = "CN=Leaf", .extensions = {{"basicConstraints", "CA:FALSE"}}});
    // A version-1 certificate has no basicConstraints to say it is a CA. As a self-signed one it
    // is still taken for kind 0.
    X509 *v1 = makeCert(CertRecipe{.subject = "CN=Old", .version = 1});
    X509 *md5 =
        makeCert(CertRecipe{.subject = "CN=Md5", .extensions = {{"basicConstraints", "CA:TRUE"}}, .digest = EVP_md5()});
    // The certificate with CA:FALSE is refused even for kind 0, and the MD5 one is refused in FIPS
    // mode only.
    struct Case {
        X509 *cert;
        uint32_t kind, fips;
        int rc;
    } cases[] = {
        {root, 0, 0, 0}, {sub, 0, 0, -1}, {root, 1, 0, -1}, {sub, 1, 0, 0},  {leaf, 0, 0, -1},
        {v1, 0, 0, 0},   {v1, 1, 0, -1},  {md5, 0, 0, 0},   {md5, 0, 1, -1},
    };
    for (const Case &c : cases) {
        // The validator reads the wanted kind from this object, so the same certificate can pass
        // or fail with no change to the call.
        ASSERT_GE(dmSetUint32(mirlKeyCAType, c.kind, 0), 0);
        zvSslFipsModeSet((int)c.fips);
        std::string d = der(c.cert);
        EXPECT_EQ(validateTLSTrustedCACertificate(mirlKeyTLSTrustedCACertificate, d.data(), (uint32_t)d.size()), c.rc)
            << X509_NAME_oneline(X509_get_subject_name(c.cert), nullptr, 0) << " kind " << c.kind;
    }
    zvSslFipsModeSet(0);
    dmSetUint32(mirlKeyCAType, 0, 0);
    // A working request other than 6 blocks the write.
    secUtilsSetResult(1);
    // The root would pass for kind 0, as the table shows, so the refusal comes from the working
    // request alone.
    std::string d = der(root);
    EXPECT_EQ(validateTLSTrustedCACertificate(mirlKeyTLSTrustedCACertificate, d.data(), (uint32_t)d.size()), -1);
    secUtilsSetResult(0);
    // The intermediate CA as its own anchor.
    ASSERT_EQ(dmSetUint32(mirlKeyCAType, 1, 0), 0);
    std::string subDer = der(sub);
    // Storing works because the kind was set to 1 just before; with kind 0 the item would refuse
    // an intermediate.
    ASSERT_EQ(setItem(mirlKeyTLSTrustedCACertificate, subDer), 0);
    // Asks about the given certificate, not about the item in general: the root is a valid CA but
    // not the one stored, and gets -1.
    EXPECT_EQ(isInterMediateCAInUse(sub), 1);
    EXPECT_EQ(isInterMediateCAInUse(root), -1);
    const std::string &subKey = rsaKey(1024, 2);
    X509 *child = makeCert(CertRecipe{.subject = "CN=Child", .issuer = "CN=Sub", .keyIndex = 3, .signingKey = &subKey});
    // The store holds the intermediate but not the root. OpenSSL normally wants a chain that ends
    // in a self-signed certificate, so the first round fails; with partial chains allowed the
    // intermediate itself is the anchor and the second succeeds. The expected result thus equals
    // the flag.
    for (int partial = 0; partial < 2; partial++) {
        X509_STORE *store = X509_STORE_new();
        // The store takes its own reference, so freeing the store leaves the intermediate valid
        // for the next round.
        X509_STORE_add_cert(store, sub);
        if (partial)
            secUtils_setPartialChain(store);
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, child, nullptr);
        EXPECT_EQ(X509_verify_cert(ctx), partial) << "partial " << partial;
        // The context refers to the store without owning it and so is freed first.
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
    }
    secUtils_deleteInfo(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX);
    // Emptying the trusted CA also puts the kind back from 1 to 0, without a separate write.
    EXPECT_EQ(u32(mirlKeyCAType), 0u);
    for (X509 *x : {root, sub, leaf, v1, md5, child})
        X509_free(x);
    // The failed verification and the refused certificates can leave entries in OpenSSL's error
    // queue, which belongs to the thread and would be seen by later tests.
    ERR_clear_error();
}

TEST_F(Certs, HostNamesAgainstAlternativeNames)
{
    // Names compare without regard to case. A star stands for exactly one label and needs a dot
    // after it, so *.example.com covers printer.example.com but neither a.b.example.com nor
    // example.com, and badexample.com does not pass as a suffix match. E-mail and URI names are
    // compared as well; an IP entry does not match the text of its address.
    struct Case {
        const char *names, *host;
        int rc;
    } cases[] = {
        {"DNS:printer.example.com", "printer.example.com", 1},
        {"DNS:PRINTER.example.com", "printer.EXAMPLE.com", 1},
        {"DNS:*.example.com", "printer.example.com", 1},
        {"DNS:*.example.com", "a.b.example.com", 0},
        {"DNS:*.example.com", "example.com", 0},
        {"DNS:*", "anything", 0},
        {"DNS:*com", "printer.example.com", 0},
        {"DNS:*.example.com,DNS:example.com", "badexample.com", 0},
        {"DNS:*.example.com,DNS:example.com", "example.com", 1},
        {"DNS:other.com,email:printer@example.com", "printer@example.com", 1},
        {"URI:http://printer", "http://printer", 1},
        {"IP:10.0.0.1", "10.0.0.1", 0},
        {"", "printer", 0},
    };
    for (const Case &c : cases) {
        CertRecipe recipe;
        // With no names given the certificate gets no alternative-name extension at all, and the
        // match must then fail.
        if (c.names[0] != 0)
            recipe.extensions = {{"subjectAltName", c.names}};
        X509 *x = makeCert(recipe);
        EXPECT_EQ(matchAltSubjectName(x, c.host), c.rc) << c.names << " vs " << c.host;
        X509_free(x);
    }
}

TEST_F(Certs, ChainStatusBits)
{
    // Each known bit is translated to one OpenSSL error number, and no bits at all means valid.
    // When two bits are set the lower one decides in both cases here: 0x8 with 0x4 gives 23 and
    // not 7, 0x20000 with 0x100 gives 41 and not 9. The unlisted top bit still makes the chain
    // invalid, though the error stays 0.
    struct Case {
        uint32_t bits;
        int error, rc;
    } cases[] = {
        {0, 0, 1},
        {0x1, 9, 0},
        {0x2, 9, 0},
        {0x4, 23, 0},
        {0x8, 7, 0},
        {0x10, 26, 0},
        {0x20, 24, 0},
        {0x40, 3, 0},
        {0x100, 41, 0},
        {0x4000000, 27, 0},
        {0x20000, 9, 0},
        {0x40000, 8, 0},
        {0x80000, 26, 0},
        {0x200000, 26, 0},
        {0x80000000, 0, 0},
        {0x8 | 0x4, 23, 0},
        {0x20000 | 0x100, 41, 0},
    };
    X509_STORE *store = X509_STORE_new();
    X509 *x = makeCert(CertRecipe{});
    for (const Case &c : cases) {
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, x, nullptr);
        // A value that no case expects, so that an error of 0 afterwards is known to have been
        // written by the conversion.
        X509_STORE_CTX_set_error(ctx, 99);
        EXPECT_EQ(secUtils_convertMSCrytoErrorToOpenSSL(c.bits, ctx), c.rc) << std::hex << c.bits;
        EXPECT_EQ(X509_STORE_CTX_get_error(ctx), c.error) << std::hex << c.bits;
        X509_STORE_CTX_free(ctx);
    }
    // Without the printer's certificate service the answer holds no result: invalid.
    STACK_OF(X509) *chain = sk_X509_new_null();
    // Pushing takes no reference. The stack and the certificate are therefore freed separately
    // below, after the context that points to both.
    sk_X509_push(chain, x);
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, x, chain);
    EXPECT_EQ(secUtils_certChainVerify(ctx, nullptr), 0);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    X509_free(x);
    X509_STORE_free(store);
}

TEST_F(Certs, CertificateDatesAgainstTheClock)
{
    // The offsets are in days from now. They keep a day or more between the clock and each limit,
    // so the time the test takes does not matter.
    X509 *expired = makeCert(CertRecipe{.notBeforeDays = -30, .notAfterDays = -1});
    X509 *future = makeCert(CertRecipe{.notBeforeDays = 2, .notAfterDays = 30});
    X509 *valid = makeCert(CertRecipe{});
    time_t now = time(nullptr);
    EXPECT_EQ(validateCertificateTime(valid, now), 0);
    // The codes tell the two directions apart: -18 for a certificate that has run out, -16 for one
    // not yet valid.
    EXPECT_EQ(validateCertificateTime(expired, now), -18);
    EXPECT_EQ(validateCertificateTime(future, now), -16);
    // A time of 0 means that there is no clock, and then even the expired certificate is accepted.
    EXPECT_EQ(validateCertificateTime(expired, 0), 0);
    // The printer of this test has no clock: enforcement 0 accepts, 1 refuses, 2 accepts.
    for (auto [enforce, rc] : {std::pair<uint32_t, int>{0, 0}, {1, -1}, {2, 0}}) {
        ASSERT_GE(dmSetUint32(mirlKeySSLRTCEnforce, enforce, 0), 0);
        // The expired certificate is used so that an acceptance can come only from the setting.
        // Value 1 turns the missing clock itself into a refusal.
        EXPECT_EQ(secUtils_validateCertificateDate(expired), rc) << enforce;
    }
    // SetUp does not reset the enforcement, and a value of 1 left here would make later date
    // checks fail.
    dmSetUint32(mirlKeySSLRTCEnforce, 0, 0);
    for (X509 *x : {expired, future, valid})
        X509_free(x);
}

// The FIPS consistency checks of a commit, with the values of a session.
TEST_F(Certs, FipsCommitMasks)
{
    X509 *md5Ca = makeCert(
        CertRecipe{.subject = "CN=OldCA", .extensions = {{"basicConstraints", "CA:TRUE"}}, .digest = EVP_md5()});
    std::string md5Der = der(md5Ca);
    X509_free(md5Ca);
    // The mask adds up the findings: 8 for an MD5 trusted CA when FIPS goes on, 32 for a strength
    // lowered in FIPS mode, 64 for high strength without protocol bit 8. Protocol 14 is 8 + 4 + 2
    // and has that bit, 6 is 4 + 2 and has not. The last case has two findings, 8 + 64 = 72. A
    // strength that was already low is no finding, since it is the change that counts.
    struct Case {
        const char *what;
        uint32_t fipsNow, fipsSession, strengthNow, strengthSession, protocolSession;
        bool md5Ca;
        int mask;
    } cases[] = {
        {"nothing", 0, 0, 1, 1, 14, false, 0},
        {"high without TLS 1.2", 0, 0, 1, 2, 6, false, 64},
        {"high with TLS 1.2", 0, 0, 1, 2, 8, false, 0},
        {"strength lowered in FIPS mode", 1, 1, 1, 0, 14, false, 32},
        {"strength low before", 1, 1, 0, 0, 14, false, 0},
        {"FIPS on with an MD5 CA", 0, 1, 1, 1, 14, true, 8},
        {"FIPS off with an MD5 CA", 0, 0, 1, 1, 14, true, 0},
        {"both", 0, 1, 1, 2, 6, true, 72},
    };
    for (const Case &c : cases) {
        ASSERT_GE(dmSetUint32(mirlKeyFipsMode, c.fipsNow, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, c.strengthNow, 0), 0);
        // The MD5 CA can be stored because the SSL layer is not in FIPS mode here; in that mode
        // its item would refuse it.
        ASSERT_EQ(setItem(mirlKeyTLSTrustedCACertificate, c.md5Ca ? md5Der : ""), 0);
        int error = 0;
        void *session = tmOpenSession(eCfgReadWrite | eCfgWeb, &error);
        ASSERT_NE(session, nullptr);
        // These values exist in the session only. The check has to compare them with the present
        // values written above, and nothing is committed.
        ASSERT_EQ(tcpTransSetUint32(session, mirlKeyFipsMode, c.fipsSession, 0), 0) << c.what;
        ASSERT_EQ(tcpTransSetUint32(session, mirlKeySSLEncryptStrength, c.strengthSession, 0), 0) << c.what;
        ASSERT_EQ(tcpTransSetUint32(session, mirlKeySSLProtocolType, c.protocolSession, 0), 0) << c.what;
        EXPECT_EQ(fipsModeValidateInterdependencies(session), c.mask != 0 ? -1 : 0) << c.what;
        // The mask is written for a passing case as well: "high with TLS 1.2" comes right after a
        // case that left 64 and must read 0.
        EXPECT_EQ(u32(mirlKeyFipsValidationErrCode), (uint32_t)c.mask) << c.what;
        EXPECT_EQ(zvSslFipsMode(), 0) << "the check leaves the mode as it was";
        // Drops the session's values, so the next case starts from what it writes itself.
        tmAbort(session);
    }
    dmSetUint32(mirlKeyFipsMode, 0, 0);
    // The strength is not among the settings SetUp resets, so it goes back to 1 here.
    dmSetUint32(mirlKeySSLEncryptStrength, 1, 0);
    secUtils_deleteInfo(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX);
}

// ---------------------------------------------------------------- the start-up check

TEST_F(Certs, StartupRecoveryCases)
{
    // The device's own certificate, kept for the second half of the test. The table uses a
    // CA-signed one instead, because startupRecovery would drop this one.
    std::string cert = newSelfSigned(1024);
    // A CA-signed identity: no fix-up applies to it.
    const std::string &caKey = rsaKey(1024, 1);
    X509 *signedCert = makeCert(CertRecipe{.subject = "CN=id", .issuer = "CN=Root", .signingKey = &caKey});
    std::string caSigned = der(signedCert);
    X509_free(signedCert);
    const std::string &key = rsaKey(1024);
    // The flags say which of the identity certificate, new certificate, identity key and new key
    // exist before and after. With no wait, a key lacking its certificate is dropped. With a wait,
    // a new key, or an identity key alone, means an open request: state 2 and the keys stay. If
    // the new certificate has already arrived, the wait is cleared and nothing is removed.
    struct Case {
        const char *what;
        uint32_t wait;
        bool c, nc, k, nk;
        uint32_t state, waitAfter;
        bool cAfter, ncAfter, kAfter, nkAfter;
        uint32_t type;
    } cases[] = {
        {"empty", 0, false, false, false, false, 0, 0, false, false, false, false, 0},
        {"identity", 0, true, false, true, false, 0, 0, true, false, true, false, 2},
        {"lone identity key", 0, false, false, true, false, 0, 0, false, false, false, false, 0},
        {"lone new key", 0, true, false, true, true, 0, 0, true, false, true, false, 2},
        {"request outstanding", 1, true, false, true, true, 2, 1, true, false, true, true, 2},
        {"first request outstanding", 1, false, false, true, false, 2, 1, false, false, true, false, 0},
        {"wait without a request", 1, true, true, true, true, 0, 0, true, true, true, true, 2},
    };
    for (const Case &c : cases) {
        // Each case writes all four items, present or not, so nothing from the case before
        // remains.
        ASSERT_EQ(setItem(mirlKeySSLKeys, c.k ? key : ""), 0);
        ASSERT_EQ(setItem(mirlKeySSLNewKeys, c.nk ? key : ""), 0);
        // The identity check wants the identity's key: set the certificate after the key.
        ASSERT_EQ(setItem(mirlKeySSLCertificate, c.c ? caSigned : ""), 0) << c.what;
        ASSERT_EQ(setItem(mirlKeySSLNewCertificate, c.nc ? caSigned : ""), 0) << c.what;
        ASSERT_GE(dmSetUint32(mirlKeySSLWaitForCert, c.wait, 0), 0);
        // State 3 is expected by no case, so a 0 or 2 read afterwards must come from
        // startupRecovery.
        ASSERT_GE(dmSetUint32(mirlKeySSLCertState, 3, 0), 0);
        startupRecovery();
        EXPECT_EQ(u32(mirlKeySSLCertState), c.state) << c.what;
        EXPECT_EQ(u32(mirlKeySSLWaitForCert), c.waitAfter) << c.what;
        EXPECT_EQ(!item(mirlKeySSLCertificate).empty(), c.cAfter) << c.what;
        EXPECT_EQ(!item(mirlKeySSLNewCertificate).empty(), c.ncAfter) << c.what;
        EXPECT_EQ(!item(mirlKeySSLKeys).empty(), c.kAfter) << c.what;
        EXPECT_EQ(!item(mirlKeySSLNewKeys).empty(), c.nkAfter) << c.what;
        EXPECT_EQ(u32(mirlKeySSLCertificateType), c.type) << c.what;
    }
    // The own self-signed certificate with a 1024-bit key is made anew: dropped with its key,
    // 2048 bits and SHA-256 asked for the next one.
    ASSERT_EQ(setItem(mirlKeySSLKeys, key), 0);
    ASSERT_EQ(setItem(mirlKeySSLCertificate, cert), 0);
    EXPECT_EQ(secUtils_triggerNewSelfSignedCert(mirlKeySSLCertificate), 1);
    // The last case of the table left the CA-signed certificate in the new item, so there is
    // nothing to renew there.
    EXPECT_EQ(secUtils_triggerNewSelfSignedCert(mirlKeySSLNewCertificate), 0);
    // The certificate names this device's MAC address in one of its units, which marks it as the
    // device's own.
    EXPECT_EQ(secUtils_CheckMacField(), 1);
    // The size and the hash start at other values than those expected, so 2048 and 2 can only have
    // been set by the recovery.
    ASSERT_GE(dmSetUint32(mirlKeySSLRSAModSize, 1024, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyCertificateHashType, 0, 0), 0);
    startupRecovery();
    // The recovery removes the pair and sets the parameters but creates nothing itself: both items
    // are still empty when it returns.
    EXPECT_EQ(item(mirlKeySSLCertificate), "");
    EXPECT_EQ(item(mirlKeySSLKeys), "");
    EXPECT_EQ(u32(mirlKeySSLRSAModSize), 2048u);
    EXPECT_EQ(u32(mirlKeyCertificateHashType), 2u);
    // The identity of firmware before these parts (only a common name, server authentication
    // alone) is made anew too; one that adds an organisation is kept.
    for (auto [subject, dropped] : {std::pair<const char *, bool>{"CN=printer", true}, {"CN=printer,O=Lab", false}}) {
        ASSERT_EQ(setItem(mirlKeySSLKeys, key), 0);
        // The extended key usage must be server authentication alone in both cases; the
        // organisation is the single difference that decides.
        X509 *earlier = makeCert(CertRecipe{.subject = subject, .extensions = {{"extendedKeyUsage", "serverAuth"}}});
        ASSERT_EQ(setItem(mirlKeySSLCertificate, der(earlier)), 0);
        X509_free(earlier);
        startupRecovery();
        EXPECT_EQ(item(mirlKeySSLCertificate).empty(), dropped) << subject;
    }
    // Another device's certificate is not this device's own.
    ASSERT_EQ(setItem(mirlKeySSLKeys, key), 0);
    // Built like the device's own name, with a MAC address as its unit but a different one, so the
    // comparison has to look at the value and not at the form.
    X509 *foreign = makeCert(CertRecipe{.subject = "CN=QV Netvora 00000000,OU=001B78000000"});
    ASSERT_EQ(setItem(mirlKeySSLCertificate, der(foreign)), 0);
    X509_free(foreign);
    EXPECT_EQ(secUtils_CheckMacField(), 0);
    EXPECT_EQ(secUtils_triggerNewSelfSignedCert(mirlKeySSLCertificate), 0);
}

// The reset of the persistent keys: the identity, the new pair, the trusted CA and the saved
// random-generator state emptied, a pending wait and the result cleared, the spare pair kept;
// an emptying that fails is its failure.
TEST_F(Certs, PersistentKeysReset)
{
    const std::string &key = rsaKey(1024);
    std::string cert = newSelfSigned(1024);
    const std::string state(64, 's');
    // The items the reset must empty. The spare keys are left out on purpose and checked for the
    // opposite.
    const uint32_t emptied[] = {mirlKeySSLKeys,
                                mirlKeySSLNewKeys,
                                mirlKeySSLCertificate,
                                mirlKeySSLNewCertificate,
                                mirlKeyTLSTrustedCACertificate,
                                mirlKeySSLRNGState};
    // Fills everything the reset touches, so that an empty item afterwards is its work. It runs
    // before both halves of the test.
    auto fill = [&] {
        for (uint32_t k : {mirlKeySSLKeys, mirlKeySSLNewKeys, mirlKeySSLSpareKeys})
            ASSERT_EQ(setItem(k, key), 0);
        // The certificates follow the keys, since the identity certificate is checked against its
        // key.
        for (uint32_t k : {mirlKeySSLCertificate, mirlKeySSLNewCertificate, mirlKeyTLSTrustedCACertificate})
            ASSERT_EQ(setItem(k, cert), 0) << std::hex << k;
        ASSERT_EQ(setItem(mirlKeySSLRNGState, state), 0);
        // Raised only after the trusted CA is stored: the certificate is self-signed, and kind 1
        // would refuse it.
        ASSERT_GE(dmSetUint32(mirlKeyCAType, 1, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySSLWaitForCert, 1, 0), 0);
        // Comes last, because a working result of 1 blocks the write of the trusted CA.
        secUtilsSetResult(1);
    };
    auto expectEmptied = [&] {
        for (uint32_t k : emptied)
            EXPECT_EQ(item(k), "") << std::hex << k;
        // The spare pair must survive byte for byte.
        EXPECT_EQ(item(mirlKeySSLSpareKeys), key);
        EXPECT_EQ(u32(mirlKeyCAType), 0u);
        EXPECT_EQ(u32(mirlKeySSLWaitForCert), 0u);
        EXPECT_EQ(secUtilsResult(), 0u);
    };
    fill();
    EXPECT_EQ(securityResetPersistentKeys(), 1);
    expectEmptied();

    // The generator state cannot be emptied (its key is gone): the reset says so, and still
    // empties the rest.
    fill();
    // With the key gone, the attempt to empty it fails. The other items still exist, which
    // separates a reset that goes on from one that stops at the first failure.
    ASSERT_EQ(dmDestroy(mirlKeySSLRNGState), 0);
    EXPECT_EQ(securityResetPersistentKeys(), 0);
    // Static because the recreated key is handed pointers to them and outlives this test. The
    // value buffer has room for the 1024 characters allowed and a terminator.
    static unsigned char stateValue[1025];
    static const unsigned char kEmpty[1] = {0};
    // The key is created again before expectEmptied reads it, and so that later tests find it in
    // place.
    ASSERT_EQ(dmCreateUniCode(mirlKeySSLRNGState, dmGetDefault, dmSetDefault, nullptr, kEmpty, 1, 1024, stateValue, 1),
              0);
    expectEmptied();
}

// ---------------------------------------------------------------- keys, kinds, fingerprints

// Encrypts with the public key of the PKCS#1 DER at padding (OAEP with SHA-1, or PKCS#1 v1.5).
std::string rsaEncrypt(const unsigned char *publicKeyDer, int length, const std::string &plain, int padding)
{
    // d2i_PublicKey moves the pointer it is given, so it works on a copy.
    const unsigned char *p = publicKeyDer;
    EVP_PKEY *pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length);
    EVP_PKEY_CTX *ctx = pkey != nullptr ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    // Large enough for a modulus of 4096 bits; the real length comes back in n.
    std::string out(512, '\0');
    size_t n = out.size();
    // The chain stops at the first step that fails, a null context included. The caller then gets
    // an empty string, which its check of the length catches.
    bool ok =
        ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        EVP_PKEY_encrypt(ctx, (unsigned char *)out.data(), &n, (const unsigned char *)plain.data(), plain.size()) == 1;
    // Both free functions accept null, so no failure path needs a branch of its own.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    out.resize(ok ? n : 0);
    return out;
}

// Secrets a manager sends in: OAEP only, the cipher text exactly the modulus long, the plain
// text within the caller's buffer; nothing is left in it after a refusal.
TEST_F(Certs, OaepDecryptionOfSecretsSentIn)
{
    ASSERT_EQ(setItem(mirlKeySSLKeys, rsaKey(1024)), 0);
    unsigned char pub[2048], plain[128];
    int n = secUtils_getPublicKey(mirlKeySSLKeys, pub, sizeof pub);
    ASSERT_GT(n, 0);
    const std::string secret = "pass phrase 1";
    std::string oaep = rsaEncrypt(pub, n, secret, RSA_PKCS1_OAEP_PADDING);
    std::string v15 = rsaEncrypt(pub, n, secret, RSA_PKCS1_PADDING);
    // A 1024-bit modulus is 128 bytes, and RSA output has that length with either padding, so the
    // length alone cannot tell the two apart.
    ASSERT_EQ(oaep.size(), 128u);
    ASSERT_EQ(v15.size(), 128u);
    auto decrypt = [&](const std::string &c, int outMax) {
        // A known pattern in the buffer shows afterwards whether a refused call wrote to it.
        memset(plain, 0x5A, sizeof plain);
        return secUtils_rsaPrivKeyDecryptOaep(mirlKeySSLKeys, (const unsigned char *)c.data(), (int)c.size(), plain,
                                              outMax);
    };
    ASSERT_EQ(decrypt(oaep, sizeof plain), (int)secret.size());
    EXPECT_EQ(std::string((const char *)plain, secret.size()), secret);
    // Each entry departs from the accepted call in one respect. The secret has 13 characters, so a
    // buffer of 12 is the largest that must be refused.
    struct Case {
        const char *what;
        std::string cipher;
        int outMax;
    } const refused[] = {
        {"PKCS#1 v1.5", v15, (int)sizeof plain},
        {"one byte short", oaep.substr(1), (int)sizeof plain},
        {"one byte long", oaep + std::string(1, '\0'), (int)sizeof plain},
        {"a changed byte", std::string(1, (char)(oaep[0] ^ 1)) + oaep.substr(1), (int)sizeof plain},
        {"a buffer too small", oaep, (int)secret.size() - 1},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decrypt(c.cipher, c.outMax), -1);
        // All 128 bytes must still hold the pattern: not even part of a plain text may reach the
        // caller after a refusal.
        EXPECT_EQ(std::count(plain, plain + sizeof plain, 0x5A), (long)sizeof plain);
    }
}

TEST_F(Certs, KeysFingerprintsAndConversions)
{
    std::string cert = newSelfSigned(1024);
    ASSERT_EQ(setItem(mirlKeySSLKeys, rsaKey(1024)), 0);
    ASSERT_EQ(setItem(mirlKeySSLCertificate, cert), 0);
    // The size of the key item is in bytes, the size for the identity certificate below in bits:
    // 128 * 8 = 1024.
    EXPECT_EQ(secUtils_getRSAModulusSize(mirlKeySSLKeys), 128);
    EXPECT_EQ(secUtils_getIDCertRSAKeySize(), 1024);
    unsigned char pub[2048], cipher[256], plain[256];
    int n = secUtils_getPublicKey(mirlKeySSLKeys, pub, sizeof pub);
    ASSERT_GT(n, 0);
    // One byte less than the key needs is refused, with an error and not a shortened key.
    EXPECT_EQ(secUtils_getPublicKey(mirlKeySSLKeys, pub, n - 1), -1);
    const char secret[] = "a secret of the card";
    // The size includes the terminator, so 21 bytes go in and come back, and the cipher text is as
    // long as the modulus.
    int c = secUtils_rsaPubKeyEncrypt(pub, (const unsigned char *)secret, sizeof secret, cipher);
    ASSERT_EQ(c, 128);
    EXPECT_EQ(secUtils_rsaPrivKeyDecrypt(mirlKeySSLKeys, cipher, c, plain), (int)sizeof secret);
    EXPECT_EQ(memcmp(plain, secret, sizeof secret), 0);
    // PKCS#1 v1.5 padding would allow up to 128 - 11 = 117 bytes with this key. The function
    // refuses that many, so its own limit is lower.
    unsigned char big[117] = {};
    EXPECT_EQ(secUtils_rsaPubKeyEncrypt(pub, big, sizeof big, cipher), -1);
    // Fingerprints as the openssl tool gives them.
    char print[41];
    ASSERT_EQ(secUtils_getCertFingerPrint(mirlKeySSLCertificate, print, sizeof print, 1), 40);
    writeFile(file("fp.der"), cert);
    std::string out;
    ASSERT_EQ(run("openssl x509 -inform DER -in " + file("fp.der") + " -noout -fingerprint -sha1", &out), 0);
    std::string colons;
    // Puts the digits into the tool's form, pairs in capitals with colons between them: "a1b2"
    // becomes "A1:B2".
    for (size_t i = 0; i < 40; i += 2)
        colons += (i ? ":" : "") + std::string(print + i, 2);
    for (char &ch : colons)
        ch = (char)toupper((unsigned char)ch);
    EXPECT_NE(out.find(colons), std::string::npos) << out << " " << print;
    EXPECT_EQ(secUtils_getCertFingerPrint(mirlKeySSLCertificate, print, 40, 1), -1);
    char md5[33];
    // Kind 2 is MD5 with 32 digits, and a kind of 3 is refused even though the buffer is large
    // enough for MD5.
    EXPECT_EQ(secUtils_getCertFingerPrint(mirlKeySSLCertificate, md5, sizeof md5, 2), 32);
    EXPECT_EQ(secUtils_getCertFingerPrint(mirlKeySSLCertificate, md5, sizeof md5, 3), -1);
    secUtils_deleteInfo(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX);
    EXPECT_EQ(secUtils_getCertFingerPrint(mirlKeyTLSTrustedCACertificate, print, sizeof print, 1), -1);
    // PEM to DER in place; DER stays DER; Base64 both ways.
    X509 *x = fromDer(cert);
    // Text before the BEGIN line is allowed in PEM files, and the conversion has to skip it.
    std::string p = "junk before\n" + pem(x);
    X509_free(x);
    std::vector<unsigned char> b(SEC_ITEM_MAX, 0);
    memcpy(b.data(), p.data(), p.size());
    EXPECT_EQ(secUtils_validateASN1Format(b.data()), 0);
    // The DER replaces the PEM text in the same buffer. It is shorter, so the returned length
    // marks where the certificate ends and remains of the text may follow.
    ASSERT_EQ(secUtils_convertPEMToASN1(b.data(), (int)p.size()), (int)cert.size());
    EXPECT_EQ(std::string((const char *)b.data(), cert.size()), cert);
    EXPECT_EQ(secUtils_validateASN1Format(b.data()), 1);
    // The first argument is the encoding, 1 for PEM and 0 for DER. The result is 1 for a
    // certificate, and -1 for other data or an unknown encoding. A single zero byte gives 0, so it
    // is kept apart from data that fails to parse.
    EXPECT_EQ(secUtils_getEncodedCertType(1, (const unsigned char *)p.data(), (int)p.size(), nullptr), 1);
    EXPECT_EQ(secUtils_getEncodedCertType(0, (const unsigned char *)"\0", 1, nullptr), 0);
    EXPECT_EQ(secUtils_getEncodedCertType(0, (const unsigned char *)"xx", 2, nullptr), -1);
    EXPECT_EQ(secUtils_getEncodedCertType(5, (const unsigned char *)"xx", 2, nullptr), -1);
    unsigned char text[64] = "hello, card";
    // Encodes in place, so the buffer's size is passed as well as the data's: 11 bytes make four
    // groups of three, the last one padded, hence 4 * 4 = 16 characters.
    int t = secUtils_convertToBase64(text, 11, sizeof text, 0);
    ASSERT_EQ(t, 16);
    EXPECT_STREQ((const char *)text, "aGVsbG8sIGNhcmQ=");
    unsigned char back[32];
    EXPECT_EQ(secUtils_decodeBase64Data((const char *)text, back, t, sizeof back, 0), 11);
    EXPECT_EQ(memcmp(back, "hello, card", 11), 0);
    // Nothing to encode is an error and not an empty result.
    EXPECT_EQ(secUtils_convertToBase64(text, 0, sizeof text, 0), -1);
}

} // namespace
