#include "InstallerLib.h"

#include <lzma.h>
#include <stdarg.h>
#include <string.h>

#include "PbLib.h"

#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)

static EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;
static EFI_GUID gFsInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
static INSTALLER_OPTIONS gOptions;

VOID InstLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const INSTALLER_OPTIONS *Options)
{
    PbLibInit(ImageHandle, SystemTable);
    memset(&gOptions, 0, sizeof gOptions);
    if (Options)
        gOptions = *Options;
}

const INSTALLER_OPTIONS *InstOptions(VOID) { return &gOptions; }

VOID InstPrint(const CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    PbVPrint(Format, ap);
    va_end(ap);
}

VOID InstDebugError(const CHAR8 *Format, ...)
{
    CHAR8 line[512];
    va_list ap;
    va_start(ap, Format);
    PbVFormat(line, sizeof line, Format, ap);
    va_end(ap);
    PbDebug("%s", line);
    if (gOptions.ConsoleErrors)
        PbPrint("%s", line);
}

VOID InstDebugInfo(const CHAR8 *Format, ...)
{
    CHAR8 line[512];
    va_list ap;
    va_start(ap, Format);
    PbVFormat(line, sizeof line, Format, ap);
    va_end(ap);
    (void)line; /* the debug channel passes error-level lines only */
}

/* ---- Volumes and disks ---- */

EFI_STATUS GetImagePartHandle(EFI_HANDLE ImageHandle, EFI_HANDLE *Device)
{
    EFI_LOADED_IMAGE_PROTOCOL *li = NULL;
    EFI_STATUS s = gBS->HandleProtocol(ImageHandle, &gLoadedImageGuid, (VOID **)&li);
    if (EFI_ERROR(s))
        return s;
    if (!li->DeviceHandle)
        return EFI_NOT_FOUND;
    *Device = li->DeviceHandle;
    return EFI_SUCCESS;
}

EFI_STATUS GetDriveHandle(EFI_HANDLE Device, EFI_HANDLE *Disk)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Device, &gDevicePathGuid, (VOID **)&dp);
    if (EFI_ERROR(s) || !dp)
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    EFI_DEVICE_PATH_PROTOCOL *up = PbDpWithoutLast(dp), *rest = up;
    if (!up)
        return EFI_OUT_OF_RESOURCES;
    s = gBS->LocateDevicePath(&gBlockIoGuid, &rest, Disk);
    if (!EFI_ERROR(s) && !PbDpIsEnd(rest))
        s = EFI_NOT_FOUND; /* only a handle of that very path is the disk */
    PbFree(up);
    return s;
}

static BOOLEAN labelIs(const CHAR16 *Label, const CHAR8 *Want)
{
    UINTN i = 0;
    for (; Want[i]; ++i)
        if (Label[i] != (CHAR16)(UINT8)Want[i])
            return FALSE;
    return Label[i] == 0;
}

EFI_STATUS SearchForPartHandleFromLabel(EFI_HANDLE Device, const CHAR8 *Label, EFI_HANDLE *Handle)
{
    EFI_HANDLE disk = NULL;
    EFI_STATUS s = GetDriveHandle(Device, &disk);
    if (EFI_ERROR(s)) {
        InstPrint("Error getting handle for physical drive\n");
        return s;
    }
    EFI_DEVICE_PATH_PROTOCOL *diskPath = NULL;
    gBS->HandleProtocol(disk, &gDevicePathGuid, (VOID **)&diskPath);
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    s = gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    EFI_STATUS result = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gDevicePathGuid, (VOID **)&p)) && p && diskPath &&
            !PbDpStartsWith(p, diskPath)) {
            result = EFI_NOT_FOUND;
            continue;
        }
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
        EFI_FILE_PROTOCOL *root = NULL;
        s = gBS->HandleProtocol(hs[i], &gSfsGuid, (VOID **)&fs);
        if (EFI_ERROR(s)) {
            result = s;
            break;
        }
        if (EFI_ERROR(fs->OpenVolume(fs, &root)))
            continue;
        UINTN size = 0;
        s = root->GetInfo(root, &gFsInfoGuid, &size, NULL);
        if (s != EFI_BUFFER_TOO_SMALL) {
            root->Close(root);
            result = EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
            break;
        }
        EFI_FILE_SYSTEM_INFO *info = PbAlloc(size);
        BOOLEAN match =
            info && !EFI_ERROR(root->GetInfo(root, &gFsInfoGuid, &size, info)) && labelIs(info->VolumeLabel, Label);
        PbFree(info);
        root->Close(root);
        if (match) {
            *Handle = hs[i];
            result = EFI_SUCCESS;
            break;
        }
        result = EFI_NOT_FOUND;
    }
    PbFree(hs);
    return result;
}

