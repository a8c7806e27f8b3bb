/* FimDownload: bundle downloads into the repository of a disk (FwInstallManager). The
   operations do not use This. */
#ifndef PROTOCOL_FIM_DOWNLOAD_H
#define PROTOCOL_FIM_DOWNLOAD_H

#include "UefiProtocols.h"

// clang-format off
#define FIM_DOWNLOAD_PROTOCOL_GUID {0xE93B698F, 0x1296, 0x4AFA, {0x86, 0xAC, 0x65, 0xFC, 0x88, 0x95, 0xAB, 0x7E}}
#define FIM_TRACE_RING_GUID {0x2D7EEC9D, 0x7E6D, 0x4E58, {0xA9, 0x43, 0xC4, 0x97, 0xA6, 0xC9, 0x5F, 0x59}}
// clang-format on
#define FIM_DOWNLOAD_REVISION 0x00010002u

#define FIM_SOURCE_TCP 0u /* argument: pointer to the 16-bit TCP port */
#define FIM_SOURCE_USB 1u /* argument: not used */
#define FIM_SOURCE_FILE 2u /* argument: pointer to the EFI_FILE_PROTOCOL pointer of the bundle file */

typedef struct _FIM_DOWNLOAD_PROTOCOL FIM_DOWNLOAD_PROTOCOL;
struct _FIM_DOWNLOAD_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *Process)(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, UINT32 SourceKind, VOID *Argument);
    EFI_STATUS(EFIAPI *CheckBundleFile)(FIM_DOWNLOAD_PROTOCOL *This, UINT32 SourceKind, VOID *Argument);
    EFI_STATUS(EFIAPI *IsStagingIncomplete)(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, BOOLEAN *Result);
    EFI_STATUS(EFIAPI *ResetRepository)(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk);
};

/* The checkpoint ring published under FIM_TRACE_RING_GUID (32,768 bytes). */
#define FIM_RING_SIGNATURE 0x42435254u /* "TRCB" */
#define FIM_RING_VERSION 0x00010000u
#define FIM_RING_SIZE 0x8000u
#define FIM_RING_CAPACITY 4088u

#pragma pack(push, 1)
typedef struct {
    UINT32 Status;
    UINT32 Code;
} FIM_RING_ENTRY;

typedef struct {
    UINT32 Signature;
    UINT32 Version;
    UINT32 Size;
    UINT32 EntrySize;
    UINT32 Capacity;
    UINT32 Next;
    UINT32 Reserved1[2]; /* 0xFFFFFFFF */
    UINT8 Reserved2[16];
    UINT8 Wrapped;
    UINT8 Reserved3[3];
    FIM_RING_ENTRY Entries[FIM_RING_CAPACITY];
} FIM_RING;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(FIM_RING) == 52 + 8 * FIM_RING_CAPACITY, "checkpoint ring");
#else
_Static_assert(sizeof(FIM_RING) == 52 + 8 * FIM_RING_CAPACITY, "checkpoint ring");
#endif

#endif
