/* Filestager: owns the OS partition "CEKERNEL" (found by its type GUID, made when missing,
   formatted before a reinstall) and installs its packages' files into its root. */
#include <string.h>

#include "InstallerLib.h"
#include "PbLib.h"
#include "Protocol/FsFormat.h"
#include "Protocol/MbrPartitioner.h"

#define OS_LABEL "CEKERNEL"
#define OS_SIZE 0xC800000ull
#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)

static const EFI_GUID gFilestagerGuid = FILESTAGER_GUID;
static EFI_GUID gOsTypeGuid = {0x1227AA3A, 0x80B4, 0x4880, {0xB7, 0xBB, 0xFA, 0x49, 0xE2, 0x05, 0x98, 0xB2}};
static EFI_GUID gPartitionerGuid = MBR_PARTITIONER_PROTOCOL_GUID;
static EFI_GUID gFsFormatGuid = FS_FORMAT_PROTOCOL_GUID;
static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
/* Filestager's copy of the library */
static const INSTALLER_OPTIONS gOpts = {TRUE, TRUE, TRUE, "Filestager"};

typedef struct {
    EFI_HANDLE Device, Disk, Partition;
    MBR_PARTITIONER_PROTOCOL *Mp;
    EFI_FILE_PROTOCOL *Root;
    BOOLEAN Formatted;
} OS_PART;

static EFI_STATUS format(OS_PART *P)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    FS_FORMAT_PROTOCOL *fmt = NULL;
    EFI_STATUS s = gBS->HandleProtocol(P->Partition, &gBlockIoGuid, (VOID **)&bio);
    if (!EFI_ERROR(s))
        s = gBS->LocateProtocol(&gFsFormatGuid, NULL, (VOID **)&fmt);
    if (EFI_ERROR(s))
        return s;
    gBS->DisconnectController(P->Partition, NULL, NULL);
    s = fmt->Format(fmt, bio, FS_TYPE_FAT32, (CHAR8 *)OS_LABEL);
    gBS->ConnectController(P->Partition, NULL, NULL, TRUE);
    if (EFI_ERROR(s)) {
        InstPrint("Filestager: File system format failed: %s\n", PbStatusName(s));
        return s;
    }
    P->Formatted = TRUE;
    VOID *fs = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(P->Partition, &gSfsGuid, &fs))) {
        InstPrint("Still unable to get a filesystem after formatting\n");
        return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS openRoot(OS_PART *P)
{
    if (P->Root) {
        P->Root->Close(P->Root);
        P->Root = NULL;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
    EFI_STATUS s = gBS->HandleProtocol(P->Partition, &gSfsGuid, (VOID **)&fs);
    if (!EFI_ERROR(s))
        s = fs->OpenVolume(fs, &P->Root);
    if (EFI_ERROR(s))
        InstPrint("Unable to open root directory\n");
    return s;
}

/* Finds or makes the OS partition and its file system, and opens its root. */
static EFI_STATUS getOsRoot(OS_PART *P)
{
    if (P->Mp->Revision < 0x20000u) {
        InstPrint("Error: MBR partitioner is too old, update your BIOS\n");
        return EFI_UNSUPPORTED;
    }
    EFI_STATUS s = GetDriveHandle(P->Device, &P->Disk);
    if (EFI_ERROR(s)) {
        InstPrint("Error getting handle for physical drive\n");
        return EFI_NOT_FOUND;
    }
    s = P->Mp->FindPartitionByGuid(P->Mp, P->Disk, &gOsTypeGuid, &P->Partition);
    if (EFI_ERROR(s)) {
        EFI_HANDLE old = NULL;
        if (!EFI_ERROR(SearchForPartHandleFromLabel(P->Device, OS_LABEL, &old))) {
            InstPrint("Old partition found, deleting it...\n");
            if (EFI_ERROR(P->Mp->DeletePartition(P->Mp, old)))
                InstPrint("Old partition found, But failed to delete it\n");
        }
        InstPrint("Filestager: Partition not found, creating it...\n");
        s = P->Mp->CreatePartitionWithGuid(P->Mp, P->Disk, OS_SIZE, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &gOsTypeGuid,
                                           &P->Partition);
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: Unable to create the partition\n");
            return s;
        }
    }
    VOID *fs = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(P->Partition, &gSfsGuid, &fs))) {
        InstPrint("Filestager: no filesystem deteced, performing format...\n");
        s = format(P);
        if (EFI_ERROR(s))
            return s;
    }
    return openRoot(P);
}

