// USM's digests and ciphers (RFC 3414 HMAC-MD5-96, HMAC-SHA-96, CBC-DES, RFC 3826
// CFB128-AES-128) and key localization, on OpenSSL 3 in a library context of the engine's
// own with the default and legacy providers (DES lives in the legacy one).
#include <pthread.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "snmpV3Internal.h"

namespace {

// Fetches the algorithms once, on first use, into a shared set that is only read afterwards; the
// digest, cipher, salt and key functions all reach it through crypto(). An algorithm that could
// not be fetched stays null, and the functions needing it return -1 while the others go on
// working. Keys made by snmpdV3PasswordToKey have the length v3Hmac96 demands, and the salt
// counter is the one piece of state that changes later, by atomic steps.
struct Crypto {
    OSSL_LIB_CTX *ctx = nullptr;
    EVP_MD *md5 = nullptr;
    EVP_MD *sha1 = nullptr;
    EVP_CIPHER *des = nullptr;
    EVP_CIPHER *aes = nullptr;
};

Crypto g_crypto;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
uint64_t g_salt;

void cryptoInit()
{
    // Filled locally and copied to g_crypto at the end; without a library context the early return
    // leaves the globals null.
    Crypto c;
    c.ctx = OSSL_LIB_CTX_new();
    if (c.ctx == nullptr)
        return;
    // Loaded by name because an explicit load, such as the legacy one below, turns off OpenSSL's
    // automatic fallback to the default provider.
    if (OSSL_PROVIDER_load(c.ctx, "default") == nullptr)
        snmpdLog(1, "SNMPv3: no default provider\n");
    if (OSSL_PROVIDER_load(c.ctx, "legacy") == nullptr)
        snmpdLog(1, "SNMPv3: no legacy provider (no DES)\n");
    c.md5 = EVP_MD_fetch(c.ctx, "MD5", nullptr);
    c.sha1 = EVP_MD_fetch(c.ctx, "SHA1", nullptr);
    c.des = EVP_CIPHER_fetch(c.ctx, "DES-CBC", nullptr);
    c.aes = EVP_CIPHER_fetch(c.ctx, "AES-128-CFB", nullptr);
    uint8_t seed[8] = {};
    if (RAND_bytes_ex(c.ctx, seed, sizeof seed, 0) != 1)
        snmpdLog(1, "SNMPv3: no random salt start\n");
    uint64_t s = 0;
    for (uint8_t b : seed)
        s = (s << 8) | b;
    __atomic_store_n(&g_salt, s, __ATOMIC_RELAXED);
    g_crypto = c;
}

const Crypto &crypto()
{
    pthread_once(&g_once, cryptoInit);
    return g_crypto;
}

const EVP_MD *digestOf(int authProtocol)
{
    const Crypto &c = crypto();
    return authProtocol == SNMP_USM_AUTH_MD5 ? c.md5 : authProtocol == SNMP_USM_AUTH_SHA ? c.sha1 : nullptr;
}

uint32_t keyLengthOf(int authProtocol)
{
    // Digest length and localized key length are the same number here, so callers use it for both;
    // 0 marks an unknown protocol.
    return authProtocol == SNMP_USM_AUTH_MD5 ? 16 : authProtocol == SNMP_USM_AUTH_SHA ? 20 : 0;
}

// Digest of up to three pieces.
bool digest(const EVP_MD *md, const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn, const uint8_t *c,
            uint32_t cn, uint8_t *out)
{
    EVP_MD_CTX *x = EVP_MD_CTX_new();
    if (x == nullptr)
        return false;
    // Empty second and third pieces are skipped, so they may be null; the first is always fed in.
    bool ok = EVP_DigestInit_ex(x, md, nullptr) == 1 && EVP_DigestUpdate(x, a, an) == 1 &&
              (bn == 0 || EVP_DigestUpdate(x, b, bn) == 1) && (cn == 0 || EVP_DigestUpdate(x, c, cn) == 1) &&
              EVP_DigestFinal_ex(x, out, nullptr) == 1;
    EVP_MD_CTX_free(x);
    return ok;
}

} // namespace

int v3Hash(int authProtocol, const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn, uint8_t *out)
{
    const EVP_MD *md = digestOf(authProtocol);
    return md != nullptr && digest(md, a, an, b, bn, nullptr, 0, out) ? (int)keyLengthOf(authProtocol) : -1;
}

int v3Hmac96(int authProtocol, const uint8_t *key, uint32_t keyLength, const uint8_t *data, uint32_t length,
             uint8_t out[kV3DigestBytes])
{
    const EVP_MD *md = digestOf(authProtocol);
    if (md == nullptr || keyLength != keyLengthOf(authProtocol))
        return -1;
    // RFC 2104 with a key shorter than the 64-byte block
    uint8_t ipad[64], opad[64], inner[EVP_MAX_MD_SIZE], outer[EVP_MAX_MD_SIZE];
    memset(ipad, 0x36, sizeof ipad);
    memset(opad, 0x5c, sizeof opad);
    // Bytes past the key keep the bare pad value: with a 16-byte key, positions 16 to 63 stay 0x36
    // and 0x5c. A key byte 0x01 gives 0x37 and 0x5d.
    for (uint32_t i = 0; i < keyLength; i++) {
        ipad[i] ^= key[i];
        opad[i] ^= key[i];
    }
    // keyLength doubles as the size of the inner digest, which the check above makes true.
    bool ok = digest(md, ipad, 64, data, length, nullptr, 0, inner) &&
              digest(md, opad, 64, inner, keyLength, nullptr, 0, outer);
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    // Keeps the first 12 of 16 or 20 bytes; on failure out is left untouched.
    if (ok)
        memcpy(out, outer, kV3DigestBytes);
    return ok ? 0 : -1;
}