/* ---- Paths and files ---- */

static EFI_STATUS openIn(EFI_FILE_PROTOCOL *Dir, UINT64 Mode, UINT64 Attributes, EFI_FILE_PROTOCOL **File,
                         const CHAR8 *Format, va_list Args)
{
    CHAR8 path[INST_PATH_CHARS];
    CHAR16 wide[INST_PATH_CHARS];
    PbVFormat(path, sizeof path, Format, Args);
    PbAsciiToStr(path, wide, INST_PATH_CHARS);
    return Dir->Open(Dir, File, wide, Mode, Attributes);
}

EFI_STATUS OpenFsPath(EFI_HANDLE Device, UINT64 Mode, UINT64 Attributes, EFI_FILE_PROTOCOL **File, const CHAR8 *Format,
                      ...)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
    EFI_FILE_PROTOCOL *root = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Device, &gSfsGuid, (VOID **)&fs);
    if (!EFI_ERROR(s))
        s = fs->OpenVolume(fs, &root);
    if (EFI_ERROR(s))
        return s;
    va_list ap;
    va_start(ap, Format);
    s = openIn(root, Mode, Attributes, File, Format, ap);
    va_end(ap);
    root->Close(root);
    return s;
}

EFI_STATUS OpenFsPathDir(EFI_FILE_PROTOCOL *Dir, UINT64 Mode, UINT64 Attributes, EFI_FILE_PROTOCOL **File,
                         const CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    EFI_STATUS s = openIn(Dir, Mode, Attributes, File, Format, ap);
    va_end(ap);
    return s;
}

EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size)
{
    UINTN n = 0;
    EFI_STATUS s = File->GetInfo(File, &gFileInfoGuid, &n, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    EFI_FILE_INFO *info = PbAlloc(n);
    if (!info)
        return EFI_OUT_OF_RESOURCES;
    s = File->GetInfo(File, &gFileInfoGuid, &n, info);
    if (!EFI_ERROR(s))
        *Size = info->FileSize;
    PbFree(info);
    return s;
}

EFI_STATUS ReadFileIntoBuffer(EFI_FILE_PROTOCOL *File, UINT8 **Buffer, UINT64 *Size)
{
    UINT64 size = 0;
    *Buffer = NULL;
    EFI_STATUS s = GetFileSize(File, &size);
    if (EFI_ERROR(s))
        return s;
    if (size >= 0x100000000ull - 1)
        return EFI_OUT_OF_RESOURCES;
    UINT8 *b = PbAllocZero((UINTN)size + 1);
    if (!b)
        return EFI_OUT_OF_RESOURCES;
    UINTN n = (UINTN)size;
    File->SetPosition(File, 0);
    s = File->Read(File, &n, b);
    if (!EFI_ERROR(s) && n != (UINTN)size)
        s = EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(s)) {
        PbFree(b);
        return s;
    }
    *Buffer = b;
    *Size = size;
    return EFI_SUCCESS;
}

EFI_STATUS ReadInstallFlags(EFI_FILE_PROTOCOL *Settings, UINT32 *Mode)
{
    if (!Settings || !Mode) {
        InstPrint("Invalid parameter!\n");
        return EFI_INVALID_PARAMETER;
    }
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(Settings, EFI_FILE_MODE_READ, 0, &f, "installflags");
    if (EFI_ERROR(s))
        return s;
    UINT8 *b = NULL;
    UINT64 n = 0;
    s = ReadFileIntoBuffer(f, &b, &n);
    f->Close(f);
    if (EFI_ERROR(s)) {
        InstPrint("Unable to read flags file\n");
        return s;
    }
    if (n < 4) {
        PbFree(b);
        return EFI_VOLUME_CORRUPTED; /* a damaged file: automatic */
    }
    UINT32 v;
    memcpy(&v, b, 4);
    PbFree(b);
    *Mode = v <= INSTALL_MODE_FORCE ? v : INSTALL_MODE_AUTO;
    return EFI_SUCCESS;
}

