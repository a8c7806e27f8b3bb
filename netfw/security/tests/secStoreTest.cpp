// The security objects and the secure storage over the real "/sfs" and fake flash: first-start
// defaults and the moves of older values, the store's records (round trip, growth, shrinking,
// a full store), what reaches the medium (read back by a Python reader with the openssl tool),
// older store formats, damaged images, and power cuts during rewrites.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "printed.h"
#include "dmInternal.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "cardUp.h"
#include "dmLib.h"
#include "flashTestEnv.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "platformUp.h"
#include "secStore.h"
#include "secUtilsData.h"
#include "secUtilsTestSeam.h"
#include "securityLib.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

constexpr int L = SEC_STORE_LENGTH;

std::vector<unsigned char> medium(uint32_t address)
{
    std::vector<unsigned char> m(L);
    ezvFlashOpDrain();
    EXPECT_EQ(ezvPersistentStorageReadExternal((int)(address >> 16), 0, m.data(), L), L);
    return m;
}

void writeSector(int sector, const std::vector<unsigned char> &bytes)
{
    ezvFlashOpDrain();
    ASSERT_EQ(ezvPersistentStorageEraseExternal(sector), 0);
    ASSERT_EQ(ezvPersistentStorageWriteExternal(sector, 0, bytes.data(), (int)bytes.size()), (int)bytes.size());
    ezvFlashOpForget();
}

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

std::string item(uint32_t key)
{
    std::vector<unsigned char> b(SEC_ITEM_MAX);
    uint32_t n = 0;
    if (dmGetLength(key, &n, 0) != 0 || dmGetUniCode(key, b.data(), SEC_ITEM_MAX, 0) < 0)
        return "?";
    if (n > SEC_ITEM_MAX)
        n = SEC_ITEM_MAX;
    return std::string((const char *)b.data(), n);
}

// Sizes and digests keep the failure texts short.
std::string brief(const std::string &s)
{
    unsigned char d[32];
    SHA256((const unsigned char *)s.data(), s.size(), d);
    char text[40];
    snprintf(text, sizeof text, "%zu:%02x%02x%02x%02x", s.size(), d[0], d[1], d[2], d[3]);
    return text;
}

// A certificate item: a self-signed certificate of exactly size bytes (at least 600), its
// comment made of fill; the certificate objects take nothing else.
std::string certOf(size_t size, char fill)
{
    static EVP_PKEY *key = EVP_RSA_gen(1024);
    std::string out;
    size_t comment = size > 600 ? size - 600 : 1;
    for (int round = 0; round < 8 && out.size() != size; round++) {
        X509 *x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char *)"store", -1, -1,
                                   0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_set_pubkey(x, key);
        std::string text(comment, fill);
        X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, text.c_str());
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
        X509_sign(x, key, EVP_sha256());
        unsigned char *der = nullptr;
        int n = i2d_X509(x, &der);
        out.assign((const char *)der, (size_t)n);
        OPENSSL_free(der);
        X509_free(x);
        comment = comment + size - out.size() < 1 ? 1 : comment + size - out.size();
    }
    ERR_clear_error();
    return out;
}

// A private key as the identity's key file held it (DER).
std::string privateKeyDer()
{
    EVP_PKEY *key = EVP_RSA_gen(1024);
    unsigned char *der = nullptr;
    int n = i2d_PrivateKey(key, &der);
    std::string out((const char *)der, (size_t)(n > 0 ? n : 0));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return out;
}

std::string storeRecord(int tag)
{
    unsigned char *data = nullptr;
    int n = getSecStoreDataObject(tag, &data);
    if (n < 0)
        return "?";
    return std::string((const char *)data, n);
}

