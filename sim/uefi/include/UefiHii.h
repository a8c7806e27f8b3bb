/* The EFI 1.1 HII service as far as string packages go (the stand-in's own layout):
   - A string package is a run of EFI_HII_STRING_PACKs, one per language, ended by a pack header
     of Length 0. Each pack: its header (Length of the whole pack in bytes, Type EFI_HII_STRING),
     the offsets (from the pack's start) of the language code ("eng", "fra", UTF-16 with its
     terminator) and of the printable language name, the number of string offsets that follow the
     pack's fixed part (token N is offset N; 0: no string), and the UTF-16 strings.
   - NewPack registers the string package of Packages (NumberOfPackages pointers after the
     record, each to a package) under Packages->GuidId and hands out a handle (1, 2, ...); the
     bytes are copied, every offset and length checked against the package (else
     EFI_INVALID_PARAMETER). RemovePack forgets a handle.
   - GetString copies the string of Token in Language ("fra"; null: the platform's language, the
     global variable "Lang" of three ASCII letters, else "eng"; a language the package lacks falls
     back to its first pack) into StringBuffer with its terminator: *BufferLength bytes in, the
     size needed out (EFI_BUFFER_TOO_SMALL). An unknown handle or token is EFI_NOT_FOUND. */
#ifndef UEFI_HII_H
#define UEFI_HII_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_HII_PROTOCOL_GUID {0xEA816D2C, 0xCEE5, 0x4F02, {0x99, 0xB5, 0xD3, 0x90, 0x5C, 0xBB, 0xD0, 0x77}}
// clang-format on

#define EFI_HII_STRING 0x0002u

typedef UINT16 EFI_HII_HANDLE;
typedef UINT16 STRING_REF;

typedef struct {
    UINT32 Length;
    UINT16 Type;
} EFI_HII_PACK_HEADER;

typedef struct {
    EFI_HII_PACK_HEADER Header;
    UINT32 LanguageNameString;
    UINT32 PrintableLanguageName;
    UINT32 NumStringPointers;
    UINT32 Attributes;
    /* UINT32 StringPointers[NumStringPointers], then the strings */
} EFI_HII_STRING_PACK;

typedef struct {
    UINTN NumberOfPackages;
    EFI_GUID *GuidId;
    /* NumberOfPackages pointers to packages follow */
} EFI_HII_PACKAGES;

typedef struct _EFI_HII_PROTOCOL EFI_HII_PROTOCOL;
struct _EFI_HII_PROTOCOL {
    EFI_STATUS(EFIAPI *NewPack)(EFI_HII_PROTOCOL *This, EFI_HII_PACKAGES *Packages, EFI_HII_HANDLE *Handle);
    EFI_STATUS(EFIAPI *RemovePack)(EFI_HII_PROTOCOL *This, EFI_HII_HANDLE Handle);
    EFI_STATUS(EFIAPI *GetString)
    (EFI_HII_PROTOCOL *This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw, CHAR16 *LanguageString,
     UINTN *BufferLength, CHAR16 *StringBuffer);
};

#ifdef __cplusplus
}
#endif

#endif
