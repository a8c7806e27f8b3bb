/* Firmware bundle ("bdl.hdr", "ibdl") and package ("pak.hdr", "ipkg") records. All integers are
   little-endian; texts are ASCII, NUL-terminated inside their fields. */
#ifndef BUNDLE_FORMAT_H
#define BUNDLE_FORMAT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BUNDLE_MAGIC 0x6C646269u /* "ibdl" */
#define BUNDLE_VERSION 0x00010001u
#define BUNDLE_HEADER_SIZE 2345u
#define BUNDLE_PAK_ENTRY_SIZE 16u
#define BUNDLE_FIRST_BLOCK 4096u /* the header and the pak table lie within these bytes */
#define BUNDLE_MAX_PAKS ((BUNDLE_FIRST_BLOCK - BUNDLE_HEADER_SIZE) / BUNDLE_PAK_ENTRY_SIZE) /* 109 */
#define BUNDLE_TYPE_FULL 0u
#define BUNDLE_TYPE_SUPPLEMENT 3u
#define BUNDLE_PRODUCT_ANY "000000-0000"

#define PAK_MAGIC 0x676B7069u /* "ipkg" */
#define PAK_VERSION 0x00030001u
#define PAK_HEADER_MIN_SIZE 816u
#define PAK_FILE_ENTRY_SIZE 276u
#define PAK_NAME_SIZE 256u

/* {3463711A-3C9E-4575-A4FF-C6270CD26EC2}: the pak that carries "InstallerDispatcher.efi" */
// clang-format off
#define DISPATCHER_PAK_GUID {0x3463711A, 0x3C9E, 0x4575, {0xA4, 0xFF, 0xC6, 0x27, 0x0C, 0xD2, 0x6E, 0xC2}}
// clang-format on
/* {7CA6C160-D2CF-4E87-B09D-67D055F2B66A}: partition type of the "PREBOOT" volume */
// clang-format off
#define REPOSITORY_PARTITION_TYPE {0x7CA6C160, 0xD2CF, 0x4E87, {0xB0, 0x9D, 0x67, 0xD0, 0x55, 0xF2, 0xB6, 0x6A}}
// clang-format on
#define REPOSITORY_DEFAULT_SIZE 500000000ull
#define REPOSITORY_MAX_PERCENT 30u

#pragma pack(push, 1)

typedef struct {
    UINT32 Magic;
    UINT32 Version;
    UINT32 HeaderSize;
    UINT32 HdrCrc32;
    UINT32 PakCount;
    UINT32 PakTableCrc32;
    UINT8 Reserved1[776];
    UINT8 BundleType;
    UINT8 FingerprintFlags;
    UINT8 Reserved2[263];
    CHAR8 ProductId[BUNDLE_HEADER_SIZE - 1065]; /* the text, then reserved bytes to the end */
} BundleHeader;

typedef struct {
    UINT64 PakOffset;
    UINT64 PakLength;
} BundlePakEntry;

typedef struct {
    UINT32 Magic;
    UINT32 Version;
    UINT32 HeaderSize;
    UINT32 HdrCrc32;
    UINT32 FileCount;
    UINT32 FileTableCrc32;
    UINT32 Revision[2];
    CHAR8 Datecode[PAK_NAME_SIZE];
    CHAR8 GroupName[PAK_NAME_SIZE];
    CHAR8 PakName[PAK_NAME_SIZE];
    EFI_GUID InstallerGuid;
    /* HeaderSize - 816 reserved bytes follow, kept with the header */
} PakHeader;

typedef struct {
    CHAR8 FileName[PAK_NAME_SIZE];
    UINT64 DataOffset;
    UINT64 DataSize;
    UINT32 DataCrc32;
} PakFileEntry;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BundleHeader) == BUNDLE_HEADER_SIZE, "bundle header");
static_assert(sizeof(BundlePakEntry) == BUNDLE_PAK_ENTRY_SIZE, "pak table entry");
static_assert(sizeof(PakHeader) == PAK_HEADER_MIN_SIZE, "pak header");
static_assert(sizeof(PakFileEntry) == PAK_FILE_ENTRY_SIZE, "pak file entry");
#else
_Static_assert(sizeof(BundleHeader) == BUNDLE_HEADER_SIZE, "bundle header");
_Static_assert(sizeof(BundlePakEntry) == BUNDLE_PAK_ENTRY_SIZE, "pak table entry");
_Static_assert(sizeof(PakHeader) == PAK_HEADER_MIN_SIZE, "pak header");
_Static_assert(sizeof(PakFileEntry) == PAK_FILE_ENTRY_SIZE, "pak file entry");
#endif

/* The standard reflected CRC-32, continued over a further piece (start with 0). */
UINT32 BundleCrc32Update(UINT32 Crc, const VOID *Data, UINTN Size);

/* CRC-32 of Size header bytes taken with the CRC field at CrcOffset as 0. */
UINT32 BundleHeaderCrcOf(const VOID *Header, UINTN Size, UINTN CrcOffset);

/* Checks the bundle header's own rules (magic, version, size, CRC, pak count, bundle type).
   Size: bytes available at Header. EFI_UNSUPPORTED for any violation. */
EFI_STATUS BundleHeaderCheck(const VOID *Header, UINTN Size);
/* The fingerprint blocks the flags announce. */
VOID BundleFingerprintBlocks(UINT8 Flags, BOOLEAN *Sha1, BOOLEAN *Sha256);
/* Fills HdrCrc32 (and PakTableCrc32 over Table when given). */
VOID BundleHeaderSeal(BundleHeader *Header, const BundlePakEntry *Table);

/* Checks a pak header of Size bytes (HeaderSize of them are the header): magic, version,
   HeaderSize at least 816, CRC, and the three path names (as PakNameValid). */
EFI_STATUS PakHeaderCheck(const VOID *Header, UINTN Size);
/* Fills HdrCrc32 over HeaderSize bytes (and FileTableCrc32 over Files when given). */
VOID PakHeaderSeal(PakHeader *Header, const PakFileEntry *Files);
/* A file name is a path name of the pak's directory: NUL inside, not empty, not "." or "..", no
   backslash or slash. */
BOOLEAN PakNameValid(const CHAR8 *Name);

/* "GroupName\PakName\Datecode" of a pak into Out (OutSize bytes); EFI_BUFFER_TOO_SMALL when it
   does not fit. */
EFI_STATUS PakPackagePath(const PakHeader *Header, CHAR8 *Out, UINTN OutSize);

#ifdef __cplusplus
}
#endif

#endif
