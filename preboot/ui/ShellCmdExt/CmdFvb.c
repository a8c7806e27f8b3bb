/* fvb: the firmware volume block instances: list, read, erase, fill, write, block map. */
#include <string.h>

#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiPlatform.h"

static EFI_GUID gFvbGuid = EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

typedef struct {
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *Fvb;
    EFI_DEVICE_PATH_PROTOCOL *Path;
} FVB_INSTANCE;

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"%s [cmd]\n", Name);
    ShellPrint(u"  cmd - one of the following command switches:\n");
    ShellPrint(u"   -l - list firmware volume block instances\n");
    ShellPrint(u"   -e <fvb> <lba> erase fv block at lba\n");
    ShellPrint(u"   -rb <fvb> <lba> [length] read entire block at lba\n");
    ShellPrint(u"   -fb <fvb> <lba> <pattern> fill (write) entire block at lba with pattern\n");
    ShellPrint(u"          pattern - 32-bit hex value to fill block with (e.g. deadf00d)\n");
    ShellPrint(u"   -w <fvb> <lba> <offset> <length> <data0> <data1>...\n");
    ShellPrint(u"     write data bytes to fvb block at lba starting at offset\n");
    ShellPrint(u"   -map <fvb> display block map\n");
    ShellPrint(u"\n");
    ShellPrint(u"  all lengths and lbas specified in hexadecimal\n");
    return EFI_SUCCESS;
}

static EFI_STATUS instanceAt(EFI_HANDLE *Handles, UINTN Index, FVB_INSTANCE *I)
{
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gFvbGuid, (VOID **)&I->Fvb)) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDpGuid, (VOID **)&I->Path)))
        return EFI_NOT_FOUND;
    return EFI_SUCCESS;
}

static VOID announce(UINTN Index, const FVB_INSTANCE *I)
{
    ShellPrint(u"%s%d ", u"fvb", Index);
    ShellCmdPrintPath(I->Path);
    ShellPrint(u"\n");
}

/* "fvbN": the instance, announced; else EFI_NOT_FOUND with its message. */
static EFI_STATUS findInstance(const CHAR16 *Name, FVB_INSTANCE *I)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = EFI_NOT_FOUND;
    if (Name[0] == u'f' && Name[1] == u'v' && Name[2] == u'b' && Name[3] >= u'0' && Name[3] <= u'9' &&
        !EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gFvbGuid, NULL, &n, &hs))) {
        UINT64 index = 0;
        const CHAR16 *p = Name + 3;
        for (; *p >= u'0' && *p <= u'9' && index < n; ++p)
            index = index * 10 + (UINT64)(*p - u'0');
        if (*p == 0 && index < n && !EFI_ERROR(instanceAt(hs, (UINTN)index, I))) {
            announce((UINTN)index, I);
            s = EFI_SUCCESS;
        }
    }
    if (hs)
        gBS->FreePool(hs);
    if (EFI_ERROR(s))
        ShellPrint(u"Unknown FVB instance %s\n", Name);
    return s;
}

static EFI_STATUS fvbList(VOID)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gFvbGuid, NULL, &n, &hs)) || n == 0) {
        ShellPrint(u"No fvb instances found\n");
        if (hs)
            gBS->FreePool(hs);
        return EFI_SUCCESS;
    }
    for (UINTN i = 0; i < n; ++i) {
        FVB_INSTANCE inst;
        if (!EFI_ERROR(instanceAt(hs, i, &inst)))
            announce(i, &inst);
    }
    gBS->FreePool(hs);
    return EFI_SUCCESS;
}

static EFI_STATUS blockSize(const FVB_INSTANCE *I, EFI_LBA Lba, UINTN *Size)
{
    UINTN count = 0;
    EFI_STATUS s = I->Fvb->GetBlockSize(I->Fvb, Lba, Size, &count);
    if (EFI_ERROR(s))
        ShellPrint(u"Can't get block size for lba %lx\n", Lba);
    return s;
}

static EFI_STATUS fvbRead(const FVB_INSTANCE *I, const CHAR16 *Name, EFI_LBA Lba, UINTN Length)
{
    EFI_STATUS s;
    if (Length == 0 && EFI_ERROR(s = blockSize(I, Lba, &Length)))
        return s;
    ShellPrint(u"Reading lba %lx in %s...\n", Lba, Name);
    UINT8 *buf = PbAlloc(Length ? Length : 1);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    UINTN n = Length;
    s = I->Fvb->Read(I->Fvb, Lba, 0, &n, buf);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error reading block: %r\n", s);
    } else {
        for (UINTN i = 0; i < n; ++i) {
            if (i % 16 == 0)
                ShellPrint(u"\n%04x  ", i);
            ShellPrint(u"%02x ", buf[i]);
        }
        ShellPrint(u"\n");
    }
    PbFree(buf);
    return s;
}

