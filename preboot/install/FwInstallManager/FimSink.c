/* The parser's environment: status lines, variables, memory, and the paks written into the
   repository's "Temp" directory. */
#include <stdarg.h>
#include <string.h>

#include "FimInternal.h"
#include "PbLib.h"
#include "PvAccess.h"
#include "Repository.h"

#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)
#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define ENTRY_CHARGE 1024ull /* directory entries of one file or directory, long names included */

VOID FimStatus(FIM_CONTEXT *C, const CHAR8 *Format, ...)
{
    CHAR8 line[100];
    va_list ap;
    va_start(ap, Format);
    PbVFormat(line, sizeof line, Format, ap);
    va_end(ap);
    const CHAR8 *text = line;
    if ((UINT8)line[0] == 0x80 || (UINT8)line[0] == 0x81)
        ++text; /* the panel line selector */
    PbDebug("Fim: %s\n", text);
    if (C && C->Repo.Progress)
        C->Repo.Progress->StatusPrintAscii(C->Repo.Progress, (CHAR8 *)"%a", line);
    else
        PbPrint("%s\n", text);
}

EFI_STATUS FimVolumeStatus(FIM_CONTEXT *C, EFI_STATUS Status)
{
    if (Status == EFI_DEVICE_ERROR || Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL)
        C->VolumeFailed = TRUE;
    return Status;
}

VOID FimCloseSink(FIM_CONTEXT *C)
{
    if (C->OutFile) {
        C->OutFile->Close(C->OutFile);
        C->OutFile = NULL;
    }
    if (C->PakDir) {
        C->PakDir->Close(C->PakDir);
        C->PakDir = NULL;
    }
}

static VOID envStatus(VOID *Ctx, const CHAR8 *Text) { FimStatus(Ctx, "%s", Text); }

static VOID envProgress(VOID *Ctx, UINTN Percent)
{
    FIM_CONTEXT *C = Ctx;
    if (C->Repo.Progress)
        C->Repo.Progress->StatusProgress(C->Repo.Progress, Percent, NULL);
}

static EFI_STATUS envGetVariable(VOID *Ctx, const CHAR16 *Name, PV_VENDOR Vendor, VOID *Data, UINTN *Size)
{
    (void)Ctx;
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    return gRT->GetVariable((CHAR16 *)Name, &g, NULL, Size, Data);
}

static VOID *envAlloc(VOID *Ctx, UINTN Size)
{
    (void)Ctx;
    return PbAllocZero(Size);
}

static VOID envFree(VOID *Ctx, VOID *Buffer)
{
    (void)Ctx;
    PbFree(Buffer);
}

/* Takes Bytes from what the paks may use; a stream that would not fit is refused as a verdict
   (nothing is wrong with the volume). */
static EFI_STATUS charge(FIM_CONTEXT *C, UINT64 Bytes)
{
    UINT64 cluster = C->ClusterSize ? C->ClusterSize : 4096;
    UINT64 need = (Bytes + cluster - 1) / cluster * cluster + ENTRY_CHARGE;
    if (Bytes > (1ull << 62) || need > C->SpaceLeft) {
        FimStatus(C, "Not enough space");
        return EFI_OUT_OF_RESOURCES;
    }
    C->SpaceLeft -= need;
    return EFI_SUCCESS;
}

static EFI_STATUS envOpenRepository(VOID *Ctx, const BundleHeader *Header, UINT64 Bytes)
{
    FIM_CONTEXT *C = Ctx;
    memcpy(&C->Repo.Header, Header, sizeof C->Repo.Header);
    EFI_STATUS s = RepoOpen(&C->Repo, Bytes);
    if (EFI_ERROR(s))
        return FimVolumeStatus(C, s);
    EFI_FILE_PROTOCOL *root = NULL;
    EFI_FILE_SYSTEM_INFO *info = NULL;
    s = RepoFindVolume(C->Repo.Disk, &root, &info, NULL);
    if (EFI_ERROR(s))
        return FimVolumeStatus(C, s);
    C->ClusterSize = info->BlockSize;
    C->SpaceLeft = info->FreeSpace > FIM_STAGING_ROOM ? info->FreeSpace - FIM_STAGING_ROOM : 0;
    PbFree(info);
    root->Close(root);
    return EFI_SUCCESS;
}

static EFI_STATUS openDir(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *Parent, const CHAR8 *Name, EFI_FILE_PROTOCOL **Out)
{
    CHAR16 wide[PAK_NAME_SIZE];
    PbAsciiToStr(Name, wide, PAK_NAME_SIZE);
    EFI_STATUS s = Parent->Open(Parent, Out, wide, MODE_RW, 0);
    if (!EFI_ERROR(s))
        return s;
    s = charge(C, 0);
    if (EFI_ERROR(s))
        return s;
    return FimVolumeStatus(C, Parent->Open(Parent, Out, wide, MODE_CREATE, EFI_FILE_DIRECTORY));
}

/* Creates Name afresh in Dir. */
static EFI_STATUS createAfresh(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, const CHAR8 *Name, EFI_FILE_PROTOCOL **Out)
{
    CHAR16 wide[PAK_NAME_SIZE];
    PbAsciiToStr(Name, wide, PAK_NAME_SIZE);
    EFI_FILE_PROTOCOL *old = NULL;
    if (!EFI_ERROR(Dir->Open(Dir, &old, wide, MODE_RW, 0)) && old->Delete(old) != EFI_SUCCESS)
        return EFI_ACCESS_DENIED;
    return FimVolumeStatus(C, Dir->Open(Dir, Out, wide, MODE_CREATE, 0));
}

