/* SHA-1 (FIPS 180-4) in one call; the working state is wiped afterwards. */
#ifndef HASH_SHA1_H
#define HASH_SHA1_H

#include "Uefi.h"

#define SHA1_DIGEST_SIZE 20u

#ifdef __cplusplus
extern "C" {
#endif

VOID Sha1Digest(const VOID *Data, UINTN Length, UINT8 Digest[SHA1_DIGEST_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
