// The security task on an empty run folder: the first start makes the device's self-signed
// identity (RSA-2048, SHA-256, the device's subject, five years), read back with the openssl
// tool, kept encrypted on the medium; then requests written as a configurator writes them: one
// that must fail (no request outstanding), and a new identity from the spare key pair. Key
// generation pauses on the card's clock, which the test steps while it waits.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "cardCalls.h"
#include "certTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys49.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "nmLib.h"
#include "secCert.h"
#include "securityLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

using namespace certtest;

namespace {

// Waits for cond for at most seconds of real time while the card's clock runs ahead.
bool within(double seconds, const std::function<bool()> &cond)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (cond())
            return true;
        zvkhostClockAdvance(0, 100000);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds)
            return cond();
        usleep(2000);
    }
}

bool contains(const std::vector<unsigned char> &hay, const std::string &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::vector<unsigned char> wholeFlash()
{
    ezvFlashOpDrain();
    std::vector<unsigned char> all;
    std::vector<unsigned char> sector(65536);
    for (int s = 0; s < 32; s++)
        if (ezvPersistentStorageReadExternal(s, 0, sector.data(), (int)sector.size()) == (int)sector.size())
            all.insert(all.end(), sector.begin(), sector.end());
    return all;
}

std::string commonName(const std::string &der)
{
    X509 *x = fromDer(der);
    if (x == nullptr)
        return "?";
    char cn[65] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    X509_free(x);
    return cn;
}

void request(uint32_t code, uint32_t argument)
{
    SecurityRequest r = {code, argument};
    ASSERT_GE(dmSetStruct(mirlKeySecurityRequest, &r, sizeof r, 0), 0);
}

TEST(Identity, FirstStartThenRequests)
{
    ASSERT_EQ(startModule(), 0);
    ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 33, "npi-host"), 0);
    ASSERT_EQ(u32(mirlKeySSLCertState), 0u);
    ASSERT_EQ(vantorActivateSecUtils(), 0);
    ASSERT_TRUE(within(120, [] { return u32(mirlKeySSLCertState) == 3 && u32(mirlKeycmStatus) == 0; }))
        << "state " << u32(mirlKeySSLCertState) << " result " << u32(mirlKeycmStatus) << " new keys "
        << item(mirlKeySSLNewKeys).size() << " done " << u32(mirlKeySecurityKeyCreationDone);
    // the first identity's HTTPS state follows its certificate's state
    EXPECT_TRUE(within(30, [] { return u32(mirlKeyVoraWebSSLState) == 1u; }))
        << "HTTPS takes its default state, not " << u32(mirlKeyVoraWebSSLState);
    EXPECT_EQ(u32(mirlKeySSLCertificateType), 1u);
    EXPECT_EQ(u32(mirlKeySSLIdKeyBytes), 256u);
    EXPECT_EQ(u32(mirlKeySSLRSAModSize), 2048u);
    EXPECT_EQ(u32(mirlKeyCertificateHashType), 2u);
    std::string cert = item(mirlKeySSLCertificate), key = item(mirlKeySSLKeys);
    ASSERT_FALSE(cert.empty());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(validateCert((const unsigned char *)cert.data(), (int)cert.size(), (const unsigned char *)key.data(),
                           (int)key.size()),
              0)
        << "the key is the certificate's";
    std::string dir = scratch();
    writeFile(dir + "/id.der", cert);
    std::string text;
    ASSERT_EQ(run("openssl x509 -inform DER -in " + dir + "/id.der -noout -text -nameopt RFC2253", &text), 0) << text;
    for (const char *want : {"CN=QV Netvora 78A1B2C3", "O=QV Inc.", "OU=001B78A1B2C3", "OU=J8031A",
                             "TLS Web Server Authentication, TLS Web Client Authentication",
                             "Signature Algorithm: sha256WithRSAEncryption", "Public-Key: (2048 bit)"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    ASSERT_EQ(run("openssl x509 -inform DER -in " + dir + "/id.der -out " + dir + "/id.pem"), 0);
    EXPECT_EQ(run("openssl verify -CAfile " + dir + "/id.pem " + dir + "/id.pem", &text), 0) << text;
    char start[21], end[21];
    secUtils_getDefaultDateInfo(start, end);
    X509 *x = fromDer(cert);
    ASSERT_NE(x, nullptr);
    char s[21], e[21];
    secUtils_asn1TimeToStr(X509_get0_notBefore(x), s);
    secUtils_asn1TimeToStr(X509_get0_notAfter(x), e);
    EXPECT_STREQ(s, start);
    EXPECT_STREQ(e, end);
    X509_free(x);
    // Nothing of either lies in the clear on the medium.
    std::vector<unsigned char> flash = wholeFlash();
    EXPECT_FALSE(contains(flash, cert.substr(0, 64)));
    EXPECT_FALSE(contains(flash, key.substr(8, 64)));
    // The first start's request stays pending: no spare key pair yet.
    EXPECT_EQ(item(mirlKeySSLSpareKeys), "");

    // A CA answer without an outstanding request fails and changes nothing.
    request(3, 0);
    ASSERT_TRUE(within(20, [] { return u32(mirlKeySSLReqInProg) == 0; }));
    EXPECT_EQ(u32(mirlKeycmStatus), 3u);
    EXPECT_EQ(u32(mirlKeySSLCertState), 3u);
    EXPECT_EQ(item(mirlKeySSLCertificate), cert);
    // With that request closed the task makes its spare key pair.
    ASSERT_TRUE(within(180, [] { return item(mirlKeySSLSpareKeys).size() > 1024; }));

    // A new identity takes the spare at once.
    std::string spare = item(mirlKeySSLSpareKeys);
    // The web server learns of the finished request from the result's change record.
    int watcher = zvk_open(NM_DEVICE_NAME, 0, 0);
    ASSERT_GE(watcher, 0);
    ASSERT_EQ(zvk_ioctl(watcher, FIONMADDFILTER, (int)mirlKeycmStatus), 0);
    request(1, 0);
    ASSERT_TRUE(within(60, [] { return u32(mirlKeySSLReqInProg) == 0; }));
    EXPECT_EQ(u32(mirlKeycmStatus), 2u);
    bool finished = false;
    NmRecord record;
    while (zvk_read(watcher, &record, sizeof record) == (int)sizeof record)
        finished = finished || (record.key == mirlKeycmStatus && record.value == 2);
    EXPECT_TRUE(finished) << "no change record of the finished request";
    zvk_close(watcher);
    EXPECT_EQ(u32(mirlKeySSLCertState), 3u);
    std::string taken = item(mirlKeySSLKeys), spareNow = item(mirlKeySSLSpareKeys);
    EXPECT_TRUE(taken == spare) << "the key pair (" << taken.size() << " bytes) is not the spare read before ("
                                << spare.size() << "); it is the first identity's: " << (taken == key)
                                << "; the spare now (" << spareNow.size()
                                << " bytes) is the one read: " << (spareNow == spare)
                                << ", is the key pair: " << (spareNow == taken);
    std::string renewed = item(mirlKeySSLCertificate);
    EXPECT_NE(renewed, cert);
    EXPECT_EQ(item(mirlKeySSLNewCertificate), "") << "the closed request leaves no new certificate";
    X509 *y = fromDer(renewed);
    ASSERT_NE(y, nullptr);
    EXPECT_GT(ASN1_INTEGER_get(X509_get0_serialNumber(y)), 1) << "a random positive serial";
    X509_free(y);
    // The next spare is made after the close.
    ASSERT_TRUE(within(180, [] { return item(mirlKeySSLSpareKeys).size() > 1024; }));

    // A new host name: the card's own identity is made again with it as its common name.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "renamed-host", 0), 0);
    ASSERT_TRUE(within(120, [] { return commonName(item(mirlKeySSLCertificate)) == "renamed-host"; }))
        << commonName(item(mirlKeySSLCertificate));
    ASSERT_TRUE(within(60, [] { return u32(mirlKeySSLReqInProg) == 0; }));
    EXPECT_EQ(u32(mirlKeySSLCertState), 3u);
    EXPECT_EQ(u32(mirlKeySSLCertificateType), 1u);
    // The test ends once the next spare is there (no generation left running while the process
    // ends).
    EXPECT_TRUE(within(180, [] { return item(mirlKeySSLSpareKeys).size() > 1024; }));
    EXPECT_TRUE(within(10, [] { return u32(mirlKeySecurityKeyCreationDone) == 0; }));
    for (int k = 0; k < 50; k++)
        within(0.01, [] { return false; }); // the generation's thread ends
}

// The diagnostics' HTTP test sets HTTPS to 2 on a fresh card, before the first identity is
// made: the identity leaves the running test its state and gives the default to the copy the
// test restores at its end.
TEST(Identity, FirstStartWhileTheHttpTestHoldsHttps)
{
    ASSERT_EQ(startModule(), 0);
    ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 33, "npi-host"), 0);
    static uint32_t saved = 0xFFFFFFFFu; // no test holds the state
    ASSERT_EQ(dmCreateUint32(cKeyDaHttpsSaved, dmGetDefault, dmSetDefault, nullptr, saved, &saved, 1), 0);
    ASSERT_EQ(u32(mirlKeyVoraWebSSLState), 0u) << "no identity yet";
    ASSERT_EQ(dmSetUint32(cKeyDaHttpsSaved, 0, 0), 0);
    ASSERT_EQ(dmSetUint32(mirlKeyVoraWebSSLState, 2, 0), 0);
    ASSERT_EQ(vantorActivateSecUtils(), 0);
    ASSERT_TRUE(within(120, [] { return u32(mirlKeySSLCertState) == 3 && u32(mirlKeycmStatus) == 0; }));
    EXPECT_TRUE(within(30, [] { return u32(cKeyDaHttpsSaved) == 1u; }))
        << "the state the test puts back, not " << u32(cKeyDaHttpsSaved);
    EXPECT_EQ(u32(mirlKeyVoraWebSSLState), 2u) << "the running test's state";
    EXPECT_TRUE(within(10, [] { return u32(mirlKeySecurityKeyCreationDone) == 0; }));
    for (int k = 0; k < 50; k++)
        within(0.01, [] { return false; });
}

} // namespace
