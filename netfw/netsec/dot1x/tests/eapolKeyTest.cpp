// EAPOL-Key frames with the RC4 descriptor: delivered past the method mask, the signature
// checked under the receive key, the key taken from the send key or decrypted from the frame.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dot1xMschap.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"

namespace {

using Bytes = std::vector<uint8_t>;

int sendFrame(int, const uint8_t *, int) { return 0; }
int mask(uint32_t *m)
{
    *m = DOX_MASK_PEAP;
    return 0;
}

const Bytes kReceive(32, 0xA5), kSend(32, 0x3C);
const Bytes kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A key frame with keyLength, the given key data (already encrypted) and a signature under key.
Bytes keyFrame(int keyLength, const Bytes &data, const Bytes &signKey)
{
    int body = 44 + (int)data.size();
    Bytes f = {1, 3, (uint8_t)(body >> 8), (uint8_t)body, 1, (uint8_t)(keyLength >> 8), (uint8_t)keyLength};
    f.resize(15, 0);
    f[14] = 7; // replay counter
    f.insert(f.end(), kIv.begin(), kIv.end());
    f.push_back(0x81); // index
    f.resize(48, 0);
    f.insert(f.end(), data.begin(), data.end());
    unsigned int n = 0;
    HMAC(EVP_md5(), signKey.data(), (int)signKey.size(), f.data(), f.size(), f.data() + 32, &n);
    return f;
}

Bytes rc4(const Bytes &key, const Bytes &in)
{
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int n = 0;
    EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(c, (int)key.size());
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nullptr);
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), (int)in.size());
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    return out;
}

class EapolKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(doxLoadLegacyCrypto(), 0);
        static const DoxOps ops = {sendFrame, mask, nullptr, nullptr, nullptr};
        doxSetOps(&ops);
        dox_handler_clear();
        ASSERT_EQ(dot1x_rc4_init(), 0);
        ASSERT_EQ(doxInitPorts(1), 0);
        dox_handler_activate(1);
        dox_rc4_set_keys(0, kReceive.data(), 32, kSend.data(), 32);
        doxPort(0)->portEnabled = 1;
        doxPort(0)->userLogoff = 0;
    }
    void TearDown() override { dox_handler_clear(); }
    Bytes key(int *length)
    {
        uint8_t k[32];
        int index = 0;
        EXPECT_EQ(doxGetEapolKey(0, k, length, &index), 0);
        return Bytes(k, k + *length);
    }
};

TEST_F(EapolKey, KeysRecovered)
{
    Bytes wanted = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4};
    Bytes rc4Key = kIv;
    rc4Key.insert(rc4Key.end(), kSend.begin(), kSend.end());
    Bytes f = keyFrame(16, rc4(rc4Key, wanted), kReceive);
    dox_input(0, f.data(), (int)f.size());
    int length = 0;
    EXPECT_EQ(key(&length), wanted);
    // Without key data: the send key's first bytes.
    f = keyFrame(13, {}, kReceive);
    dox_input(0, f.data(), (int)f.size());
    EXPECT_EQ(key(&length), Bytes(kSend.begin(), kSend.begin() + 13));
}

TEST_F(EapolKey, RefusedFrames)
{
    Bytes wrongKey(32, 0x11);
    struct Case {
        const char *what;
        Bytes frame;
    } cases[] = {
        {"signed with another key", keyFrame(16, Bytes(16, 1), wrongKey)},
        {"key longer than its data", keyFrame(20, Bytes(16, 1), kReceive)},
        {"too long", keyFrame(16, Bytes(40, 1), kReceive)},
        {"without data, longer than the send key", keyFrame(33, {}, kReceive)},
    };
    for (const Case &c : cases) {
        SetUp();
        dox_input(0, c.frame.data(), (int)c.frame.size());
        int length = -1;
        key(&length);
        EXPECT_EQ(length, 0) << c.what;
    }
    // A tampered frame: one byte of the replay counter changed after signing.
    SetUp();
    Bytes f = keyFrame(16, Bytes(16, 1), kReceive);
    f[14] ^= 1;
    dox_input(0, f.data(), (int)f.size());
    int length = -1;
    key(&length);
    EXPECT_EQ(length, 0);
}

} // namespace