/* One write of Size bytes at Offset; a short write is a device error. */
static EFI_STATUS writeAt(const FVB_INSTANCE *I, EFI_LBA Lba, UINTN Offset, UINTN Size, const VOID *Data)
{
    UINT8 bytes[4];
    memcpy(bytes, Data, Size);
    UINTN n = Size;
    EFI_STATUS s = I->Fvb->Write(I->Fvb, Lba, Offset, &n, bytes);
    if (EFI_ERROR(s) || n != Size) {
        s = EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
        ShellPrint(u"Error writing offset 0x%x: %r\n", Offset, s);
    }
    return s;
}

static EFI_STATUS fvbFill(const FVB_INSTANCE *I, EFI_LBA Lba, UINT32 Pattern)
{
    UINTN size = 0;
    EFI_STATUS s = blockSize(I, Lba, &size);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Filling lba %lx with 0x%08x...\n", Lba, Pattern);
    for (UINTN off = 0; off + 4 <= size; off += 4)
        if (EFI_ERROR(s = writeAt(I, Lba, off, 4, &Pattern)))
            return s;
    return EFI_SUCCESS;
}

static EFI_STATUS fvbMap(const FVB_INSTANCE *I, const CHAR16 *Name)
{
    ShellPrint(u"Block map for %s:\n", Name);
    EFI_LBA lba = 0;
    UINT64 position = 0;
    for (;;) {
        UINTN size = 0, count = 0;
        if (EFI_ERROR(I->Fvb->GetBlockSize(I->Fvb, lba, &size, &count)) || count == 0)
            break;
        for (UINTN i = 0; i < count; ++i, ++lba, position += size)
            ShellPrint(u"%04lx  %06lx  %dKB\n", lba, position, size / 1024);
    }
    return EFI_SUCCESS;
}

SHELL_CMD(CmdFvb)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2)
        return usage(argv[0]);
    const CHAR16 *cmd = argv[1];
    if (ShellCmdSame(cmd, u"-l"))
        return fvbList();
    BOOLEAN rb = ShellCmdSame(cmd, u"-rb") && argc >= 4, e = ShellCmdSame(cmd, u"-e") && argc >= 4;
    BOOLEAN fb = ShellCmdSame(cmd, u"-fb") && argc >= 5, w = ShellCmdSame(cmd, u"-w") && argc >= 6;
    BOOLEAN map = ShellCmdSame(cmd, u"-map") && argc >= 3;
    if (!rb && !e && !fb && !w && !map)
        return usage(argv[0]);
    FVB_INSTANCE inst;
    EFI_STATUS s = findInstance(argv[2], &inst);
    if (EFI_ERROR(s))
        return s;
    if (map)
        return fvbMap(&inst, argv[2]);
    EFI_LBA lba = ShellCmdHex(argv[3]);
    if (rb)
        return fvbRead(&inst, argv[2], lba, argc > 4 ? ShellCmdHex(argv[4]) : 0);
    if (e) {
        ShellPrint(u"Erasing lba %lx in %s...\n", lba, argv[2]);
        s = inst.Fvb->EraseBlocks(inst.Fvb, lba, (UINTN)1, EFI_LBA_LIST_TERMINATOR);
        ShellPrint(u"Result: %r\n", s);
        return s;
    }
    if (fb)
        return fvbFill(&inst, lba, ShellCmdHex(argv[4]));
    UINT32 offset = ShellCmdHex(argv[4]), length = ShellCmdHex(argv[5]);
    if ((UINT64)length > argc - 6)
        return EFI_INVALID_PARAMETER;
    ShellPrint(u"Writing lba %lx at offset 0x%x for %d bytes...\n", lba, offset, length);
    for (UINT32 i = 0; i < length; ++i) {
        UINT8 byte = (UINT8)ShellCmdHex(argv[6 + i]);
        if (EFI_ERROR(s = writeAt(&inst, lba, (UINTN)offset + i, 1, &byte)))
            return s;
    }
    return EFI_SUCCESS;
}
