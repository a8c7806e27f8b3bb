/* BOOT_ERROR_PROTOCOL: the menus and the one pending boot error (PrebootMenu). */
#ifndef PROTOCOL_BOOT_ERROR_H
#define PROTOCOL_BOOT_ERROR_H

#include "UefiProtocols.h"

// clang-format off
#define BOOT_ERROR_PROTOCOL_GUID {0x4282374C, 0x5285, 0x44B7, {0xB0, 0x0B, 0xE8, 0x53, 0x90, 0x5A, 0xDF, 0x63}}
// clang-format on
#define BOOT_ERROR_REVISION 0x00010001u
#define BOOT_ERROR_CLEAR 0xFFFFFFFFu

typedef struct _BOOT_ERROR_PROTOCOL BOOT_ERROR_PROTOCOL;
struct _BOOT_ERROR_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *RunMenus)(BOOT_ERROR_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Reserved1)(BOOT_ERROR_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Reserved2)(BOOT_ERROR_PROTOCOL *This);
    EFI_STATUS(EFIAPI *SetBootError)
    (BOOT_ERROR_PROTOCOL *This, CHAR8 *Code, CHAR8 *Title, CHAR8 *Text, UINT32 Flags);
    EFI_STATUS(EFIAPI *SetDiskActionCallback)(BOOT_ERROR_PROTOCOL *This, VOID (*Function)(VOID));
};

#endif
