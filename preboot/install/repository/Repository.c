#include "Repository.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/FsFormat.h"
#include "Protocol/MbrPartitioner.h"

#define PATH_CHARS 1024u
#define ENTRY_BUFFER 1112u

static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;
static EFI_GUID gFsInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
static EFI_GUID gPartitionerGuid = MBR_PARTITIONER_PROTOCOL_GUID;
static EFI_GUID gFsFormatGuid = FS_FORMAT_PROTOCOL_GUID;
static EFI_GUID gRepoTypeGuid = REPOSITORY_PARTITION_TYPE;

/* ---- Status lines ---- */

static void status(INSTALL_CONTEXT *C, const CHAR8 *Text)
{
    CHAR8 line[100];
    PbFormat(line, sizeof line, "%s", Text);
    if (C && C->Progress)
        C->Progress->StatusPrintAscii(C->Progress, (CHAR8 *)"%a", line);
    else
        PbPrint("%s\n", line);
}

/* ---- Files ---- */

static EFI_STATUS openPath(EFI_FILE_PROTOCOL *Dir, const CHAR8 *Path, UINT64 Mode, UINT64 Attr, EFI_FILE_PROTOCOL **Out)
{
    CHAR16 name[PATH_CHARS];
    if (PbAsciiLen(Path) >= PATH_CHARS)
        return EFI_BAD_BUFFER_SIZE;
    PbAsciiToStr(Path, name, PATH_CHARS);
    return Dir->Open(Dir, Out, name, Mode, Attr);
}

#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)

static EFI_STATUS openDir(EFI_FILE_PROTOCOL *Dir, const CHAR8 *Path, EFI_FILE_PROTOCOL **Out)
{
    return openPath(Dir, Path, MODE_CREATE, EFI_FILE_DIRECTORY, Out);
}

