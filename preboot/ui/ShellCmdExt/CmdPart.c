/* part: the MBR partition table of a disk, through MbrPartitioner. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/MbrPartitioner.h"
#include "ShellCmdExt.h"

static EFI_GUID gPartitionerGuid = MBR_PARTITIONER_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;

static const CHAR16 *const gUsage[] = {
    u"%s <blkdev> <cmd> [cmdargs]\n",
    u"  blkdev - block device to part, e.g. blk4\n",
    u"     cmd - one of the commands described below\n",
    u" cmdargs - command-speciifc arguments\n",
    u"\n",
    u"Command reference:\n",
    u" list - lists all partitions on device\n",
    u" clean - (re)initialize the partition table\n",
    u" setsig <sig> - sets disk unique signature to the 32-bit hex value\n",
    u" readboot <file> - reads the MBR boot code to the specified file\n",
    u" writeboot <file> - writes the MBR boot code from the specified file\n",
    u"\n",
    u" create <size> <type> [policy] - creates a new partition\n",
    u"      size - size of partition in Megabytes (MB)\n",
    u"      type - type of partition to create; types are:\n",
    u"            primary - primary MBR partition, only 4 allowed\n",
    u"            extended - extended partition for logical drives, only 1 allowed\n",
    u"            logical - logical drive, requires extended partition\n",
    u"      policy - allocation policy (only applies to primary partitions):\n",
    u"            normal - normal low to high mbr entry / lba allocation (default)\n",
    u"            legboot - legacy bootable (slot 0 only, low lbas)\n",
    u"            legnoboot - legacy non-bootable (slot 1-3 only, high lbas)\n",
    u"\n",
    u" delete <idx> - deletes partition of the specified index\n",
    u" active <idx> - set the partition as bootable, only 1 allowed\n",
    u" inactive <idx> - set the partition as unbootable\n",
    u" settype <idx> <val> - set the partition entry 'OS Type'\n",
    u"       val - 8-bit hex value to set to; must be non-zero\n",
};

typedef struct {
    MBR_PARTITIONER_PROTOCOL *Mp;
    EFI_HANDLE Disk;
    UINTN Argc;
    CHAR16 **Argv;
} PART;

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    for (; *A && *A == *B; ++A, ++B) {}
    return *A == *B;
}

static EFI_STATUS list(PART *P)
{
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    EFI_STATUS s = P->Mp->ListPartitions(P->Mp, P->Disk, &count, &parts);
    if (EFI_ERROR(s))
        return s;
    UINT32 sig = 0;
    s = P->Mp->GetDiskSignature(P->Mp, P->Disk, &sig);
    if (!EFI_ERROR(s))
        ShellPrint(u"Unique siganture: %08x\n", sig);
    ShellPrint(u"%4s  %10s  %10s  %9s  %4s  %4s  %5s\n", u"#", u"start lba", u"end lba", u"size", u"kind", u"type",
               u"active");
    ShellPrint(u"----  ----------  ----------  ---------  ----  ----  -----\n");
    for (UINT32 i = 0; i < count; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
        gBS->HandleProtocol(parts[i], &gDevicePathGuid, (VOID **)&dp);
        const HARDDRIVE_DEVICE_PATH *hd = (const HARDDRIVE_DEVICE_PATH *)PbDpLastNode(dp);
        if (!hd || hd->Header.Type != MEDIA_DEVICE_PATH || hd->Header.SubType != MEDIA_HARDDRIVE_DP ||
            PbDpNodeLength(&hd->Header) < sizeof *hd || hd->MBRType != MBR_TYPE_PCAT) {
            s = EFI_INVALID_PARAMETER;
            ShellPrint(u"%4d  [error getting lba info - %r]\n", i, s);
            continue;
        }
        UINT64 start = hd->PartitionStart, size = hd->PartitionSize;
        ShellPrint(u"%4d  %10lx  %10lx  %6d MB", i, start, start + size, (UINT32)(size / 2048));
        UINT8 info[2] = {0, 0};
        UINT32 kind = 0;
        s = P->Mp->GetPartitionInfo(P->Mp, parts[i], info, &kind);
        if (EFI_ERROR(s)) {
            ShellPrint(u"  [error getting attributes - %r]\n", s);
            continue;
        }
        const CHAR16 *k = kind == 0 ? u"pri" : kind == 1 ? u"ext" : kind == 2 ? u"log" : u"unk";
        ShellPrint(u"  %4s  ", k);
        ShellPrint(u"  %02x  %5s\n", info[1], info[0] ? u"Y" : u" ");
    }
    PbFree(parts);
    return s;
}

/* The one file a file argument names. */
static EFI_STATUS oneFile(const CHAR16 *Arg, SHELL_FILE_ARG **Args, UINTN *Count)
{
    EFI_STATUS s = ShellFileArgs(Arg, Args, Count);
    if (EFI_ERROR(s))
        return s;
    if (*Count == 0)
        return EFI_NOT_FOUND;
    if (*Count > 1)
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

static EFI_STATUS readBoot(PART *P)
{
    SHELL_FILE_ARG *args = NULL;
    UINTN n = 0;
    EFI_STATUS s = oneFile(P->Argv[3], &args, &n);
    EFI_FILE_PROTOCOL *f = NULL, *created = NULL;
    if (!EFI_ERROR(s)) {
        if (args[0].Handle && (args[0].OpenMode & EFI_FILE_MODE_WRITE) && args[0].Info) {
            f = args[0].Handle;
            args[0].Info->FileSize = 0;
            s = f->SetInfo(f, &gFileInfoGuid, (UINTN)args[0].Info->Size, args[0].Info);
        } else if (args[0].Parent) {
            s = args[0].Parent->Open(args[0].Parent, &created, args[0].FileName,
                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
            f = created;
        } else {
            s = EFI_INVALID_PARAMETER;
        }
    }
    UINT8 *buf = NULL;
    if (!EFI_ERROR(s)) {
        UINT32 size = 0;
        s = P->Mp->ReadBootCode(P->Mp, P->Disk, &size, NULL);
        if (s == EFI_BUFFER_TOO_SMALL) {
            buf = PbAlloc(size ? size : 1);
            s = buf ? P->Mp->ReadBootCode(P->Mp, P->Disk, &size, buf) : EFI_OUT_OF_RESOURCES;
        }
        if (!EFI_ERROR(s)) {
            UINTN w = size;
            s = f->Write(f, &w, buf);
        }
    }
    if (created)
        created->Close(created);
    PbFree(buf);
    if (args)
        ShellFreeFileArgs(args, n);
    return s;
}

static EFI_STATUS writeBoot(PART *P)
{
    SHELL_FILE_ARG *args = NULL;
    UINTN n = 0;
    EFI_STATUS s = oneFile(P->Argv[3], &args, &n);
    if (!EFI_ERROR(s) && EFI_ERROR(args[0].Status))
        s = args[0].Status;
    UINT8 *buf = NULL;
    if (!EFI_ERROR(s)) {
        EFI_FILE_PROTOCOL *f = args[0].Handle;
        UINTN isize = 0;
        EFI_FILE_INFO *info = NULL;
        s = f->GetInfo(f, &gFileInfoGuid, &isize, NULL);
        if (s == EFI_BUFFER_TOO_SMALL) {
            info = PbAlloc(isize);
            s = info ? f->GetInfo(f, &gFileInfoGuid, &isize, info) : EFI_OUT_OF_RESOURCES;
        }
        if (!EFI_ERROR(s) && info->FileSize >= 0x100000000ull)
            s = EFI_OUT_OF_RESOURCES;
        UINTN size = EFI_ERROR(s) ? 0 : (UINTN)info->FileSize;
        PbFree(info);
        if (!EFI_ERROR(s)) {
            buf = PbAlloc(size ? size : 1);
            if (!buf)
                s = EFI_OUT_OF_RESOURCES;
        }
        if (!EFI_ERROR(s)) {
            f->SetPosition(f, 0);
            UINTN r = size;
            s = f->Read(f, &r, buf);
            if (!EFI_ERROR(s))
                s = P->Mp->WriteBootCode(P->Mp, P->Disk, (UINT32)r, buf);
        }
    }
    PbFree(buf);
    if (args)
        ShellFreeFileArgs(args, n);
    return s;
}

/* The partition of an index argument. */
static EFI_STATUS byIndex(PART *P, UINT32 *Index, EFI_HANDLE *Partition)
{
    *Index = ShellCmdDecimal(P->Argv[3]);
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    EFI_STATUS s = P->Mp->ListPartitions(P->Mp, P->Disk, &count, &parts);
    if (EFI_ERROR(s))
        return s;
    if (*Index >= count)
        s = EFI_INVALID_PARAMETER;
    else
        *Partition = parts[*Index];
    PbFree(parts);
    return s;
}

static EFI_STATUS create(PART *P)
{
    UINT32 mb = ShellCmdDecimal(P->Argv[3]);
    const CHAR16 *type = P->Argv[4];
    UINT32 kind, policy = MBR_POLICY_NORMAL;
    if (same(type, u"primary"))
        kind = 0;
    else if (same(type, u"extended"))
        kind = 1;
    else if (same(type, u"logical"))
        kind = 2;
    else
        return EFI_INVALID_PARAMETER;
    if (kind == 0 && P->Argc > 5) {
        if (same(P->Argv[5], u"normal"))
            policy = MBR_POLICY_NORMAL;
        else if (same(P->Argv[5], u"legboot"))
            policy = MBR_POLICY_LOW;
        else if (same(P->Argv[5], u"legnoboot"))
            policy = MBR_POLICY_HIGH;
        else
            return EFI_INVALID_PARAMETER;
    }
    ShellPrint(u"Creating %s partition of %d MB...\n", type, mb);
    EFI_HANDLE h = NULL;
    return P->Mp->CreatePartition(P->Mp, P->Disk, (UINT64)mb * 1048576ull, kind, policy, &h);
}

static EFI_STATUS setActive(PART *P, BOOLEAN On)
{
    UINT32 i;
    EFI_HANDLE h = NULL;
    EFI_STATUS s = byIndex(P, &i, &h);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"%s partition %d active flag...\n", On ? u"Setting" : u"Clearing", i);
    UINT8 info[2];
    UINT32 kind;
    s = P->Mp->GetPartitionInfo(P->Mp, h, info, &kind);
    if (EFI_ERROR(s))
        return s;
    info[0] = On ? 1 : 0;
    return P->Mp->SetPartitionInfo(P->Mp, h, info);
}

static EFI_STATUS setType(PART *P)
{
    UINT32 i;
    EFI_HANDLE h = NULL;
    EFI_STATUS s = byIndex(P, &i, &h);
    if (EFI_ERROR(s))
        return s;
    UINT8 type = (UINT8)ShellCmdHex(P->Argv[4]);
    ShellPrint(u"Setting partition %d type to %02x\n", i, type);
    UINT8 info[2];
    UINT32 kind;
    s = P->Mp->GetPartitionInfo(P->Mp, h, info, &kind);
    if (EFI_ERROR(s))
        return s;
    if (kind == 1) {
        ShellPrint(u"Error: changing extended partition entry type is not permitted\n");
        return EFI_INVALID_PARAMETER;
    }
    info[1] = type;
    return P->Mp->SetPartitionInfo(P->Mp, h, info);
}

SHELL_CMD(CmdPart)
{
    PART p;
    memset(&p, 0, sizeof p);
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &p.Argc, &p.Argv)))
        return EFI_ABORTED;
    EFI_STATUS s = gBS->LocateProtocol(&gPartitionerGuid, NULL, (VOID **)&p.Mp);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error: MBR partitoning service not available\n");
        return s;
    }
    if (p.Argc < 3) {
        /* a device without a sub-command, or nothing at all: the usage */
        for (UINTN i = 0; i < sizeof gUsage / sizeof gUsage[0]; ++i)
            ShellPrint(gUsage[i], p.Argv[0]);
        return EFI_SUCCESS;
    }
    s = ShellCmdBlockDevice(p.Argv[1], &p.Disk);
    if (EFI_ERROR(s))
        return s;
    static const struct {
        const CHAR16 *Name;
        UINTN Args;
        BOOLEAN Remap;
    } subs[] = {{u"list", 0, FALSE},      {u"clean", 0, TRUE},  {u"setsig", 1, TRUE}, {u"readboot", 1, FALSE},
                {u"writeboot", 1, FALSE}, {u"create", 2, TRUE}, {u"delete", 1, TRUE}, {u"active", 1, FALSE},
                {u"inactive", 1, FALSE},  {u"settype", 2, TRUE}};
    UINTN which = sizeof subs / sizeof subs[0];
    for (UINTN i = 0; i < sizeof subs / sizeof subs[0]; ++i)
        if (same(p.Argv[2], subs[i].Name))
            which = i;
    if (which == sizeof subs / sizeof subs[0] || p.Argc < 3 + subs[which].Args) {
        ShellPrint(u"Error: %r\n", EFI_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    switch (which) {
    case 0: s = list(&p); break;
    case 1:
        ShellPrint(u"Reinitializing disk...\n");
        s = p.Mp->InitializeDisk(p.Mp, p.Disk);
        break;
    case 2: {
        UINT32 sig = ShellCmdHex(p.Argv[3]);
        ShellPrint(u"Changing MBR unique signature to %08x\n", sig);
        s = p.Mp->SetDiskSignature(p.Mp, p.Disk, &sig);
        break;
    }
    case 3: s = readBoot(&p); break;
    case 4: s = writeBoot(&p); break;
    case 5: s = create(&p); break;
    case 6: {
        UINT32 i;
        EFI_HANDLE h = NULL;
        s = byIndex(&p, &i, &h);
        if (!EFI_ERROR(s)) {
            ShellPrint(u"Deleting partition %d...\n", i);
            s = p.Mp->DeletePartition(p.Mp, h);
        }
        break;
    }
    case 7: s = setActive(&p, TRUE); break;
    case 8: s = setActive(&p, FALSE); break;
    default: s = setType(&p); break;
    }
    if (subs[which].Remap)
        ShellExecute(ImageHandle, u"map -r");
    if (EFI_ERROR(s))
        ShellPrint(u"Error: %r\n", s);
    return s;
}