EFI_STATUS WriteInstallFlags(EFI_FILE_PROTOCOL *Settings, UINT32 Mode)
{
    EFI_STATUS s;
    if (Mode > INSTALL_MODE_FORCE) {
        InstPrint("Invalid Install Mode Flag!\n");
        s = EFI_INVALID_PARAMETER;
    } else if (!Settings) {
        InstPrint("Invalid parameter!\n");
        s = EFI_INVALID_PARAMETER;
    } else {
        EFI_FILE_PROTOCOL *f = NULL;
        s = OpenFsPathDir(Settings, MODE_RW, 0, &f, "installflags");
        if (s == EFI_NOT_FOUND) {
            s = OpenFsPathDir(Settings, MODE_CREATE, 0, &f, "installflags");
            if (EFI_ERROR(s))
                InstPrint("Unable to create flags file in this directory\n");
        } else if (EFI_ERROR(s)) {
            InstPrint("Failed to open flags file!\n");
        }
        if (!EFI_ERROR(s)) {
            UINTN n = 4;
            s = f->SetPosition(f, 0);
            if (!EFI_ERROR(s))
                s = f->Write(f, &n, &Mode);
            if (EFI_ERROR(s))
                InstPrint("Unable to write flags file\n");
            f->Close(f);
        }
    }
    if (EFI_ERROR(s))
        InstPrint("Error: %s\n", PbStatusName(s));
    return s;
}

EFI_STATUS ReadVerFile(EFI_FILE_PROTOCOL *File, VER_FILE *Ver)
{
    UINT8 *b = NULL;
    UINT64 n = 0;
    EFI_STATUS s = ReadFileIntoBuffer(File, &b, &n);
    if (EFI_ERROR(s))
        return s;
    /* a version file under 264 bytes, or without a NUL in its datecode, is damaged */
    if (n < VER_FILE_SIZE || !memchr(b + 8, 0, 256))
        s = EFI_VOLUME_CORRUPTED;
    else
        memcpy(Ver, b, sizeof *Ver);
    PbFree(b);
    return s;
}

VOID VerFileOf(const PakHeader *Header, VER_FILE *Ver)
{
    memset(Ver, 0, sizeof *Ver);
    Ver->Revision[0] = Header->Revision[0];
    Ver->Revision[1] = Header->Revision[1];
    memcpy(Ver->Datecode, Header->Datecode, 255);
}

/* ---- Packages ---- */

VOID FreeNames(CHAR8 **Names, UINTN Count)
{
    for (UINTN i = 0; Names && i < Count; ++i)
        PbFree(Names[i]);
    PbFree(Names);
}

static EFI_STATUS appendName(CHAR8 ***Names, UINTN *Count, const CHAR8 *Text, UINTN Len)
{
    CHAR8 *s = PbAlloc(Len + 1);
    CHAR8 **grown = PbAlloc((*Count + 1) * sizeof(CHAR8 *));
    if (!s || !grown) {
        PbFree(s);
        PbFree(grown);
        return EFI_OUT_OF_RESOURCES;
    }
    memcpy(s, Text, Len);
    s[Len] = 0;
    if (*Count)
        memcpy(grown, *Names, *Count * sizeof(CHAR8 *));
    PbFree(*Names);
    grown[(*Count)++] = s;
    *Names = grown;
    return EFI_SUCCESS;
}

