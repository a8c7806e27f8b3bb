// Disks: Block I/O over a disk image file, the Disk I/O driver over any Block I/O, and the MBR
// partition driver that makes a child handle for each primary partition.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "UefiAtaPassThru.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// {2E4B9F0A-5C61-4D7E-9A3B-8F1D6C2E7A40}: vendor node of the disks this stand-in attaches
EFI_GUID kSimDiskVendor = {0x2E4B9F0A, 0x5C61, 0x4D7E, {0x9A, 0x3B, 0x8F, 0x1D, 0x6C, 0x2E, 0x7A, 0x40}};

#pragma pack(push, 1)
// Packed because these bytes are themselves the device path node. The unit number is what tells
// apart disks that share the vendor GUID.
struct DiskNode {
    VENDOR_DEVICE_PATH vendor;
    UINT32 unit;
};
#pragma pack(pop)

// g_disks owns these objects and storageReset frees them. The handle database points into bio and
// path, so a disk must stay at its address until both are uninstalled.
struct Disk {
    EFI_BLOCK_IO_PROTOCOL bio; // first: the protocol pointer is the disk
    EFI_BLOCK_IO_MEDIA media;
    std::vector<UINT8> path;
    EFI_HANDLE handle = nullptr;
    int fd = -1;
    UINT32 flushes = 0;
    // Negative means no limit, 0 refuses each write, and a positive number is how many write calls
    // may still pass.
    int writeBudget = -1;
    // Called with the context, true for a write, the first block and the number of blocks; a true
    // result makes the transfer fail.
    bool (*blocked)(void *, bool, EFI_LBA,
                    UINT64) = nullptr; // the drive refuses a transfer (locked, no power, bad LBA)
    void *gateContext = nullptr;
};

std::vector<Disk *> g_disks;
UINT32 g_nextUnit;

// Searches the live disks instead of casting the pointer, so one that is not an attached disk
// gives null and callers answer EFI_INVALID_PARAMETER.
Disk *diskOf(EFI_BLOCK_IO_PROTOCOL *b)
{
    for (Disk *d : g_disks)
        if (&d->bio == b)
            return d;
    return nullptr;
}

