/* FsFormat: writes an empty file system onto a block device (Fat32Volume). */
#ifndef PROTOCOL_FS_FORMAT_H
#define PROTOCOL_FS_FORMAT_H

#include "UefiProtocols.h"

// clang-format off
#define FS_FORMAT_PROTOCOL_GUID {0x072A365C, 0x53C5, 0x4E91, {0xB8, 0xD7, 0x95, 0xD7, 0xCF, 0x21, 0xD8, 0x64}}
// clang-format on
#define FS_FORMAT_REVISION 0x00010000u
#define FS_TYPE_FAT32 1u

typedef struct _FS_FORMAT_PROTOCOL FS_FORMAT_PROTOCOL;
struct _FS_FORMAT_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *Format)
    (FS_FORMAT_PROTOCOL *This, EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 FileSystemType, CHAR8 *VolumeLabel);
    EFI_STATUS(EFIAPI *IsSupported)(FS_FORMAT_PROTOCOL *This, UINT32 FileSystemType);
};

#endif