static EFI_STATUS writeState(OS_PART *P, INSTALL_ENTRY *E)
{
    InstDebugError("Filestager: Searching for partition.st in %s\\%s\n", E->Header->GroupName, E->Header->PakName);
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(E->Settings, MODE_RW, 0, &f, "partition.st");
    if (EFI_ERROR(s)) {
        InstDebugError("Filestager: Didnt find partition.st file , creating it\n");
        s = OpenFsPathDir(E->Settings, MODE_CREATE, 0, &f, "partition.st");
    }
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE part = NULL;
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    s = SearchForPartHandleFromLabel(P->Device, OS_LABEL, &part);
    if (EFI_ERROR(s))
        InstDebugError("Filestager: Couldnt get the partition handle for CEKERNEL \n");
    if (!EFI_ERROR(s)) {
        s = gBS->HandleProtocol(part, &gDevicePathGuid, (VOID **)&dp);
        if (EFI_ERROR(s))
            InstDebugError("Filestager: gEfiDevicePathProtocolGuid FAILED: %s\n", PbStatusName(s));
    }
    if (!EFI_ERROR(s)) {
        UINT32 pathSize = (UINT32)PbDpSize(dp) + 4;
        UINT32 size = pathSize + 0x128;
        PARTITION_STATE_HEAD *st = PbAllocZero(size);
        if (!st) {
            s = EFI_OUT_OF_RESOURCES;
        } else {
            st->Magic = 0x74737470u;
            st->Version = 1;
            st->Size = size;
            st->Revision[0] = E->Header->Revision[0];
            st->Revision[1] = E->Header->Revision[1];
            memcpy(st->Datecode, E->Header->Datecode, 255);
            st->Flags = 1;
            st->Schema = 1;
            st->PathSize = pathSize;
            memcpy(st + 1, dp, pathSize);
            UINTN n = size;
            s = f->SetPosition(f, 0);
            if (!EFI_ERROR(s))
                s = f->Write(f, &n, st);
            if (EFI_ERROR(s))
                InstDebugError("Filestager: Writing to partition.st file FAILED: %s\n", PbStatusName(s));
            PbFree(st);
        }
    }
    f->Flush(f);
    f->Close(f);
    if (!EFI_ERROR(s))
        InstDebugError("Filestager: Successfully generated partition state file\n");
    return s;
}

static BOOLEAN endsWith(const CHAR16 *Name, const CHAR16 *Suffix)
{
    UINTN n = PbStrLen(Name), k = PbStrLen(Suffix);
    return n > k && memcmp(Name + n - k, Suffix, k * sizeof(CHAR16)) == 0;
}

static EFI_STATUS copyFiles(EFI_FILE_PROTOCOL *Root, EFI_FILE_PROTOCOL *Source)
{
    UINT64 aligned[INST_ENTRY_BUFFER / 8];
    EFI_FILE_INFO *info = (EFI_FILE_INFO *)aligned;
    Source->SetPosition(Source, 0);
    for (;;) {
        UINTN n = INST_ENTRY_BUFFER;
        EFI_STATUS s = Source->Read(Source, &n, info);
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: CopyImageFiles: SourceDir->Read: %s\n", PbStatusName(s));
            return s;
        }
        if (n == 0)
            return EFI_SUCCESS;
        if ((info->Attribute & EFI_FILE_DIRECTORY) || endsWith(info->FileName, u".hdr"))
            continue;
        CHAR8 name[256];
        UINTN i = 0;
        for (; info->FileName[i] && i < 255; ++i)
            name[i] = (CHAR8)info->FileName[i];
        name[i] = 0;
        InstPrint("Processing %s\n", name);
        s = CopyOneFile(Root, Source, info->FileName, endsWith(info->FileName, u".lz"));
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: CopyImageFiles: CopyFile: %s\n", PbStatusName(s));
            return s;
        }
    }
}

