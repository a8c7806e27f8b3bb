/* Bootstager: copies the image files of its packages into "ramboot" of the OS partition
   ("CEKERNEL"), decompressing ".lz" files, with a version file per package. */
#include <string.h>

#include "InstallerLib.h"
#include "PbLib.h"

#define OS_LABEL "CEKERNEL"
#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)

static const EFI_GUID gBootstagerGuid = BOOTSTAGER_GUID;
static const INSTALLER_OPTIONS gOpts = {FALSE, FALSE, FALSE, "RamBoot"};

static BOOLEAN endsWith(const CHAR16 *Name, const CHAR16 *Suffix)
{
    UINTN n = PbStrLen(Name), k = PbStrLen(Suffix);
    return n > k && memcmp(Name + n - k, Suffix, k * sizeof(CHAR16)) == 0;
}

static EFI_STATUS copyImageFiles(EFI_FILE_PROTOCOL *Dest, EFI_FILE_PROTOCOL *Source)
{
    UINT64 aligned[INST_ENTRY_BUFFER / 8];
    EFI_FILE_INFO *info = (EFI_FILE_INFO *)aligned;
    Source->SetPosition(Source, 0);
    for (;;) {
        UINTN n = INST_ENTRY_BUFFER;
        EFI_STATUS s = Source->Read(Source, &n, info);
        if (EFI_ERROR(s)) {
            InstPrint("RamBoot: CopyImageFiles: SourceDir->Read: %s\n", PbStatusName(s));
            return s;
        }
        if (n == 0)
            return EFI_SUCCESS;
        if (info->Attribute & EFI_FILE_DIRECTORY)
            continue;
        BOOLEAN lz = FALSE;
        if (endsWith(info->FileName, u".bin") || endsWith(info->FileName, u".dll"))
            lz = FALSE;
        else if (endsWith(info->FileName, u".lz"))
            lz = TRUE;
        else
            continue;
        CHAR8 name[256];
        UINTN i = 0;
        for (; info->FileName[i] && i < 255; ++i)
            name[i] = (CHAR8)info->FileName[i];
        name[i] = 0;
        InstPrint("Processing %s\n", name);
        s = CopyOneFile(Dest, Source, info->FileName, lz);
        if (EFI_ERROR(s)) {
            InstPrint("RamBoot: CopyImageFiles: CopyFile: %s\n", PbStatusName(s));
            return s;
        }
    }
}

static EFI_STATUS installPaks(EFI_HANDLE Os, INSTALL_ENTRY **Entries, UINTN Count)
{
    EFI_FILE_PROTOCOL *ramboot = NULL;
    EFI_STATUS s = OpenFsPath(Os, MODE_RW, EFI_FILE_DIRECTORY, &ramboot, "ramboot");
    if (s == EFI_NOT_FOUND)
        s = OpenFsPath(Os, MODE_CREATE, EFI_FILE_DIRECTORY, &ramboot, "ramboot");
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < Count && !EFI_ERROR(s); ++i) {
        INSTALL_ENTRY *e = Entries[i];
        EFI_FILE_PROTOCOL *ver = NULL;
        if (!EFI_ERROR(OpenFsPath(Os, MODE_RW, 0, &ver, "%s\\%s%s", "ramboot", e->Header->PakName, ".ver"))) {
            s = ver->Delete(ver);
            if (s != EFI_SUCCESS) {
                s = EFI_ERROR(s) ? s : EFI_ACCESS_DENIED;
                break;
            }
        }
        s = copyImageFiles(ramboot, e->PackageDir);
        if (EFI_ERROR(s))
            break;
        VER_FILE v;
        VerFileOf(e->Header, &v);
        s = OpenFsPath(Os, MODE_CREATE, 0, &ver, "%s\\%s%s", "ramboot", e->Header->PakName, ".ver");
        if (EFI_ERROR(s)) {
            InstPrint("RamBoot: InstallPaks: OpenFsPath: %s\n", PbStatusName(s));
            break;
        }
        UINTN n = sizeof v;
        s = ver->Write(ver, &n, &v);
        if (EFI_ERROR(s))
            InstPrint("RamBoot: InstallPaks: ImgVerFile->Write: %s\n", PbStatusName(s));
        ver->Close(ver);
        if (EFI_ERROR(s))
            break;
        UINT32 mode = INSTALL_MODE_AUTO;
        if (!EFI_ERROR(ReadInstallFlags(e->Settings, &mode)) && mode == INSTALL_MODE_FORCE) {
            InstPrint("Setting install mode flags back to auto\n");
            WriteInstallFlags(e->Settings, INSTALL_MODE_AUTO);
        }
    }
    ramboot->Close(ramboot);
    return s;
}

typedef struct {
    EFI_FILE_PROTOCOL *Root;
} DECIDE;

static EFI_STATUS decide(VOID *Context, INSTALL_ENTRY *Entry)
{
    return CheckPackageInstallNeeded(((DECIDE *)Context)->Root, "ramboot", Entry);
}

static EFI_STATUS BootstagerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    InstLibInit(ImageHandle, SystemTable, &gOpts);
    InstPrint("Bootstager, with updates to copy to OS partition\n");
    EFI_HANDLE dev = NULL, os = NULL;
    EFI_STATUS s = GetImagePartHandle(ImageHandle, &dev);
    if (EFI_ERROR(s)) {
        InstPrint("Ramboot:BootstagerEntryPoint: GetImagePartHandle Error%s\n", PbStatusName(s));
        return s;
    }
    InstPrint("Searching for OS partition: %s\n", OS_LABEL);
    s = SearchForPartHandleFromLabel(dev, OS_LABEL, &os);
    if (EFI_ERROR(s)) {
        InstPrint("Bootstager: ERROR: unable to locate OS partition (%s)\n", OS_LABEL);
        InstPrint("Ensure that the filesystem label is correct and the filesystem exists\n\n");
        return s;
    }
    DECIDE d = {NULL};
    s = OpenFsPath(os, EFI_FILE_MODE_READ, 0, &d.Root, ".");
    INSTALL_ENTRY **entries = NULL;
    UINTN count = 0;
    if (!EFI_ERROR(s)) {
        s = LocatePaksNeedingInstall(dev, &gBootstagerGuid, decide, &d, &entries, &count);
        d.Root->Close(d.Root);
    }
    if (s == EFI_NOT_FOUND)
        s = EFI_SUCCESS;
    else if (!EFI_ERROR(s) && count) {
        s = installPaks(os, entries, count);
        if (EFI_ERROR(s))
            InstPrint("Ramboot:BootstagerEntryPoint: InstallPaks Error%s\n", PbStatusName(s));
    }
    FreeEntries(entries, count);
    if (EFI_ERROR(s))
        InstPrint("Ramboot Error: %s (%x)\n", PbStatusName(s), (unsigned)s);
    else
        InstPrint("Ramboot install complete (or not needed)\n");
    return s;
}

PB_MODULE_ENTRY(BootstagerEntry, PB_SUBSYSTEM_APPLICATION)