EFI_STATUS SplitPackageLines(const CHAR8 *Text, UINTN Size, CHAR8 ***Names, UINTN *Count)
{
    *Names = NULL;
    *Count = 0;
    UINTN start = 0;
    for (UINTN i = 0; i < Size; ++i) {
        BOOLEAN end = Text[i] == '\n' || (Text[i] == '\r' && i + 1 < Size);
        if (!end)
            continue;
        EFI_STATUS s = appendName(Names, Count, Text + start, i - start);
        if (EFI_ERROR(s)) {
            FreeNames(*Names, *Count);
            *Names = NULL;
            *Count = 0;
            return s;
        }
        if (Text[i] == '\r' && i + 1 < Size && Text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < Size) {
        EFI_STATUS s = appendName(Names, Count, Text + start, Size - start);
        if (EFI_ERROR(s)) {
            FreeNames(*Names, *Count);
            *Names = NULL;
            *Count = 0;
            return s;
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS GetPackagesInCurrentBundle(EFI_HANDLE Device, CHAR8 ***Names, UINTN *Count)
{
    EFI_FILE_PROTOCOL *f = NULL;
    *Names = NULL;
    *Count = 0;
    EFI_STATUS s = OpenFsPath(Device, EFI_FILE_MODE_READ, 0, &f, "%s\\%s", "Repository", "current");
    if (EFI_ERROR(s))
        return s;
    UINT64 n = 0;
    UINTN len = 8;
    s = f->Read(f, &len, &n);
    f->Close(f);
    if (!EFI_ERROR(s) && len != 8)
        s = EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(s))
        return s;
    s = OpenFsPath(Device, EFI_FILE_MODE_READ, 0, &f, "%s\\%llu\\%s", "Repository", (unsigned long long)n, "packages");
    if (EFI_ERROR(s))
        return s;
    UINT8 *text = NULL;
    UINT64 size = 0;
    s = ReadFileIntoBuffer(f, &text, &size);
    f->Close(f);
    if (EFI_ERROR(s))
        return s;
    s = SplitPackageLines((const CHAR8 *)text, (UINTN)size, Names, Count);
    PbFree(text);
    return s;
}

VOID FreeEntry(INSTALL_ENTRY *E)
{
    if (!E)
        return;
    if (E->Settings)
        E->Settings->Close(E->Settings);
    if (E->PackageDir)
        E->PackageDir->Close(E->PackageDir);
    PbFree(E->Header);
    PbFree(E->ImageHeader);
    PbFree(E->PartState);
    PbFree(E);
}

VOID FreeEntries(INSTALL_ENTRY **Entries, UINTN Count)
{
    for (UINTN i = 0; Entries && i < Count; ++i)
        FreeEntry(Entries[i]);
    PbFree(Entries);
}

EFI_STATUS OpenPackage(EFI_HANDLE Device, const CHAR8 *Name, const EFI_GUID *Installer, INSTALL_ENTRY **Entry)
{
    INSTALL_ENTRY *e = PbAllocZero(sizeof *e);
    if (!e)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s =
        OpenFsPath(Device, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY, &e->PackageDir, "%s\\%s", "Repository", Name);
    EFI_FILE_PROTOCOL *h = NULL;
    UINT8 *buf = NULL;
    UINT64 size = 0;
    if (!EFI_ERROR(s))
        s = OpenFsPathDir(e->PackageDir, EFI_FILE_MODE_READ, 0, &h, "pak.hdr");
    if (!EFI_ERROR(s)) {
        s = ReadFileIntoBuffer(h, &buf, &size);
        h->Close(h);
    }
    if (!EFI_ERROR(s)) {
        PakHeader *p = (PakHeader *)buf;
        /* the header must lie within the file */
        if (size < PAK_HEADER_MIN_SIZE || p->HeaderSize < PAK_HEADER_MIN_SIZE || p->HeaderSize > size) {
            s = EFI_VOLUME_CORRUPTED;
        } else {
            UINT32 stored = p->HdrCrc32, crc = 0;
            p->HdrCrc32 = 0;
            gBS->CalculateCrc32(buf, p->HeaderSize, &crc);
            p->HdrCrc32 = stored;
            if (crc != stored) {
                InstDebugError("Invalid HdrCrc32: calculated 0x%X, read from pak 0x%X\n", crc, stored);
                s = EFI_VOLUME_CORRUPTED;
            } else if (p->Magic != PAK_MAGIC) {
                s = EFI_VOLUME_CORRUPTED;
            } else if (p->Version != PAK_VERSION) {
                s = EFI_UNSUPPORTED;
            } else if (!memchr(p->GroupName, 0, PAK_NAME_SIZE) || !memchr(p->PakName, 0, PAK_NAME_SIZE) ||
                       !memchr(p->Datecode, 0, PAK_NAME_SIZE)) {
                s = EFI_VOLUME_CORRUPTED;
            }
        }
    }
    if (!EFI_ERROR(s))
        s = OpenFsPath(Device, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY, &e->Settings, "%s\\%s\\%s",
                       "Repository", ((PakHeader *)buf)->GroupName, ((PakHeader *)buf)->PakName);
    if (!EFI_ERROR(s) && memcmp(&((PakHeader *)buf)->InstallerGuid, Installer, sizeof(EFI_GUID)) != 0)
        s = EFI_NOT_FOUND;
    if (EFI_ERROR(s)) {
        PbFree(buf);
        FreeEntry(e);
        return s;
    }
    e->Header = (PakHeader *)buf;
    e->HeaderSize = (UINTN)size;
    *Entry = e;
    return EFI_SUCCESS;
}

EFI_STATUS LoadPackagesForInstaller(EFI_HANDLE Device, const EFI_GUID *Installer, INSTALL_ENTRY ***Entries,
                                    UINTN *Count)
{
    CHAR8 **names = NULL;
    UINTN n = 0;
    *Entries = NULL;
    *Count = 0;
    EFI_STATUS s = GetPackagesInCurrentBundle(Device, &names, &n);
    if (EFI_ERROR(s))
        return s;
    if (n == 0)
        return EFI_NOT_FOUND;
    INSTALL_ENTRY **list = PbAllocZero(n * sizeof *list);
    if (!list) {
        FreeNames(names, n);
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN kept = 0;
    for (UINTN i = 0; i < n; ++i) {
        INSTALL_ENTRY *e = NULL;
        if (names[i][0] && !EFI_ERROR(OpenPackage(Device, names[i], Installer, &e)))
            list[kept++] = e;
    }
    FreeNames(names, n);
    if (kept == 0 && gOptions.NotFoundWithoutMatch) {
        PbFree(list);
        return EFI_NOT_FOUND;
    }
    *Entries = list;
    *Count = kept;
    return EFI_SUCCESS;
}

EFI_STATUS CheckPackageInstallNeeded(EFI_FILE_PROTOCOL *Target, const CHAR8 *VerDir, INSTALL_ENTRY *Entry)
{
    const PakHeader *h = Entry->Header;
    InstPrint("Checking %s\\%s\\%s\n", h->GroupName, h->PakName, h->Datecode);
    UINT32 mode = INSTALL_MODE_AUTO;
    if (EFI_ERROR(ReadInstallFlags(Entry->Settings, &mode)))
        mode = INSTALL_MODE_AUTO;
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = VerDir[0] ? OpenFsPathDir(Target, EFI_FILE_MODE_READ, 0, &f, "%s\\%s%s", VerDir, h->PakName, ".ver")
                             : OpenFsPathDir(Target, EFI_FILE_MODE_READ, 0, &f, "%s%s", h->PakName, ".ver");
    if (EFI_ERROR(s)) {
        InstPrint("No .ver file found, reinstalling\n");
        return EFI_SUCCESS;
    }
    VER_FILE ver;
    s = ReadVerFile(f, &ver);
    f->Close(f);
    if (EFI_ERROR(s)) {
        InstPrint("Can't read .ver file reinstalling\n");
        return EFI_SUCCESS;
    }
    if (mode == INSTALL_MODE_DISABLED) {
        InstPrint("Install mode set to disable, will not install\n");
        return EFI_NOT_STARTED;
    }
    if (ver.Revision[0] != h->Revision[0] || ver.Revision[1] != h->Revision[1]) {
        InstPrint("Revision mismatch, will install\n");
        return EFI_SUCCESS;
    }
    if (strcmp(ver.Datecode, h->Datecode) != 0) {
        InstPrint("Datecode mismatch, will install\n");
        return EFI_SUCCESS;
    }
    if (mode == INSTALL_MODE_FORCE) {
        InstPrint("Install mode set to force, will install\n");
        return EFI_SUCCESS;
    }
    InstPrint("Datecodes/revisions match, no install needed\n");
    return EFI_NOT_STARTED;
}

EFI_STATUS LocatePaksNeedingInstall(EFI_HANDLE Device, const EFI_GUID *Installer, INSTALL_DECISION Decide,
                                    VOID *Context, INSTALL_ENTRY ***Entries, UINTN *Count)
{
    INSTALL_ENTRY **all = NULL;
    UINTN n = 0;
    *Entries = NULL;
    *Count = 0;
    EFI_STATUS s = LoadPackagesForInstaller(Device, Installer, &all, &n);
    if (EFI_ERROR(s))
        return s;
    INSTALL_ENTRY **chosen = PbAllocZero((n ? n : 1) * sizeof *chosen);
    if (!chosen) {
        FreeEntries(all, n);
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN kept = 0;
    for (UINTN i = 0; i < n; ++i) {
        s = Decide(Context, all[i]);
        if (s == EFI_SUCCESS) {
            chosen[kept++] = all[i];
            all[i] = NULL;
        } else if (s == EFI_NOT_STARTED) {
            s = EFI_SUCCESS;
        } else {
            FreeEntries(all, n);
            FreeEntries(chosen, kept);
            return s;
        }
    }
    FreeEntries(all, n);
    if (kept == 0) {
        PbFree(chosen);
        return EFI_NOT_FOUND;
    }
    *Entries = chosen;
    *Count = kept;
    return EFI_SUCCESS;
}

/* ---- .lz ---- */

EFI_STATUS Decompress(const UINT8 *Input, UINT64 Size, UINT8 **Output, UINT64 *OutputSize)
{
    *Output = NULL;
    *OutputSize = 0;
    if (!Input || Size < LZ_HEADER_SIZE) {
        InstPrint("Failed to get decompress buffer info: %s\n", PbStatusName(EFI_INVALID_PARAMETER));
        return EFI_INVALID_PARAMETER;
    }
    UINT64 out;
    memcpy(&out, Input + 5, 8);
    /* a size of all ones is "unknown" (the stream ends with its end marker); a known size of 4 GiB
       or more is refused */
    BOOLEAN unknown = out == ~0ull;
    if (!unknown && out >= 0x100000000ull) {
        InstPrint("Failed to get decompress buffer info: %s\n", PbStatusName(EFI_INVALID_PARAMETER));
        return EFI_INVALID_PARAMETER;
    }
    UINTN cap = unknown ? (Size < 0x4000000u ? (UINTN)Size * 4 + 65536 : (UINTN)Size) : (UINTN)out;
    InstDebugInfo("Decompression info: DestSize: %u ScratchSize: %d\n", (unsigned)cap, 0x10000);
    UINT8 *buf = PbAlloc(cap ? cap : 1);
    if (!buf) {
        if (gOptions.ConsoleErrors)
            InstPrint("Unable to allocate buffer for decompression - %s\n", PbStatusName(EFI_OUT_OF_RESOURCES));
        return EFI_OUT_OF_RESOURCES;
    }
    lzma_stream z = LZMA_STREAM_INIT;
    EFI_STATUS s = EFI_INVALID_PARAMETER;
    if (lzma_alone_decoder(&z, 1ull << 30) == LZMA_OK) {
        z.next_in = Input;
        z.avail_in = (size_t)Size;
        z.next_out = buf;
        z.avail_out = cap;
        for (;;) {
            lzma_ret r = lzma_code(&z, LZMA_FINISH);
            if (r == LZMA_STREAM_END) {
                /* the whole stream, to its end, and nothing after it */
                if (z.avail_in == 0 && (unknown || z.total_out == out))
                    s = EFI_SUCCESS;
                break;
            }
            if (r != LZMA_OK || !unknown || z.avail_out != 0)
                break;
            /* an unknown size: grow the output, below 4 GiB */
            UINT64 grown = (UINT64)cap * 2;
            if (grown >= 0x100000000ull)
                break;
            UINT8 *bigger = PbAlloc((UINTN)grown);
            if (!bigger) {
                s = EFI_OUT_OF_RESOURCES;
                break;
            }
            memcpy(bigger, buf, cap);
            PbFree(buf);
            buf = bigger;
            z.next_out = buf + cap;
            z.avail_out = (size_t)(grown - cap);
            cap = (UINTN)grown;
        }
        out = z.total_out;
        lzma_end(&z);
    }
    if (EFI_ERROR(s)) {
        InstPrint("Decompress Failed with error - %s\n", PbStatusName(s));
        PbFree(buf);
        return s;
    }
    *Output = buf;
    *OutputSize = out;
    return EFI_SUCCESS;
}

EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_PROTOCOL *File, UINT8 **Output, UINT64 *OutputSize)
{
    UINT8 *in = NULL;
    UINT64 n = 0;
    EFI_STATUS s = ReadFileIntoBuffer(File, &in, &n);
    if (!EFI_ERROR(s) && gOptions.ExactSizeRead && n == 0)
        s = EFI_DEVICE_ERROR;
    if (!EFI_ERROR(s))
        s = Decompress(in, n, Output, OutputSize);
    PbFree(in);
    if (EFI_ERROR(s) || !*Output) {
        InstDebugError("Filestager: ReadAndDecompressFileToBuffer: Decompressed failed: %s\n", PbStatusName(s));
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    }
    InstDebugInfo("Decompression completed\n");
    return EFI_SUCCESS;
}

/* ---- Copies ---- */

BOOLEAN PlainFileName(const CHAR16 *Name)
{
    UINTN n = PbStrLen(Name);
    if (n == 0 || n > 255)
        return FALSE;
    if ((n == 1 && Name[0] == u'.') || (n == 2 && Name[0] == u'.' && Name[1] == u'.'))
        return FALSE;
    for (UINTN i = 0; i < n; ++i)
        if (Name[i] == u'\\' || Name[i] == u'/' || Name[i] == u':')
            return FALSE;
    return TRUE;
}

static EFI_STATUS createAfresh(EFI_FILE_PROTOCOL *Dir, const CHAR16 *Name, EFI_FILE_PROTOCOL **Out, BOOLEAN Say)
{
    EFI_FILE_PROTOCOL *old = NULL;
    if (!EFI_ERROR(Dir->Open(Dir, &old, (CHAR16 *)Name, MODE_RW, 0))) {
        if (Say) {
            CHAR8 a[256];
            UINTN i = 0;
            for (; Name[i] && i < 255; ++i)
                a[i] = (CHAR8)Name[i];
            a[i] = 0;
            InstPrint("Deleting and overwriting file: %s\n", a);
        }
        if (old->Delete(old) != EFI_SUCCESS)
            return EFI_ACCESS_DENIED;
    }
    return Dir->Open(Dir, Out, (CHAR16 *)Name, MODE_CREATE, 0);
}

EFI_STATUS CopyOneFile(EFI_FILE_PROTOCOL *Destination, EFI_FILE_PROTOCOL *Source, const CHAR16 *Name,
                       BOOLEAN Compressed)
{
    const CHAR8 *who = gOptions.Name ? gOptions.Name : "Installer";
    if (!PlainFileName(Name))
        return EFI_INVALID_PARAMETER;
    EFI_FILE_PROTOCOL *src = NULL, *dst = NULL;
    EFI_STATUS s = Source->Open(Source, &src, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(s)) {
        InstPrint("%s: CopyFile: OpenFsPathDir: %s\n", who, PbStatusName(s));
        return s;
    }
    UINT8 *data = NULL;
    UINT64 size = 0;
    s = Compressed ? ReadAndDecompressFileToBuffer(src, &data, &size) : ReadFileIntoBuffer(src, &data, &size);
    src->Close(src);
    if (EFI_ERROR(s)) {
        InstPrint("%s: %s: ReadFileToBuffer: %s\n", who, Compressed ? "CopyCompressedFile" : "CopyFile",
                  PbStatusName(s));
        return s;
    }
    CHAR16 target[256];
    memset(target, 0, sizeof target);
    UINTN n = PbStrLen(Name);
    if (Compressed)
        n -= 3; /* without ".lz" */
    memcpy(target, Name, n * sizeof(CHAR16));
    if (!PlainFileName(target)) {
        PbFree(data);
        return EFI_INVALID_PARAMETER;
    }
    s = createAfresh(Destination, target, &dst, gOptions.ConsoleErrors);
    if (EFI_ERROR(s)) {
        InstPrint("%s: CopyFile: OpenFsPathDir: %s\n", who, PbStatusName(s));
        PbFree(data);
        return s;
    }
    UINTN w = (UINTN)size;
    s = dst->Write(dst, &w, data);
    if (EFI_ERROR(s)) {
        InstPrint("%s: CopyFile: DstFile->Write: %s\n", who, PbStatusName(s));
    } else if (w != (UINTN)size) {
        InstPrint("%s: CopyCompressedFile: Unable to complete write: Required:%u Completed:%u\n", who, (unsigned)size,
                  (unsigned)w);
        s = EFI_DEVICE_ERROR;
    }
    EFI_STATUS c = dst->Close(dst);
    PbFree(data);
    return EFI_ERROR(s) ? s : c;
}