static EFI_STATUS installPaks(OS_PART *P, INSTALL_ENTRY **Entries, UINTN Count)
{
    EFI_STATUS s = EFI_SUCCESS;
    for (UINTN i = 0; i < Count && !EFI_ERROR(s); ++i) {
        INSTALL_ENTRY *e = Entries[i];
        EFI_FILE_PROTOCOL *ver = NULL;
        if (!EFI_ERROR(OpenFsPathDir(P->Root, MODE_RW, 0, &ver, "%s%s", e->Header->PakName, ".ver"))) {
            s = ver->Delete(ver);
            if (s != EFI_SUCCESS) {
                s = EFI_ERROR(s) ? s : EFI_ACCESS_DENIED;
                break;
            }
            P->Root->Flush(P->Root);
        }
        InstPrint("\n==> Installing %s\\%s\n", e->Header->PakName, e->Header->Datecode);
        s = copyFiles(P->Root, e->PackageDir);
        if (EFI_ERROR(s))
            break;
        s = OpenFsPathDir(P->Root, MODE_CREATE, 0, &ver, "%s%s", e->Header->PakName, ".ver");
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: InstallPaks: OpenFsPath: %s\n", PbStatusName(s));
            s = EFI_DEVICE_ERROR;
            break;
        }
        VER_FILE v;
        VerFileOf(e->Header, &v);
        UINTN n = sizeof v;
        s = ver->Write(ver, &n, &v);
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: InstallPaks: ImgVerFile->Write: %s\n", PbStatusName(s));
            ver->Close(ver);
            break;
        }
        UINT32 mode = INSTALL_MODE_AUTO;
        if (!EFI_ERROR(ReadInstallFlags(e->Settings, &mode)) && mode == INSTALL_MODE_FORCE) {
            InstDebugError("Setting install mode flags back to auto\n");
            WriteInstallFlags(e->Settings, INSTALL_MODE_AUTO);
        }
        writeState(P, e); /* reported by itself; the install goes on */
        ver->Flush(ver);
        ver->Close(ver);
        P->Root->Flush(P->Root);
    }
    return s;
}

static EFI_STATUS decide(EFI_FILE_PROTOCOL *Root, INSTALL_ENTRY *E)
{
    const PakHeader *h = E->Header;
    InstDebugError("Checking %s\\%s\\%s\n", h->GroupName, h->PakName, h->Datecode);
    UINT32 mode = INSTALL_MODE_AUTO;
    if (EFI_ERROR(ReadInstallFlags(E->Settings, &mode)))
        mode = INSTALL_MODE_AUTO;
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(Root, MODE_RW, 0, &f, "%s%s", h->PakName, ".ver");
    if (EFI_ERROR(s)) {
        InstPrint("No .ver file found, reinstalling\n");
        return EFI_SUCCESS;
    }
    VER_FILE v;
    s = ReadVerFile(f, &v);
    f->Close(f);
    if (EFI_ERROR(s)) {
        InstPrint("Can't read .ver file reinstalling: %s\n", PbStatusName(s));
        return EFI_SUCCESS;
    }
    if (mode == INSTALL_MODE_DISABLED) {
        InstPrint("Install mode set to disable, will not install\n");
        return EFI_NOT_STARTED;
    }
    if (v.Revision[0] != h->Revision[0] || v.Revision[1] != h->Revision[1]) {
        InstPrint("Revisions different, will install\n");
        return EFI_SUCCESS;
    }
    if (strcmp(v.Datecode, h->Datecode) != 0) {
        InstPrint("Datecodes different, will install\n");
        return EFI_SUCCESS;
    }
    if (mode == INSTALL_MODE_FORCE) {
        InstPrint("Install mode set to force, will install\n");
        return EFI_SUCCESS;
    }
    InstPrint("Datecodes/revisions match, no install needed\n");
    return EFI_NOT_STARTED;
}

