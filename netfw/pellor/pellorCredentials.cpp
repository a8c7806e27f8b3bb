// The printer id and key that the cloud issues, kept enciphered in cKeyPellorEncKeys: AES-256-CBC
// under the credential key of the security services' key store (the stored slot format: an IV of
// zero bytes, the 272-byte ciphertext at the slot's start).
#include <stdio.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorKeys.h"
#include "pellorLog.h"
#include "secCloudHooks.h"

namespace {

// Turns a credential text into an enciphered slot of fixed length and back. Setting pads the text
// to a block, enciphers it with crypt and stores it; getting reverses this and gives an empty text
// for an all-zero slot. Both choose the slot with slotOf and take the key from
// PellorMgrGetAES256Key, which derives and stores one if there is none yet. g_firstSetDone makes
// the first set of each slot store nothing until pellorCredentialFirstSetReset arms it again.
constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorCredentials");
// Derivation and check of a new key are tried this often before the key store is given up.
constexpr int kDeriveAttempts = 8;

// Slot layout: the ciphertext, then zero bytes.
struct CredentialSlot {
    // Padding adds a full 16 bytes to a 256-byte block, which makes the 272 bytes.
    uint8_t cipher[PELLOR_CRED_CIPHER];
    uint8_t spare[PELLOR_CRED_SLOT - PELLOR_CRED_CIPHER];
};
static_assert(sizeof(CredentialSlot) == PELLOR_CRED_SLOT, "one slot of cKeyPellorEncKeys");
const uint8_t kZeroIv[16] = {};

bool g_firstSetDone[2];

int slotOf(uint32_t key)
{
    if (key == cKeyPellorPrinterID)
        return 0;
    if (key == cKeyPellorPrinterKey)
        return 1;
    return -1;
}

// Zero bytes mean that nothing is there yet: no AES key, no intermediate key, or no credential in
// the slot.
bool allZero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

void logCipherError(void)
{
    char text[160];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s\n", text);
}

// AES-256-CBC with padding; the output length, or -1.
int crypt(bool encrypt, const uint8_t *key, const uint8_t *iv, const uint8_t *in, int inLength, uint8_t *out,
          int outSize)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return -1;
    int n = 0, tail = 0;
    // The size check runs before any output is written. Enciphering 256 bytes needs room for 272,
    // as the final step adds the padding; deciphering 272 gives 256, and the final step checks the
    // padding.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              inLength + 16 <= outSize + (encrypt ? 0 : 16) && EVP_CipherUpdate(ctx, out, &n, in, inLength) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? n + tail : -1;
}

} // namespace

// After this the next set of each credential is again taken for the default and stores nothing.
void pellorCredentialFirstSetReset(void) { g_firstSetDone[0] = g_firstSetDone[1] = false; }

// Returns 0 with the key in buffer. Failures give -1 or the code of an epl function, so callers
// must test for nonzero rather than for -1.
int PellorMgrGetAES256Key(unsigned char *buffer, int size)
{
    if (buffer == nullptr || size != AES256_BLOCK_SIZE) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: BUffer size is not AES256_BLOCK_SIZE", __func__);
        return -1;
    }
    if (dmGetStruct(mirlKeySecUtilAES256Key, buffer, 32, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to get AES256 key, errno %d\n", __func__, errnoGet());
        return -1;
    }
    if (!allZero(buffer, 32))
        return 0;
    uint8_t intermediate[64] = {};
    if (dmGetStruct(mirlKeyPasswdIntermediateKey, intermediate, sizeof intermediate, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to get intermediate key, errno %d\n", __func__,
                  errnoGet());
        return -1;
    }
    int rc = 0;
    // A stored intermediate key is used again; a new one is generated only while the stored one is
    // all zero.
    if (allZero(intermediate, sizeof intermediate) && (rc = eplGenerateIntKey(intermediate)) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to get intermediate key, errno %d\n", __func__,
                  errnoGet());
        return rc;
    }
    // Starting at -1 lets the loop run. A derived key that fails eplValidateKey counts as a failed
    // try, and after the last one the buffer is zeroed.
    rc = -1;
    for (int attempt = 0; attempt < kDeriveAttempts && rc != 0; attempt++) {
        rc = eplGenerateAesKey(intermediate, buffer);
        if (rc == 0)
            rc = eplValidateKey(buffer);
    }
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to generate AES key, errno %d\n", __func__, errnoGet());
        memset(buffer, 0, 32);
        return rc;
    }
    // Stored before the AES key: if the second store fails, the next call finds no AES key and
    // derives again from this same intermediate key.
    if (dmSetStruct(mirlKeyPasswdIntermediateKey, intermediate, sizeof intermediate, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to set intermediate key, errno %d\n", __func__,
                  errnoGet());
        memset(buffer, 0, 32);
        return -1;
    }
    if (dmSetStruct(mirlKeySecUtilAES256Key, buffer, 32, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s: failed to set AES key, errno %d\n", __func__, errnoGet());
        memset(buffer, 0, 32);
        return -1;
    }
    return 0;
}

