#include "MbrPartitioner.h"

#include <string.h>

#include "PbLib.h"

static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

/* ---- Reading and writing the table ---- */

static EFI_STATUS diskBlockIo(EFI_HANDLE Disk, EFI_BLOCK_IO_PROTOCOL **Bio)
{
    if (!Disk || EFI_ERROR(gBS->HandleProtocol(Disk, &gBlockIoGuid, (VOID **)Bio)))
        return EFI_NOT_FOUND;
    return EFI_SUCCESS;
}

/* One block at LBA 0 into a pool buffer of the block's size. */
static EFI_STATUS readMbr(EFI_BLOCK_IO_PROTOCOL *Bio, UINT8 **Mbr)
{
    *Mbr = NULL;
    if (Bio->Media->LogicalPartition)
        return EFI_INVALID_PARAMETER;
    if (Bio->Media->BlockSize < 512)
        return EFI_UNSUPPORTED;
    UINT8 *b = PbAlloc(Bio->Media->BlockSize);
    if (!b)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = Bio->ReadBlocks(Bio, Bio->Media->MediaId, 0, Bio->Media->BlockSize, b);
    if (!EFI_ERROR(s) && (b[510] != 0x55 || b[511] != 0xAA))
        s = EFI_UNSUPPORTED;
    if (EFI_ERROR(s)) {
        PbFree(b);
        return s;
    }
    *Mbr = b;
    return EFI_SUCCESS;
}

static EFI_STATUS readDiskMbr(EFI_HANDLE Disk, EFI_BLOCK_IO_PROTOCOL **Bio, UINT8 **Mbr)
{
    EFI_STATUS s = diskBlockIo(Disk, Bio);
    return EFI_ERROR(s) ? s : readMbr(*Bio, Mbr);
}

static EFI_STATUS writeMbr(EFI_BLOCK_IO_PROTOCOL *Bio, UINT8 *Mbr)
{
    return Bio->WriteBlocks(Bio, Bio->Media->MediaId, 0, Bio->Media->BlockSize, Mbr);
}

static void getEntry(const UINT8 *Mbr, UINTN i, MBR_ENTRY *e) { memcpy(e, Mbr + MBR_TABLE_OFFSET + 16 * i, 16); }
static void putEntry(UINT8 *Mbr, UINTN i, const MBR_ENTRY *e) { memcpy(Mbr + MBR_TABLE_OFFSET + 16 * i, e, 16); }
static BOOLEAN entryUsed(const MBR_ENTRY *e) { return e->Type != 0 && e->Blocks != 0; }
static BOOLEAN entryExtended(const MBR_ENTRY *e) { return e->Type == 0x05 || e->Type == 0x0F; }

/* Zeroes Count blocks from Lba on, in one buffer of up to 64 blocks. */
static EFI_STATUS zeroBlocks(EFI_BLOCK_IO_PROTOCOL *Bio, EFI_LBA Lba, UINT64 Count)
{
    UINT32 bs = Bio->Media->BlockSize;
    UINT64 n = Count < MBR_CLEAR_BLOCKS ? Count : MBR_CLEAR_BLOCKS;
    if (!n)
        return EFI_SUCCESS;
    UINT8 *z = PbAllocZero((UINTN)(n * bs));
    if (!z)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = Bio->WriteBlocks(Bio, Bio->Media->MediaId, Lba, (UINTN)(n * bs), z);
    PbFree(z);
    return s;
}

/* The first and the last 64 blocks of a range of Count blocks from Start. */
static EFI_STATUS zeroEnds(EFI_BLOCK_IO_PROTOCOL *Bio, EFI_LBA Start, UINT64 Count)
{
    UINT64 head = Count < MBR_CLEAR_BLOCKS ? Count : MBR_CLEAR_BLOCKS;
    EFI_STATUS s = zeroBlocks(Bio, Start, head);
    if (EFI_ERROR(s) || Count <= head)
        return s;
    return zeroBlocks(Bio, Start + Count - head, head);
}

void MbrEncodeChs(UINT32 Lba, UINT8 Chs[3])
{
    UINT32 cyl = Lba / 16065, head = (Lba % 16065) / 63, sector = (Lba % 16065) % 63 + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sector = 63;
    }
    Chs[0] = (UINT8)head;
    Chs[1] = (UINT8)(sector | ((cyl >> 2) & 0xC0));
    Chs[2] = (UINT8)(cyl & 0xFF);
}

