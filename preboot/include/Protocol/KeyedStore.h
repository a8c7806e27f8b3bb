/* KEYED_STORE_PROTOCOL: a boot-time table of named byte strings in memory (nothing is kept).
   Get copies at most *Size bytes of the key's value and sets *Size to the number copied; an
   unknown key gives *Size 0 and success. Set replaces a key's value with a copy. */
#ifndef KEYED_STORE_H
#define KEYED_STORE_H

#include "Uefi.h"

// clang-format off
#define KEYED_STORE_PROTOCOL_GUID {0xEC5E6D1F, 0xD079, 0x4F46, {0xA9, 0x39, 0x5E, 0xF2, 0x65, 0x30, 0xFB, 0xBD}}
// clang-format on

typedef struct _KEYED_STORE_PROTOCOL KEYED_STORE_PROTOCOL;
struct _KEYED_STORE_PROTOCOL {
    EFI_STATUS(EFIAPI *Get)(KEYED_STORE_PROTOCOL *This, const CHAR16 *Key, VOID *Buffer, UINT32 *Size);
    EFI_STATUS(EFIAPI *Set)(KEYED_STORE_PROTOCOL *This, const CHAR16 *Key, const VOID *Value, UINT32 Size);
};

#endif
