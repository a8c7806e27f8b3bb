// The administrator password at rest: encrypted with a device-bound AES-256 key into a
// 32-byte persistent object, decrypted on every read. The clear text is never kept by the
// data manager (the object is secret: no persistent copy).
#include "secPassword.h"

#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "iosLib.h"

namespace {

constexpr int kErrValue = 0x3130015;
// A derivation from a fresh intermediate key that the key check refuses is made again, a few
// times at most.
constexpr int kKeyTries = 4;

int secUtilinitialConfig = 1;
uint32_t intKeyCalls;

bool allZero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// AES-256-CBC, zero vector, no padding, over one 32-byte block pair.
int cipher32(const unsigned char key[32], const unsigned char in[32], unsigned char out[32], int encrypt)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (c == nullptr)
        return -1;
    static const unsigned char iv[16] = {0};
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_CipherUpdate(c, out, &n, in, 32) == 1 &&
              EVP_CipherFinal_ex(c, out + n, &tail) == 1 && n + tail == 32;
    EVP_CIPHER_CTX_free(c);
    return ok ? 0 : -1;
}

// The AES key: the stored derived one, else derived from the stored intermediate key (none
// stored: made anew when `create`, and then both are stored).
int aesKey(unsigned char key[32], bool create)
{
    if (dmGetStruct(mirlKeySecUtilAES256Key, key, 32, 0) < 0)
        return -1;
    if (!allZero(key, 32))
        return 0;
    unsigned char intKey[64];
    int r = dmGetStruct(mirlKeyPasswdIntermediateKey, intKey, sizeof intKey, 0);
    if (r < 0)
        return r;
    bool fresh = allZero(intKey, 32);
    if (fresh && !create) {
        OPENSSL_cleanse(intKey, sizeof intKey);
        return -1;
    }
    for (int tries = 0;; tries++) {
        if (fresh && (r = eplGenerateIntKey(intKey)) < 0)
            break;
        if ((r = eplGenerateAesKey(intKey, key)) < 0)
            break;
        if (eplValidateKey(key) == 0)
            break;
        // A key derived from a stored intermediate key is what the stored password needs:
        // a new one would make it unreadable.
        r = -1;
        if (!fresh || tries + 1 >= kKeyTries)
            break;
    }
    if (r >= 0 && create) {
        if (fresh && (r = dmSetStruct(mirlKeyPasswdIntermediateKey, intKey, sizeof intKey, 0)) >= 0)
            r = 0;
        if (r >= 0 && (r = dmSetStruct(mirlKeySecUtilAES256Key, key, 32, 0)) >= 0)
            r = 0;
    }
    OPENSSL_cleanse(intKey, sizeof intKey);
    if (r < 0)
        OPENSSL_cleanse(key, 32);
    return r < 0 ? r : 0;
}

} // namespace

extern "C" {

unsigned char xor_(unsigned char a, unsigned char b) { return (unsigned char)(a ^ b); }

int eplValidateKey(const unsigned char *key)
{
    bool zeros = key[0] == 0 && key[1] == 0 && key[2] == 0 && key[3] == 0;
    bool ones = key[0] == 1 && key[1] == 1 && key[2] == 1 && key[3] == 1;
    return zeros || ones ? -1 : 0;
}

int eplGenerateIntKey(unsigned char *out)
{
    unsigned char seed[64];
    if (RAND_bytes(seed, sizeof seed) != 1)
        return -1;
    static const uint32_t counters[8] = {mirlKeyIfCounter201, mirlKeyIfCounter202, mirlKeyIfCounter203,
                                         mirlKeyIfCounter204, mirlKeyIfCounter301, mirlKeyIfCounter302,
                                         mirlKeyIfCounter303, mirlKeyIfCounter304};
    uint32_t sum = intKeyCalls++;
    for (uint32_t key : counters)
        sum += dmGetUint32Or(key, 0, 0);
    uint32_t word;
    memcpy(&word, seed + 40, 4);
    word += sum;
    memcpy(seed + 40, &word, 4);
    unsigned char once[SHA512_DIGEST_LENGTH];
    SHA512(seed, sizeof seed, once);
    SHA512(once, sizeof once, out);
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(once, sizeof once);
    return 0;
}

int eplGenerateAesKey(const unsigned char *intKey, unsigned char *out)
{
    unsigned char mac[6];
    int r = dmGetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0);
    if (r < 0)
        return r;
    // The part number's first eight bytes (a longer number is read whole and cut).
    char part[64];
    memset(part, 0, sizeof part);
    r = dmGetString(mirlKeySuPartNum, part, sizeof part, 0);
    if (r < 0)
        return r;
    unsigned char device[32] = {0};
    for (int i = 0; i < 6; i++)
        device[i] = xor_(mac[i], (unsigned char)part[i]);
    device[6] = (unsigned char)part[6];
    device[7] = (unsigned char)part[7];
    for (int i = 0; i < 32; i++)
        out[i] = xor_(xor_(intKey[i], intKey[i + 16]), device[i]);
    OPENSSL_cleanse(device, sizeof device);
    return 0;
}

