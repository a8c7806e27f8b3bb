/* Fat32Volume: installs FsFormat on a new handle. */
#include "Fat32Format.h"
#include "PbLib.h"
#include "Protocol/FsFormat.h"

static EFI_STATUS EFIAPI Format(FS_FORMAT_PROTOCOL *This, EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 Type,
                                CHAR8 *VolumeLabel)
{
    (void)This;
    return Fat32FormatDevice(BlockIo, Type, VolumeLabel);
}

static EFI_STATUS EFIAPI IsSupported(FS_FORMAT_PROTOCOL *This, UINT32 Type)
{
    (void)This;
    return Type == FS_TYPE_FAT32 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

static FS_FORMAT_PROTOCOL g_fsFormat = {FS_FORMAT_REVISION, Format, IsSupported};
static EFI_GUID g_fsFormatGuid = FS_FORMAT_PROTOCOL_GUID;

static EFI_STATUS Fat32VolumeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_HANDLE handle = NULL;
    return gBS->InstallProtocolInterface(&handle, &g_fsFormatGuid, EFI_NATIVE_INTERFACE, &g_fsFormat);
}

PB_MODULE_ENTRY(Fat32VolumeEntry, PB_SUBSYSTEM_BOOT_DRIVER)
