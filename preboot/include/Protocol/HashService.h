/* HASH_SERVICE_PROTOCOL (Sha1Service, Sha256Service): one hash algorithm each, told apart by the
   selector it accepts, its digest size and its variable-name suffix.
   - GetHashSize writes the service's digest size into *Size, then answers EFI_SUCCESS for its own
     selector and EFI_UNSUPPORTED for any other.
   - Hash writes the digest of Length bytes of Data into Digest (GetDigestSize bytes).
   - GetNameSuffix gives a new pool copy of the suffix ("_256"), which the caller frees, or null
     for no suffix. */
#ifndef PROTOCOL_HASH_SERVICE_H
#define PROTOCOL_HASH_SERVICE_H

#include "Uefi.h"

// clang-format off
#define HASH_SERVICE_PROTOCOL_GUID {0x184F46D2, 0x0F86, 0x4CB0, {0x97, 0x41, 0x3B, 0xC1, 0x95, 0xF5, 0xB7, 0xF4}}
// clang-format on

#define HASH_SELECTOR_SHA1 0u
#define HASH_SELECTOR_SHA256 1u
#define HASH_DIGEST_MAX 32u

typedef struct _HASH_SERVICE_PROTOCOL HASH_SERVICE_PROTOCOL;
struct _HASH_SERVICE_PROTOCOL {
    EFI_STATUS(EFIAPI *GetHashSize)(HASH_SERVICE_PROTOCOL *This, UINT32 Selector, UINT32 *Size);
    EFI_STATUS(EFIAPI *Hash)(HASH_SERVICE_PROTOCOL *This, UINTN Length, const VOID *Data, UINT8 *Digest);
    UINT32(EFIAPI *GetDigestSize)(VOID);
    CHAR16 *(EFIAPI *GetNameSuffix)(VOID);
};

#endif
