/* PASSWORD_STORE_PROTOCOL (PasswordStore): the digests of the preboot passwords, one variable per
   hash service (the password's name and the service's suffix), never the password. The functions
   take no interface pointer; a Name of more than 64 characters is EFI_INVALID_PARAMETER.
   - PasswordSet stores the digest with the first service that accepts Selector and deletes the
     digests of the services before it that refuse it; Length 0 deletes that service's digest.
     EFI_UNSUPPORTED when no service accepts Selector. PasswordSetOnly deletes nothing else.
   - PasswordVerify: EFI_SUCCESS when Data matches the first stored digest in service order,
     EFI_ACCESS_DENIED when it does not or none is stored.
   - PasswordIsSet: EFI_SUCCESS when a digest of Name is stored, EFI_NOT_FOUND when none is; any
     other status is a failure to tell (a missing hash service, a store error).
   Digests are kept non-volatile with boot-service access only: nothing reads them after the
   boot. */
#ifndef PROTOCOL_PASSWORD_STORE_H
#define PROTOCOL_PASSWORD_STORE_H

#include "Uefi.h"

// clang-format off
#define PASSWORD_STORE_PROTOCOL_GUID {0xED7DFC73, 0x362B, 0x4930, {0xBF, 0xAA, 0xB4, 0x0F, 0xCD, 0x45, 0x42, 0x90}}
// clang-format on

#define PASSWORD_NAME_MAX 64u

typedef struct {
    EFI_STATUS(EFIAPI *PasswordSet)(const CHAR16 *Name, UINT32 Selector, const VOID *Data, UINTN Length);
    EFI_STATUS(EFIAPI *PasswordVerify)(const CHAR16 *Name, const VOID *Data, UINTN Length);
    EFI_STATUS(EFIAPI *PasswordIsSet)(const CHAR16 *Name);
    EFI_STATUS(EFIAPI *PasswordSetOnly)(const CHAR16 *Name, UINT32 Selector, const VOID *Data, UINTN Length);
} PASSWORD_STORE_PROTOCOL;

#endif