static EFI_FILE_INFO *fileInfo(EFI_FILE_PROTOCOL *F)
{
    UINTN size = 0;
    EFI_STATUS s = F->GetInfo(F, &gFileInfoGuid, &size, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return NULL;
    EFI_FILE_INFO *info = PbAlloc(size);
    if (info && EFI_ERROR(F->GetInfo(F, &gFileInfoGuid, &size, info))) {
        PbFree(info);
        info = NULL;
    }
    return info;
}

static EFI_STATUS fsInfo(EFI_FILE_PROTOCOL *Root, EFI_FILE_SYSTEM_INFO **Out)
{
    UINTN size = 0;
    *Out = NULL;
    EFI_STATUS s = Root->GetInfo(Root, &gFsInfoGuid, &size, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    EFI_FILE_SYSTEM_INFO *info = PbAlloc(size);
    if (!info)
        return EFI_OUT_OF_RESOURCES;
    s = Root->GetInfo(Root, &gFsInfoGuid, &size, info);
    if (EFI_ERROR(s)) {
        PbFree(info);
        return s;
    }
    *Out = info;
    return EFI_SUCCESS;
}

/* Reads a whole file into pool memory (one byte more, a terminator). */
static EFI_STATUS readWhole(EFI_FILE_PROTOCOL *Dir, const CHAR8 *Path, UINT8 **Data, UINTN *Size)
{
    EFI_FILE_PROTOCOL *f = NULL;
    *Data = NULL;
    *Size = 0;
    EFI_STATUS s = openPath(Dir, Path, EFI_FILE_MODE_READ, 0, &f);
    if (EFI_ERROR(s))
        return s;
    EFI_FILE_INFO *info = fileInfo(f);
    if (!info) {
        f->Close(f);
        return EFI_DEVICE_ERROR;
    }
    UINT64 len = info->FileSize;
    PbFree(info);
    if (len >= 0xFFFFFFFFull) {
        f->Close(f);
        return EFI_OUT_OF_RESOURCES;
    }
    UINT8 *buf = PbAlloc((UINTN)len + 1);
    if (!buf) {
        f->Close(f);
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN n = (UINTN)len;
    s = f->Read(f, &n, buf);
    f->Close(f);
    if (!EFI_ERROR(s) && n != (UINTN)len)
        s = EFI_DEVICE_ERROR;
    if (EFI_ERROR(s)) {
        PbFree(buf);
        return s;
    }
    buf[n] = 0;
    *Data = buf;
    *Size = n;
    return EFI_SUCCESS;
}

/* Replaces a file by a new one holding Data. */
static EFI_STATUS writeAfresh(EFI_FILE_PROTOCOL *Dir, const CHAR8 *Path, const VOID *Data, UINTN Size)
{
    EFI_FILE_PROTOCOL *f = NULL;
    if (!EFI_ERROR(openPath(Dir, Path, MODE_RW, 0, &f)) && f->Delete(f) != EFI_SUCCESS)
        return EFI_ACCESS_DENIED;
    EFI_STATUS s = openPath(Dir, Path, MODE_CREATE, 0, &f);
    if (EFI_ERROR(s))
        return s;
    UINTN n = Size;
    s = f->Write(f, &n, (VOID *)Data);
    if (!EFI_ERROR(s) && n != Size)
        s = EFI_VOLUME_FULL;
    EFI_STATUS c = f->Close(f);
    return EFI_ERROR(s) ? s : c;
}

static BOOLEAN isDots(const CHAR16 *n) { return (n[0] == u'.' && !n[1]) || (n[0] == u'.' && n[1] == u'.' && !n[2]); }

static EFI_STATUS deleteOpenTree(EFI_FILE_PROTOCOL *Dir, UINTN Depth)
{
    UINT64 aligned[ENTRY_BUFFER / 8];
    EFI_FILE_INFO *info = (EFI_FILE_INFO *)aligned;
    EFI_STATUS s = EFI_SUCCESS;
    Dir->SetPosition(Dir, 0);
    while (Depth < 64) {
        UINTN n = ENTRY_BUFFER;
        s = Dir->Read(Dir, &n, info);
        if (EFI_ERROR(s) || n == 0)
            break;
        if (isDots(info->FileName))
            continue;
        EFI_FILE_PROTOCOL *child = NULL;
        s = Dir->Open(Dir, &child, info->FileName, MODE_RW, 0);
        if (EFI_ERROR(s))
            break;
        if (info->Attribute & EFI_FILE_DIRECTORY) {
            s = deleteOpenTree(child, Depth + 1);
            if (s != EFI_SUCCESS)
                break;
        } else {
            s = child->Delete(child);
            if (s != EFI_SUCCESS)
                break;
        }
    }
    if (s != EFI_SUCCESS) {
        Dir->Close(Dir);
        return s;
    }
    return Dir->Delete(Dir);
}

EFI_STATUS RepoDeleteTree(EFI_FILE_PROTOCOL *Parent, const CHAR16 *Name)
{
    EFI_FILE_PROTOCOL *d = NULL;
    EFI_STATUS s = Parent->Open(Parent, &d, (CHAR16 *)Name, MODE_RW, 0);
    if (EFI_ERROR(s))
        return s;
    return deleteOpenTree(d, 0);
}

static EFI_STATUS deleteTreeAscii(EFI_FILE_PROTOCOL *Parent, const CHAR8 *Path)
{
    CHAR16 name[PATH_CHARS];
    if (PbAsciiLen(Path) >= PATH_CHARS)
        return EFI_BAD_BUFFER_SIZE;
    PbAsciiToStr(Path, name, PATH_CHARS);
    return RepoDeleteTree(Parent, name);
}

static EFI_STATUS flushDisk(EFI_HANDLE Disk)
{
    EFI_BLOCK_IO_PROTOCOL *b = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Disk, &gBlockIoGuid, (VOID **)&b);
    return EFI_ERROR(s) ? s : b->FlushBlocks(b);
}

/* ---- Lists ---- */

static CHAR8 *dupRange(const CHAR8 *Text, UINTN Len)
{
    CHAR8 *s = PbAlloc(Len + 1);
    if (s) {
        memcpy(s, Text, Len);
        s[Len] = 0;
    }
    return s;
}

static EFI_STATUS appendLine(CHAR8 ***Lines, UINTN *Count, CHAR8 *Line)
{
    if (!Line)
        return EFI_OUT_OF_RESOURCES;
    CHAR8 **grown = PbAlloc((*Count + 1) * sizeof(CHAR8 *));
    if (!grown) {
        PbFree(Line);
        return EFI_OUT_OF_RESOURCES;
    }
    if (*Count)
        memcpy(grown, *Lines, *Count * sizeof(CHAR8 *));
    PbFree(*Lines);
    grown[*Count] = Line;
    *Lines = grown;
    ++*Count;
    return EFI_SUCCESS;
}

VOID RepoFreeLines(CHAR8 **Lines, UINTN Count)
{
    for (UINTN i = 0; i < Count; ++i)
        PbFree(Lines[i]);
    PbFree(Lines);
}

EFI_STATUS RepoSplitLines(const CHAR8 *Text, UINTN Size, BOOLEAN KeepEmpty, CHAR8 ***Lines, UINTN *Count)
{
    *Lines = NULL;
    *Count = 0;
    UINTN start = 0;
    for (UINTN i = 0; i < Size; ++i) {
        if (Text[i] != '\n' && Text[i] != '\r')
            continue;
        UINTN len = i - start;
        if (KeepEmpty && Text[i] == '\r' && i + 1 < Size && Text[i + 1] == '\n')
            ++i; /* CR LF is one line end */
        if (len || KeepEmpty) {
            EFI_STATUS s = appendLine(Lines, Count, dupRange(Text + start, len));
            if (EFI_ERROR(s)) {
                RepoFreeLines(*Lines, *Count);
                *Lines = NULL;
                *Count = 0;
                return s;
            }
        }
        start = i + 1;
    }
    if (start < Size) {
        EFI_STATUS s = appendLine(Lines, Count, dupRange(Text + start, Size - start));
        if (EFI_ERROR(s)) {
            RepoFreeLines(*Lines, *Count);
            *Lines = NULL;
            *Count = 0;
            return s;
        }
    }
    return EFI_SUCCESS;
}

VOID RepoFreeLists(INSTALL_CONTEXT *C)
{
    RepoFreeLines(C->Retained, C->RetainedCount);
    RepoFreeLines(C->NewList, C->NewCount);
    C->Retained = C->NewList = NULL;
    C->RetainedCount = C->NewCount = 0;
}

/* "current" as a number; EFI_NOT_FOUND when it cannot be read. */
static EFI_STATUS readCurrent(EFI_FILE_PROTOCOL *Repo, UINT64 *N)
{
    UINT8 *data;
    UINTN size;
    EFI_STATUS s = readWhole(Repo, "current", &data, &size);
    if (EFI_ERROR(s))
        return s;
    if (size < 8) {
        PbFree(data);
        return EFI_NOT_FOUND;
    }
    memcpy(N, data, 8);
    PbFree(data);
    return EFI_SUCCESS;
}

static EFI_STATUS readPackages(EFI_FILE_PROTOCOL *Repo, UINT64 Generation, BOOLEAN KeepEmpty, CHAR8 ***Lines,
                               UINTN *Count)
{
    CHAR8 path[48];
    PbFormat(path, sizeof path, "%llu\\packages", (unsigned long long)Generation);
    UINT8 *data;
    UINTN size;
    EFI_STATUS s = readWhole(Repo, path, &data, &size);
    if (EFI_ERROR(s))
        return s;
    s = RepoSplitLines((const CHAR8 *)data, size, KeepEmpty, Lines, Count);
    PbFree(data);
    return s;
}

/* ---- Finding and making the volume ---- */

static EFI_STATUS formatPartition(EFI_HANDLE Partition)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s))
        return s;
    gBS->DisconnectController(Partition, NULL, NULL);
    FS_FORMAT_PROTOCOL *fmt = NULL;
    s = gBS->LocateProtocol(&gFsFormatGuid, NULL, (VOID **)&fmt);
    if (EFI_ERROR(s))
        return s;
    return fmt->Format(fmt, bio, FS_TYPE_FAT32, (CHAR8 *)REPO_VOLUME_LABEL);
}

