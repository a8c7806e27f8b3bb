// Stand-in for the security services' data encryption until that subsystem is built: the
// least the data manager needs of it. The data keys are made from a 64-byte random seed kept
// in the first page of the secure storage "/sfs/security/storage" (a fixed flash image: a
// format of "/sfs" leaves it, the cold reset with wipe erases it), made at the first
// preparation; the current key is the SHA-256 digest of the seed, the previous key that of
// the seed and one more byte. AES-256-CBC with PKCS#7 padding and a zero initialisation vector
// (the persistence image has no room for one) through OpenSSL.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "iosLib.h"
#include "lmLib.h"
#include "secUtilsData.h"
#include "secUtilsStandIn.h"

// The data keys, and whether encryption is refused (a test's fault).
SecUtilsStandInKeys g_secUtilsStandInKeys;
bool g_secUtilsStandInBroken;

namespace {
const char kStorage[] = "/sfs/security/storage";
const char kTag[16] = "DMKEY-STANDIN1";
constexpr int kSeedSize = 64;
constexpr int kPage = 256; // tag, seed, SHA-256 digest of the seed; a whole flash page
constexpr int kMaxLength = 65536;

SecUtilsStandInKeys &g_keys = g_secUtilsStandInKeys;
bool &g_broken = g_secUtilsStandInBroken;

constexpr LmSource kLog = {LM_MODULE_SECUTILS, LM_MODULE_SECUTILS << 16, __FILE__, 0};

// 0 and the seed; 1 when the page is still erased; 2 when it holds a seed cut short (its
// digest does not match); -1 when it cannot be read or holds something else, which is left.
int readSeed(unsigned char *seed)
{
    unsigned char page[kPage];
    int fd = open(kStorage, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    int n = (int)read(fd, page, kPage);
    close(fd);
    if (n != kPage)
        return -1;
    unsigned char digest[32];
    SHA256(page + 16, kSeedSize, digest);
    if (memcmp(page, kTag, 16) == 0) {
        bool good = memcmp(page + 16 + kSeedSize, digest, 32) == 0;
        if (good)
            memcpy(seed, page + 16, kSeedSize);
        OPENSSL_cleanse(page, sizeof page);
        return good ? 0 : 2;
    }
    for (unsigned char c : page)
        if (c != 0xFF)
            return -1;
    return 1;
}

int makeSeed(unsigned char *seed, bool erase)
{
    if (erase && remove(kStorage) != 0)
        return -1;
    unsigned char page[kPage];
    memset(page, 0xFF, sizeof page);
    memcpy(page, kTag, 16);
    if (RAND_bytes(page + 16, kSeedSize) != 1)
        return -1;
    SHA256(page + 16, kSeedSize, page + 16 + kSeedSize);
    int fd = open(kStorage, O_RDWR, 0);
    if (fd < 0)
        return -1;
    int n = (int)write(fd, page, kPage);
    close(fd);
    memcpy(seed, page + 16, kSeedSize);
    OPENSSL_cleanse(page, sizeof page);
    return n == kPage ? 0 : -1;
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
} // namespace

extern "C" {

int secUtilsCryptoInit(void)
{
    unsigned char seed[kSeedSize + 1];
    int found = readSeed(seed);
    if (found != 0 && (found < 0 || makeSeed(seed, found == 2) != 0)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to open security storage for reading seed key errno=%d.\n",
                  errnoGet());
        return -1;
    }
    SHA256(seed, kSeedSize, g_keys.current);
    seed[kSeedSize] = 1;
    SHA256(seed, kSeedSize + 1, g_keys.previous);
    OPENSSL_cleanse(seed, sizeof seed);
    g_keys.ready = true;
    return 0;
}

int secUtils_encryptData(const unsigned char *plain, unsigned char *out, int length, int *outLength)
{
    if (g_broken || !g_keys.ready || plain == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        length >= kMaxLength)
        return -1;
    return crypt(true, g_keys.current, plain, out, length, outLength);
}

int secUtils_decryptData(const unsigned char *cipher, unsigned char *out, int length, int *outLength)
{
    if (!g_keys.ready || cipher == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        length >= kMaxLength)
        return -1;
    if (crypt(false, g_keys.current, cipher, out, length, outLength) == 0)
        return 0;
    return crypt(false, g_keys.previous, cipher, out, length, outLength);
}

} // extern "C"
