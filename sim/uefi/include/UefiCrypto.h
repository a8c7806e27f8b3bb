/* The platform's CRYPTO_HASH_PROTOCOL: SHA-1, SHA-256, RSA PKCS #1 v1.5 verification and Base64
   decoding. Its functions take no interface pointer.
   - The hash contexts are memory of the size GetContextSize gives, owned by the caller; a context
     needs no clean-up (it may be freed at any point, finished or not).
   - RsaNew gives a key context that RsaFree releases; RsaSetKey takes big-endian bytes (tag 0 the
     modulus, tag 1 the public exponent); RsaPkcs1Verify checks an EMSA-PKCS1-v1_5 signature over
     a SHA-1 (20-byte) or SHA-256 (32-byte) digest and is FALSE for anything else.
   - Base64Decode skips white space, accepts "=" padding only at the end and gives the decoded
     length, or -1 for a text that is not Base64 or does not fit OutSize bytes. */
#ifndef UEFI_CRYPTO_H
#define UEFI_CRYPTO_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define CRYPTO_HASH_PROTOCOL_GUID {0x5F3DBE8A, 0xEA77, 0x4743, {0x97, 0x1B, 0x0E, 0xA6, 0xA0, 0xA2, 0x0F, 0x7C}}
// clang-format on
#define CRYPTO_HASH_REVISION 0x00010000u
#define CRYPTO_RSA_KEY_N 0u
#define CRYPTO_RSA_KEY_E 1u
#define CRYPTO_SHA1_DIGEST_SIZE 20u
#define CRYPTO_SHA256_DIGEST_SIZE 32u

typedef struct {
    UINT32 Revision;
    UINTN(EFIAPI *Sha256GetContextSize)(VOID);
    BOOLEAN(EFIAPI *Sha256Init)(VOID *Context);
    BOOLEAN(EFIAPI *Sha256Update)(VOID *Context, const VOID *Data, UINTN Size);
    BOOLEAN(EFIAPI *Sha256Final)(VOID *Context, UINT8 *Digest);
    VOID *(EFIAPI *RsaNew)(VOID);
    VOID(EFIAPI *RsaFree)(VOID *Rsa);
    BOOLEAN(EFIAPI *RsaSetKey)(VOID *Rsa, UINT32 Tag, const UINT8 *Bytes, UINTN Size);
    BOOLEAN(EFIAPI *RsaPkcs1Verify)
    (VOID *Rsa, const UINT8 *Digest, UINTN DigestSize, const UINT8 *Signature, UINTN SignatureSize);
    UINTN(EFIAPI *Sha1GetContextSize)(VOID);
    BOOLEAN(EFIAPI *Sha1Init)(VOID *Context);
    BOOLEAN(EFIAPI *Sha1Update)(VOID *Context, const VOID *Data, UINTN Size);
    BOOLEAN(EFIAPI *Sha1Final)(VOID *Context, UINT8 *Digest);
    INTN(EFIAPI *Base64Decode)(const CHAR8 *Text, UINT8 *Out, UINTN OutSize);
} CRYPTO_HASH_PROTOCOL;

#ifdef __cplusplus
}
#endif

#endif
