// The storage keys and the data encryption: the keys come from the secure storage's seed
// through the device family's table (a host file) and are never stored; the data manager's
// persistence image and the secure storage's body are encrypted under them.
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "ezvHost.h"
#include "iosLib.h"
#include "lmLib.h"
#include "secStoreImage.h"
#include "secUtilsData.h"
#include "secUtilsTestSeam.h"
#include "sysFlash.h"
#include "vslMfgInfo.h"

namespace {

const char kStorage[] = "/sfs/security/storage";
const char kTag11[13] = "SECSTORE_1.1";
// The seed page that firmware before the secure storage kept in the same image.
const char kOldPageTag[16] = "DMKEY-STANDIN1";
constexpr int kOldPage = 256;
constexpr int kMaxLength = 65536;

enum { kCurrent, kPrevious, kOldCurrent, kOldPrevious, kKeys };

struct Keys {
    bool have[kKeys];
    unsigned char key[kKeys][32];
};
Keys g_keys;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_seedCalls;

void logError(const char *text, int value)
{
    lmcLog(8, 0x60030000u | __LINE__, __FILE__, __LINE__, 0x60, 0, 0, text, value);
}

struct Table {
    uint32_t entry[256];
};
constexpr Table makeTable()
{
    Table t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.entry[n] = c;
    }
    t.entry[0] = 0x7FFFFFFFu;
    return t;
}
constexpr Table kCrcTable = makeTable();
static_assert(kCrcTable.entry[1] == 0x77073096u && kCrcTable.entry[0] == 0x7FFFFFFFu, "checksum table");

int sha256(const unsigned char *in, size_t length, unsigned char *out)
{
    return SHA256(in, length, out) != nullptr ? 0 : -1;
}

int crypt(bool encrypt, const unsigned char *key, const unsigned char *in, unsigned char *out, int length,
          int *outLength)
{
    static const unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return -1;
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, length) == 1 && EVP_CipherFinal_ex(ctx, out + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return -1;
    *outLength = n + tail;
    return 0;
}

// The key of the derivation: sets one slot of g_keys (with g_lock held).
int derive(const unsigned char *seed, int mode, int slot)
{
    unsigned char d1[32], d2in[64] = {}, d2[64] = {}, m[32], six[6], e[32];
    if (sha256(seed, SEC_STORE_SEED_SIZE, d1) != 0)
        return -1;
    memcpy(d2in, d1, 32);
    if (sha256(d2in, 64, d2) != 0)
        return -1;
    for (int i = 0; i < 32; i++)
        m[i] = d2[i] ^ d2[i + 16];
    if (mode == 1) {
        for (int j = 0; j < 6; j++)
            six[j] = seed[seed[4 + j] % 64];
    } else if (sysGetMacAddr(six) != 0) {
        return -1;
    }
    unsigned char h[32];
    if (sha256(six, 6, h) != 0)
        return -1;
    for (int i = 0; i < 32; i++)
        m[i] ^= h[i];
    unsigned char table[512];
    if (ezvKeyTableRead(table, sizeof table) != (int)sizeof table)
        return -1;
    int k = m[31] & 0x0F;
    int rc = sha256(table + 32 * k, 32, e);
    OPENSSL_cleanse(table, sizeof table);
    if (rc != 0)
        return -1;
    for (int i = 0; i < 32; i++)
        m[i] ^= e[i];
    rc = sha256(m, 32, g_keys.key[slot]);
    g_keys.have[slot] = rc == 0;
    OPENSSL_cleanse(m, sizeof m);
    OPENSSL_cleanse(d1, sizeof d1);
    OPENSSL_cleanse(d2, sizeof d2);
    return rc;
}