static BOOLEAN labelIs(const CHAR16 *Label, const CHAR8 *Want)
{
    UINTN i = 0;
    for (; Want[i]; ++i)
        if (Label[i] != (CHAR16)(UINT8)Want[i])
            return FALSE;
    return Label[i] == 0;
}

static EFI_STATUS findByLabel(EFI_HANDLE Disk, EFI_HANDLE *Partition)
{
    EFI_DEVICE_PATH_PROTOCOL *diskPath = NULL;
    gBS->HandleProtocol(Disk, &gDevicePathGuid, (VOID **)&diskPath);
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &n, &hs)))
        return EFI_NOT_FOUND;
    EFI_STATUS result = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && EFI_ERROR(result); ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gDevicePathGuid, (VOID **)&p)) && diskPath &&
            !PbDpStartsWith(p, diskPath))
            continue;
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
        EFI_FILE_PROTOCOL *root = NULL;
        EFI_FILE_SYSTEM_INFO *info = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gSfsGuid, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
            continue;
        if (!EFI_ERROR(fsInfo(root, &info)) && labelIs(info->VolumeLabel, REPO_VOLUME_LABEL)) {
            *Partition = hs[i];
            result = EFI_SUCCESS;
        }
        PbFree(info);
        root->Close(root);
    }
    PbFree(hs);
    return result;
}

static EFI_STATUS findVolume(EFI_HANDLE Disk, EFI_FILE_PROTOCOL **Root, EFI_FILE_SYSTEM_INFO **Info,
                             EFI_HANDLE *Partition, UINTN Depth)
{
    *Root = NULL;
    if (Info)
        *Info = NULL;
    MBR_PARTITIONER_PROTOCOL *mp = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gPartitionerGuid, NULL, (VOID **)&mp);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE part = NULL;
    if (EFI_ERROR(mp->FindPartitionByGuid(mp, Disk, &gRepoTypeGuid, &part))) {
        s = findByLabel(Disk, &part);
        if (EFI_ERROR(s))
            return s;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(part, &gSfsGuid, (VOID **)&fs))) {
        if (Depth > 0)
            return EFI_NOT_FOUND;
        s = formatPartition(part);
        if (EFI_ERROR(s))
            return s;
        gBS->ConnectController(part, NULL, NULL, TRUE);
        return findVolume(Disk, Root, Info, Partition, Depth + 1);
    }
    s = fs->OpenVolume(fs, Root);
    if (EFI_ERROR(s))
        return s;
    if (Info) {
        s = fsInfo(*Root, Info);
        if (EFI_ERROR(s)) {
            (*Root)->Close(*Root);
            *Root = NULL;
            return s;
        }
    }
    if (Partition)
        *Partition = part;
    return EFI_SUCCESS;
}

