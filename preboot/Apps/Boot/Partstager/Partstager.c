/* Partstager: writes the partition images ("partimg.sbi") of its packages into their partitions
   and keeps what it installed in each package's "partition.st". */
#include <string.h>

#include "InstallerLib.h"
#include "PbLib.h"
#include "Protocol/MbrPartitioner.h"
#include "UefiShell.h"

#define OS_LABEL "CEKERNEL"
#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)
#define STATE_MAGIC 0x74737470u /* "ptst" */
#define STATE_FIXED 0x128u
#define STATE_CREATED 0x01u
#define STATE_IN_PROGRESS 0x02u
#define STATE_COMPLETE 0x04u
#define IMG_REFUSE_CREATE 0x001u
#define IMG_BLANK 0x100u
#define IMG_BOOT 0x400u
#define IMG_POLICY_ANY 0x800u
#define IMG_HEADER_SIZE 36u
#define CHUNK 0x2800000u
#define ZERO_BLOCKS 40u
#define MAX_RANGES 65536u

#pragma pack(push, 1)
typedef struct {
    UINT32 Magic, Version, HeaderSize, Reserved, Flags;
    UINT8 BootType, Schema;
    UINT16 Pad;
    UINT64 PartitionSize;
    UINT32 RangeCount;
} IMAGE_HEADER;
typedef struct {
    UINT64 Offset, Length;
} RANGE;
#pragma pack(pop)

static const EFI_GUID gPartstagerGuid = PARTSTAGER_GUID;
static EFI_GUID gPartitionerGuid = MBR_PARTITIONER_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID gErrorDisplayGuid = ERROR_DISPLAY_PROTOCOL_GUID;
static const INSTALLER_OPTIONS gOpts = {FALSE, FALSE, FALSE, "Partstager"};

typedef struct {
    EFI_HANDLE Image, Device, Disk;
    MBR_PARTITIONER_PROTOCOL *Mp;
    EFI_HANDLE LastPartition;
} RUN;

/* ---- The state file ---- */

static EFI_STATUS readState(EFI_FILE_PROTOCOL *Settings, PARTITION_STATE_HEAD **State)
{
    EFI_FILE_PROTOCOL *f = NULL;
    *State = NULL;
    EFI_STATUS s = OpenFsPathDir(Settings, EFI_FILE_MODE_READ, 0, &f, "partition.st");
    if (EFI_ERROR(s))
        return s;
    UINT8 *b = NULL;
    UINT64 n = 0;
    s = ReadFileIntoBuffer(f, &b, &n);
    f->Close(f);
    if (EFI_ERROR(s))
        return s;
    PARTITION_STATE_HEAD *st = (PARTITION_STATE_HEAD *)b;
    /* a record that does not hold together is damaged */
    if (n < sizeof *st || st->Magic != STATE_MAGIC || st->Version != 1 || st->Size > n || st->PathSize < 4 ||
        st->PathSize > 4096 || st->Size != st->PathSize + STATE_FIXED || !memchr(st->Datecode, 0, 256)) {
        PbFree(b);
        return EFI_VOLUME_CORRUPTED;
    }
    *State = st;
    return EFI_SUCCESS;
}

static EFI_STATUS writeState(RUN *R, EFI_FILE_PROTOCOL *Settings, PARTITION_STATE_HEAD *State)
{
    InstPrint("(Re)Writing partition state file\n");
    EFI_FILE_PROTOCOL *f = NULL;
    if (!EFI_ERROR(OpenFsPathDir(Settings, MODE_RW, 0, &f, "partition.st"))) {
        EFI_STATUS d = f->Delete(f);
        if (d != EFI_SUCCESS)
            return EFI_ERROR(d) ? d : EFI_ACCESS_DENIED;
    }
    EFI_STATUS s = OpenFsPathDir(Settings, MODE_CREATE, 0, &f, "partition.st");
    if (EFI_ERROR(s))
        return s;
    UINTN n = State->Size;
    s = f->Write(f, &n, State);
    EFI_STATUS c = f->Close(f);
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(R->Device, &gBlockIoGuid, (VOID **)&bio)))
        bio->FlushBlocks(bio);
    return EFI_ERROR(s) ? s : c;
}