// The common checks for disks and partitions, made against whichever media record is passed in. An
// absent medium is reported ahead of a changed one, and both ahead of bad arguments.
EFI_STATUS checkIo(EFI_BLOCK_IO_MEDIA *m, UINT32 mediaId, EFI_LBA lba, UINTN size, VOID *buf)
{
    if (!m->MediaPresent)
        return EFI_NO_MEDIA;
    if (mediaId != m->MediaId)
        return EFI_MEDIA_CHANGED;
    if (size % m->BlockSize)
        return EFI_BAD_BUFFER_SIZE;
    if (!buf && size)
        return EFI_INVALID_PARAMETER;
    UINT64 blocks = size / m->BlockSize;
    // A zero-length request still needs a valid start block. With LastBlock 99, two blocks from 98
    // end at 99 and pass, while three end at 100 and fail.
    if (lba > m->LastBlock || (blocks && lba + blocks - 1 > m->LastBlock))
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI diskReset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI diskRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buf)
{
    Disk *d = diskOf(This);
    if (!d)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = checkIo(&d->media, MediaId, Lba, Size, Buf);
    // An empty request returns here, after its arguments were checked but before the gate is
    // asked.
    if (EFI_ERROR(s) || !Size)
        return s;
    if (d->blocked && d->blocked(d->gateContext, false, Lba, Size / d->media.BlockSize))
        return EFI_DEVICE_ERROR;
    UINT8 *p = static_cast<UINT8 *>(Buf);
    off_t at = (off_t)(Lba * d->media.BlockSize);
    // pread may return less than asked, so the loop continues until the buffer is full.
    for (UINTN done = 0; done < Size;) {
        ssize_t n = pread(d->fd, p + done, Size - done, at + (off_t)done);
        if (n < 0)
            return EFI_DEVICE_ERROR;
        if (n == 0) { // past the file's end: reads as zeros
            memset(p + done, 0, Size - done);
            break;
        }
        done += (UINTN)n;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI diskWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buf)
{
    Disk *d = diskOf(This);
    if (!d)
        return EFI_INVALID_PARAMETER;
    if (d->media.ReadOnly)
        return EFI_WRITE_PROTECTED;
    EFI_STATUS s = checkIo(&d->media, MediaId, Lba, Size, Buf);
    if (EFI_ERROR(s) || !Size)
        return s;
    if (d->blocked && d->blocked(d->gateContext, true, Lba, Size / d->media.BlockSize))
        return EFI_DEVICE_ERROR;
    // The budget is spent per call, not per block, and only on writes that passed the checks and
    // the gate. A budget of 2 lets two writes through and fails those after them.
    if (d->writeBudget == 0)
        return EFI_DEVICE_ERROR;
    if (d->writeBudget > 0)
        d->writeBudget--;
    const UINT8 *p = static_cast<const UINT8 *>(Buf);
    off_t at = (off_t)(Lba * d->media.BlockSize);
    for (UINTN done = 0; done < Size;) {
        ssize_t n = pwrite(d->fd, p + done, Size - done, at + (off_t)done);
        if (n <= 0)
            return EFI_DEVICE_ERROR;
        done += (UINTN)n;
    }
    return EFI_SUCCESS;
}

// Nothing is pushed to the medium here; the call is only counted, for UefiSimFlushCount.
EFI_STATUS EFIAPI diskFlush(EFI_BLOCK_IO_PROTOCOL *This)
{
    Disk *d = diskOf(This);
    if (!d)
        return EFI_INVALID_PARAMETER;
    d->flushes++;
    return EFI_SUCCESS;
}

// ---- Disk I/O driver ----

struct DiskIo {
    // Being first lets dioRead and dioWrite cast the protocol pointer straight back to the DiskIo.
    EFI_DISK_IO_PROTOCOL dio; // first
    EFI_BLOCK_IO_PROTOCOL *bio;
    EFI_HANDLE handle;
};

// Splits a byte range into a partial first block, a run of whole blocks and a partial last one.
// With 512-byte blocks, 1100 bytes at offset 500 become 12, 1024 and 64. An error partway leaves
// the earlier pieces transferred.
EFI_STATUS diskIoTransfer(DiskIo *d, UINT32 mediaId, UINT64 offset, UINTN size, UINT8 *buf, bool write)
{
    EFI_BLOCK_IO_PROTOCOL *b = d->bio;
    UINT32 bs = b->Media->BlockSize;
    if (mediaId != b->Media->MediaId)
        return EFI_MEDIA_CHANGED;
    if (!size)
        return EFI_SUCCESS;
    if (!buf)
        return EFI_INVALID_PARAMETER;
    UINT64 diskBytes = (b->Media->LastBlock + 1) * bs;
    // Comparing the size with what remains after offset avoids the overflow that offset + size
    // could cause.
    if (offset > diskBytes || size > diskBytes - offset)
        return EFI_INVALID_PARAMETER;
    std::vector<UINT8> tmp(bs);
    while (size) {
        EFI_LBA lba = offset / bs;
        UINT32 in = (UINT32)(offset % bs);
        // Whole blocks move directly between the caller's buffer and the device in a single call.
        if (in == 0 && size >= bs) {
            UINTN whole = (size / bs) * bs;
            EFI_STATUS s =
                write ? b->WriteBlocks(b, mediaId, lba, whole, buf) : b->ReadBlocks(b, mediaId, lba, whole, buf);
            if (EFI_ERROR(s))
                return s;
            buf += whole;
            offset += whole;
            size -= whole;
            continue;
        }
        UINTN part = std::min<UINTN>(size, bs - in);
        // A partial block is read in full even for a write, so that the bytes around the changed
        // part go back unaltered.
        EFI_STATUS s = b->ReadBlocks(b, mediaId, lba, bs, tmp.data());
        if (EFI_ERROR(s))
            return s;
        if (write) {
            memcpy(tmp.data() + in, buf, part);
            s = b->WriteBlocks(b, mediaId, lba, bs, tmp.data());
            if (EFI_ERROR(s))
                return s;
        } else {
            memcpy(buf, tmp.data() + in, part);
        }
        buf += part;
        offset += part;
        size -= part;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI dioRead(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buf)
{
    return diskIoTransfer(reinterpret_cast<DiskIo *>(This), MediaId, Offset, Size, static_cast<UINT8 *>(Buf), false);
}
EFI_STATUS EFIAPI dioWrite(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buf)
{
    DiskIo *d = reinterpret_cast<DiskIo *>(This);
    if (d->bio->Media->ReadOnly)
        return EFI_WRITE_PROTECTED;
    return diskIoTransfer(d, MediaId, Offset, Size, static_cast<UINT8 *>(Buf), true);
}

EFI_DRIVER_BINDING_PROTOCOL g_dioBinding;

// Opening BY_DRIVER tests whether this driver could own the Block I/O. It is closed again at once
// because dioStart must make that same open itself.
EFI_STATUS EFIAPI dioSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    VOID *bio = nullptr;
    EFI_STATUS s = gBS->OpenProtocol(C, &kBlockIoGuid, &bio, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(C, &kBlockIoGuid, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}

// Keeps Block I/O open BY_DRIVER for as long as Disk I/O is installed on the same handle; dioStop
// undoes the two in reverse order.
EFI_STATUS EFIAPI dioStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    VOID *bio = nullptr;
    EFI_STATUS s = gBS->OpenProtocol(C, &kBlockIoGuid, &bio, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    auto *d = new DiskIo;
    d->dio.Revision = EFI_DISK_IO_PROTOCOL_REVISION;
    d->dio.ReadDisk = dioRead;
    d->dio.WriteDisk = dioWrite;
    d->bio = static_cast<EFI_BLOCK_IO_PROTOCOL *>(bio);
    d->handle = C;
    EFI_HANDLE h = C;
    s = gBS->InstallProtocolInterface(&h, &kDiskIoGuid, EFI_NATIVE_INTERFACE, &d->dio);
    // Without this close the handle would stay claimed by a driver that offers nothing on it.
    if (EFI_ERROR(s)) {
        delete d;
        gBS->CloseProtocol(C, &kBlockIoGuid, This->DriverBindingHandle, C);
    }
    return s;
}

EFI_STATUS EFIAPI dioStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN, EFI_HANDLE *)
{
    VOID *dio = nullptr;
    EFI_STATUS s =
        gBS->OpenProtocol(C, &kDiskIoGuid, &dio, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return EFI_UNSUPPORTED;
    // Uninstalling comes first because it can be refused while the interface is in use; in that
    // case everything stays in place and the object must not be freed.
    s = gBS->UninstallProtocolInterface(C, &kDiskIoGuid, dio);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(C, &kBlockIoGuid, This->DriverBindingHandle, C);
    delete static_cast<DiskIo *>(dio);
    return EFI_SUCCESS;
}

// ---- MBR partitions ----

struct Part {
    EFI_BLOCK_IO_PROTOCOL bio; // first
    EFI_BLOCK_IO_MEDIA media;
    EFI_BLOCK_IO_PROTOCOL *parent;
    EFI_HANDLE parentHandle;
    EFI_HANDLE handle = nullptr;
    // First block of the partition, counted in blocks of the parent.
    UINT64 start;
    // These bytes are installed as the child's device path, so they have to live as long as its
    // handle.
    std::vector<UINT8> path;
};
std::vector<Part *> g_parts;

Part *partOf(EFI_BLOCK_IO_PROTOCOL *b)
{
    for (Part *p : g_parts)
        if (&p->bio == b)
            return p;
    return nullptr;
}

// Refreshes the copied fields before each transfer, so a media change or a new write protection on
// the parent shows up here. LastBlock is left out because it describes the partition, not the
// disk.
void syncMedia(Part *p)
{
    p->media.MediaId = p->parent->Media->MediaId;
    p->media.MediaPresent = p->parent->Media->MediaPresent;
    p->media.ReadOnly = p->parent->Media->ReadOnly;
}

EFI_STATUS EFIAPI partReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN Ext)
{
    Part *p = partOf(This);
    return p ? p->parent->Reset(p->parent, Ext) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI partRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buf)
{
    Part *p = partOf(This);
    if (!p)
        return EFI_INVALID_PARAMETER;
    syncMedia(p);
    EFI_STATUS s = checkIo(&p->media, MediaId, Lba, Size, Buf);
    if (EFI_ERROR(s) || !Size)
        return s;
    // The range was checked against the partition's own size before the start is added, so a
    // request cannot reach a neighbour. Block 0 of a partition starting at 63 is block 63 of the
    // parent.
    return p->parent->ReadBlocks(p->parent, MediaId, Lba + p->start, Size, Buf);
}
EFI_STATUS EFIAPI partWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buf)
{
    Part *p = partOf(This);
    if (!p)
        return EFI_INVALID_PARAMETER;
    syncMedia(p);
    if (p->media.ReadOnly)
        return EFI_WRITE_PROTECTED;
    EFI_STATUS s = checkIo(&p->media, MediaId, Lba, Size, Buf);
    if (EFI_ERROR(s) || !Size)
        return s;
    return p->parent->WriteBlocks(p->parent, MediaId, Lba + p->start, Size, Buf);
}
EFI_STATUS EFIAPI partFlush(EFI_BLOCK_IO_PROTOCOL *This)
{
    Part *p = partOf(This);
    return p ? p->parent->FlushBlocks(p->parent) : EFI_INVALID_PARAMETER;
}

EFI_DRIVER_BINDING_PROTOCOL g_partBinding;

// Accepts a handle that has Block I/O, a device path and a Disk I/O this driver can claim, so the
// Disk I/O driver has to be started on it first.
EFI_STATUS EFIAPI partSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
    VOID *dp = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(C, &kBlockIoGuid, (VOID **)&bio, This->DriverBindingHandle, C,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        EFI_ERROR(
            gBS->OpenProtocol(C, &kDevicePathGuid, &dp, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
        return EFI_UNSUPPORTED;
    if (bio->Media->LogicalPartition)
        return EFI_UNSUPPORTED; // partitions inside partitions are not looked for
    VOID *dio = nullptr;
    EFI_STATUS s = gBS->OpenProtocol(C, &kDiskIoGuid, &dio, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (s == EFI_ALREADY_STARTED)
        return EFI_SUCCESS; // started: Start looks for partitions added since
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(C, &kDiskIoGuid, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}

// Assembled from single bytes because the fields of a partition entry are not aligned in the
// sector.
UINT32 rd32(const UINT8 *p) { return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24); }

// Looks through all handles for this exact device path, so that a repeated partStart does not
// create a second child for the same partition.
bool pathExists(const std::vector<UINT8> &path)
{
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kDevicePathGuid, nullptr, &n, &hs)))
        return false;
    bool found = false;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
        gBS->HandleProtocol(hs[i], &kDevicePathGuid, (VOID **)&dp);
        // The built path ends in a 4-byte end node that dpSize leaves out, hence the 4 added to
        // the size and taken off the compare.
        found = dp && dpSize(dp) + 4 == path.size() && memcmp(dp, path.data(), path.size() - 4) == 0;
    }
    gBS->FreePool(hs);
    return found;
}

// Can run again on a handle it already manages: partitions that have a child are skipped and new
// ones are added. The Disk I/O held open BY_DRIVER marks the handle as managed.
EFI_STATUS EFIAPI partStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    EFI_HANDLE agent = This->DriverBindingHandle;
    EFI_DISK_IO_PROTOCOL *dio = nullptr;
    EFI_STATUS s = gBS->OpenProtocol(C, &kDiskIoGuid, (VOID **)&dio, agent, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    bool wasStarted = s == EFI_ALREADY_STARTED;
    if (EFI_ERROR(s) && !wasStarted)
        return s;
    EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    gBS->OpenProtocol(C, &kBlockIoGuid, (VOID **)&bio, agent, C, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    gBS->OpenProtocol(C, &kDevicePathGuid, (VOID **)&dp, agent, C, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    UINT32 bs = bio->Media->BlockSize;
    // At least 512 bytes are allocated so that the fixed table offsets stay inside the buffer
    // whatever the block size is.
    std::vector<UINT8> mbr(bs < 512 ? 512 : bs);
    s = bio->ReadBlocks(bio, bio->Media->MediaId, 0, bs, mbr.data());
    bool valid = !EFI_ERROR(s) && bs >= 512 && mbr[510] == 0x55 && mbr[511] == 0xAA;
    struct Entry {
        int index;
        UINT32 start, count;
    };
    std::vector<Entry> used;
    for (int i = 0; valid && i < 4; ++i) {
        // The four 16-byte entries begin at 446, 462, 478 and 494, just before the signature at
        // 510.
        const UINT8 *e = &mbr[446 + 16 * i];
        UINT32 start = rd32(e + 8), count = rd32(e + 12);
        if (e[4] == 0 || count == 0)
            continue;
        // One bad entry rejects the whole table. The sum is made in 64 bits because start + count
        // can pass 32 bits.
        if ((e[0] != 0 && e[0] != 0x80) || start == 0 || (UINT64)start + count - 1 > bio->Media->LastBlock) {
            valid = false; // not a partition table (a boot sector, or damaged)
            break;
        }
        // Ranges are half-open, so a partition starting at 150 may follow one of 50 blocks at 100,
        // while one starting at 149 overlaps it and voids the table.
        for (auto &o : used)
            if (start < o.start + o.count && o.start < start + count)
                valid = false;
        if (e[4] == 0x05 || e[4] == 0x0F)
            continue; // extended partitions: their logical drives are not looked for
        used.push_back({i, start, count});
    }
    if (!valid)
        used.clear();
    // Children from earlier starts count too, so a rerun that finds nothing new still succeeds.
    int children = 0;
    for (auto &pr : g_parts)
        if (pr->parentHandle == C)
            ++children;
    for (auto &e : used) {
        HARDDRIVE_DEVICE_PATH hd;
        memset(&hd, 0, sizeof hd);
        hd.Header.Type = MEDIA_DEVICE_PATH;
        hd.Header.SubType = MEDIA_HARDDRIVE_DP;
        hd.Header.Length[0] = sizeof hd;
        // The number comes from the table slot, so with slots 0 and 2 in use the partitions are 1
        // and 3.
        hd.PartitionNumber = (UINT32)e.index + 1;
        hd.PartitionStart = e.start;
        hd.PartitionSize = e.count;
        // The disk signature at offset 440 becomes part of the path, which distinguishes equal
        // partition layouts on different disks.
        memcpy(hd.Signature, &mbr[440], 4);
        hd.MBRType = MBR_TYPE_PCAT;
        hd.SignatureType = SIGNATURE_TYPE_MBR;
        std::vector<UINT8> path = dpAppend(dp, &hd, sizeof hd);
        if (pathExists(path))
            continue;
        auto *p = new Part;
        p->parent = bio;
        p->parentHandle = C;
        p->start = e.start;
        p->path = path;
        memset(&p->media, 0, sizeof p->media);
        p->media = *bio->Media;
        p->media.LogicalPartition = TRUE;
        // Relative to the partition: 100 blocks give a last block of 99.
        p->media.LastBlock = e.count - 1;
        p->bio.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
        p->bio.Media = &p->media;
        p->bio.Reset = partReset;
        p->bio.ReadBlocks = partRead;
        p->bio.WriteBlocks = partWrite;
        p->bio.FlushBlocks = partFlush;
        // Listed before the install, so that partOf already recognises the pointer if something
        // reads through it as soon as it appears.
        g_parts.push_back(p);
        EFI_HANDLE h = nullptr;
        s = gBS->InstallMultipleProtocolInterfaces(&h, &kDevicePathGuid, p->path.data(), &kBlockIoGuid, &p->bio,
                                                   nullptr);
        if (EFI_ERROR(s)) {
            // The entry has to leave the list before it is deleted, or later searches would follow
            // a dangling pointer. The other partitions are still tried.
            g_parts.erase(std::find(g_parts.begin(), g_parts.end(), p));
            delete p;
            continue;
        }
        p->handle = h;
        VOID *unused = nullptr;
        // Records the new handle as a child of C, which is how the boot services know which
        // children to hand to partStop.
        gBS->OpenProtocol(C, &kDiskIoGuid, &unused, agent, h, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        ++children;
    }
    // With no child to serve, the claim on Disk I/O is given back, but only if this call made it.
    if (children == 0) {
        if (!wasStarted)
            gBS->CloseProtocol(C, &kDiskIoGuid, agent, C);
        return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
}

// Follows the two steps of the UEFI driver model: calls with children remove those, and a final
// call with N = 0 releases the parent's Disk I/O.
EFI_STATUS EFIAPI partStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN N, EFI_HANDLE *Kids)
{
    EFI_HANDLE agent = This->DriverBindingHandle;
    if (N == 0) {
        gBS->CloseProtocol(C, &kDiskIoGuid, agent, C);
        return EFI_SUCCESS;
    }
    bool failed = false;
    for (UINTN i = 0; i < N; ++i) {
        Part *p = nullptr;
        for (Part *q : g_parts)
            if (q->handle == Kids[i])
                p = q;
        if (!p)
            continue;
        gBS->CloseProtocol(C, &kDiskIoGuid, agent, p->handle);
        EFI_STATUS s = gBS->UninstallMultipleProtocolInterfaces(p->handle, &kDevicePathGuid, p->path.data(),
                                                                &kBlockIoGuid, &p->bio, nullptr);
        if (EFI_ERROR(s)) {
            VOID *unused = nullptr;
            // The uninstall was refused, so the child lives on and its link to the parent is
            // restored. The remaining children are still handled before the failure is reported.
            gBS->OpenProtocol(C, &kDiskIoGuid, &unused, agent, p->handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
            failed = true;
            continue;
        }
        g_parts.erase(std::find(g_parts.begin(), g_parts.end(), p));
        delete p;
    }
    return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

std::vector<EFI_HANDLE> g_driverHandles;

// One new handle serves as both image handle and binding handle. The function pointers are set
// before the install, so the binding is usable once it is visible.
EFI_HANDLE installBuiltinDriver(
    EFI_DRIVER_BINDING_PROTOCOL *b, UINT32 version,
    EFI_STATUS(EFIAPI *sup)(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *),
    EFI_STATUS(EFIAPI *start)(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *),
    EFI_STATUS(EFIAPI *stop)(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *))
{
    EFI_HANDLE h = nullptr;
    b->Supported = sup;
    b->Start = start;
    b->Stop = stop;
    b->Version = version;
    gBS->InstallProtocolInterface(&h, &kDriverBindingGuid, EFI_NATIVE_INTERFACE, b);
    b->ImageHandle = h;
    b->DriverBindingHandle = h;
    g_driverHandles.push_back(h);
    return h;
}

} // namespace

EFI_DRIVER_BINDING_PROTOCOL *fatBinding();
EFI_STATUS EFIAPI fatSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
EFI_STATUS EFIAPI fatStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
EFI_STATUS EFIAPI fatStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *);

void fatReset();

// Needs gBS in place, as each binding is installed through it. UEFI ranks bindings by Version from
// high to low, which puts Disk I/O ahead of the partition driver that depends on it, and FAT last.
void storageInit()
{
    g_nextUnit = 0;
    installBuiltinDriver(&g_dioBinding, 0x30, dioSupported, dioStart, dioStop);
    installBuiltinDriver(&g_partBinding, 0x20, partSupported, partStart, partStop);
    installBuiltinDriver(fatBinding(), 0x10, fatSupported, fatStart, fatStop);
}

void storageReset()
{
    for (Disk *d : g_disks) {
        // Disconnecting comes first so that drivers let go of the disk while its Block I/O still
        // works. The handle is tested again afterwards because it may be gone by then.
        if (handleValid(d->handle))
            gBS->DisconnectController(d->handle, nullptr, nullptr);
        if (handleValid(d->handle))
            gBS->UninstallMultipleProtocolInterfaces(d->handle, &kDevicePathGuid, d->path.data(), &kBlockIoGuid,
                                                     &d->bio, nullptr);
        if (d->fd >= 0)
            close(d->fd);
        delete d;
    }
    g_disks.clear();
    // Frees partitions that were not stopped through partStop. They hold pointers to their
    // parents' Block I/O, but deleting them does not follow those.
    for (Part *p : g_parts)
        delete p;
    g_parts.clear();
    g_driverHandles.clear();
    fatReset();
    ataReset();
}

} // namespace uefisim

using namespace uefisim;

// Makes a Block I/O handle for an image file and connects drivers to it. A null DevicePath gets a
// vendor node with the next unit number; a null Blocked leaves transfers ungated.
EFI_STATUS uefisim::attachDiskAt(const std::string &Path, UINT32 BlockSize, const std::vector<UINT8> *DevicePath,
                                 bool (*Blocked)(void *, bool, EFI_LBA, UINT64), void *GateContext, EFI_HANDLE *Handle,
                                 bool Removable)
{
    if (!gBS || BlockSize < 512 || (BlockSize & (BlockSize - 1)))
        return EFI_INVALID_PARAMETER;
    int fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
    bool readOnly = false;
    // A file that cannot be opened for writing is attached as a read-only disk instead of being
    // refused.
    if (fd < 0) {
        fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    if (fd < 0)
        return EFI_NOT_FOUND;
    struct stat st;
    // At least one full block is needed, since LastBlock is the block count minus one and would
    // wrap for an empty file.
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)BlockSize) {
        close(fd);
        return EFI_INVALID_PARAMETER;
    }
    auto *d = new Disk;
    d->fd = fd;
    memset(&d->media, 0, sizeof d->media);
    d->media.MediaId = 1;
    d->media.MediaPresent = TRUE;
    d->media.RemovableMedia = Removable ? TRUE : FALSE;
    d->media.ReadOnly = readOnly;
    d->media.BlockSize = BlockSize;
    d->media.IoAlign = 0;
    // A tail shorter than a block is out of reach: 1000000 bytes in 512-byte blocks give 1953
    // blocks, LastBlock 1952, and 64 bytes left over.
    d->media.LastBlock = (UINT64)st.st_size / BlockSize - 1;
    d->bio.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    d->bio.Media = &d->media;
    d->bio.Reset = diskReset;
    d->bio.ReadBlocks = diskRead;
    d->bio.WriteBlocks = diskWrite;
    d->bio.FlushBlocks = diskFlush;
    d->blocked = Blocked;
    d->gateContext = GateContext;
    if (DevicePath) {
        d->path = *DevicePath;
    } else {
        DiskNode node;
        memset(&node, 0, sizeof node);
        node.vendor.Header.Type = HARDWARE_DEVICE_PATH;
        node.vendor.Header.SubType = HW_VENDOR_DP;
        node.vendor.Header.Length[0] = sizeof node;
        node.vendor.Guid = kSimDiskVendor;
        node.unit = g_nextUnit++;
        d->path = dpAppend(nullptr, &node, sizeof node);
    }
    // diskOf has to know the disk before its protocol is published, or an early read would be
    // refused.
    g_disks.push_back(d);
    EFI_HANDLE h = nullptr;
    EFI_STATUS s =
        gBS->InstallMultipleProtocolInterfaces(&h, &kDevicePathGuid, d->path.data(), &kBlockIoGuid, &d->bio, nullptr);
    if (EFI_ERROR(s)) {
        g_disks.pop_back();
        close(fd);
        delete d;
        return s;
    }
    d->handle = h;
    // Connects recursively, so the partition handles the drivers create exist when this returns.
    // The status is not checked: a disk no driver wants is still attached.
    gBS->ConnectController(h, nullptr, nullptr, TRUE);
    if (Handle)
        *Handle = h;
    return EFI_SUCCESS;
}

EFI_STATUS UefiSimAttachDisk(const std::string &Path, UINT32 BlockSize, EFI_HANDLE *Handle)
{
    return attachDiskAt(Path, BlockSize, nullptr, nullptr, nullptr, Handle);
}

#define MSG_USB_DP 0x05

// Builds the path from PCI root, controller and USB port. The port is the only part that varies,
// so it is what distinguishes one USB disk from another.
EFI_STATUS UefiSimAttachUsbDisk(const std::string &Path, UINT8 Port, EFI_HANDLE *Handle)
{
#pragma pack(push, 1)
    // Packed so that the three nodes follow each other without gaps, as a device path requires.
    struct {
        ACPI_HID_DEVICE_PATH root;
        PCI_DEVICE_PATH pci;
        struct {
            EFI_DEVICE_PATH_PROTOCOL Header;
            UINT8 ParentPortNumber;
            UINT8 InterfaceNumber;
        } usb;
    } n;
#pragma pack(pop)
    memset(&n, 0, sizeof n);
    n.root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof n.root, 0}};
    n.root.HID = PCI_ROOT_HID;
    n.pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof n.pci, 0}};
    n.pci.Device = 0x1D;
    n.usb.Header = {MESSAGING_DEVICE_PATH, MSG_USB_DP, {sizeof n.usb, 0}};
    n.usb.ParentPortNumber = Port;
    std::vector<UINT8> path = dpAppend(nullptr, &n, sizeof n);
    return attachDiskAt(Path, 512, &path, nullptr, nullptr, Handle, true);
}

// An unknown handle gives 0, the same answer as a disk that was never flushed.
UINT32 UefiSimFlushCount(EFI_HANDLE Disk)
{
    for (auto *d : g_disks)
        if (d->handle == Disk)
            return d->flushes;
    return 0;
}

// Replaces what is left of an earlier budget: 0 fails the very next non-empty write that passes
// the checks, and a negative value lifts the limit.
void UefiSimFailWritesAfter(EFI_HANDLE Disk, int Budget)
{
    for (auto *d : g_disks)
        if (d->handle == Disk)
            d->writeBudget = Budget;
}