/* ---- Partitions ---- */

static HARDDRIVE_DEVICE_PATH *hardDriveNode(EFI_DEVICE_PATH_PROTOCOL *Path)
{
    EFI_DEVICE_PATH_PROTOCOL *last = PbDpLastNode(Path);
    if (!last || last->Type != MEDIA_DEVICE_PATH || last->SubType != MEDIA_HARDDRIVE_DP ||
        PbDpNodeLength(last) < sizeof(HARDDRIVE_DEVICE_PATH))
        return NULL;
    HARDDRIVE_DEVICE_PATH *hd = (HARDDRIVE_DEVICE_PATH *)last;
    return hd->MBRType == MBR_TYPE_PCAT ? hd : NULL;
}

typedef struct {
    EFI_BLOCK_IO_PROTOCOL *PartBio;
    EFI_HANDLE Disk;
    EFI_BLOCK_IO_PROTOCOL *DiskBio;
    UINT8 *Mbr;
    UINTN Entry;
    UINT64 Start, Size;
} PART_CONTEXT;

/* Finds a partition's disk, the disk's table and the partition's entry in it. */
static EFI_STATUS partitionContext(EFI_HANDLE Partition, PART_CONTEXT *C, EFI_STATUS NoDisk)
{
    memset(C, 0, sizeof *C);
    if (!Partition || EFI_ERROR(gBS->HandleProtocol(Partition, &gBlockIoGuid, (VOID **)&C->PartBio)))
        return EFI_NOT_FOUND;
    if (!C->PartBio->Media->LogicalPartition)
        return EFI_INVALID_PARAMETER;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Partition, &gDevicePathGuid, (VOID **)&path)))
        return EFI_INVALID_PARAMETER;
    HARDDRIVE_DEVICE_PATH *hd = hardDriveNode(path);
    if (!hd)
        return EFI_INVALID_PARAMETER;
    UINT64 start, size;
    memcpy(&start, &hd->PartitionStart, 8);
    memcpy(&size, &hd->PartitionSize, 8);
    C->Start = start;
    C->Size = size;
    EFI_DEVICE_PATH_PROTOCOL *diskPath = PbDpWithoutLast(path);
    if (!diskPath)
        return EFI_OUT_OF_RESOURCES;
    EFI_DEVICE_PATH_PROTOCOL *rest = diskPath;
    EFI_STATUS s = gBS->LocateDevicePath(&gBlockIoGuid, &rest, &C->Disk);
    if (!EFI_ERROR(s) && !PbDpIsEnd(rest))
        s = EFI_NOT_FOUND; /* only a part of the path has a block device */
    PbFree(diskPath);
    if (EFI_ERROR(s))
        return NoDisk ? NoDisk : s;
    s = readDiskMbr(C->Disk, &C->DiskBio, &C->Mbr);
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < 4; ++i) {
        MBR_ENTRY e;
        getEntry(C->Mbr, i, &e);
        if (e.StartLba == start && e.Blocks == size) {
            C->Entry = i;
            return EFI_SUCCESS;
        }
    }
    PbFree(C->Mbr);
    C->Mbr = NULL;
    return EFI_NOT_FOUND;
}

static EFI_STATUS EFIAPI ListPartitions(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Count,
                                        EFI_HANDLE **Partitions)
{
    (void)This;
    if (!Count || !Partitions)
        return EFI_INVALID_PARAMETER;
    *Count = 0;
    *Partitions = NULL;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    PbFree(mbr);
    EFI_DEVICE_PATH_PROTOCOL *diskPath = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Disk, &gDevicePathGuid, (VOID **)&diskPath)))
        return EFI_NOT_FOUND;
    UINTN n = 0;
    EFI_HANDLE *all = NULL;
    s = gBS->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, NULL, &n, &all);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE *out = PbAlloc((n ? n : 1) * sizeof(EFI_HANDLE));
    if (!out) {
        PbFree(all);
        return EFI_OUT_OF_RESOURCES;
    }
    UINT32 found = 0;
    UINTN diskSize = PbDpSize(diskPath);
    for (UINTN i = 0; i < n; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(all[i], &gDevicePathGuid, (VOID **)&p)))
            continue;
        if (PbDpSize(p) > diskSize && PbDpStartsWith(p, diskPath) && hardDriveNode(p))
            out[found++] = all[i];
    }
    PbFree(all);
    *Count = found;
    *Partitions = out;
    return EFI_SUCCESS;
}

