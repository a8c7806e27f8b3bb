// CRYPTO_HASH_PROTOCOL over OpenSSL's libcrypto. The hash contexts live in the caller's memory
// (the library's plain context records), so a context dropped half-way leaks nothing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "UefiCrypto.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// The handle given to callers as an opaque pointer. It owns both numbers, which stay null until
// rsaSetKey fills them, and rsaVerify refuses to run until both are present.
struct RsaKey {
    UINT32 magic = 0x6B617372; // "rsak"
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
};

// Callers reserve this many bytes for the context before sha256Init; nothing is allocated here, so
// there is no matching free call.
UINTN EFIAPI sha256Size() { return sizeof(SHA256_CTX); }
BOOLEAN EFIAPI sha256Init(VOID *c) { return c && SHA256_Init(static_cast<SHA256_CTX *>(c)) == 1; }
BOOLEAN EFIAPI sha256Update(VOID *c, const VOID *d, UINTN n)
{
    // Null data is accepted only with a zero length, so an empty update succeeds.
    return c && (d || !n) && SHA256_Update(static_cast<SHA256_CTX *>(c), d, n) == 1;
}
BOOLEAN EFIAPI sha256Final(VOID *c, UINT8 *out)
{
    return c && out && SHA256_Final(out, static_cast<SHA256_CTX *>(c)) == 1;
}

UINTN EFIAPI sha1Size() { return sizeof(SHA_CTX); }
BOOLEAN EFIAPI sha1Init(VOID *c) { return c && SHA1_Init(static_cast<SHA_CTX *>(c)) == 1; }
BOOLEAN EFIAPI sha1Update(VOID *c, const VOID *d, UINTN n)
{
    return c && (d || !n) && SHA1_Update(static_cast<SHA_CTX *>(c), d, n) == 1;
}
BOOLEAN EFIAPI sha1Final(VOID *c, UINT8 *out) { return c && out && SHA1_Final(out, static_cast<SHA_CTX *>(c)) == 1; }

VOID *EFIAPI rsaNew() { return new RsaKey; }

// Gate for each entry point that takes a key: null or a record without the expected magic comes
// back as null.
RsaKey *asKey(VOID *p)
{
    RsaKey *k = static_cast<RsaKey *>(p);
    return k && k->magic == 0x6B617372 ? k : nullptr;
}

VOID EFIAPI rsaFree(VOID *p)
{
    RsaKey *k = asKey(p);
    if (!k)
        return;
    BN_free(k->n);
    BN_free(k->e);
    k->magic = 0;
    delete k;
}

BOOLEAN EFIAPI rsaSetKey(VOID *p, UINT32 tag, const UINT8 *bytes, UINTN size)
{
    RsaKey *k = asKey(p);
    // The 2048-byte ceiling also keeps the cast of size to int below in range.
    if (!k || !bytes || !size || size > 2048 || tag > CRYPTO_RSA_KEY_E)
        return FALSE;
    // The bytes are read as a big-endian unsigned number.
    BIGNUM *v = BN_bin2bn(bytes, (int)size, nullptr);
    if (!v)
        return FALSE;
    BIGNUM **slot = tag == CRYPTO_RSA_KEY_N ? &k->n : &k->e;
    // The old number is released only after the new one was built, so a failed call leaves the key
    // as it was. BN_free accepts null, which covers the first set.
    BN_free(*slot);
    *slot = v;
    return TRUE;
}

BOOLEAN EFIAPI rsaVerify(VOID *p, const UINT8 *digest, UINTN digestSize, const UINT8 *sig, UINTN sigSize)
{
    RsaKey *k = asKey(p);
    if (!k || !k->n || !k->e || !digest || !sig || !sigSize)
        return FALSE;
    // The digest length alone selects the hash: 20 bytes means SHA-1, 32 means SHA-256, and other
    // lengths are refused.
    int nid = digestSize == CRYPTO_SHA1_DIGEST_SIZE     ? NID_sha1
              : digestSize == CRYPTO_SHA256_DIGEST_SIZE ? NID_sha256
                                                        : NID_undef;
    if (nid == NID_undef)
        return FALSE;
    RSA *rsa = RSA_new();
    // Copies are needed because RSA_set0_key takes ownership on success and RSA_free then frees
    // them; passing k->n itself would leave the key dangling after one verification.
    BIGNUM *n = BN_dup(k->n), *e = BN_dup(k->e);
    if (!rsa || !n || !e || RSA_set0_key(rsa, n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        RSA_free(rsa);
        return FALSE;
    }
    int ok = RSA_verify(nid, digest, (unsigned)digestSize, sig, (unsigned)sigSize, rsa);
    RSA_free(rsa);
    return ok == 1;
}

int b64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Returns the number of bytes written, or -1. Output is stored as it is decoded, so a failure may
// leave out partly filled.
INTN EFIAPI base64Decode(const CHAR8 *text, UINT8 *out, UINTN outSize)
{
    if (!text || (!out && outSize))
        return -1;
    UINT32 acc = 0;
    int bits = 0, pad = 0;
    UINTN n = 0;
    for (const CHAR8 *p = text; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        int v = b64Value(c);
        if (v < 0 || pad)
            return -1; // a character after the padding, or not of the alphabet
        // Old bits fall off the top of acc harmlessly, since fewer than 8 are ever pending.
        acc = (acc << 6) | (UINT32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n >= outSize)
                return -1;
            out[n++] = (UINT8)(acc >> bits);
        }
    }
    // leftover bits must be padding of the last group
    if (pad > 2 || (bits == 6) || (pad && (bits / 2) != pad))
        return -1;
    return (INTN)n;
}

// Initialised by position, so the entries must keep the order of the protocol's members.
CRYPTO_HASH_PROTOCOL g_crypto = {CRYPTO_HASH_REVISION,
                                 sha256Size,
                                 sha256Init,
                                 sha256Update,
                                 sha256Final,
                                 rsaNew,
                                 rsaFree,
                                 rsaSetKey,
                                 rsaVerify,
                                 sha1Size,
                                 sha1Init,
                                 sha1Update,
                                 sha1Final,
                                 base64Decode};
EFI_GUID kCryptoGuid = CRYPTO_HASH_PROTOCOL_GUID;

} // namespace

void cryptoInit()
{
    // A null handle makes the install create a new one; gBS must already be set up.
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kCryptoGuid, EFI_NATIVE_INTERFACE, &g_crypto);
}

} // namespace uefisim