static PARTITION_STATE_HEAD *newState(EFI_HANDLE Partition, const PARTITION_STATE_HEAD *Previous)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Partition, &gDevicePathGuid, (VOID **)&dp)) || !dp)
        return NULL;
    UINT32 pathSize = (UINT32)PbDpSize(dp) + 4;
    PARTITION_STATE_HEAD *st = PbAllocZero(pathSize + STATE_FIXED);
    if (!st)
        return NULL;
    st->Magic = STATE_MAGIC;
    st->Version = 1;
    st->Size = pathSize + STATE_FIXED;
    st->Flags = STATE_CREATED;
    st->PathSize = pathSize;
    if (Previous) {
        st->Revision[0] = Previous->Revision[0];
        st->Revision[1] = Previous->Revision[1];
        memcpy(st->Datecode, Previous->Datecode, 256);
    }
    memcpy(st + 1, dp, pathSize);
    return st;
}

/* The Block I/O handle whose device path is the whole recorded path. */
static EFI_STATUS partitionOf(const PARTITION_STATE_HEAD *State, EFI_HANDLE *Partition)
{
    const EFI_DEVICE_PATH_PROTOCOL *want = (const EFI_DEVICE_PATH_PROTOCOL *)(State + 1);
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s == EFI_NOT_FOUND ? EFI_NOT_FOUND : s;
    UINTN size = State->PathSize >= 4 ? State->PathSize - 4 : 0;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gDevicePathGuid, (VOID **)&dp)) && dp && PbDpSize(dp) == size &&
            memcmp(dp, want, size) == 0) {
            *Partition = hs[i];
            s = EFI_SUCCESS;
            break;
        }
    }
    PbFree(hs);
    return s;
}

/* ---- The decision ---- */

static EFI_STATUS decide(VOID *Context, INSTALL_ENTRY *E)
{
    (void)Context;
    const PakHeader *h = E->Header;
    InstPrint("Checking %s\\%s\\%s\n", h->GroupName, h->PakName, h->Datecode);
    UINT32 mode = INSTALL_MODE_AUTO;
    if (EFI_ERROR(ReadInstallFlags(E->Settings, &mode)))
        mode = INSTALL_MODE_AUTO;
    InstPrint("InstallFlags = 0x%X\n", mode);
    PARTITION_STATE_HEAD *st = NULL;
    if (EFI_ERROR(readState(E->Settings, &st))) {
        InstPrint("Can't read partition state, re-installing\n");
        return EFI_SUCCESS;
    }
    EFI_STATUS s = EFI_NOT_STARTED;
    EFI_HANDLE part = NULL;
    EFI_STATUS found = EFI_SUCCESS;
    if (!(st->Flags & STATE_COMPLETE)) {
        InstPrint("Install interrupted, will reinstall\n");
        s = EFI_SUCCESS;
    } else if ((found = partitionOf(st, &part)) == EFI_NOT_FOUND) {
        InstPrint("Partition not found, will reinstall\n");
        s = EFI_SUCCESS;
    } else if (EFI_ERROR(found)) {
        s = found;
    } else if (mode == INSTALL_MODE_DISABLED) {
        InstPrint("Install mode set to disable, will not install\n");
    } else if (mode == INSTALL_MODE_FORCE) {
        InstPrint("Install mode set to force, will install\n");
        s = EFI_SUCCESS;
    } else if (st->Revision[0] != h->Revision[0] || st->Revision[1] != h->Revision[1]) {
        InstPrint("Revision mismatch, will install\n");
        s = EFI_SUCCESS;
    } else if (strcmp(st->Datecode, h->Datecode) != 0) {
        InstPrint("Datecode mismatch, will install\n");
        s = EFI_SUCCESS;
    } else {
        InstPrint("Datecodes/revisions match, no install needed\n");
    }
    if (s == EFI_SUCCESS)
        E->PartState = st;
    else
        PbFree(st);
    return s;
}

/* ---- Writing ---- */