int PellorMgrSetEncryptedKey(void *, const void *value, uint32_t key, uint32_t size, uint32_t)
{
    int slot = slotOf(key);
    if (slot < 0 || value == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "PellorMgrDecryptKey: Invalid Dm Key Passed \n");
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    // The data manager's set of the default at creation stores nothing.
    if (!g_firstSetDone[slot]) {
        g_firstSetDone[slot] = true;
        return 0;
    }
    CredentialSlot record = {};
    if (((const char *)value)[0] == 0) {
        // No credential: an all-zero slot.
        if (dmSetStruct(cKeyPellorEncKeys, &record, sizeof record, (uint32_t)slot) == -1) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSetStruct ciphertext returned error, errno %d\n", errnoGet());
            return -1;
        }
        return 0;
    }
    uint8_t block[PELLOR_CRED_BLOCK] = {};
    // One byte of the block is kept back, so the text stays closed. The zeros behind it are
    // enciphered too, so a 10-character and a 200-character text give the same ciphertext length.
    size_t length = strnlen((const char *)value, size < PELLOR_CRED_BLOCK ? size : PELLOR_CRED_BLOCK - 1);
    memcpy(block, value, length < PELLOR_CRED_BLOCK ? length : PELLOR_CRED_BLOCK - 1);
    uint8_t aes[32];
    int n = -1;
    if (PellorMgrGetAES256Key(aes, sizeof aes) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "PellorMgrGetAES256Key: Failed to generate AES Key \n");
    } else if ((n = crypt(true, aes, kZeroIv, block, sizeof block, record.cipher, sizeof record.cipher)) < 0) {
        logCipherError();
        n = -1;
    }
    // Wiped before the result is tested, so that the failing path is covered as well.
    OPENSSL_cleanse(aes, sizeof aes);
    OPENSSL_cleanse(block, sizeof block);
    if (n < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "\n PellorMgrSetEncryptedKey Failed");
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    if (n != (int)PELLOR_CRED_CIPHER) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "ERROR: ciphertext length %d is not %d\n", n,
                  (int)PELLOR_CRED_CIPHER);
        return -1;
    }
    if (dmSetStruct(cKeyPellorEncKeys, &record, sizeof record, (uint32_t)slot) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSetStruct ciphertext returned error, errno %d\n", errnoGet());
        return -1;
    }
    return 0;
}

// A text too long for buffer is shortened without an error: with size 16, a 40-character text
// comes back as 15 characters and the zero.
int PellorMgrGetEncryptedKey(void *, void *buffer, uint32_t key, uint32_t size, uint32_t)
{
    int slot = slotOf(key);
    if (slot < 0 || buffer == nullptr || size == 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "PellorMgrDecryptKey: Invalid Dm Key Passed \n");
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    char *out = (char *)buffer;
    // From here on, a failure leaves an empty text instead of the buffer's old content.
    out[0] = 0;
    CredentialSlot record = {};
    if (dmGetStruct(cKeyPellorEncKeys, &record, sizeof record, (uint32_t)slot) == -1)
        return -1;
    if (allZero((const uint8_t *)&record, sizeof record))
        return 0;
    uint8_t aes[32];
    // EVP_CipherUpdate may need room for one cipher block beyond its input when deciphering, hence
    // the extra 16 bytes.
    uint8_t plain[PELLOR_CRED_CIPHER + 16];
    int n = -1;
    if (PellorMgrGetAES256Key(aes, sizeof aes) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "PellorMgrGetAES256Key: Failed to generate AES Key \n");
    } else if ((n = crypt(false, aes, kZeroIv, record.cipher, (int)PELLOR_CRED_CIPHER, plain, sizeof plain)) !=
               (int)PELLOR_CRED_BLOCK) {
        // A wrong length counts as a failure even if the padding was valid, because the set
        // enciphers whole blocks of PELLOR_CRED_BLOCK bytes.
        char text[160];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, " decryption failure %s\n", text);
        n = -1;
    }
    OPENSSL_cleanse(aes, sizeof aes);
    if (n < 0) {
        OPENSSL_cleanse(plain, sizeof plain);
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "\n PellorMgrGetEncryptKey decryption failed");
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    size_t length = strnlen((const char *)plain, PELLOR_CRED_BLOCK);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, plain, length);
    out[length] = 0;
    OPENSSL_cleanse(plain, sizeof plain);
    return 0;
}