/* ---- The interface ---- */

static EFI_STATUS EFIAPI InitializeDisk(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk)
{
    (void)This;
    EFI_BLOCK_IO_PROTOCOL *bio;
    EFI_STATUS s = diskBlockIo(Disk, &bio);
    if (EFI_ERROR(s))
        return s;
    if (bio->Media->LogicalPartition)
        return EFI_INVALID_PARAMETER;
    if (bio->Media->BlockSize < 512)
        return EFI_UNSUPPORTED;
    UINT8 *mbr = PbAllocZero(bio->Media->BlockSize);
    if (!mbr)
        return EFI_OUT_OF_RESOURCES;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    /* let go of every driver that has the disk's Disk I/O open */
    for (UINTN round = 0;; ++round) {
        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = NULL;
        UINTN count = 0;
        if (EFI_ERROR(gBS->OpenProtocolInformation(Disk, &gDiskIoGuid, &info, &count)))
            break; /* no Disk I/O on it */
        UINTN i = 0;
        while (i < count && !(info[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER))
            ++i;
        if (i == count) {
            PbFree(info);
            break;
        }
        if (round > 64) { /* a driver that never lets go */
            PbFree(info);
            PbFree(mbr);
            return EFI_DEVICE_ERROR;
        }
        s = gBS->DisconnectController(info[i].ControllerHandle, info[i].AgentHandle, NULL);
        PbFree(info);
        if (EFI_ERROR(s)) {
            PbFree(mbr);
            return s;
        }
    }
    UINT64 blocks = bio->Media->LastBlock + 1;
    s = zeroEnds(bio, 0, blocks);
    if (!EFI_ERROR(s))
        s = bio->FlushBlocks(bio);
    if (!EFI_ERROR(s))
        s = writeMbr(bio, mbr);
    PbFree(mbr);
    return s;
}

static EFI_STATUS EFIAPI ReadBootCode(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Size, VOID *Buffer)
{
    (void)This;
    if (!Size)
        return EFI_INVALID_PARAMETER;
    if (*Size < MBR_BOOT_CODE_SIZE) {
        *Size = MBR_BOOT_CODE_SIZE;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Buffer)
        return EFI_INVALID_PARAMETER;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    memcpy(Buffer, mbr, MBR_BOOT_CODE_SIZE);
    *Size = MBR_BOOT_CODE_SIZE;
    PbFree(mbr);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI WriteBootCode(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 Size, VOID *Buffer)
{
    (void)This;
    if (Size > MBR_BOOT_CODE_SIZE || (Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    memcpy(mbr, Buffer, Size);
    s = writeMbr(bio, mbr);
    PbFree(mbr);
    return s;
}

static EFI_STATUS EFIAPI GetDiskSignature(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Signature)
{
    (void)This;
    if (!Signature)
        return EFI_INVALID_PARAMETER;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    memcpy(Signature, mbr + MBR_SIGNATURE_OFFSET, 4);
    PbFree(mbr);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetDiskSignature(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Signature)
{
    (void)This;
    if (!Signature)
        return EFI_INVALID_PARAMETER;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    memcpy(mbr + MBR_SIGNATURE_OFFSET, Signature, 4);
    s = writeMbr(bio, mbr);
    PbFree(mbr);
    return s;
}

static EFI_STATUS EFIAPI GetPartitionInfo(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT8 Info[2],
                                          UINT32 *Kind)
{
    (void)This;
    if (!Info || !Kind)
        return EFI_INVALID_PARAMETER;
    PART_CONTEXT c;
    EFI_STATUS s = partitionContext(Partition, &c, 0);
    if (EFI_ERROR(s))
        return s;
    MBR_ENTRY e;
    getEntry(c.Mbr, c.Entry, &e);
    Info[0] = (e.BootFlag & 0x80) ? 1 : 0;
    Info[1] = e.Type;
    *Kind = entryExtended(&e) ? 1 : 0;
    PbFree(c.Mbr);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetPartitionInfo(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT8 Info[2])
{
    (void)This;
    if (!Info)
        return EFI_INVALID_PARAMETER;
    PART_CONTEXT c;
    EFI_STATUS s = partitionContext(Partition, &c, 0);
    if (EFI_ERROR(s))
        return s;
    MBR_ENTRY e;
    getEntry(c.Mbr, c.Entry, &e);
    e.BootFlag = Info[0] ? 0x80 : 0;
    e.Type = Info[1];
    putEntry(c.Mbr, c.Entry, &e);
    s = writeMbr(c.DiskBio, c.Mbr);
    PbFree(c.Mbr);
    return s;
}

static UINT64 roundUp(UINT64 v) { return (v + MBR_ALIGN_BLOCKS - 1) / MBR_ALIGN_BLOCKS * MBR_ALIGN_BLOCKS; }

typedef struct {
    UINT64 Start, End; /* End: one past the last block */
} RANGE;

/* Takes a candidate start when the partition, at its aligned start, lies inside the gap. */
static BOOLEAN tryStart(UINT64 Candidate, UINT64 Bound, UINT64 Blocks, UINT64 *Start)
{
    UINT64 at = roundUp(Candidate);
    if (at + Blocks > Bound)
        return FALSE;
    *Start = at;
    return TRUE;
}

EFI_STATUS MbrPlace(const MBR_ENTRY Table[4], UINT64 LastBlock, UINT64 Blocks, UINT32 Policy, UINT64 *Start)
{
    RANGE r[4];
    UINTN n = 0;
    for (UINTN i = 0; i < 4; ++i)
        if (entryUsed(&Table[i])) {
            RANGE x = {Table[i].StartLba, (UINT64)Table[i].StartLba + Table[i].Blocks};
            UINTN at = n++;
            while (at > 0 && r[at - 1].Start > x.Start) {
                r[at] = r[at - 1];
                --at;
            }
            r[at] = x;
        }
    UINT64 diskEnd = LastBlock + 1;
    BOOLEAN found = FALSE;
    if (Policy == MBR_POLICY_HIGH) {
        UINT64 top =
            (LastBlock % MBR_ALIGN_BLOCKS == 0) ? LastBlock : LastBlock / MBR_ALIGN_BLOCKS * MBR_ALIGN_BLOCKS + 1;
        BOOLEAN room = n ? (top > r[n - 1].End + 1 && top - 1 - r[n - 1].End > Blocks) : top > Blocks;
        if (room && top >= Blocks + 1)
            found = tryStart(top - Blocks - 1, diskEnd, Blocks, Start);
        for (UINTN i = n; !found && i-- > 1;)
            found = tryStart(r[i - 1].End + 1, r[i].Start, Blocks, Start);
        if (!found)
            found = tryStart(1, n ? r[0].Start : diskEnd, Blocks, Start);
    } else {
        found = tryStart(1, n ? r[0].Start : diskEnd, Blocks, Start);
        for (UINTN i = 1; !found && i < n; ++i)
            found = tryStart(r[i - 1].End + 1, r[i].Start, Blocks, Start);
        if (!found && n)
            found = tryStart(r[n - 1].End + 1, diskEnd, Blocks, Start);
    }
    if (!found)
        return EFI_OUT_OF_RESOURCES;
    if (*Start + Blocks >= 0x100000000ull)
        return EFI_OUT_OF_RESOURCES;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI CreatePartitionWithGuid(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Size,
                                                 UINT32 Kind, UINT32 Policy, EFI_GUID *TypeGuid,
                                                 EFI_HANDLE *NewPartition)
{
    if (NewPartition)
        *NewPartition = NULL;
    if (Kind != MBR_KIND_PRIMARY)
        return EFI_UNSUPPORTED;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    UINT32 bs = bio->Media->BlockSize;
    UINT64 blocks = Size / bs + 1 + (TypeGuid ? 1 : 0);
    MBR_ENTRY table[4];
    for (UINTN i = 0; i < 4; ++i)
        getEntry(mbr, i, &table[i]);
    int slot = -1;
    switch (Policy) {
    case MBR_POLICY_NORMAL:
    case MBR_POLICY_HIGH:
        for (int i = Policy == MBR_POLICY_HIGH ? 1 : 0; i < 4 && slot < 0; ++i)
            if (!entryUsed(&table[i]))
                slot = i;
        break;
    case MBR_POLICY_LOW:
        if (!entryUsed(&table[0]))
            slot = 0;
        break;
    default: PbFree(mbr); return EFI_UNSUPPORTED;
    }
    if (slot < 0) {
        PbFree(mbr);
        return EFI_OUT_OF_RESOURCES;
    }
    blocks = roundUp(blocks);
    UINT64 start = 0;
    s = MbrPlace(table, bio->Media->LastBlock, blocks, Policy, &start);
    if (EFI_ERROR(s)) {
        PbFree(mbr);
        return s;
    }
    MBR_ENTRY e;
    memset(&e, 0, sizeof e);
    e.Blocks = (UINT32)blocks;
    e.StartLba = (UINT32)start;
    MbrEncodeChs((UINT32)start, e.FirstChs);
    MbrEncodeChs((UINT32)(start + blocks - 1), e.LastChs);
    e.Type = MBR_TYPE_FAT32_LBA;
    e.BootFlag = 0;
    putEntry(mbr, (UINTN)slot, &e);
    s = zeroEnds(bio, start, blocks);
    if (!EFI_ERROR(s) && TypeGuid) {
        UINT8 *blk = PbAllocZero(bs);
        if (!blk) {
            s = EFI_OUT_OF_RESOURCES;
        } else {
            PartitionGuidRecord r;
            memset(&r, 0, sizeof r);
            memcpy(r.Part, "PART", 4);
            memcpy(r.Guid, "GUID", 4);
            r.Revision = PARTITION_GUID_REVISION;
            r.HeaderSize = sizeof r;
            memcpy(&r.TypeGuid, TypeGuid, sizeof r.TypeGuid);
            UINT32 crc = 0;
            gBS->CalculateCrc32(&r, r.HeaderSize, &crc);
            r.Crc32 = crc;
            memcpy(blk, &r, sizeof r);
            s = bio->WriteBlocks(bio, bio->Media->MediaId, start + blocks - 1, bs, blk);
            if (!EFI_ERROR(s))
                s = bio->FlushBlocks(bio);
            PbFree(blk);
        }
    }
    if (!EFI_ERROR(s))
        s = writeMbr(bio, mbr);
    PbFree(mbr);
    if (EFI_ERROR(s))
        return s;
    s = bio->FlushBlocks(bio);
    if (EFI_ERROR(s))
        return s;
    gBS->ConnectController(Disk, NULL, NULL, TRUE);
    if (NewPartition) {
        UINT32 count = 0;
        EFI_HANDLE *parts = NULL;
        if (!EFI_ERROR(ListPartitions(This, Disk, &count, &parts))) {
            for (UINT32 i = 0; i < count; ++i) {
                EFI_DEVICE_PATH_PROTOCOL *p = NULL;
                gBS->HandleProtocol(parts[i], &gDevicePathGuid, (VOID **)&p);
                HARDDRIVE_DEVICE_PATH *hd = p ? hardDriveNode(p) : NULL;
                UINT64 hs, hz;
                if (!hd)
                    continue;
                memcpy(&hs, &hd->PartitionStart, 8);
                memcpy(&hz, &hd->PartitionSize, 8);
                if (hs == start && hz == blocks) {
                    *NewPartition = parts[i];
                    break;
                }
            }
            PbFree(parts);
        }
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI CreatePartition(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Size, UINT32 Kind,
                                         UINT32 Policy, EFI_HANDLE *NewPartition)
{
    return CreatePartitionWithGuid(This, Disk, Size, Kind, Policy, NULL, NewPartition);
}

static EFI_STATUS EFIAPI DeletePartition(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition)
{
    (void)This;
    PART_CONTEXT c;
    EFI_STATUS s = partitionContext(Partition, &c, EFI_NO_MAPPING);
    if (EFI_ERROR(s))
        return s;
    s = gBS->DisconnectController(c.Disk, NULL, Partition);
    if (!EFI_ERROR(s)) {
        MBR_ENTRY e;
        memset(&e, 0, sizeof e);
        putEntry(c.Mbr, c.Entry, &e);
        s = writeMbr(c.DiskBio, c.Mbr);
    }
    PbFree(c.Mbr);
    return s;
}

static EFI_STATUS EFIAPI GetPartitionGuid(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, EFI_GUID *TypeGuid)
{
    (void)This;
    if (!TypeGuid)
        return EFI_INVALID_PARAMETER;
    PART_CONTEXT c;
    EFI_STATUS s = partitionContext(Partition, &c, 0);
    if (EFI_ERROR(s))
        return s;
    PbFree(c.Mbr);
    EFI_BLOCK_IO_PROTOCOL *b = c.PartBio;
    UINT32 bs = b->Media->BlockSize;
    if (bs < sizeof(PartitionGuidRecord))
        return EFI_NOT_FOUND;
    UINT8 *blk = PbAlloc(bs);
    if (!blk)
        return EFI_OUT_OF_RESOURCES;
    s = b->ReadBlocks(b, b->Media->MediaId, b->Media->LastBlock, bs, blk);
    if (EFI_ERROR(s)) {
        PbFree(blk);
        return s;
    }
    PartitionGuidRecord r;
    memcpy(&r, blk, sizeof r);
    s = EFI_NOT_FOUND;
    if (memcmp(r.Part, "PART", 4) == 0 && memcmp(r.Guid, "GUID", 4) == 0 && r.HeaderSize >= 24 && r.HeaderSize <= bs) {
        UINT32 stored = r.Crc32, crc = 0;
        memset(blk + 16, 0, 4);
        gBS->CalculateCrc32(blk, r.HeaderSize, &crc);
        if (crc == stored && r.HeaderSize >= sizeof r) {
            memcpy(TypeGuid, &r.TypeGuid, sizeof *TypeGuid);
            s = EFI_SUCCESS;
        }
    }
    PbFree(blk);
    return s;
}

static EFI_STATUS EFIAPI FindPartitionByGuid(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, EFI_GUID *TypeGuid,
                                             EFI_HANDLE *Partition)
{
    if (!TypeGuid || !Partition)
        return EFI_INVALID_PARAMETER;
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    if (EFI_ERROR(ListPartitions(This, Disk, &count, &parts)))
        return EFI_NOT_FOUND;
    EFI_STATUS s = EFI_NOT_FOUND;
    for (UINT32 i = 0; i < count; ++i) {
        EFI_GUID g;
        if (!EFI_ERROR(GetPartitionGuid(This, parts[i], &g)) && PbGuidEq(&g, TypeGuid)) {
            *Partition = parts[i];
            s = EFI_SUCCESS;
            break;
        }
    }
    PbFree(parts);
    return s;
}

static EFI_STATUS EFIAPI GetPartitionRange(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT64 *Start,
                                           UINT64 *End)
{
    (void)This;
    if (!Start || !End)
        return EFI_INVALID_PARAMETER;
    EFI_DEVICE_PATH_PROTOCOL *p = NULL;
    if (!Partition || EFI_ERROR(gBS->HandleProtocol(Partition, &gDevicePathGuid, (VOID **)&p)))
        return EFI_NOT_FOUND;
    HARDDRIVE_DEVICE_PATH *hd = hardDriveNode(p);
    if (!hd)
        return EFI_INVALID_PARAMETER;
    UINT64 s, z;
    memcpy(&s, &hd->PartitionStart, 8);
    memcpy(&z, &hd->PartitionSize, 8);
    *Start = s;
    *End = s + z;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetExtendedPartitionSize(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Blocks,
                                                  UINT32 BlockSize)
{
    (void)This;
    if (BlockSize == 0 || BlockSize > 0x100000)
        return EFI_INVALID_PARAMETER;
    EFI_BLOCK_IO_PROTOCOL *bio;
    UINT8 *mbr;
    EFI_STATUS s = readDiskMbr(Disk, &bio, &mbr);
    if (EFI_ERROR(s))
        return s;
    UINT64 unit = 0x100000 / BlockSize;
    UINT64 count = Blocks / unit * unit;
    for (UINTN i = 0; i < 4 && !EFI_ERROR(s); ++i) {
        MBR_ENTRY e;
        getEntry(mbr, i, &e);
        if (!entryExtended(&e))
            continue;
        e.Blocks = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)count;
        putEntry(mbr, i, &e);
        s = writeMbr(bio, mbr);
    }
    PbFree(mbr);
    return s;
}

/* ---- Volume labels ---- */

static UINT16 le16(const UINT8 *p) { return (UINT16)(p[0] | (p[1] << 8)); }
static UINT32 le32(const UINT8 *p)
{
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

#define MAX_DIR_CLUSTERS 4096u

/* Reads the volume label of a FAT12/16/32 or exFAT volume into Label (12 bytes). */
static EFI_STATUS volumeLabel(EFI_BLOCK_IO_PROTOCOL *b, CHAR8 Label[12])
{
    memset(Label, 0, 12);
    if (b->Media->BlockSize != 512)
        return EFI_UNSUPPORTED;
    UINT8 boot[512];
    UINT32 id = b->Media->MediaId;
    EFI_STATUS s = b->ReadBlocks(b, id, 0, 512, boot);
    if (EFI_ERROR(s))
        return s;
    if (boot[510] != 0x55 || boot[511] != 0xAA || !(boot[0] == 0xEB || boot[0] == 0xE9 || boot[0] == 0x90))
        return EFI_UNSUPPORTED;
    BOOLEAN exfat = TRUE;
    for (int i = 11; i < 64; ++i)
        if (boot[i])
            exfat = FALSE;
    UINT64 lastBlock = b->Media->LastBlock;
    if (exfat) {
        UINT32 shift = boot[108], spcShift = boot[109];
        if (shift < 9 || shift > 12 || !le32(boot + 92) || (boot[110] != 1 && boot[110] != 2) || !le32(boot + 84) ||
            spcShift > 25 - shift)
            return EFI_UNSUPPORTED;
        UINT32 per = 1u << (shift - 9); /* 512-byte blocks per volume sector */
        UINT32 spc = 1u << spcShift;
        UINT64 fatAt = (UINT64)le32(boot + 80) * per, heap = (UINT64)le32(boot + 88) * per;
        UINT32 clusterBytes = spc << shift;
        UINT8 *buf = PbAlloc(clusterBytes);
        if (!buf)
            return EFI_OUT_OF_RESOURCES;
        UINT32 c = le32(boot + 96);
        s = EFI_NOT_FOUND;
        for (UINT32 walked = 0; c >= 2 && c != 0x0FFFFFFF && walked < MAX_DIR_CLUSTERS; ++walked) {
            UINT64 lba = heap + (UINT64)(c - 2) * spc * per;
            if (lba + (UINT64)spc * per - 1 > lastBlock || EFI_ERROR(b->ReadBlocks(b, id, lba, clusterBytes, buf)))
                break;
            for (UINT32 at = 0; at + 32 <= clusterBytes; at += 32) {
                UINT8 *e = buf + at;
                if (e[0] == 0)
                    goto exDone;
                if (e[0] != 0x83)
                    continue;
                UINT32 n = e[1] > 11 ? 11 : e[1];
                if (n >= 3 && e[3] == 0) {
                    for (UINT32 k = 0; k < n; ++k)
                        Label[k] = (CHAR8)e[2 + 2 * k];
                } else {
                    for (UINT32 k = 0; k + 1 < n; ++k)
                        Label[k] = (CHAR8)e[2 + k];
                }
                s = EFI_SUCCESS;
                goto exDone;
            }
            UINT8 fe[512];
            UINT64 feLba = fatAt + ((UINT64)c * 4) / 512;
            if (feLba > lastBlock || EFI_ERROR(b->ReadBlocks(b, id, feLba, 512, fe)))
                break;
            c = le32(fe + (c * 4) % 512) & 0x0FFFFFFF;
        }
    exDone:
        PbFree(buf);
        return s;
    }
    if (le16(boot + 11) != 512 || boot[16] == 0 || boot[13] == 0)
        return EFI_UNSUPPORTED;
    UINT32 spc = boot[13], reserved = le16(boot + 14), nfats = boot[16];
    UINT32 total = le16(boot + 19) ? le16(boot + 19) : le32(boot + 32);
    UINT32 fat16 = le16(boot + 22), fat32 = le32(boot + 36);
    BOOLEAN isFat32;
    if (total && fat16)
        isFat32 = FALSE; /* FAT12 when total / spc < 4088, else FAT16: the root area is the same */
    else if (!fat16 && fat32 && le16(boot + 42) == 0)
        isFat32 = TRUE;
    else
        return EFI_UNSUPPORTED;
    UINT32 clusterBytes = spc * 512;
    UINT8 *buf = PbAlloc(clusterBytes);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    s = EFI_NOT_FOUND;
    UINT64 dataStart = reserved + (UINT64)nfats * (isFat32 ? fat32 : fat16);
    UINT32 c = isFat32 ? le32(boot + 44) : 0;
    UINT32 rootEntries = le16(boot + 17);
    UINT64 rootSectors = ((UINT64)rootEntries * 32 + 511) / 512;
    for (UINT32 walked = 0; walked < MAX_DIR_CLUSTERS; ++walked) {
        UINT64 lba;
        if (isFat32) {
            if (c < 2 || c == 0x0FFFFFFF)
                break;
            lba = dataStart + rootSectors + (UINT64)(c - 2) * spc;
        } else {
            lba = dataStart;
        }
        if (lba + spc - 1 > lastBlock || EFI_ERROR(b->ReadBlocks(b, id, lba, clusterBytes, buf)))
            break;
        for (UINT32 at = 0; at + 32 <= clusterBytes; at += 32) {
            UINT8 *e = buf + at;
            if (e[0] == 0)
                goto fatDone;
            if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F)
                continue;
            if (e[11] & 0x08) {
                memcpy(Label, e, 11);
                s = EFI_SUCCESS;
                goto fatDone;
            }
        }
        if (!isFat32)
            break; /* FAT12/16: only the first cluster's worth of the root area */
        UINT8 fe[512];
        UINT64 feLba = reserved + ((UINT64)c * 4) / 512;
        if (feLba > lastBlock || EFI_ERROR(b->ReadBlocks(b, id, feLba, 512, fe)))
            break;
        c = le32(fe + (c * 4) % 512) & 0x0FFFFFFF;
    }
fatDone:
    PbFree(buf);
    return s;
}

static CHAR8 upper(CHAR8 c) { return (c >= 'a' && c <= 'z') ? (CHAR8)(c - 32) : c; }

static EFI_STATUS EFIAPI FindPartitionByLabel(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, CHAR8 *Label,
                                              EFI_HANDLE *Partition, UINT64 *Aux)
{
    if (!Label || !Partition)
        return EFI_INVALID_PARAMETER;
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    EFI_STATUS s = ListPartitions(This, Disk, &count, &parts);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINT32 i = 0; i < count && EFI_ERROR(s); ++i) {
        EFI_BLOCK_IO_PROTOCOL *b = NULL;
        CHAR8 vol[12];
        if (EFI_ERROR(gBS->HandleProtocol(parts[i], &gBlockIoGuid, (VOID **)&b)) || EFI_ERROR(volumeLabel(b, vol)))
            continue;
        /* up to and including the terminator of Label; the volume's label ends after 11 bytes */
        for (UINTN k = 0; k < 12; ++k) {
            CHAR8 want = upper(Label[k]), have = upper(vol[k]);
            if (want != have)
                break;
            if (!want) {
                *Partition = parts[i];
                if (Aux)
                    *Aux = 0;
                s = EFI_SUCCESS;
                break;
            }
        }
    }
    PbFree(parts);
    return s;
}

MBR_PARTITIONER_PROTOCOL gMbrPartitioner = {
    MBR_PARTITIONER_REVISION, InitializeDisk,          ReadBootCode,     WriteBootCode,       GetDiskSignature,
    SetDiskSignature,         ListPartitions,          GetPartitionInfo, SetPartitionInfo,    CreatePartition,
    DeletePartition,          CreatePartitionWithGuid, GetPartitionGuid, FindPartitionByGuid, GetPartitionRange,
    SetExtendedPartitionSize, FindPartitionByLabel};