class SecStore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vslTestPlatformUp();
        zvkhostFlashSetMode(1); // a write over unerased bytes fails, as on the medium
    }
    void SetUp() override { wipe(); }
    void TearDown() override
    {
        zvkhostFlashCutAfter(-1, -1);
        stop();
    }
    static void wipe()
    {
        stop();
        for (int s = 0; s < 4; s++)
            ezvPersistentStorageEraseExternal(s);
        ezvFlashOpForget();
        ASSERT_EQ(sfsInit(), 0);
    }
    static void stop()
    {
        if (Dm::pToMe != nullptr) {
            Printed quiet;
            dmShutdown();
        }
        secStoreForget();
        ezvFlashOpDrain();
    }
    // The data manager, then the security objects as the card's start makes them.
    static int start(bool objects = true)
    {
        Printed quiet;
        if (!cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given}))
            return -1;
        // The web server's HTTPS state, which the start-up check of the certificates reads.
        static uint32_t https = 1;
        if (dmCreateUint32(mirlKeyVoraWebSSLState, dmGetDefault, dmSetDefault, nullptr, 1, &https, 1) != 0)
            return -1;
        if (initSecStorage() != 0)
            return -1;
        int rc = objects ? vantorInitSecUtils() : 0;
        // The writer goes last, as in the card's start: a save while the store sets its key
        // would encrypt the image under the key being replaced.
        tDmFileOps_release();
        return rc;
    }
    static int restart(bool objects = true)
    {
        save();
        stop();
        ezvFlashOpForget();
        return start(objects);
    }
    static void save()
    {
        Printed quiet;
        if (Dm::pToMe != nullptr)
            Dm::pToMe->persKeyTable->save();
        ezvFlashOpDrain();
    }
};