static VOID disconnectDiskIo(EFI_HANDLE Partition)
{
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *e = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Partition, &gDiskIoGuid, &e, &n)))
        return;
    for (UINTN i = 0; i < n; ++i)
        if ((e[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
            EFI_ERROR(gBS->DisconnectController(e[i].ControllerHandle, e[i].AgentHandle, NULL)))
            InstPrint("Error disconnecting drivers from partition handle\n");
    PbFree(e);
}

static VOID zeroBlocks(EFI_HANDLE Partition)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s)) {
        InstPrint("ZeroBlocks:Error: HandleProtocol  PartBlkIo \n");
        InstPrint("InstallPaks:ZeroBlocks: Error %s \n", PbStatusName(s));
        return;
    }
    UINTN bytes = ZERO_BLOCKS * 512;
    UINT8 *zero = PbAllocZero(bytes);
    if (!zero)
        return;
    if (bio->Media->BlockSize && bytes % bio->Media->BlockSize == 0)
        s = bio->WriteBlocks(bio, bio->Media->MediaId, 0, bytes, zero);
    else
        s = EFI_BAD_BUFFER_SIZE;
    if (EFI_ERROR(s))
        InstPrint("ZeroBlocks:Error: Writing Block %d \n", 0);
    bio->FlushBlocks(bio);
    PbFree(zero);
}

/* Writes every range of the image; ranges and table were checked to lie inside the partition and
   the file. A read that ends early (0 bytes) means a damaged image. */
static EFI_STATUS writePartition(EFI_HANDLE Partition, EFI_FILE_PROTOCOL *Image, const RANGE *Ranges, UINT32 Count)
{
    EFI_DISK_IO_PROTOCOL *dio = NULL;
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Partition, &gDiskIoGuid, (VOID **)&dio);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s))
        return s;
    UINT8 *buf = PbAlloc(CHUNK);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    for (UINT32 i = 0; i < Count && !EFI_ERROR(s); ++i) {
        InstPrint("Writing 0x%llx for 0x%llx bytes\n", (unsigned long long)Ranges[i].Offset,
                  (unsigned long long)Ranges[i].Length);
        UINT64 done = 0;
        while (done < Ranges[i].Length) {
            UINT64 left = Ranges[i].Length - done;
            UINTN n = left < CHUNK ? (UINTN)left : CHUNK;
            s = Image->Read(Image, &n, buf);
            if (!EFI_ERROR(s) && n == 0)
                s = EFI_VOLUME_CORRUPTED;
            if (EFI_ERROR(s))
                break;
            s = dio->WriteDisk(dio, bio->Media->MediaId, Ranges[i].Offset + done, n, buf);
            if (EFI_ERROR(s))
                break;
            done += n;
        }
    }
    bio->FlushBlocks(bio);
    PbFree(buf);
    return s;
}

static EFI_STATUS updateMbr(RUN *R, EFI_HANDLE Partition, INSTALL_ENTRY *E, const IMAGE_HEADER *H)
{
    InstPrint("Updating MBR for boot partition\n");
    if (R->Mp->Revision < 0x20000u) {
        InstPrint("Incompatible partitioner service revision\n");
        return EFI_UNSUPPORTED;
    }
    EFI_FILE_PROTOCOL *f = NULL;
    UINT8 *code = NULL;
    UINT64 n = 0;
    EFI_STATUS s = OpenFsPathDir(E->PackageDir, EFI_FILE_MODE_READ, 0, &f, "mbr.bin");
    if (!EFI_ERROR(s)) {
        s = ReadFileIntoBuffer(f, &code, &n);
        f->Close(f);
    }
    if (!EFI_ERROR(s))
        s = R->Mp->WriteBootCode(R->Mp, R->Disk, (UINT32)n, code);
    PbFree(code);
    UINT8 info[2];
    UINT32 kind;
    if (!EFI_ERROR(s))
        s = R->Mp->GetPartitionInfo(R->Mp, Partition, info, &kind);
    if (!EFI_ERROR(s)) {
        info[0] = 1;
        info[1] = H->BootType ? H->BootType : 7;
        s = R->Mp->SetPartitionInfo(R->Mp, Partition, info);
    }
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&bio)))
        bio->FlushBlocks(bio);
    return s;
}

