/* bpbfix, format and brk: one volume's boot sector, its file system, and the debugger. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/FsFormat.h"
#include "ShellCmdExt.h"
#include "UefiCpu.h"

static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gCollationGuid = EFI_UNICODE_COLLATION_PROTOCOL_GUID;
static EFI_GUID gFsFormatGuid = FS_FORMAT_PROTOCOL_GUID;

/* ---- bpbfix ---- */

static UINT16 headsFor(UINT64 DiskBytes)
{
    static const struct {
        UINT64 Below;
        UINT16 Heads;
    } table[] = {{528482304ull, 16}, {1056964608ull, 32}, {2113929216ull, 64}, {4227858432ull, 128}};
    for (UINTN i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (DiskBytes < table[i].Below)
            return table[i].Heads;
    return 255;
}

static BOOLEAN ntfsBoot(const UINT8 *B, UINT32 Size)
{
    return Size >= 512 && B[510] == 0x55 && B[511] == 0xAA && memcmp(B + 3, "NTFS", 4) == 0;
}

/* The size in bytes of the disk that holds a device (the device itself when it is a disk). */
static EFI_STATUS diskBytes(EFI_HANDLE Device, EFI_BLOCK_IO_PROTOCOL *Bio, UINT64 *Bytes)
{
    EFI_BLOCK_IO_PROTOCOL *disk = Bio;
    if (Bio->Media->LogicalPartition) {
        EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
        EFI_STATUS s = gBS->HandleProtocol(Device, &gDevicePathGuid, (VOID **)&dp);
        if (EFI_ERROR(s))
            return s;
        EFI_DEVICE_PATH_PROTOCOL *up = PbDpWithoutLast(dp), *rest = up;
        EFI_HANDLE h = NULL;
        if (!up)
            return EFI_OUT_OF_RESOURCES;
        s = gBS->LocateDevicePath(&gBlockIoGuid, &rest, &h);
        if (!EFI_ERROR(s))
            s = gBS->HandleProtocol(h, &gBlockIoGuid, (VOID **)&disk);
        PbFree(up);
        if (EFI_ERROR(s))
            return s;
    }
    *Bytes = (disk->Media->LastBlock + 1) * (UINT64)disk->Media->BlockSize;
    return EFI_SUCCESS;
}

SHELL_CMD(CmdBpbfix)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2) {
        ShellPrint(u"%s <blkdev>\n", argv[0]);
        ShellPrint(u" blkdev - block device of NTFS partition to adjust, e.g. blk1\n");
        return EFI_SUCCESS;
    }
    EFI_HANDLE h = NULL;
    EFI_STATUS s = ShellCmdBlockDevice(argv[1], &h);
    if (EFI_ERROR(s))
        return s;
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    s = gBS->HandleProtocol(h, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error, %s does not support block io\n", argv[1]);
        return s;
    }
    UINT32 bs = bio->Media->BlockSize;
    UINT8 *block = PbAlloc(bs);
    BOOLEAN changed = FALSE;
    if (!block)
        s = EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s))
        s = bio->ReadBlocks(bio, bio->Media->MediaId, 0, bs, block);
    if (!EFI_ERROR(s)) {
        if (bs < 512 || block[510] != 0x55 || block[511] != 0xAA) {
            ShellPrint(u"Error: boot sector signature not found\n");
        } else if (memcmp(block + 3, "NTFS", 4) != 0) {
            ShellPrint(u"Error: NTFS id not found\n");
        } else {
            UINT64 bytes = 0;
            s = diskBytes(h, bio, &bytes);
            UINT16 heads = headsFor(bytes), old;
            memcpy(&old, block + 26, 2);
            if (EFI_ERROR(s)) {
            } else if (heads == old) {
                ShellPrint(u"NTFS BPB heads value is already correct, exiting...\n");
            } else {
                ShellPrint(u"Switching NTFS BPB heads value from %d to %d\n", old, heads);
                gBS->DisconnectController(h, NULL, NULL);
                memcpy(block + 26, &heads, 2);
                s = bio->WriteBlocks(bio, bio->Media->MediaId, 0, bs, block);
                changed = !EFI_ERROR(s);
                if (!EFI_ERROR(s))
                    s = bio->ReadBlocks(bio, bio->Media->MediaId, bio->Media->LastBlock, bs, block);
                if (!EFI_ERROR(s) && ntfsBoot(block, bs)) {
                    memcpy(block + 26, &heads, 2); /* the backup boot sector */
                    s = bio->WriteBlocks(bio, bio->Media->MediaId, bio->Media->LastBlock, bs, block);
                }
                if (!EFI_ERROR(s))
                    bio->FlushBlocks(bio);
            }
        }
    }
    gBS->ConnectController(h, NULL, NULL, TRUE);
    if (changed)
        ShellExecute(ImageHandle, u"map -r");
    PbFree(block);
    return s;
}