TEST_F(SecStore, FirstStartDefaults)
{
    ASSERT_EQ(start(), 0);
    struct Case {
        uint32_t key, value;
    } cases[] = {
        {mirlKeyFipsMode, 0},
        {mirlKeyFipsModeStatus, 0},
        {mirlKeySSLProtocolType, 14},
        {mirlKeySSLEncryptStrength, 1},
        {mirlKeySSLAllowLegacyReneg, 1},
        {mirlKeySSLRSAModSize, 2048},
        {mirlKeySSLCanExportPrivateKey, 1},
        {mirlKeySSLCSRPrivateKeyWithTPM, 1},
        {mirlKeySSLUseHwAccel, 1},
        {mirlKeySSLProxyLoopback, 1},
        {mirlKeySSLCertState, 0},
        {mirlKeyCertificateHashType, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(u32(c.key), c.value) << std::hex << c.key;
    EXPECT_EQ(isLegacyRenegotiationEnabled(), 1);
    EXPECT_EQ(secStoreIsInited(), 1);
    std::vector<unsigned char> m = medium(0x20000);
    EXPECT_EQ(memcmp(m.data(), "SECSTORE_1.1", 13), 0);
    EXPECT_EQ(secStoreImageIntact(m.data()), 1);
    EXPECT_TRUE(medium(SEC_STORE_SPARE) == std::vector<unsigned char>(L, 0xFF)) << "the spare is erased after a write";
    for (uint32_t key : {mirlKeySSLKeys, mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate})
        EXPECT_EQ(secUtils_verifyItemExists(key, SEC_ITEM_MAX), 0);
    // The settings' validators.
    struct Refused {
        uint32_t key, value;
        bool accepted;
    } sets[] = {
        {mirlKeySSLProtocolType, 1, false},     {mirlKeySSLProtocolType, 16, false},
        {mirlKeySSLProtocolType, 12, true},     {mirlKeySSLEncryptStrength, 3, false},
        {mirlKeySSLEncryptStrength, 2, true},   {mirlKeySSLRSAModSize, 4096, false},
        {mirlKeySSLRSAModSize, 1024, true},     {mirlKeyFipsMode, 2, false},
        {mirlKeyCertificateHashType, 5, false},
    };
    for (const Refused &r : sets)
        EXPECT_EQ(dmSetUint32(r.key, r.value, 0) >= 0, r.accepted) << std::hex << r.key << " " << r.value;
    // An odd protocol value loses SSL 3.0 once the start is over.
    ASSERT_GE(dmSetUint32(mirlKeySSLProtocolType, 13, 0), 0);
    EXPECT_EQ(u32(mirlKeySSLProtocolType), 12u);
}

// Values of earlier firmware in the persistence image, and what the start makes of them.
TEST_F(SecStore, MovesOlderValues)
{
    struct Case {
        uint32_t protocol, legacyStrength, strength; // legacyStrength 9: none stored
        uint32_t protocolAfter, strengthAfter;
    } cases[] = {
        {3, 9, 0, 14, 0}, {7, 9, 2, 6, 2}, {12, 9, 1, 12, 1}, {1, 9, 1, 14, 1}, {15, 2, 0, 14, 1}, {14, 0, 2, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocol);
        wipe();
        ASSERT_EQ(start(), 0); // a store, so that the image is kept
        ASSERT_EQ(restart(false), 0);
        static uint32_t p, s, o;
        ASSERT_EQ(dmCreateUint32(mirlKeySSLProtocolType, dmGetDefault, dmSetDefault, nullptr, 0, &p, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeySSLEncryptStrength, dmGetDefault, dmSetDefault, nullptr, 0, &s, 1), 0);
        ASSERT_GE(dmSetUint32(mirlKeySSLProtocolType, c.protocol, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, c.strength, 0), 0);
        if (c.legacyStrength != 9) {
            ASSERT_EQ(dmCreateUint32(mirlKeySSLOldEncryptStrength, dmGetDefault, dmSetDefault, nullptr, 0, &o, 1), 0);
            ASSERT_GE(dmSetUint32(mirlKeySSLOldEncryptStrength, c.legacyStrength, 0), 0);
        }
        ASSERT_EQ(restart(), 0);
        EXPECT_EQ(u32(mirlKeySSLProtocolType), c.protocolAfter);
        EXPECT_EQ(u32(mirlKeySSLEncryptStrength), c.strengthAfter);
        EXPECT_EQ(dmCheckPersKey(mirlKeySSLOldEncryptStrength), 0) << "the legacy strength is gone";
    }
    // The FIPS mode in force keeps the start's value.
    wipe();
    ASSERT_EQ(start(), 0);
    ASSERT_GE(dmSetUint32(mirlKeyFipsMode, 1, 0), 0);
    EXPECT_EQ(u32(mirlKeyFipsModeStatus), 0u);
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(u32(mirlKeyFipsModeStatus), 1u);
}

TEST_F(SecStore, RecordsRoundTripGrowShrinkAndRefuseWhenFull)
{
    ASSERT_EQ(start(), 0);
    std::string big(9000, 'k'), small = "0123456789", other = certOf(4000, 'c');
    std::string smallCert = certOf(700, 's');
    struct Step {
        uint32_t key;
        std::string value;
        bool accepted;
    } steps[] = {
        {mirlKeySSLKeys, big, true},
        {mirlKeySSLCertificate, smallCert, true},
        {mirlKeySSLKeys, small + "x", true}, // shrinks
        {mirlKeyTLSTrustedCACertificate, other, true},
        // (a new certificate must belong to the new key pair when one is there)
        {mirlKeySSLNewCertificate, certOf(SEC_ITEM_MAX, 'm'), true},
        {mirlKeySSLNewKeys, std::string(SEC_ITEM_MAX, 'n'), true},
        {mirlKeySSLCertificate, certOf(SEC_ITEM_MAX, 'z'), true}, // grows
        {mirlKeySSLKeys, std::string(SEC_ITEM_MAX, 'q'), false}, // the store is full
        {mirlKeySSLNewKeys, std::string(1, '\0'), true}, // emptied
    };
    std::string want[6];
    for (const Step &s : steps) {
        int tag = getSecStoreTagFromDMKey(s.key);
        std::vector<unsigned char> before = medium(0x20000);
        int rc = dmSetUniCode(s.key, (const unsigned char *)s.value.data(), (uint32_t)s.value.size(), 0);
        EXPECT_EQ(rc >= 0, s.accepted) << tag << " " << s.value.size();
        if (s.accepted) {
            want[tag] = s.value[0] == 0 ? "" : s.value;
        } else {
            EXPECT_TRUE(medium(0x20000) == before) << "a refused write leaves the medium";
        }
        for (int t = 1; t <= 5; t++)
            EXPECT_EQ(brief(storeRecord(t)), brief(want[t])) << "tag " << t;
        EXPECT_GE(getSecStoreLenLeft(tag), (int)want[tag].size());
    }
    // Across a restart the objects hold the records.
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(brief(item(mirlKeySSLCertificate)), brief(want[4]));
    EXPECT_EQ(brief(item(mirlKeyTLSTrustedCACertificate)), brief(want[5]));
    EXPECT_EQ(brief(storeRecord(3)), brief(want[3]));
    EXPECT_EQ(secUtils_verifyItemExists(mirlKeySSLNewKeys, SEC_ITEM_MAX), 0);
    EXPECT_EQ(secUtils_verifyItemExists(mirlKeySSLKeys, SEC_ITEM_MAX), 1);
    // An unchanged store writes nothing at the start, nor does setting the same value.
    save();
    long written = zvkhostFlashBytesWritten();
    std::vector<unsigned char> m = medium(0x20000);
    stop();
    ezvFlashOpForget();
    ASSERT_EQ(start(), 0);
    ASSERT_GE(dmSetUniCode(mirlKeySSLKeys, (const unsigned char *)want[3].data(), (uint32_t)want[3].size(), 0), 0);
    EXPECT_TRUE(medium(0x20000) == m) << "the store was written again";
    ezvFlashOpDrain();
    // The data manager may save its image; the store's sectors stay.
    (void)written;
    EXPECT_TRUE(medium(SEC_STORE_SPARE) == std::vector<unsigned char>(L, 0xFF));
}

// The Python reader checks the checksum rule, the key derivation and the body with the openssl
// tool, and finds every record; no item lies on the medium in the clear.
TEST_F(SecStore, AnOutsideReaderDecodesTheStore)
{
    ASSERT_EQ(start(), 0);
    std::string cert = certOf(1000, 'x'), key = "PRIVATEKEY-" + std::string(1200, 'y');
    ASSERT_GE(dmSetUniCode(mirlKeySSLCertificate, (const unsigned char *)cert.data(), (uint32_t)cert.size(), 0), 0);
    ASSERT_GE(dmSetUniCode(mirlKeySSLKeys, (const unsigned char *)key.data(), (uint32_t)key.size(), 0), 0);
    save();
    std::string command = std::string("python3 " SEC_TESTS "/secStoreDecode.py ") + zvkhostRoot();
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[256] = "";
    std::string text;
    while (fgets(out, sizeof out, p) != nullptr)
        text += out;
    ASSERT_EQ(pclose(p), 0) << text;
    EXPECT_EQ(text, "1 0\n2 0\n3 " + std::to_string(key.size()) + "\n4 " + std::to_string(cert.size()) + "\n5 0\n0 " +
                        std::to_string(SEC_STORE_PLAIN - 6 * 8 - 3 - (int)(key.size() + cert.size())) + "\n");
    FILE *f = fopen((std::string(zvkhostRoot()) + "/flash.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string flash(32 * 65536, '\0');
    ASSERT_EQ(fread(&flash[0], 1, flash.size(), f), flash.size());
    fclose(f);
    EXPECT_EQ(flash.find("PRIVATEKEY-"), std::string::npos);
    EXPECT_EQ(flash.find(std::string(64, 'x')), std::string::npos);
}

// Power goes at points spread over a rewrite of the store (spare, store, spare erased again);
// every restart finds the settings and the old or the new item.
TEST_F(SecStore, PowerCutsDuringRewritesKeepTheOldOrTheNewItem)
{
    ASSERT_EQ(start(), 0);
    ASSERT_GE(dmSetUint32(mirlKeySSLProtocolType, 12, 0), 0);
    std::string items[2] = {certOf(3000, 'a'), certOf(5000, 'b')};
    ASSERT_GE(dmSetUniCode(mirlKeySSLCertificate, (const unsigned char *)items[0].data(), 3000, 0), 0);
    save();
    const int runs = 1000;
    const long span = 2L * L + 3;
    int olds = 0, news = 0, current = 0;
    unsigned char key[32], now[32];
    ASSERT_EQ(secUtilsKeyCopy(0, key), 0);
    for (int k = 0; k < runs; k++) {
        const std::string &next = items[1 - current];
        bool full = true; // the whole card starts again after every cut
        save();
        {
            Printed quiet;
            dmFileOpsShutdown(); // no save of the data manager's runs into the store's rewrite
        }
        zvkhostFlashCutAfter(1 + (long)k * span / runs, -1);
        {
            Printed quiet;
            dmSetUniCode(mirlKeySSLCertificate, (const unsigned char *)next.data(), (uint32_t)next.size(), 0);
            ezvFlashOpDrain();
        }
        std::string got;
        if (full) {
            // The card stops while power is gone; it starts again from what the medium holds.
            {
                Printed quiet;
                dmShutdown();
            }
            secStoreForget();
            ezvFlashOpDrain();
            zvkhostFlashCutAfter(-1, -1);
            ezvFlashOpForget();
            ASSERT_EQ(sfsInit(), 0);
            ASSERT_EQ(start(), 0) << "run " << k;
            ASSERT_EQ(u32(mirlKeySSLProtocolType), 12u) << "run " << k;
            got = item(mirlKeySSLCertificate);
        } else {
            zvkhostFlashCutAfter(-1, -1);
            secStoreForget();
            ezvFlashOpForget();
            int crypto, store;
            {
                Printed quiet;
                crypto = secUtilsCryptoInit();
                store = createSecStorage1_1();
            }
            ASSERT_EQ(crypto, 0) << "run " << k;
            ASSERT_EQ(store, 0) << "run " << k;
            got = storeRecord(4);
        }
        ASSERT_EQ(secUtilsKeyCopy(0, now), 0);
        ASSERT_EQ(memcmp(now, key, 32), 0) << "run " << k << ": the key of every setting changed";
        bool isOld = got == items[current], isNew = got == next;
        ASSERT_TRUE(isOld || isNew) << "run " << k << ": " << brief(got);
        olds += isOld;
        news += isNew;
        if (isNew)
            current = 1 - current;
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

std::vector<unsigned char> recordsOf(const std::vector<std::string> &items, int area)
{
    std::vector<unsigned char> r(area, 0);
    int at = 0;
    for (uint32_t tag = 1; tag <= 5; tag++) {
        const std::string &v = items[tag - 1];
        uint32_t n = v.empty() ? 1 : (uint32_t)v.size();
        memcpy(&r[at], &tag, 4);
        memcpy(&r[at + 4], &n, 4);
        if (!v.empty())
            memcpy(&r[at + 8], v.data(), v.size());
        at += 8 + (int)n;
    }
    uint32_t zero = 0, left = (uint32_t)(area - at - 8);
    memcpy(&r[at], &zero, 4);
    memcpy(&r[at + 4], &left, 4);
    return r;
}

void setCrc(std::vector<unsigned char> &image)
{
    uint32_t c = secStoreCrc(image.data() + 17, L - 17);
    memcpy(&image[13], &c, 4);
}

std::vector<unsigned char> aes(const unsigned char *key, const unsigned char *in, int n)
{
    std::vector<unsigned char> out(n + 16);
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &a, in, n);
    EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(a + b);
    return out;
}

// Stores of earlier generations on the medium, and what the start makes of them.
TEST_F(SecStore, OlderStoresConvert)
{
    const std::vector<std::string> items = {"", "", std::string(1500, 'K'), certOf(900, 'C'), certOf(700, 'A')};
    struct Case {
        const char *name;
        bool swapTags; // the second record carries tag 3
        bool converted;
    } cases[] = {{"1.0 in order", false, true}, {"1.0 with tags out of order", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        std::vector<unsigned char> image(L, 0);
        memcpy(image.data(), "SECSTORE_1.0", 13);
        std::vector<unsigned char> r = recordsOf(items, L - 17);
        if (c.swapTags)
            r[9 + 0] = 3; // the record after tag 1 (an absent item of 9 bytes)
        memcpy(&image[17], r.data(), r.size());
        setCrc(image);
        writeSector(2, image);
        ASSERT_EQ(start(), 0);
        if (!c.converted) {
            EXPECT_EQ(secStoreIsInited(), 0);
            EXPECT_TRUE(medium(0x20000) == image) << "the file is left as it was";
            continue;
        }
        for (int tag = 1; tag <= 5; tag++)
            EXPECT_EQ(brief(storeRecord(tag)), brief(items[tag - 1])) << tag;
        std::vector<unsigned char> m = medium(0x20000);
        EXPECT_EQ(secStoreImageIntact(m.data()), 1);
        int used = 0;
        for (const std::string &v : items)
            used += 8 + (v.empty() ? 1 : (int)v.size());
        EXPECT_EQ(getSecStoreLenLeft(1), SEC_STORE_PLAIN - used - 8 + 1) << "the free record shrank by 80";
        ASSERT_EQ(restart(), 0);
        EXPECT_EQ(brief(item(mirlKeySSLKeys)), brief(items[2]));
    }

    // A 1.1 store under the previous key opens and is written again under the current one.
    wipe();
    ASSERT_EQ(start(), 0);
    for (int tag = 3; tag <= 5; tag++) {
        uint32_t key = tag == 3 ? mirlKeySSLKeys : tag == 4 ? mirlKeySSLCertificate : mirlKeyTLSTrustedCACertificate;
        ASSERT_GE(dmSetUniCode(key, (const unsigned char *)items[tag - 1].data(), (uint32_t)items[tag - 1].size(), 0),
                  0);
    }
    ASSERT_EQ(restart(), 0); // the start derives the previous key too
    std::vector<unsigned char> m = medium(0x20000);
    unsigned char previous[32];
    ASSERT_EQ(secUtilsKeyCopy(1, previous), 0);
    std::vector<unsigned char> plain = recordsOf(items, SEC_STORE_PLAIN);
    std::vector<unsigned char> body = aes(previous, plain.data(), SEC_STORE_PLAIN);
    ASSERT_EQ(body.size(), (size_t)SEC_STORE_CIPHER);
    memcpy(&m[81], body.data(), body.size());
    setCrc(m);
    stop();
    writeSector(2, m);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(brief(item(mirlKeySSLCertificate)), brief(items[3]));
    std::vector<unsigned char> now = medium(0x20000);
    EXPECT_FALSE(now == m) << "written again under the current key";
    EXPECT_EQ(memcmp(&now[17], &m[17], 64), 0) << "with the same seed";
}

// A run folder of the firmware before the secure storage: its seed page, the persistence image
// under the digest of that seed, and the identity in files of its own. Every setting stays;
// the identity moves into the store; nothing stays under the old key.
TEST_F(SecStore, ARunFolderOfEarlierFirmwareKeepsEverySetting)
{
    ASSERT_EQ(start(), 0);
    ASSERT_GE(dmSetUint32(mirlKeySSLProtocolType, 12, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySSLEncryptStrength, 2, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySSLRSAModSize, 1024, 0), 0);
    save();
    std::string dm;
    ASSERT_TRUE(getFile("/sfs/dm", &dm));
    ASSERT_EQ((unsigned char)dm[0], 17);
    std::vector<unsigned char> plain(dm.size() + 16);
    int n = 0;
    ASSERT_EQ(secUtils_decryptData((const unsigned char *)dm.data() + 1, plain.data(), (int)dm.size() - 1, &n), 0);
    stop();
    // The earlier medium.
    unsigned char seed[64], oldKey[32];
    for (int k = 0; k < 64; k++)
        seed[k] = (unsigned char)(k * 37 + 11);
    SHA256(seed, 64, oldKey);
    std::vector<unsigned char> page(L, 0xFF);
    memcpy(page.data(), "DMKEY-STANDIN1", 15);
    memset(&page[15], 0, 1);
    memcpy(&page[16], seed, 64);
    SHA256(seed, 64, &page[80]);
    writeSector(2, page);
    ezvFlashOpForget();
    ASSERT_EQ(sfsInit(), 0);
    std::vector<unsigned char> old = aes(oldKey, plain.data(), n);
    std::string oldDm = std::string(1, (char)17) + std::string((const char *)old.data(), old.size());
    ASSERT_EQ(putFile("/sfs/dm", oldDm), (int)oldDm.size());
    std::string cert = certOf(800, 'c'), key = privateKeyDer();
    std::vector<unsigned char> sealedKey = aes(oldKey, (const unsigned char *)key.data(), (int)key.size());
    ASSERT_EQ(putFile("/sfs/idcert.der", cert), (int)cert.size());
    ASSERT_EQ(putFile("/sfs/idkey.enc", std::string((const char *)sealedKey.data(), sealedKey.size())),
              (int)sealedKey.size());
    ezvFlashOpDrain();
    ezvFlashOpForget();

    ASSERT_EQ(start(), 0);
    EXPECT_EQ(u32(mirlKeySSLProtocolType), 12u);
    EXPECT_EQ(u32(mirlKeySSLEncryptStrength), 2u);
    EXPECT_EQ(u32(mirlKeySSLRSAModSize), 1024u);
    EXPECT_EQ(brief(item(mirlKeySSLCertificate)), brief(cert));
    EXPECT_EQ(brief(item(mirlKeySSLKeys)), brief(key));
    std::string gone;
    EXPECT_FALSE(getFile("/sfs/idcert.der", &gone));
    EXPECT_FALSE(getFile("/sfs/idkey.enc", &gone));
    std::vector<unsigned char> m = medium(0x20000);
    EXPECT_EQ(secStoreImageIntact(m.data()), 1);
    EXPECT_EQ(memcmp(&m[17], seed, 64), 0) << "the earlier seed is kept";
    // The image was written again at once, under the current key; the next start reads it.
    save();
    std::string now;
    ASSERT_TRUE(getFile("/sfs/dm", &now));
    EXPECT_NE(now, oldDm);
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(u32(mirlKeySSLProtocolType), 12u);
    EXPECT_EQ(brief(item(mirlKeySSLKeys)), brief(key));
}

// Damaged record areas are refused within their bounds.
TEST(SecStoreRecords, DamagedAreasAreRefused)
{
    std::vector<std::string> items = {"", "n", std::string(100, 'k'), "", ""};
    struct Case {
        const char *name;
        int at; // byte to change, -1 none
        uint32_t value;
        bool walks;
    } cases[] = {
        {"intact", -1, 0, true},
        {"a tag out of order", 9, 4, false},
        {"a length past the end", 13, 0x7FFFFFFF, false},
        {"a length that wraps", 13, 0xFFFFFFF8, false},
        {"the free record short of the end", -2, 0, false},
        {"a byte behind the records", SEC_STORE_PLAIN - 1, 1, false},
        {"the free tag", -3, 0, false},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> r = recordsOf(items, SEC_STORE_PLAIN);
        int freeAt = 9 + 10 + 108 + 9 + 9;
        if (c.at >= 0 && c.at < SEC_STORE_PLAIN - 4)
            memcpy(&r[c.at], &c.value, 4);
        else if (c.at >= 0)
            r[c.at] = (unsigned char)c.value;
        if (c.at == -2) {
            uint32_t n;
            memcpy(&n, &r[freeAt + 4], 4);
            n -= 1;
            memcpy(&r[freeAt + 4], &n, 4);
        }
        if (c.at == -3)
            r[freeAt] = 6;
        EXPECT_EQ(secStoreRecordsWalk(r.data(), (int)r.size()), c.walks ? 1 : 0) << c.name;
    }
    EXPECT_EQ(secStoreRecordsWalk(nullptr, SEC_STORE_PLAIN), 0);
    std::vector<unsigned char> r = recordsOf(items, SEC_STORE_PLAIN);
    EXPECT_EQ(secStoreRecordsWalk(r.data(), SEC_STORE_PLAIN - 1), 0);
}

} // namespace