static EFI_STATUS updateBpb(EFI_HANDLE Partition)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Partition, &gDevicePathGuid, (VOID **)&dp);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&bio);
    if (EFI_ERROR(s))
        return s;
    const HARDDRIVE_DEVICE_PATH *hd = (const HARDDRIVE_DEVICE_PATH *)PbDpLastNode(dp);
    if (!hd || hd->Header.Type != MEDIA_DEVICE_PATH || hd->Header.SubType != MEDIA_HARDDRIVE_DP ||
        hd->MBRType != MBR_TYPE_PCAT)
        return EFI_INVALID_PARAMETER;
    UINT8 *b = PbAlloc(bio->Media->BlockSize);
    if (!b)
        return EFI_OUT_OF_RESOURCES;
    s = bio->ReadBlocks(bio, bio->Media->MediaId, 0, bio->Media->BlockSize, b);
    BOOLEAN changed = FALSE;
    if (!EFI_ERROR(s)) {
        UINT16 heads;
        memcpy(&heads, b + 26, 2);
        if (heads != 255) {
            InstPrint("BPB heads fix needed\n");
            heads = 255;
            memcpy(b + 26, &heads, 2);
            changed = TRUE;
        }
        UINT32 hidden;
        memcpy(&hidden, b + 28, 4);
        if (hd->PartitionStart < 0x100000000ull && hidden != (UINT32)hd->PartitionStart) {
            InstPrint("BPB hidden sectors fix needed\n");
            hidden = (UINT32)hd->PartitionStart;
            memcpy(b + 28, &hidden, 4);
            changed = TRUE;
        }
        if (changed) {
            s = bio->WriteBlocks(bio, bio->Media->MediaId, 0, bio->Media->BlockSize, b);
            bio->FlushBlocks(bio);
        }
    }
    PbFree(b);
    return s;
}

static EFI_STATUS createPartition(RUN *R, INSTALL_ENTRY *E, const IMAGE_HEADER *H, UINT32 Flags, EFI_HANDLE *Part)
{
    InstPrint("Creating new partition of size 0x%llx\n", (unsigned long long)H->PartitionSize);
    if (Flags & IMG_REFUSE_CREATE)
        return EFI_UNSUPPORTED;
    UINT32 policy = MBR_POLICY_HIGH;
    if (Flags & IMG_POLICY_ANY) {
        InstPrint("CreationPolicy set to MBR_CREATE_ANY\n");
        policy = MBR_POLICY_NORMAL;
    } else if (Flags & IMG_BOOT) {
        policy = MBR_POLICY_LOW;
    }
    EFI_STATUS s = R->Mp->CreatePartition(R->Mp, R->Disk, H->PartitionSize, 0, policy, Part);
    if (EFI_ERROR(s)) {
        InstPrint("CreatePartition: MbrPartService->CreatePartition FAILED: %s\n", PbStatusName(s));
        return s;
    }
    PARTITION_STATE_HEAD *st = newState(*Part, E->PartState);
    if (!st) {
        InstPrint("CreatePartition: InstallEntry->PartState memory allocate FAILED!!!!\n");
        return EFI_OUT_OF_RESOURCES;
    }
    PbFree(E->PartState);
    E->PartState = st;
    s = writeState(R, E->Settings, st);
    if (EFI_ERROR(s))
        InstPrint("CreatePartition: WritePartitionState FAILED: %s\n", PbStatusName(s));
    return s;
}

static EFI_STATUS deleteOldPartitions(RUN *R)
{
    InstPrint("Old Disk layout detected... Will delete incorrect partitions...\n");
    if (R->Mp->Revision < 0x20000u) {
        InstPrint("Incompatible partitioner service revision\n");
        return EFI_UNSUPPORTED;
    }
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    EFI_STATUS s = R->Mp->ListPartitions(R->Mp, R->Disk, &count, &parts);
    if (EFI_ERROR(s))
        return s;
    InstPrint("Partitions.PartHandleCount: %d\n", count);
    for (UINT32 i = count; i-- > 1 && !EFI_ERROR(s);) {
        InstPrint("Deleting partition: %d...\n", i);
        s = R->Mp->DeletePartition(R->Mp, parts[i]);
    }
    PbFree(parts);
    return s;
}

