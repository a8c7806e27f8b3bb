/* PasswordStore's entry: installs PASSWORD_STORE_PROTOCOL. */
#ifndef PASSWORD_STORE_DRIVER_H
#define PASSWORD_STORE_DRIVER_H

#include "Protocol/PasswordStore.h"

/* Digest variables: non-volatile, boot-service access only. */
#define PASSWORD_DIGEST_ATTRIBUTES 0x03u

EFI_STATUS EFIAPI PasswordStoreEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