int readAll(int fd, unsigned char *to, int length)
{
    int got = 0;
    while (got < length) {
        int n = (int)read(fd, to + got, length - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

// ---- test seam (secUtilsTestSeam.h)
bool g_secUtilsBroken;
int (*g_secUtilsNoStore)(void);

int secUtilsKeyCopy(int which, unsigned char *key)
{
    pthread_mutex_lock(&g_lock);
    bool have = which >= 0 && which < kKeys && g_keys.have[which];
    if (have)
        memcpy(key, g_keys.key[which], 32);
    pthread_mutex_unlock(&g_lock);
    return have ? 0 : -1;
}

void secUtilsKeysForget(void)
{
    pthread_mutex_lock(&g_lock);
    OPENSSL_cleanse(&g_keys, sizeof g_keys);
    pthread_mutex_unlock(&g_lock);
}

extern "C" {

uint32_t secStoreCrc(const unsigned char *bytes, uint32_t length)
{
    uint32_t value = 0, steps = 0;
    for (uint32_t k = 0; k < length; k++) {
        uint32_t i = (bytes[k] ^ (value >> 24)) & 0xFFu;
        uint32_t e;
        if (i == 0) {
            e = kCrcTable.entry[steps];
            steps = (steps + 1) & 0xFFu;
        } else {
            e = kCrcTable.entry[i];
        }
        value = e ^ (value << 8);
    }
    return value;
}

int secStoreImageIntact(const unsigned char *image)
{
    if (memcmp(image, kTag11, 13) != 0)
        return 0;
    uint32_t stored;
    memcpy(&stored, image + SEC_STORE_CRC_AT, 4);
    return secStoreCrc(image + SEC_STORE_SEED_AT, SEC_STORE_LENGTH - SEC_STORE_SEED_AT) == stored ? 1 : 0;
}

int secStoreReadImage(int which, unsigned char *image)
{
    if (which == 1)
        return sysFLASHRead(SEC_STORE_SPARE, image, SEC_STORE_LENGTH) == 0 ? 0 : -1;
    int fd = open(kStorage, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    int got = readAll(fd, image, SEC_STORE_LENGTH);
    close(fd);
    if (got < SEC_STORE_LENGTH)
        memset(image + (got > 0 ? got : 0), 0xFF, SEC_STORE_LENGTH - (got > 0 ? got : 0));
    return 0;
}

int secStoreSeal(const unsigned char *image, unsigned char *out)
{
    memset(out, 0, SEC_STORE_LENGTH);
    memcpy(out, image, SEC_STORE_BODY_AT);
    int n = 0;
    if (secUtils_encryptData(image + SEC_STORE_BODY_AT, out + SEC_STORE_BODY_AT, SEC_STORE_PLAIN, &n) != 0 ||
        n != SEC_STORE_CIPHER)
        return -1;
    uint32_t crc = secStoreCrc(out + SEC_STORE_SEED_AT, SEC_STORE_LENGTH - SEC_STORE_SEED_AT);
    memcpy(out + SEC_STORE_CRC_AT, &crc, 4);
    return 0;
}

int secUtils_SHA256(const unsigned char *input, int length, unsigned char *out)
{
    if (input == nullptr || out == nullptr || length < 0 || length >= kMaxLength)
        return -1;
    return sha256(input, (size_t)length, out);
}

int secUtils_initSeedKey(unsigned char *seed, uint32_t counters)
{
    unsigned char mac[6];
    if (seed == nullptr || sysGetMacAddr(mac) != 0)
        return -1;
    if (sha256(mac, 6, seed) != 0 || sha256(seed, 32, seed + 32) != 0)
        return -1;
    for (int round = 0; round < 6; round++) {
        RAND_add(seed, SEC_STORE_SEED_SIZE, 0);
        if (RAND_bytes(seed, SEC_STORE_SEED_SIZE) != 1)
            return -1;
    }
    uint32_t word;
    memcpy(&word, seed + 40, 4);
    word += counters + g_seedCalls++;
    memcpy(seed + 40, &word, 4);
    return 0;
}

int secUtils_generateAesKey(const unsigned char *seed, int mode)
{
    if (seed == nullptr || (mode != 0 && mode != 1))
        return -1;
    pthread_mutex_lock(&g_lock);
    int rc = derive(seed, mode, mode == 1 ? kCurrent : kPrevious);
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int secUtilsCryptoInit(void)
{
    static unsigned char image[SEC_STORE_LENGTH], spare[SEC_STORE_LENGTH];
    int fd = open(kStorage, O_RDONLY, 0);
    if (fd < 0) {
        logError("Failed to open security storage for reading seed key errno=%d.\n", errnoGet());
        return -1;
    }
    close(fd);
    if (secStoreReadImage(0, image) != 0)
        return -1;
    const unsigned char *seed = nullptr;
    bool old = false;
    if (secStoreImageIntact(image)) {
        seed = image + SEC_STORE_SEED_AT;
    } else if (secStoreReadImage(1, spare) == 0 && secStoreImageIntact(spare)) {
        seed = spare + SEC_STORE_SEED_AT; // a rewrite was cut: the spare holds the store
    } else if (memcmp(image, kTag11, 13) == 0) {
        seed = image + SEC_STORE_SEED_AT;
    } else if (memcmp(image, kOldPageTag, 16) == 0) {
        unsigned char digest[32];
        if (sha256(image + 16, SEC_STORE_SEED_SIZE, digest) == 0 &&
            memcmp(digest, image + 16 + SEC_STORE_SEED_SIZE, 32) == 0) {
            seed = image + 16;
            old = true;
        }
    }
    int rc = 0;
    pthread_mutex_lock(&g_lock);
    OPENSSL_cleanse(&g_keys, sizeof g_keys);
    if (seed != nullptr) {
        if (derive(seed, 1, kCurrent) != 0) {
            logError("Failed to generate New AES key errno=%d.\n", errnoGet());
            rc = -1;
        } else if (derive(seed, 0, kPrevious) != 0) {
            logError("Failed to generate Old AES key errno=%d.\n", errnoGet());
            rc = -1;
        }
        if (old) {
            // The earlier rule: the digest of the seed, and of the seed and one more byte.
            unsigned char s[SEC_STORE_SEED_SIZE + 1];
            memcpy(s, seed, SEC_STORE_SEED_SIZE);
            s[SEC_STORE_SEED_SIZE] = 1;
            g_keys.have[kOldCurrent] = sha256(s, SEC_STORE_SEED_SIZE, g_keys.key[kOldCurrent]) == 0;
            g_keys.have[kOldPrevious] = sha256(s, sizeof s, g_keys.key[kOldPrevious]) == 0;
            OPENSSL_cleanse(s, sizeof s);
        }
    }
    pthread_mutex_unlock(&g_lock);
    OPENSSL_cleanse(image, sizeof image);
    OPENSSL_cleanse(spare, sizeof spare);
    if (seed == nullptr && rc == 0 && g_secUtilsNoStore != nullptr)
        return g_secUtilsNoStore();
    return rc;
}

int secUtils_encryptData(const unsigned char *plain, unsigned char *out, int length, int *outLength)
{
    if (g_secUtilsBroken || plain == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        length >= kMaxLength)
        return -1;
    unsigned char key[32];
    if (secUtilsKeyCopy(kCurrent, key) != 0)
        return -1;
    int rc = crypt(true, key, plain, out, length, outLength);
    OPENSSL_cleanse(key, sizeof key);
    return rc;
}

int secUtils_decryptDataChecked(const unsigned char *cipher, unsigned char *out, int length, int *outLength,
                                SecUtilsPlainCheck check, void *context)
{
    if (cipher == nullptr || out == nullptr || outLength == nullptr || length < 0 || length >= kMaxLength)
        return -1;
    for (int k = 0; k < kKeys; k++) {
        unsigned char key[32];
        if (secUtilsKeyCopy(k, key) != 0)
            continue;
        int n = 0;
        int rc = crypt(false, key, cipher, out, length, &n);
        OPENSSL_cleanse(key, sizeof key);
        if (rc == 0 && (check == nullptr || check(out, n, context) == 1)) {
            *outLength = n;
            return 0;
        }
    }
    return -1;
}

int secUtils_decryptData(const unsigned char *cipher, unsigned char *out, int length, int *outLength)
{
    return secUtils_decryptDataChecked(cipher, out, length, outLength, nullptr, nullptr);
}

} // extern "C"