static EFI_STATUS FilestagerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    InstLibInit(ImageHandle, SystemTable, &gOpts);
    InstPrint("Filestager 1.1\n");
    OS_PART p;
    memset(&p, 0, sizeof p);
    EFI_STATUS s = gBS->LocateProtocol(&gPartitionerGuid, NULL, (VOID **)&p.Mp);
    if (EFI_ERROR(s))
        return s;
    if (p.Mp->Revision < 0x20000u) {
        /* an old partitioner cannot keep the partition's type: nothing is installed, and the
           dispatcher is told so */
        InstPrint("Filestager: ERROR: MBR partitioner is too old, update your BIOS\n");
        return EFI_UNSUPPORTED;
    }
    s = GetImagePartHandle(ImageHandle, &p.Device);
    if (EFI_ERROR(s)) {
        InstPrint("Filestager: ERROR: unable to obtain installer's partition handle\n");
        return s;
    }
    InstDebugError("Filestager:Checking for Paks to install \n");
    INSTALL_ENTRY **entries = NULL;
    UINTN count = 0;
    s = LoadPackagesForInstaller(p.Device, &gFilestagerGuid, &entries, &count);
    if (s == EFI_NOT_FOUND) {
        InstDebugError("Filestager: Did not find paks with GUID class of filestager \n");
        InstPrint("File install complete (or not needed)\n");
        return EFI_SUCCESS;
    }
    if (!EFI_ERROR(s)) {
        InstPrint("Filestager: Found paks with GUID class of Filestager \n");
        InstDebugError("Filestager: Searching for OS partition\n");
        s = getOsRoot(&p);
        if (EFI_ERROR(s)) {
            InstPrint("Filestager: ERROR: unable to locate OS partition: %s\n", PbStatusName(s));
            s = EFI_NOT_FOUND;
        }
    }
    for (UINTN i = 0; !EFI_ERROR(s) && i < count; ++i) {
        EFI_STATUS d = decide(p.Root, entries[i]);
        if (d == EFI_NOT_STARTED)
            continue;
        if (EFI_ERROR(d)) {
            InstPrint("Filestager: ERROR calling CheckPackageInstallNeeded\n");
            s = d;
            break;
        }
        InstPrint("Filestager: Found Paks needing install\n");
        if (!p.Formatted) {
            InstPrint("Filestager:Formatting OS partition\n");
            p.Root->Close(p.Root);
            p.Root = NULL;
            s = format(&p);
            if (EFI_ERROR(s)) {
                InstPrint("Filestager:Formatting OS partition failed: %s\n", PbStatusName(s));
                break;
            }
            s = openRoot(&p);
            if (EFI_ERROR(s)) {
                s = EFI_NOT_FOUND;
                break;
            }
        }
        s = installPaks(&p, entries, count);
        if (EFI_ERROR(s))
            InstPrint("Filestager:InstallPaks Error%s\n", PbStatusName(s));
        break;
    }
    FreeEntries(entries, count);
    if (p.Root)
        p.Root->Close(p.Root);
    if (EFI_ERROR(s))
        InstPrint("Filestager Error: %s (%x)\n", PbStatusName(s), (unsigned)s);
    else
        InstPrint("File install complete (or not needed)\n");
    return s;
}

PB_MODULE_ENTRY(FilestagerEntry, PB_SUBSYSTEM_APPLICATION)