EFI_STATUS RepoFindVolume(EFI_HANDLE Disk, EFI_FILE_PROTOCOL **Root, EFI_FILE_SYSTEM_INFO **Info, EFI_HANDLE *Partition)
{
    if (!Root)
        return EFI_INVALID_PARAMETER;
    return findVolume(Disk, Root, Info, Partition, 0);
}

/* TRUE when the disk's table lists a partition (a blank disk or an empty table lists none). */
static EFI_STATUS diskHoldsPartitions(EFI_BLOCK_IO_PROTOCOL *Bio, BOOLEAN *Holds)
{
    *Holds = FALSE;
    UINT8 *b = PbAlloc(Bio->Media->BlockSize);
    if (!b)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = Bio->ReadBlocks(Bio, Bio->Media->MediaId, 0, Bio->Media->BlockSize, b);
    if (!EFI_ERROR(s) && Bio->Media->BlockSize >= 512 && b[510] == 0x55 && b[511] == 0xAA)
        for (UINTN i = 0; i < 4; ++i) {
            const UINT8 *e = b + 446 + 16 * i;
            if (e[4] != 0 && (e[12] | e[13] | e[14] | e[15]) != 0)
                *Holds = TRUE;
        }
    PbFree(b);
    return s;
}

static EFI_STATUS createRepository(INSTALL_CONTEXT *C)
{
    UINT64 size = REPOSITORY_DEFAULT_SIZE;
    status(C, "Checking partition");
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = gBS->HandleProtocol(C->Disk, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s))
        return s;
    if (bio->Media->BlockSize == 0) {
        PbPrint("AdjustRepositorySize: BlockSize of 0!\n");
        return EFI_INVALID_PARAMETER;
    }
    UINT64 diskSize = (UINT64)bio->Media->BlockSize * bio->Media->LastBlock;
    UINT64 diskMiB = diskSize / 1048576;
    /* a disk below 1 MiB would divide by zero: it gets the 30 % as well */
    if (diskMiB == 0 || size / 1048576 * 100 / diskMiB > REPOSITORY_MAX_PERCENT)
        size = diskSize * REPOSITORY_MAX_PERCENT / 100;
    BOOLEAN holds = FALSE;
    s = diskHoldsPartitions(bio, &holds);
    if (EFI_ERROR(s))
        return s;
    if (holds && !C->MayInitializeDisk) {
        /* the fresh table would remove every partition: only on the user's explicit request */
        status(C, "Disk has partitions");
        return EFI_ACCESS_DENIED;
    }
    MBR_PARTITIONER_PROTOCOL *mp = NULL;
    s = gBS->LocateProtocol(&gPartitionerGuid, NULL, (VOID **)&mp);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE part = NULL;
    UINT32 signature = REPO_DISK_SIGNATURE;
    s = mp->InitializeDisk(mp, C->Disk);
    if (!EFI_ERROR(s))
        s = mp->CreatePartitionWithGuid(mp, C->Disk, size, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &gRepoTypeGuid, &part);
    if (!EFI_ERROR(s))
        s = mp->SetDiskSignature(mp, C->Disk, &signature);
    if (EFI_ERROR(s))
        return s;
    if (!part)
        return EFI_NOT_FOUND;
    status(C, "Creating partition");
    s = formatPartition(part);
    if (EFI_ERROR(s))
        return s;
    gBS->ConnectController(part, NULL, NULL, TRUE);
    return EFI_SUCCESS;
}

/* ---- Reclaiming ---- */

typedef struct {
    UINT64 Number;
    CHAR8 **Paths;
    UINTN Count;
} GENERATION;

static BOOLEAN named(GENERATION *Gens, UINTN Count, const CHAR8 *Path)
{
    for (UINTN g = 0; g < Count; ++g)
        for (UINTN i = 0; i < Gens[g].Count; ++i)
            if (Gens[g].Paths[i] && Gens[g].Paths[i][0] && strcmp(Gens[g].Paths[i], Path) == 0)
                return TRUE;
    return FALSE;
}

static EFI_STATUS freeSpace(EFI_HANDLE Disk, UINT64 *Free)
{
    EFI_FILE_PROTOCOL *root;
    EFI_FILE_SYSTEM_INFO *info;
    EFI_STATUS s = findVolume(Disk, &root, &info, NULL, 0);
    if (EFI_ERROR(s))
        return s;
    *Free = info->FreeSpace;
    PbFree(info);
    root->Close(root);
    return EFI_SUCCESS;
}

/* Removes generations older than the one just staged, oldest first, until the free space reaches
   Needed. Packages that a remaining generation (the new one included) still lists stay. A
   generation's directory goes before its packages, so a cut leaves at most unlisted package
   directories, never a generation naming a removed package. */