/* Reads the image's header and range table and checks them against the file and the partition. */
static EFI_STATUS readImage(EFI_FILE_PROTOCOL *F, IMAGE_HEADER *H, RANGE **Ranges)
{
    *Ranges = NULL;
    UINT64 size = 0;
    EFI_STATUS s = GetFileSize(F, &size);
    if (EFI_ERROR(s))
        return s;
    UINTN n = sizeof *H;
    s = F->Read(F, &n, H);
    if (!EFI_ERROR(s) && n != sizeof *H)
        s = EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(s)) {
        InstPrint("InstallPaks: read partition header %s\n", PbStatusName(s));
        return s;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS readRanges(EFI_FILE_PROTOCOL *F, const IMAGE_HEADER *H, RANGE **Ranges)
{
    UINT64 size = 0;
    EFI_STATUS s = GetFileSize(F, &size);
    if (EFI_ERROR(s))
        return s;
    UINT64 table = (UINT64)H->RangeCount * sizeof(RANGE);
    if (H->RangeCount > MAX_RANGES || H->HeaderSize < IMG_HEADER_SIZE || H->HeaderSize > size ||
        table > size - H->HeaderSize)
        return EFI_VOLUME_CORRUPTED;
    InstPrint("Allocating new sparse buffer\n");
    RANGE *r = PbAlloc((UINTN)table ? (UINTN)table : 1);
    if (!r)
        return EFI_OUT_OF_RESOURCES;
    UINTN n = (UINTN)table;
    s = F->SetPosition(F, H->HeaderSize);
    if (!EFI_ERROR(s))
        s = F->Read(F, &n, r);
    if (!EFI_ERROR(s) && n != table)
        s = EFI_VOLUME_CORRUPTED;
    /* every range inside the partition, all the data inside the file, in 64 bits */
    UINT64 data = 0, avail = size - H->HeaderSize - table;
    for (UINT32 i = 0; !EFI_ERROR(s) && i < H->RangeCount; ++i) {
        if (r[i].Offset > H->PartitionSize || r[i].Length > H->PartitionSize - r[i].Offset ||
            r[i].Length > avail - data)
            s = EFI_VOLUME_CORRUPTED;
        else
            data += r[i].Length;
    }
    if (EFI_ERROR(s)) {
        PbFree(r);
        return s;
    }
    *Ranges = r;
    return EFI_SUCCESS;
}

static EFI_STATUS installPaks(RUN *R, INSTALL_ENTRY **Entries, UINTN Count, BOOLEAN MayRestart)
{
    EFI_STATUS s = EFI_SUCCESS;
    R->LastPartition = NULL;
    for (UINTN i = 0; i < Count && !EFI_ERROR(s); ++i) {
        INSTALL_ENTRY *e = Entries[i];
        const PakHeader *h = e->Header;
        InstPrint("InstallPaks:Installing %s\\%s\\%s\\%s\n", h->GroupName, h->PakName, h->Datecode, "partimg.sbi");
        EFI_FILE_PROTOCOL *img = NULL;
        s = OpenFsPathDir(e->PackageDir, EFI_FILE_MODE_READ, 0, &img, "partimg.sbi");
        if (EFI_ERROR(s)) {
            InstPrint("InstallPaks: Failed to open %s\n", "partimg.sbi");
            break;
        }
        IMAGE_HEADER hdr;
        RANGE *ranges = NULL;
        s = readImage(img, &hdr, &ranges);
        UINT32 flags = hdr.Flags;
        if (!EFI_ERROR(s) && strcmp(h->GroupName, "QV") == 0 && strcmp(h->PakName, "PlatformPartition") == 0)
            flags |= IMG_BOOT;
        if (!EFI_ERROR(s) && !(flags & IMG_BLANK)) {
            InstPrint("Partition contains %d sparse ranges\n", hdr.RangeCount);
            s = readRanges(img, &hdr, &ranges);
            if (EFI_ERROR(s))
                InstPrint("InstallPaks: ReadSparseTable: partition has data (not blank) %s\n", PbStatusName(s));
        }
        EFI_HANDLE part = NULL;
        PARTITION_STATE_HEAD *st = NULL;
        if (!EFI_ERROR(s) && !EFI_ERROR(readState(e->Settings, &st))) {
            InstPrint("Locating partition handle from state file path\n");
            EFI_STATUS f = partitionOf(st, &part);
            if (f == EFI_SUCCESS && st->Schema != hdr.Schema) {
                InstPrint("Current SchemeRev: %d, NextPartHdr->SchemaRev: %d\n", st->Schema, hdr.Schema);
                PbFree(st);
                PbFree(ranges);
                img->Close(img);
                if (!MayRestart)
                    return EFI_ABORTED; /* a layout that changes again after the restart: give up */
                s = deleteOldPartitions(R);
                return EFI_ERROR(s) ? s : EFI_NOT_STARTED;
            }
            if (EFI_ERROR(f) && f != EFI_NOT_FOUND) {
                InstPrint("InstallPaks: SearchForPartHandleFromPath: %s\n", PbStatusName(f));
                s = f;
            }
            if (f == EFI_SUCCESS) {
                PbFree(e->PartState);
                e->PartState = st;
                st = NULL;
            }
        }
        PbFree(st);
        if (!EFI_ERROR(s) && !part) {
            InstPrint("Partition State file not found \n");
            InstPrint("Searching for OS partition using name: %s\n", OS_LABEL);
            EFI_HANDLE fsHandle = NULL;
            if (!EFI_ERROR(SearchForPartHandleFromLabel(R->Device, OS_LABEL, &fsHandle))) {
                part = fsHandle;
                PARTITION_STATE_HEAD *fresh = newState(part, NULL);
                s = fresh ? writeState(R, e->Settings, fresh) : EFI_OUT_OF_RESOURCES;
                if (EFI_ERROR(s))
                    InstPrint("CreatePartitionStatFile returned error:  %s\n", PbStatusName(s));
                PbFree(e->PartState);
                e->PartState = fresh;
            } else {
                InstPrint("Unable to locate OS partition using name(%s)\n", OS_LABEL);
                InstPrint("Hence creating the partition \n");
                s = createPartition(R, e, &hdr, flags, &part);
                if (EFI_ERROR(s))
                    InstPrint("InstallPaks: CreatePartition: create the partition and get the new handle %s\n",
                              PbStatusName(s));
            }
        }
        if (!EFI_ERROR(s)) {
            R->LastPartition = part;
            disconnectDiskIo(part);
            zeroBlocks(part);
            e->PartState->Flags = (UINT8)((e->PartState->Flags & ~STATE_COMPLETE) | STATE_IN_PROGRESS);
            s = writeState(R, e->Settings, e->PartState);
            if (EFI_ERROR(s))
                InstPrint("InstallPaks: WritePartitionState: write updated partition state file %s\n", PbStatusName(s));
        }
        if (!EFI_ERROR(s) && !(flags & IMG_BLANK)) {
            s = writePartition(part, img, ranges, hdr.RangeCount);
            if (EFI_ERROR(s))
                InstPrint("InstallPaks: WritePartition: if partition has data (not blank) %s\n", PbStatusName(s));
        }
        img->Close(img);
        PbFree(ranges);
        if (!EFI_ERROR(s) && (flags & IMG_BOOT)) {
            s = updateMbr(R, part, e, &hdr);
            if (EFI_ERROR(s))
                InstPrint("InstallPaks: UpdateMbrForBoot: %s\n", PbStatusName(s));
            if (!EFI_ERROR(s)) {
                s = updateBpb(part);
                if (EFI_ERROR(s))
                    InstPrint("InstallPaks: UpdateBPBForBoot: %s\n", PbStatusName(s));
            }
        }
        if (!EFI_ERROR(s)) {
            PARTITION_STATE_HEAD *st2 = e->PartState;
            st2->Revision[0] = h->Revision[0];
            st2->Revision[1] = h->Revision[1];
            memset(st2->Datecode, 0, sizeof st2->Datecode);
            memcpy(st2->Datecode, h->Datecode, 255);
            st2->Flags = (UINT8)((st2->Flags & ~STATE_IN_PROGRESS) | STATE_COMPLETE);
            st2->Schema = hdr.Schema;
            s = writeState(R, e->Settings, st2);
        }
        if (!EFI_ERROR(s)) {
            UINT32 mode = INSTALL_MODE_AUTO;
            if (!EFI_ERROR(ReadInstallFlags(e->Settings, &mode)) && mode == INSTALL_MODE_FORCE) {
                InstPrint("Setting install mode flags back to auto\n");
                WriteInstallFlags(e->Settings, INSTALL_MODE_AUTO);
            }
        }
    }
    if (!EFI_ERROR(s) && R->LastPartition)
        gBS->ConnectController(R->LastPartition, NULL, NULL, TRUE);
    return s;
}

static BOOLEAN forceOsod(EFI_HANDLE Image)
{
    EFI_LOADED_IMAGE_PROTOCOL *li = NULL;
    EFI_HANDLE dev = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Image, &gLoadedImageGuid, (VOID **)&li)) || !li->FilePath ||
        EFI_ERROR(GetImagePartHandle(Image, &dev)))
        return FALSE;
    /* the directory of the image's file path */
    CHAR8 dir[INST_PATH_CHARS] = "";
    const EFI_DEVICE_PATH_PROTOCOL *n = li->FilePath;
    UINTN at = 0;
    for (; !PbDpIsEnd(n) && PbDpNodeLength(n) >= 4; n = PbDpNext(n)) {
        if (n->Type != MEDIA_DEVICE_PATH || n->SubType != MEDIA_FILEPATH_DP)
            continue;
        const CHAR16 *p = ((const FILEPATH_DEVICE_PATH *)n)->PathName;
        for (UINTN i = 0; i < (PbDpNodeLength(n) - 4) / 2 && p[i] && at + 1 < sizeof dir; ++i)
            dir[at++] = (CHAR8)p[i];
    }
    dir[at] = 0;
    CHAR8 *slash = strrchr(dir, '\\');
    if (slash)
        slash[1] = 0;
    else
        dir[0] = 0;
    EFI_FILE_PROTOCOL *d = NULL, *f = NULL;
    if (EFI_ERROR(OpenFsPath(dev, EFI_FILE_MODE_READ, 0, &d, "%s", dir[0] ? dir : ".")))
        return FALSE;
    BOOLEAN found = !EFI_ERROR(OpenFsPathDir(d, EFI_FILE_MODE_READ, 0, &f, "ForceOsod"));
    if (found)
        f->Close(f);
    d->Close(d);
    return found;
}

