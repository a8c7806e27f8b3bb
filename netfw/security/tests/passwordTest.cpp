// The administrator password at rest: what a set stores (the encrypted block, the keys), what a
// read gives back across a restart, and that no clear text reaches the persistence image, the
// flash or the data manager's scratch buffer.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "certTestSupport.h"
#include "dmInternal.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "printed.h"
#include "secPassword.h"
#include "secStore.h"
#include "sysFlash.h"
#include "securityLib.h"
#include "zvkhost.h"

using namespace certtest;

namespace {

std::vector<unsigned char> block(uint32_t key, uint32_t size)
{
    std::vector<unsigned char> b(size, 0xEE);
    EXPECT_GE(dmGetStruct(key, b.data(), size, 0), 0) << std::hex << key;
    return b;
}

bool zero(const std::vector<unsigned char> &b)
{
    return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
}

bool contains(const unsigned char *hay, size_t n, const std::string &needle)
{
    return std::search(hay, hay + n, needle.begin(), needle.end()) != hay + n;
}

std::string password()
{
    char text[64];
    memset(text, 'X', sizeof text);
    if (dmGetString(mirlKeyTcpConfigPasswdAdmin, text, sizeof text, 0) < 0)
        return "?";
    return std::string(text, strnlen(text, sizeof text));
}

// The data manager and the security objects again over the same flash (a restart).
int restart()
{
    {
        Printed quiet;
        Dm::pToMe->persKeyTable->save();
    }
    stopModule();
    ezvFlashOpForget();
    Printed quiet;
    if (!cardUpTo(CardLevel::DataManager))
        return -1;
    static unsigned char mac[6];
    static char product[8];
    static uint32_t https;
    memcpy(mac, kMac, 6);
    if (dmCreateStruct(cKeyFpFactoryAddress, dmGetDefault, dmSetDefault, nullptr, kMac, 6, mac, 1) != 0 ||
        dmCreateString(mirlKeySuPartNum, dmGetDefault, dmSetDefault, nullptr, kProduct, 8, product, 1) != 0 ||
        dmCreateUint32(mirlKeyVoraWebSSLState, dmGetDefault, dmSetDefault, nullptr, 0, &https, 1) != 0)
        return -1;
    if (initSecStorage() != 0)
        return -1;
    int rc = vantorInitSecUtils();
    tDmFileOps_release(); // last, as in the card's start (not while the store sets its key)
    return rc;
}

class Password : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startModule(), 0); }
    void TearDown() override { stopModule(); }
};

TEST_F(Password, SetStoresEncryptedAndReadsBack)
{
    EXPECT_EQ(password(), "");
    EXPECT_TRUE(zero(block(mirlKeyPasswdEncryptedPassword, 32))) << "nothing stored at first";
    const char *cases[] = {"s3cret", "", "sixteen-chars-16", "<\"&'>"};
    std::vector<unsigned char> intKey;
    for (const char *p : cases) {
        SCOPED_TRACE(p);
        ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, p, 0), 0);
        EXPECT_EQ(password(), p);
        std::vector<unsigned char> sealed = block(mirlKeyPasswdEncryptedPassword, 32);
        EXPECT_FALSE(zero(sealed)) << "an empty password is stored encrypted as well";
        EXPECT_FALSE(contains(sealed.data(), 32, p) && *p != 0);
        EXPECT_FALSE(zero(block(mirlKeySecUtilAES256Key, 32)));
        std::vector<unsigned char> k = block(mirlKeyPasswdIntermediateKey, 64);
        EXPECT_FALSE(zero(k));
        if (!intKey.empty()) {
            EXPECT_EQ(k, intKey) << "the intermediate key is made once";
        }
        intKey = k;
        // The block decrypts with the key derived from the intermediate key and the device.
        char clear[17];
        uint32_t n = 99;
        ASSERT_EQ(eplPasswordGet(clear, &n), 0);
        EXPECT_EQ(std::string(clear, n), p);
    }
    EXPECT_LT(dmSetString(mirlKeyTcpConfigPasswdAdmin, "seventeen-chars-1", 0), 0) << "17 characters do not fit";
    EXPECT_EQ(password(), "<\"&'>");
    // A short buffer gets the text cut to it, never more.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "abcdefgh", 0), 0);
    char shortBuffer[12];
    memset(shortBuffer, 'Z', sizeof shortBuffer);
    ASSERT_GE(getEncryptedPassword(nullptr, shortBuffer, mirlKeyTcpConfigPasswdAdmin, 4, 0), 0);
    EXPECT_STREQ(shortBuffer, "abc");
    EXPECT_EQ(shortBuffer[4], 'Z');
}

TEST_F(Password, NoClearTextAtRestAndReadAfterRestart)
{
    const std::string secret = "Wq7-pass-91";
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, secret.c_str(), 0), 0);
    // A set of the same value again: the change check's read leaves nothing behind.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, secret.c_str(), 0), 0);
    EXPECT_FALSE(contains(Dm::tempBuf, sizeof Dm::tempBuf, secret)) << "the scratch buffer keeps no clear text";
    {
        Printed quiet;
        ASSERT_EQ(Dm::pToMe->persKeyTable->save(), 0);
    }
    uint8_t *image = nullptr;
    int n = getDmBufPtr(&image);
    ASSERT_GT(n, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(contains(image, (size_t)n, secret.substr(1))) << "the persistence image holds no clear text";
    ASSERT_EQ(restart(), 0);
    EXPECT_TRUE(zero(block(mirlKeySecUtilAES256Key, 32))) << "the derived key is not kept";
    EXPECT_EQ(password(), secret) << "derived again from the stored intermediate key";
    // The flash holds no clear text either (the image and the secure storage).
    ezvFlashOpDrain();
    std::vector<unsigned char> sector(65536);
    for (int s = 0; s < 32; s++) {
        if (ezvPersistentStorageReadExternal(s, 0, sector.data(), (int)sector.size()) != (int)sector.size())
            continue;
        EXPECT_FALSE(contains(sector.data(), sector.size(), secret.substr(1))) << "sector " << s;
    }
    // A change after the restart is stored and read back.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "next", 0), 0);
    EXPECT_EQ(password(), "next");
}

TEST(PasswordKeys, KeyCheckAndDerivation)
{
    struct Case {
        unsigned char head[4];
        int result;
    } cases[] = {
        {{0, 0, 0, 0}, -1}, {{1, 1, 1, 1}, -1}, {{0, 0, 0, 1}, 0}, {{1, 1, 1, 0}, 0}, {{2, 2, 2, 2}, 0},
    };
    for (const Case &c : cases) {
        unsigned char key[32] = {0};
        memcpy(key, c.head, 4);
        EXPECT_EQ(eplValidateKey(key), c.result) << (int)c.head[0] << (int)c.head[3];
    }
    EXPECT_EQ(xor_(0xF0, 0x3C), 0xCC);
    unsigned char a[64], b[64];
    ASSERT_EQ(eplGenerateIntKey(a), 0);
    ASSERT_EQ(eplGenerateIntKey(b), 0);
    EXPECT_NE(memcmp(a, b, 64), 0) << "each intermediate key is new";
}

} // namespace