EFI_STATUS RepoReclaim(INSTALL_CONTEXT *C, UINT64 Needed)
{
    if (!C->RepoDir)
        return EFI_NOT_READY;
    UINT64 free = 0;
    EFI_STATUS s = freeSpace(C->Disk, &free);
    if (EFI_ERROR(s) || free >= Needed || C->NewGeneration == 0)
        return s;
    C->ReclaimMode = TRUE;
    UINT64 older = C->NewGeneration > 4096 ? 4096 : C->NewGeneration;
    /* gens[0] is the new generation, then older ones, newest first: the oldest is at the end */
    GENERATION *gens = PbAllocZero((UINTN)(older + 1) * sizeof *gens);
    if (!gens) {
        C->ReclaimMode = FALSE;
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN count = 0;
    for (UINT64 k = C->NewGeneration + 1; k-- > 0 && count <= older;) {
        gens[count].Number = k;
        s = readPackages(C->RepoDir, k, FALSE, &gens[count].Paths, &gens[count].Count);
        if (EFI_ERROR(s))
            break;
        ++count;
    }
    if (count == 0 || gens[0].Number != C->NewGeneration)
        count = 0; /* the new generation's own list must be there to know what it keeps */
    s = EFI_SUCCESS;
    while (count > 1) {
        GENERATION g = gens[--count];
        CHAR8 dir[24];
        PbFormat(dir, sizeof dir, "%llu", (unsigned long long)g.Number);
        status(C, "Processing bundle");
        for (UINTN i = 0; i < g.Count; ++i)
            if (g.Paths[i][0] && named(gens, count, g.Paths[i])) {
                status(C, "Preserving package");
                g.Paths[i][0] = 0;
            }
        status(C, "Deleting directory");
        s = deleteTreeAscii(C->RepoDir, dir);
        if (s != EFI_SUCCESS) {
            RepoFreeLines(g.Paths, g.Count);
            s = EFI_ERROR(s) ? s : EFI_ACCESS_DENIED;
            break;
        }
        for (UINTN i = 0; i < g.Count; ++i)
            if (g.Paths[i][0]) {
                status(C, "Deleting package");
                deleteTreeAscii(C->RepoDir, g.Paths[i]);
            }
        RepoFreeLines(g.Paths, g.Count);
        s = freeSpace(C->Disk, &free);
        if (EFI_ERROR(s) || free >= Needed)
            break;
    }
    for (UINTN i = 0; i < count; ++i)
        RepoFreeLines(gens[i].Paths, gens[i].Count);
    PbFree(gens);
    C->ReclaimMode = FALSE;
    return s;
}

/* ---- Opening ---- */

EFI_STATUS RepoOpen(INSTALL_CONTEXT *C, UINT64 BytesNeeded)
{
    UINT64 needed = BytesNeeded + REPO_SPARE_BYTES;
    EFI_FILE_PROTOCOL *root = NULL;
    EFI_FILE_SYSTEM_INFO *info = NULL;
    status(C, "Searching system");
    EFI_STATUS s = findVolume(C->Disk, &root, &info, NULL, 0);
    if (s == EFI_NOT_FOUND) {
        s = createRepository(C);
        if (!EFI_ERROR(s))
            s = findVolume(C->Disk, &root, &info, NULL, 0);
    }
    if (EFI_ERROR(s))
        return s;
    PbFree(info);
    info = NULL;
    s = openDir(root, "Repository", &C->RepoDir);
    if (EFI_ERROR(s)) {
        root->Close(root);
        return s;
    }
    s = RepoWriteState(C, DOWNLOAD_STATE_RECEIVING);
    if (!EFI_ERROR(s)) {
        EFI_STATUS d = deleteTreeAscii(C->RepoDir, "Temp");
        if (EFI_ERROR(d) && d != EFI_NOT_FOUND)
            s = d;
    }
    if (!EFI_ERROR(s))
        s = openDir(C->RepoDir, "Temp", &C->TempDir);
    if (!EFI_ERROR(s))
        s = fsInfo(root, &info);
    root->Close(root);
    if (EFI_ERROR(s))
        return s;
    UINT64 cur = 0;
    C->NewGeneration = EFI_ERROR(readCurrent(C->RepoDir, &cur)) ? 0 : cur + 1;
    if (info->VolumeSize < needed) {
        PbFree(info);
        status(C, "Bundle size unsupported");
        return EFI_UNSUPPORTED;
    }
    UINT64 free = info->FreeSpace;
    PbFree(info);
    C->BytesNeeded = needed;
    /* nothing is removed for a bundle that is not yet received and verified: it must fit beside
       the generations there are (RepoReclaim makes room after a staged bundle) */
    if (free < needed) {
        status(C, "Not enough space");
        return EFI_OUT_OF_RESOURCES;
    }
    UINT64 k;
    if (!EFI_ERROR(readCurrent(C->RepoDir, &k))) {
        RepoFreeLines(C->Retained, C->RetainedCount);
        C->Retained = NULL;
        C->RetainedCount = 0;
        s = readPackages(C->RepoDir, k, TRUE, &C->Retained, &C->RetainedCount);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

/* ---- Packages ---- */

/* Length of "Group\Pak\" of a path, 0 when it has no two components. */
static UINTN groupPakPrefix(const CHAR8 *Path)
{
    const CHAR8 *a = strchr(Path, '\\');
    const CHAR8 *b = a ? strchr(a + 1, '\\') : NULL;
    return b ? (UINTN)(b - Path) + 1 : 0;
}

EFI_STATUS RepoRegisterPackage(INSTALL_CONTEXT *C, const CHAR8 *Path)
{
    UINTN prefix = groupPakPrefix(Path);
    for (UINTN i = 0; prefix && i < C->RetainedCount; ++i) {
        if (strncmp(C->Retained[i], Path, prefix) != 0)
            continue;
        PbFree(C->Retained[i]);
        memmove(&C->Retained[i], &C->Retained[i + 1], (C->RetainedCount - i - 1) * sizeof(CHAR8 *));
        C->RetainedCount--;
        break;
    }
    return appendLine(&C->NewList, &C->NewCount, dupRange(Path, PbAsciiLen(Path)));
}

EFI_STATUS RepoCopyDispatcher(INSTALL_CONTEXT *C)
{
    if (!C->DispatcherPath)
        return EFI_NOT_FOUND;
    EFI_FILE_PROTOCOL *dir = NULL;
    EFI_STATUS s = openDir(C->RepoDir, C->DispatcherPath, &dir);
    if (EFI_ERROR(s))
        return s;
    EFI_FILE_PROTOCOL *probe = NULL;
    s = openPath(dir, "InstallerDispatcher.efi", EFI_FILE_MODE_READ, 0, &probe);
    if (EFI_ERROR(s)) {
        dir->Close(dir);
        return s;
    }
    probe->Close(probe);
    status(C, "Copying installer");
    UINT8 *data;
    UINTN size;
    s = readWhole(dir, "InstallerDispatcher.efi", &data, &size);
    dir->Close(dir);
    if (EFI_ERROR(s))
        return s;
    s = writeAfresh(C->RepoDir, "InstallerDispatcher.efi", data, size);
    PbFree(data);
    return s;
}

/* ---- Staging ---- */

/* Moves Temp\a\b\c to Repository\a\b\c without copying. */
static EFI_STATUS movePak(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *From, const CHAR8 *A, const CHAR8 *B, const CHAR8 *Cn)
{
    CHAR8 path[PATH_CHARS];
    if (PbFormat(path, sizeof path, "%s\\%s\\%s", A, B, Cn) >= sizeof path - 1)
        return EFI_BAD_BUFFER_SIZE;
    EFI_FILE_PROTOCOL *old = NULL;
    if (!EFI_ERROR(openPath(C->RepoDir, path, EFI_FILE_MODE_READ, 0, &old))) {
        old->Close(old);
        EFI_STATUS d = deleteTreeAscii(C->RepoDir, path);
        if (d != EFI_SUCCESS)
            return EFI_ERROR(d) ? d : EFI_ACCESS_DENIED;
    }
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = openPath(From, Cn, MODE_RW, 0, &f);
    if (EFI_ERROR(s))
        return s;
    EFI_FILE_INFO *info = fileInfo(f);
    if (!info) {
        f->Close(f);
        return EFI_DEVICE_ERROR;
    }
    CHAR8 target[PATH_CHARS];
    if (PbFormat(target, sizeof target, "..\\..\\..\\%s", path) >= sizeof target - 1) {
        PbFree(info);
        f->Close(f);
        return EFI_BAD_BUFFER_SIZE;
    }
    UINTN size = SIZE_OF_EFI_FILE_INFO + (PbAsciiLen(target) + 1) * sizeof(CHAR16);
    EFI_FILE_INFO *renamed = PbAllocZero(size);
    if (!renamed) {
        PbFree(info);
        f->Close(f);
        return EFI_OUT_OF_RESOURCES;
    }
    memcpy(renamed, info, SIZE_OF_EFI_FILE_INFO);
    renamed->Size = size;
    PbAsciiToStr(target, renamed->FileName, PbAsciiLen(target) + 1);
    s = f->SetInfo(f, &gFileInfoGuid, size, renamed);
    PbFree(renamed);
    PbFree(info);
    EFI_STATUS c = f->Close(f);
    return EFI_ERROR(s) ? s : c;
}

/* Calls Each for every directory in Dir ("." and ".." and files left alone). */
typedef EFI_STATUS (*DIR_VISIT)(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, const CHAR8 *Name, VOID *Arg);

static EFI_STATUS eachDir(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, DIR_VISIT Each, VOID *Arg)
{
    UINT64 aligned[ENTRY_BUFFER / 8];
    EFI_FILE_INFO *info = (EFI_FILE_INFO *)aligned;
    Dir->SetPosition(Dir, 0);
    for (;;) {
        UINTN n = ENTRY_BUFFER;
        EFI_STATUS s = Dir->Read(Dir, &n, info);
        if (EFI_ERROR(s))
            return s;
        if (n == 0)
            return EFI_SUCCESS;
        if (!(info->Attribute & EFI_FILE_DIRECTORY) || isDots(info->FileName))
            continue;
        CHAR8 name[256];
        UINTN len = PbStrLen(info->FileName);
        if (len >= sizeof name)
            return EFI_BAD_BUFFER_SIZE;
        for (UINTN i = 0; i <= len; ++i)
            name[i] = (CHAR8)info->FileName[i];
        s = Each(C, Dir, name, Arg);
        if (EFI_ERROR(s))
            return s;
    }
}

typedef struct {
    const CHAR8 *A, *B;
} MOVE_AT;

static EFI_STATUS visitC(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, const CHAR8 *Name, VOID *Arg)
{
    MOVE_AT *at = Arg;
    return movePak(C, Dir, at->A, at->B, Name);
}

static EFI_STATUS visitB(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, const CHAR8 *Name, VOID *Arg)
{
    MOVE_AT at = {Arg, Name};
    CHAR8 path[PATH_CHARS];
    PbFormat(path, sizeof path, "%s\\%s", at.A, Name);
    EFI_FILE_PROTOCOL *dst = NULL, *src = NULL;
    EFI_STATUS s = openDir(C->RepoDir, path, &dst);
    if (EFI_ERROR(s))
        return s;
    dst->Close(dst);
    s = openPath(Dir, Name, MODE_RW, 0, &src);
    if (EFI_ERROR(s))
        return s;
    s = eachDir(C, src, visitC, &at);
    src->Close(src);
    return s;
}

static EFI_STATUS visitA(INSTALL_CONTEXT *C, EFI_FILE_PROTOCOL *Dir, const CHAR8 *Name, VOID *Arg)
{
    (void)Arg;
    EFI_FILE_PROTOCOL *dst = NULL, *src = NULL;
    EFI_STATUS s = openDir(C->RepoDir, Name, &dst);
    if (EFI_ERROR(s))
        return s;
    dst->Close(dst);
    s = openPath(Dir, Name, MODE_RW, 0, &src);
    if (EFI_ERROR(s))
        return s;
    s = eachDir(C, src, visitB, (VOID *)Name);
    src->Close(src);
    return s;
}

EFI_STATUS RepoStage(INSTALL_CONTEXT *C)
{
    if (!C->RepoDir || !C->TempDir)
        return EFI_NOT_READY;
    CHAR8 gen[24];
    PbFormat(gen, sizeof gen, "%llu", (unsigned long long)C->NewGeneration);
    status(C, "Opening bundle");
    if (C->GenDir) {
        C->GenDir->Close(C->GenDir);
        C->GenDir = NULL;
    }
    EFI_STATUS s = openDir(C->RepoDir, gen, &C->GenDir);
    if (EFI_ERROR(s))
        return s;
    UINTN total = 0;
    for (UINTN i = 0; i < C->RetainedCount; ++i)
        total += PbAsciiLen(C->Retained[i]) + 2;
    for (UINTN i = 0; i < C->NewCount; ++i)
        total += PbAsciiLen(C->NewList[i]) + 2;
    CHAR8 *list = PbAlloc(total + 1);
    if (!list)
        return EFI_OUT_OF_RESOURCES;
    UINTN at = 0;
    for (UINTN pass = 0; pass < 2; ++pass) {
        CHAR8 **l = pass ? C->NewList : C->Retained;
        UINTN n = pass ? C->NewCount : C->RetainedCount;
        for (UINTN i = 0; i < n; ++i) {
            UINTN len = PbAsciiLen(l[i]);
            memcpy(list + at, l[i], len);
            at += len;
            list[at++] = '\r';
            list[at++] = '\n';
        }
    }
    s = writeAfresh(C->GenDir, "packages", list, at);
    PbFree(list);
    if (EFI_ERROR(s))
        return s;
    s = RepoWriteState(C, DOWNLOAD_STATE_STAGING);
    if (EFI_ERROR(s))
        return s;
    status(C, "Moving paks");
    s = eachDir(C, C->TempDir, visitA, NULL);
    if (EFI_ERROR(s))
        return s;
    /* the header the generation records */
    UINT8 *prev = NULL;
    UINTN prevSize = 0;
    const VOID *header = &C->Header;
    if (C->Header.BundleType == BUNDLE_TYPE_SUPPLEMENT) {
        UINT64 k;
        CHAR8 path[48];
        if (!EFI_ERROR(readCurrent(C->RepoDir, &k))) {
            PbFormat(path, sizeof path, "%llu\\bdl.hdr", (unsigned long long)k);
            if (!EFI_ERROR(readWhole(C->RepoDir, path, &prev, &prevSize)) && prevSize >= BUNDLE_HEADER_SIZE)
                header = prev;
        }
    }
    s = writeAfresh(C->GenDir, "bdl.hdr", header, BUNDLE_HEADER_SIZE);
    PbFree(prev);
    if (EFI_ERROR(s))
        return s;
    status(C, "Enumerating bundle");
    UINT64 n = C->NewGeneration;
    s = writeAfresh(C->RepoDir, "current", &n, sizeof n);
    if (EFI_ERROR(s))
        return s;
    return RepoDeleteState(C);
}

EFI_STATUS RepoClose(INSTALL_CONTEXT *C)
{
    status(C, "Closing repository");
    PbFree(C->DispatcherPath);
    C->DispatcherPath = NULL;
    if (C->GenDir) {
        C->GenDir->Close(C->GenDir);
        C->GenDir = NULL;
    }
    EFI_STATUS s = EFI_SUCCESS;
    if (C->TempDir) {
        C->TempDir->Close(C->TempDir);
        C->TempDir = NULL;
        if (C->RepoDir)
            s = deleteTreeAscii(C->RepoDir, "Temp");
    }
    if (C->RepoDir) {
        C->RepoDir->Close(C->RepoDir);
        C->RepoDir = NULL;
    }
    return s;
}

/* ---- State file ---- */

EFI_STATUS RepoWriteState(INSTALL_CONTEXT *C, UINT32 Value)
{
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = openPath(C->RepoDir, "Download.st", MODE_CREATE, 0, &f);
    if (EFI_ERROR(s))
        return s;
    UINTN n = sizeof Value;
    s = f->SetPosition(f, 0);
    if (!EFI_ERROR(s))
        s = f->Write(f, &n, &Value);
    EFI_STATUS c = f->Close(f);
    if (EFI_ERROR(s) || EFI_ERROR(c))
        return EFI_ERROR(s) ? s : c;
    return flushDisk(C->Disk);
}

EFI_STATUS RepoDeleteState(INSTALL_CONTEXT *C)
{
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = openPath(C->RepoDir, "Download.st", MODE_RW, 0, &f);
    if (EFI_ERROR(s))
        return s;
    s = f->Delete(f);
    if (s != EFI_SUCCESS)
        return EFI_ERROR(s) ? s : EFI_ACCESS_DENIED;
    return flushDisk(C->Disk);
}

/* ---- Reset and the staging query ---- */

EFI_STATUS RepoReset(EFI_HANDLE Disk)
{
    EFI_FILE_PROTOCOL *root = NULL;
    EFI_HANDLE part = NULL;
    EFI_STATUS s = findVolume(Disk, &root, NULL, &part, 0);
    if (EFI_ERROR(s))
        return s;
    root->Close(root);
    s = formatPartition(part);
    if (EFI_ERROR(s))
        return s;
    gBS->ConnectController(part, NULL, NULL, TRUE);
    s = findVolume(Disk, &root, NULL, NULL, 0);
    if (EFI_ERROR(s))
        return s;
    EFI_FILE_PROTOCOL *repo = NULL;
    s = openDir(root, "Repository", &repo);
    if (!EFI_ERROR(s))
        repo->Close(repo);
    root->Close(root);
    if (EFI_ERROR(s))
        return s;
    return flushDisk(Disk);
}

EFI_STATUS RepoStagingIncomplete(EFI_HANDLE Disk, BOOLEAN *Incomplete)
{
    if (!Incomplete)
        return EFI_INVALID_PARAMETER;
    *Incomplete = FALSE;
    EFI_FILE_PROTOCOL *root = NULL, *repo = NULL, *f = NULL;
    EFI_STATUS s = findVolume(Disk, &root, NULL, NULL, 0);
    if (EFI_ERROR(s))
        return s;
    s = openPath(root, "Repository", EFI_FILE_MODE_READ, 0, &repo);
    root->Close(root);
    if (s == EFI_NOT_FOUND)
        return EFI_SUCCESS;
    if (EFI_ERROR(s)) {
        *Incomplete = TRUE;
        return s;
    }
    s = openPath(repo, "Download.st", EFI_FILE_MODE_READ, 0, &f);
    repo->Close(repo);
    if (s == EFI_NOT_FOUND)
        return EFI_SUCCESS;
    if (EFI_ERROR(s)) {
        *Incomplete = TRUE;
        return s;
    }
    UINT32 v = 0;
    UINTN n = sizeof v;
    s = f->Read(f, &n, &v);
    f->Close(f);
    /* a file too short to hold the state cannot be read either */
    if (EFI_ERROR(s) || n != sizeof v || v == DOWNLOAD_STATE_STAGING)
        *Incomplete = TRUE;
    return EFI_SUCCESS;
}