static EFI_STATUS writeAll(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *F, const VOID *Data, UINTN Size)
{
    UINTN n = Size;
    EFI_STATUS s = F->Write(F, &n, (VOID *)Data);
    if (!EFI_ERROR(s) && n != Size)
        s = EFI_VOLUME_FULL;
    return FimVolumeStatus(C, s);
}

static EFI_STATUS envBeginPak(VOID *Ctx, const PakHeader *Header, const VOID *Table, UINTN TableSize,
                              BOOLEAN Dispatcher)
{
    FIM_CONTEXT *C = Ctx;
    if (!C->Repo.TempDir)
        return EFI_NOT_READY;
    FimCloseSink(C);
    EFI_FILE_PROTOCOL *g = NULL, *p = NULL, *d = NULL, *hdr = NULL;
    EFI_STATUS s = openDir(C, C->Repo.TempDir, Header->GroupName, &g);
    if (!EFI_ERROR(s)) {
        s = openDir(C, g, Header->PakName, &p);
        g->Close(g);
    }
    if (!EFI_ERROR(s)) {
        s = openDir(C, p, Header->Datecode, &d);
        p->Close(p);
    }
    if (EFI_ERROR(s))
        return s;
    s = charge(C, (UINT64)Header->HeaderSize + TableSize);
    if (!EFI_ERROR(s))
        s = createAfresh(C, d, "pak.hdr", &hdr);
    if (!EFI_ERROR(s)) {
        s = writeAll(C, hdr, Header, Header->HeaderSize);
        if (!EFI_ERROR(s))
            s = writeAll(C, hdr, Table, TableSize);
        EFI_STATUS c = hdr->Close(hdr);
        if (!EFI_ERROR(s))
            s = FimVolumeStatus(C, c);
    }
    CHAR8 path[3 * PAK_NAME_SIZE + 8];
    if (!EFI_ERROR(s))
        s = PakPackagePath(Header, path, sizeof path);
    if (!EFI_ERROR(s))
        s = RepoRegisterPackage(&C->Repo, path);
    if (!EFI_ERROR(s) && Dispatcher && !C->Repo.DispatcherPath) {
        UINTN n = PbAsciiLen(path) + 6;
        C->Repo.DispatcherPath = PbAlloc(n);
        if (!C->Repo.DispatcherPath)
            s = EFI_OUT_OF_RESOURCES;
        else
            PbFormat(C->Repo.DispatcherPath, n, "Temp\\%s", path);
    }
    if (EFI_ERROR(s)) {
        d->Close(d);
        return s;
    }
    C->PakDir = d;
    return EFI_SUCCESS;
}

static EFI_STATUS envBeginFile(VOID *Ctx, const PakFileEntry *File)
{
    FIM_CONTEXT *C = Ctx;
    if (!C->PakDir || C->OutFile)
        return EFI_NOT_READY;
    EFI_STATUS s = charge(C, File->DataSize);
    if (EFI_ERROR(s))
        return s;
    EFI_FILE_PROTOCOL *f = NULL;
    s = createAfresh(C, C->PakDir, File->FileName, &f);
    if (EFI_ERROR(s))
        return s;
    if (File->DataSize > 1) {
        /* the file gets its full size before its data, so it is allocated in one piece */
        UINT8 zero = 0;
        s = FimVolumeStatus(C, f->SetPosition(f, File->DataSize - 1));
        if (!EFI_ERROR(s))
            s = writeAll(C, f, &zero, 1);
        if (!EFI_ERROR(s))
            s = FimVolumeStatus(C, f->SetPosition(f, 0));
        if (EFI_ERROR(s)) {
            f->Close(f);
            return s;
        }
    }
    C->OutFile = f;
    return EFI_SUCCESS;
}

static EFI_STATUS envWriteFile(VOID *Ctx, const VOID *Data, UINTN Size, UINTN *Written)
{
    FIM_CONTEXT *C = Ctx;
    if (!C->OutFile)
        return EFI_NOT_READY;
    UINTN n = Size;
    EFI_STATUS s = C->OutFile->Write(C->OutFile, &n, (VOID *)Data);
    *Written = EFI_ERROR(s) ? 0 : n;
    return FimVolumeStatus(C, s);
}

static EFI_STATUS envEndFile(VOID *Ctx)
{
    FIM_CONTEXT *C = Ctx;
    if (!C->OutFile)
        return EFI_NOT_READY;
    EFI_STATUS s = C->OutFile->Close(C->OutFile);
    C->OutFile = NULL;
    return FimVolumeStatus(C, s);
}

static VOID envEndPak(VOID *Ctx) { FimCloseSink(Ctx); }

#include "BuiltinKey.h"

VOID FimParserEnv(FIM_CONTEXT *C, PARSER_ENV *Env)
{
    memset(Env, 0, sizeof *Env);
    Env->Ctx = C;
    Env->Status = envStatus;
    Env->Progress = envProgress;
    Env->GetVariable = envGetVariable;
    Env->Alloc = envAlloc;
    Env->Free = envFree;
    Env->OpenRepository = envOpenRepository;
    Env->BeginPak = envBeginPak;
    Env->BeginFile = envBeginFile;
    Env->WriteFile = envWriteFile;
    Env->EndFile = envEndFile;
    Env->EndPak = envEndPak;
    Env->Crypto = C->Crypto;
    Env->KeyModulus = FIM_KEY_MODULUS;
    Env->KeyExponent = FIM_KEY_EXPONENT;
}
