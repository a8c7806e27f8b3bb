// Stand-in for the security services' data encryption until that subsystem is built: the
// least the data manager needs of it. The data keys are made from a 64-byte random seed kept
// in the flash file system ("/sfs/dmkeyseed", made at the first preparation); the current key
// is the SHA-256 digest of the seed, the previous key that of the seed and one more byte.
// AES-256-CBC with PKCS#7 padding and a zero initialisation vector (the persistence image has
// no room for one) through OpenSSL.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "secUtilsData.h"
#include "vslPending.h"

#define VSL_WEAK __attribute__((weak))

namespace {
const char kSeedFile[] = "/sfs/dmkeyseed";
constexpr int kSeedSize = 64;
constexpr int kMaxLength = 65536;

struct Keys {
    bool ready;
    unsigned char current[32];
    unsigned char previous[32];
};
Keys g_keys;
bool g_broken;

void logError(const char *text, int value)
{
    lmcLog(8, 0x08430000u | __LINE__, __FILE__, __LINE__, 0x0843, 0, 0, text, value);
}

int readSeed(unsigned char *seed)
{
    int fd = open(kSeedFile, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    int n = (int)read(fd, seed, kSeedSize);
    close(fd);
    return n == kSeedSize ? 0 : -1;
}

int makeSeed(unsigned char *seed)
{
    if (RAND_bytes(seed, kSeedSize) != 1)
        return -1;
    int fd = open(kSeedFile, 0x602, 0);
    if (fd < 0)
        return -1;
    // One write: the file system keeps it whole or not at all.
    int n = (int)write(fd, seed, kSeedSize);
    close(fd);
    return n == kSeedSize ? 0 : -1;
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
}  // namespace

extern "C" {

VSL_WEAK int secUtilsCryptoInit(void)
{
    unsigned char seed[kSeedSize + 1];
    if (readSeed(seed) != 0 && makeSeed(seed) != 0) {
        logError("Failed to open security storage for reading seed key errno=%d.\n", errnoGet());
        return -1;
    }
    SHA256(seed, kSeedSize, g_keys.current);
    seed[kSeedSize] = 1;
    SHA256(seed, kSeedSize + 1, g_keys.previous);
    OPENSSL_cleanse(seed, sizeof seed);
    g_keys.ready = true;
    return 0;
}

VSL_WEAK int secUtils_encryptData(const unsigned char *plain, unsigned char *out, int length, int *outLength)
{
    if (g_broken || !g_keys.ready || plain == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        length >= kMaxLength)
        return -1;
    return crypt(true, g_keys.current, plain, out, length, outLength);
}

VSL_WEAK int secUtils_decryptData(const unsigned char *cipher, unsigned char *out, int length, int *outLength)
{
    if (!g_keys.ready || cipher == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        length >= kMaxLength)
        return -1;
    if (crypt(false, g_keys.current, cipher, out, length, outLength) == 0)
        return 0;
    return crypt(false, g_keys.previous, cipher, out, length, outLength);
}

VSL_WEAK int secUtilsStandInCurrentKey(unsigned char key[32])
{
    if (!g_keys.ready)
        return -1;
    memcpy(key, g_keys.current, 32);
    return 0;
}

VSL_WEAK void secUtilsStandInBreak(int broken) { g_broken = broken != 0; }

VSL_WEAK void secUtilsStandInForget(void)
{
    OPENSSL_cleanse(&g_keys, sizeof g_keys);
}

}  // extern "C"