static EFI_STATUS PartstagerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    InstLibInit(ImageHandle, SystemTable, &gOpts);
    InstPrint("Partstager Version 2 \n");
    RUN r;
    memset(&r, 0, sizeof r);
    r.Image = ImageHandle;
    EFI_STATUS s = EFI_SUCCESS;
    INSTALL_ENTRY **entries = NULL;
    UINTN count = 0;
    if (forceOsod(ImageHandle)) {
        InstPrint("ForceOsod found!\n");
        s = EFI_OUT_OF_RESOURCES;
        InstPrint("PartstagerEntryPoint: CheckForForceOsod: %s\n", PbStatusName(s));
    }
    if (!EFI_ERROR(s)) {
        s = gBS->LocateProtocol(&gPartitionerGuid, NULL, (VOID **)&r.Mp);
        if (EFI_ERROR(s))
            return s;
        if (r.Mp->Revision < 0x10001u) {
            InstPrint("PartstagerEntryPoint: Incompatible Partitioner Services \n");
            InstPrint("PartstagerEntryPoint: upgrade BIOS\n");
            return EFI_UNSUPPORTED;
        }
        if (r.Mp->Revision < 0x20000u)
            InstPrint("PartstagerEntryPoint: WARNING -Old Bios detected, consider upgrading\n");
        /* a changed layout restarts the run once; a second change fails it */
        for (UINTN pass = 0;; ++pass) {
            InstPrint("PartstagerEntryPoint: DoWhile: \n");
            FreeEntries(entries, count);
            entries = NULL;
            count = 0;
            s = GetImagePartHandle(ImageHandle, &r.Device);
            if (EFI_ERROR(s)) {
                InstPrint("PartstagerEntryPoint: GetImagePartHandle: %s\n", PbStatusName(s));
                return s;
            }
            s = GetDriveHandle(r.Device, &r.Disk);
            if (EFI_ERROR(s)) {
                InstPrint("PartstagerEntryPoint: GetDriveHandle: %s\n", PbStatusName(s));
                return s;
            }
            s = LocatePaksNeedingInstall(r.Device, &gPartstagerGuid, decide, NULL, &entries, &count);
            if (s == EFI_NOT_FOUND)
                s = EFI_SUCCESS; /* nothing to install */
            if (EFI_ERROR(s)) {
                InstPrint("PartstagerEntryPoint: LocatePaksNeedingInstall: %s\n", PbStatusName(s));
                break;
            }
            s = installPaks(&r, entries, count, pass == 0);
            if (s != EFI_NOT_STARTED)
                break;
        }
    }
    FreeEntries(entries, count);
    if (!EFI_ERROR(s)) {
        InstPrint("Partition install complete (or not needed)\n");
        return EFI_SUCCESS;
    }
    InstPrint("Error: %s (%x)\n", PbStatusName(s), (unsigned)s);
    CHAR8 text[201];
    PbFormat(text, sizeof text, "%s (0x%X)", PbStatusName(s), (unsigned)s);
    ERROR_DISPLAY_PROTOCOL *ed = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gErrorDisplayGuid, NULL, (VOID **)&ed)) && ed) {
        ed->ShowError(ed, (CHAR8 *)"99.0A00", (CHAR8 *)"Partstager Failure", text);
        ed->Halt(ed); /* the boot stays at the error screen */
    }
    return s;
}

PB_MODULE_ENTRY(PartstagerEntry, PB_SUBSYSTEM_APPLICATION)