int eplPasswordSet(const char *password, uint32_t length)
{
    if (password == nullptr || length > SEC_PASSWORD_MAX)
        return -1;
    unsigned char key[32];
    int r = aesKey(key, true);
    if (r < 0)
        return r;
    unsigned char block[32] = {0}, sealed[32];
    memcpy(block, password, length);
    r = cipher32(key, block, sealed, 1);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(key, sizeof key);
    if (r < 0)
        return -1;
    r = dmSetStruct(mirlKeyPasswdEncryptedPassword, sealed, sizeof sealed, 0);
    return r < 0 ? r : 0;
}

int eplPasswordGet(char *buffer, uint32_t *length)
{
    unsigned char sealed[32];
    int r = dmGetStruct(mirlKeyPasswdEncryptedPassword, sealed, sizeof sealed, 0);
    if (r < 0)
        return r;
    if (allZero(sealed, sizeof sealed)) {
        buffer[0] = 0;
        *length = 0;
        return 0;
    }
    unsigned char key[32], block[32];
    r = aesKey(key, false);
    if (r < 0)
        return r;
    r = cipher32(key, sealed, block, 0);
    OPENSSL_cleanse(key, sizeof key);
    if (r < 0)
        return -1;
    uint32_t n = (uint32_t)strnlen((const char *)block, SEC_PASSWORD_MAX);
    memcpy(buffer, block, n);
    buffer[n] = 0;
    *length = n;
    OPENSSL_cleanse(block, sizeof block);
    return 0;
}

int setEncryptedPassword(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    const char *text = (const char *)value;
    uint32_t n = (uint32_t)strnlen(text, length);
    if (secUtilinitialConfig) {
        // The object's creation: its default, or the clear value an older image kept, which
        // is taken over once when nothing is stored yet.
        secUtilinitialConfig = 0;
        unsigned char sealed[32];
        if (n > 0 && n <= SEC_PASSWORD_MAX &&
            dmGetStruct(mirlKeyPasswdEncryptedPassword, sealed, sizeof sealed, 0) >= 0 && allZero(sealed, 32))
            eplPasswordSet(text, n);
        return 0;
    }
    if (n > SEC_PASSWORD_MAX || eplPasswordSet(text, n) != 0) {
        errnoSet(kErrValue);
        return -1;
    }
    return 0;
}

int getEncryptedPassword(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (length == 0) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    if (secUtilinitialConfig) {
        secUtilinitialConfig = 0;
        ((char *)buffer)[0] = 0;
        return 0;
    }
    char clear[SEC_PASSWORD_MAX + 1];
    uint32_t n = 0;
    if (eplPasswordGet(clear, &n) != 0) {
        errnoSet(kErrValue);
        return -1;
    }
    // The data manager knows the length of the last set only (after a restart, the default's):
    // a shorter buffer gets the text cut to it, never more than its length.
    if (n + 1 > length)
        n = length - 1;
    memcpy(buffer, clear, n);
    ((char *)buffer)[n] = 0;
    OPENSSL_cleanse(clear, sizeof clear);
    return 0;
}

int createPasswordObject(void)
{
    secUtilinitialConfig = 1;
    if (dmCreateString(mirlKeyTcpConfigPasswdAdmin, getEncryptedPassword, setEncryptedPassword, nullptr, "",
                       SEC_PASSWORD_MAX + 1, nullptr, 1) != 0)
        return -1;
    return dmMarkSecret(mirlKeyTcpConfigPasswdAdmin);
}

int secUtilIsTftpInProgress(void) { return (int)dmGetUint32Or(mirlKeyTcpConfigTFTPInProgress, 0, 0); }

} // extern "C"