int v3Cipher(int privProtocol, bool encrypt, const uint8_t key[16], const uint8_t salt[8], uint32_t boots,
             uint32_t time, const uint8_t *in, uint32_t length, uint8_t *out)
{
    const Crypto &c = crypto();
    const EVP_CIPHER *cipher = nullptr;
    uint8_t iv[16];
    if (privProtocol == SNMP_USM_PRIV_DES) {
        if (length % 8 != 0)
            return -1;
        // DES-CBC reads just the first 8 key bytes, leaving the second half free for the IV.
        cipher = c.des;
        for (int i = 0; i < 8; i++)
            iv[i] = (uint8_t)(key[8 + i] ^ salt[i]); // the pre-IV is the key's second half
    } else if (privProtocol == SNMP_USM_PRIV_AES) {
        cipher = c.aes;
        // The IV is boots, time and salt, the numbers high byte first: boots 0x00000102 becomes 00
        // 00 01 02. Both ends must use the same boots and time to get the same text.
        for (int i = 0; i < 4; i++) {
            iv[i] = (uint8_t)(boots >> (24 - 8 * i));
            iv[4 + i] = (uint8_t)(time >> (24 - 8 * i));
        }
        memcpy(iv + 8, salt, 8);
    }
    // Catches an unknown protocol as well as a cipher that was not fetched.
    if (cipher == nullptr)
        return -1;
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    if (x == nullptr)
        return -1;
    int n = 0, m = 0;
    // Padding is off, so output is exactly as long as input; the DES length check above is what
    // lets the final step succeed.
    bool ok = EVP_CipherInit_ex2(x, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(x, 0) == 1 && EVP_CipherUpdate(x, out, &n, in, (int)length) == 1 &&
              EVP_CipherFinal_ex(x, out + n, &m) == 1 && (uint32_t)(n + m) == length;
    EVP_CIPHER_CTX_free(x);
    return ok ? 0 : -1;
}

bool v3SameBytes(const uint8_t *a, const uint8_t *b, uint32_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

void v3NextSalt(uint8_t salt[8])
{
    // Called for its side effect: the first use seeds g_salt, which must happen before the counter
    // is read.
    crypto();
    // Each caller gets a different value even when tasks run at once; atomicity is enough, as no
    // other data is published with the counter.
    uint64_t s = __atomic_fetch_add(&g_salt, 1u, __ATOMIC_RELAXED);
    for (int i = 0; i < 8; i++)
        salt[i] = (uint8_t)(s >> (56 - 8 * i));
}

int snmpdV3PasswordToKey(int authProtocol, const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key)
{
    const EVP_MD *md = digestOf(authProtocol);
    if (md == nullptr || password == nullptr || passwordLength == 0 || key == nullptr ||
        (engineId == nullptr && engineIdLength > 0))
        return -1;
    EVP_MD_CTX *x = EVP_MD_CTX_new();
    if (x == nullptr)
        return -1;
    // 1,048,576 bytes of the pass phrase repeated, in blocks of 64
    uint8_t block[64], ku[EVP_MAX_MD_SIZE];
    bool ok = EVP_DigestInit_ex(x, md, nullptr) == 1;
    uint32_t at = 0;
    // 16384 rounds of 64 bytes. The position in the pass phrase carries over between blocks: with
    // 3 characters, a block ends after 21 full repeats and one character, so the next starts at
    // index 1.
    for (uint32_t done = 0; ok && done < 1048576u; done += 64) {
        for (uint8_t &b : block) {
            b = password[at];
            at = at + 1 == passwordLength ? 0 : at + 1;
        }
        ok = EVP_DigestUpdate(x, block, sizeof block) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(x, ku, nullptr) == 1;
    EVP_MD_CTX_free(x);
    uint32_t n = keyLengthOf(authProtocol);
    uint8_t kul[EVP_MAX_MD_SIZE];
    // Binds the key to one engine by hashing ku, the engine ID and ku again, so the same pass
    // phrase gives different keys on different engines.
    ok = ok && digest(md, ku, n, engineId, engineIdLength, ku, n, kul);
    // key needs room for 16 bytes with MD5 or 20 with SHA, and is written only on success.
    if (ok)
        memcpy(key, kul, n);
    // Pass phrase and key material are wiped on failure too, with a call the compiler may not drop
    // as it could a plain memset.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(ku, sizeof ku);
    OPENSSL_cleanse(kul, sizeof kul);
    return ok ? (int)n : -1;
}
