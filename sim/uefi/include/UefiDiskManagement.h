/* The platform's DISK_MANAGEMENT_PROTOCOL: the product's secure disks (drive 0 the boot device,
   1 the internal, 2 the external device), their states, capabilities and keys. Its functions take
   no interface pointer and return at once.
   - Drive states are numbers; 11 and 12 mean the drive is absent. Capabilities: 2, 3, 6, 7 and
     15 can secure-erase; 4, 5, 6, 7 and 15 can erase cryptographically and unlock.
   - GetDriveKey gives the drive's key in new pool memory, which the caller frees (FreePool).
   - EraseDrive's Method: 2 secure erase, 1 cryptographic erase and unlock.
   - A drive number above 2 is EFI_INVALID_PARAMETER. */
#ifndef UEFI_DISK_MANAGEMENT_H
#define UEFI_DISK_MANAGEMENT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define DISK_MANAGEMENT_PROTOCOL_GUID {0xB3AF9AE6, 0x732B, 0x4688, {0x93, 0xD5, 0x87, 0x9D, 0x6A, 0xC4, 0x3D, 0x58}}
// clang-format on

#define DISK_DRIVES 3u
#define DISK_ERASE_CRYPTO 1u
#define DISK_ERASE_SECURE 2u

typedef struct {
    EFI_STATUS(EFIAPI *Reserved)(VOID);
    EFI_STATUS(EFIAPI *SetDriveState)(UINT32 Drive, UINT32 State);
    EFI_STATUS(EFIAPI *LockDrive)(UINT8 *Key, UINT32 KeyLength, UINT32 KeyInfo, UINT32 KeyFlag, UINT32 Drive);
    EFI_STATUS(EFIAPI *GetDriveKey)
    (UINT8 **Key, UINT32 *KeyLength, UINT32 *KeyInfo1, UINT32 *KeyInfo2, UINT32 *KeyFlag, UINT32 Drive);
    EFI_STATUS(EFIAPI *GetDriveState)(UINT32 Drive, UINT32 *State);
    EFI_STATUS(EFIAPI *GetDriveCapability)(UINT32 Drive, UINT32 *Capability);
    EFI_STATUS(EFIAPI *GetSecurityState)(UINT8 *State);
    EFI_STATUS(EFIAPI *EraseDrive)
    (UINT32 KeyLength, UINT32 KeyInfo1, UINT32 KeyInfo2, UINT8 *Key, UINT32 KeyFlag, UINT32 Method, UINT32 Drive);
} DISK_MANAGEMENT_PROTOCOL;

#ifdef __cplusplus
}
#endif

#endif