/* ---- format ---- */

static VOID formatUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s <blkdev> [-v label]\n", Name);
    ShellPrint(u" blkdev - block device to format, e.g. blk4\n");
    ShellPrint(u"     -v - use the specified volume label\n");
    ShellPrint(u"  label - volume label to use (11 bytes or less)\n");
}

/* Disconnects every driver that has the device's Disk I/O open (the file-system drivers). */
static VOID disconnectFileSystems(EFI_HANDLE Device)
{
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *e = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Device, &gDiskIoGuid, &e, &n)))
        return;
    for (UINTN i = 0; i < n; ++i)
        if (e[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)
            gBS->DisconnectController(e[i].ControllerHandle, e[i].AgentHandle, NULL);
    PbFree(e);
}

SHELL_CMD(CmdFormat)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    EFI_UNICODE_COLLATION_PROTOCOL *uc = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gCollationGuid, NULL, (VOID **)&uc);
    if (EFI_ERROR(s))
        return s;
    FS_FORMAT_PROTOCOL *fmt = NULL;
    s = gBS->LocateProtocol(&gFsFormatGuid, NULL, (VOID **)&fmt);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error: format service not available\n");
        return s;
    }
    if (argc < 2) {
        formatUsage(argv[0]);
        return EFI_SUCCESS;
    }
    /* "format blk4 label" and the usage's own form "format blk4 -v label" both name the label */
    const CHAR16 *label = NULL;
    if (argc == 3) {
        label = argv[2];
    } else if (argc == 4 && (argv[2][0] == u'-' && (argv[2][1] == u'v' || argv[2][1] == u'V') && !argv[2][2])) {
        label = argv[3];
    } else if (argc > 2) {
        formatUsage(argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    EFI_HANDLE h = NULL;
    s = ShellCmdBlockDevice(argv[1], &h);
    if (EFI_ERROR(s))
        return s;
    CHAR8 fat[12];
    memset(fat, ' ', 11);
    fat[11] = 0;
    if (label)
        uc->StrToFat(uc, (CHAR16 *)label, 11, fat);
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    s = gBS->HandleProtocol(h, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error, %s does not support block io\n", argv[1]);
        return s;
    }
    disconnectFileSystems(h);
    ShellPrint(u"Formatting %s to FAT32", argv[1]);
    if (label)
        ShellPrint(u" with label '%a'\n", fat);
    ShellPrint(u"...");
    s = fmt->Format(fmt, bio, FS_TYPE_FAT32, fat);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Format error: %r, exiting\n", s);
        gBS->ConnectController(h, NULL, NULL, TRUE);
        return s;
    }
    ShellPrint(u"Format complete\n");
    gBS->ConnectController(h, NULL, NULL, TRUE);
    ShellExecute(ImageHandle, u"map -r");
    return EFI_SUCCESS;
}

/* ---- brk ---- */

SHELL_CMD(CmdBrk)
{
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, NULL, NULL)))
        return EFI_ABORTED;
    /* the processor's breakpoint: a debugger attached to the formatter takes control here */
    AsmBreakpoint();
    return EFI_SUCCESS;
}
