// Disk I/O and Block I/O over a byte range of a host file.
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "simFat.h"

namespace simfat {
namespace {

// Both protocol tables live inside one RangeDisk, so a callback finds its disk from the This
// pointer alone. Reads and writes all end in transfer, which checks media id, bounds and write
// protection before it touches the descriptor; block calls first turn their LBA into a byte
// offset. initRangeDisk must run first, as it fills the tables, media and range the callbacks use.
RangeDisk *ofDio(EFI_DISK_IO_PROTOCOL *p) { return reinterpret_cast<RangeDisk *>(p); }
RangeDisk *ofBio(EFI_BLOCK_IO_PROTOCOL *p)
{
    return reinterpret_cast<RangeDisk *>(reinterpret_cast<char *>(p) - offsetof(RangeDisk, bio));
}

EFI_STATUS transfer(RangeDisk *d, UINT32 mediaId, UINT64 off, UINTN n, void *buf, bool write)
{
    if (mediaId != d->media.MediaId)
        return EFI_MEDIA_CHANGED;
    // Subtracting keeps a huge off from wrapping a sum: with length 1000, off 900 takes n up to
    // 100, and off 1000 only n 0.
    if ((n && !buf) || off > d->length || n > d->length - off)
        return EFI_INVALID_PARAMETER;
    if (write && d->media.ReadOnly)
        return EFI_WRITE_PROTECTED;
    UINT8 *p = static_cast<UINT8 *>(buf);
    // The hook gets the whole transfer in one call, with no retry; reads still use pread.
    if (write && d->hostWrite)
        return d->hostWrite(d->fd, d->start + off, p, n) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    UINTN done = 0;
    while (done < n) {
        off_t at = (off_t)(d->start + off + done);
        ssize_t k = write ? pwrite(d->fd, p + done, n - done, at) : pread(d->fd, p + done, n - done, at);
        if (k < 0 && errno == EINTR)
            continue;
        // Zero bytes means the host file ends inside the range, so it fails here instead of
        // looping forever.
        if (k <= 0)
            return EFI_DEVICE_ERROR;
        done += (UINTN)k;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI readDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 mediaId, UINT64 off, UINTN n, VOID *buf)
{
    return transfer(ofDio(This), mediaId, off, n, buf, false);
}

EFI_STATUS EFIAPI writeDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 mediaId, UINT64 off, UINTN n, VOID *buf)
{
    return transfer(ofDio(This), mediaId, off, n, buf, true);
}

EFI_STATUS EFIAPI reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS blocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 mediaId, EFI_LBA lba, UINTN n, VOID *buf, bool write)
{
    RangeDisk *d = ofBio(This);
    // Bounding lba first keeps the multiplication below from wrapping; transfer then checks the
    // exact end.
    if (n % d->media.BlockSize || lba > d->length / d->media.BlockSize)
        return EFI_BAD_BUFFER_SIZE;
    return transfer(d, mediaId, lba * d->media.BlockSize, n, buf, write);
}

EFI_STATUS EFIAPI readBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 mediaId, EFI_LBA lba, UINTN n, VOID *buf)
{
    return blocks(This, mediaId, lba, n, buf, false);
}

EFI_STATUS EFIAPI writeBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 mediaId, EFI_LBA lba, UINTN n, VOID *buf)
{
    return blocks(This, mediaId, lba, n, buf, true);
}

EFI_STATUS EFIAPI flushBlocks(EFI_BLOCK_IO_PROTOCOL *This)
{
    return fdatasync(ofBio(This)->fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

} // namespace

void initRangeDisk(RangeDisk *d, int fd, UINT64 start, UINT64 length, bool readOnly)
{
    memset(d, 0, sizeof *d);
    d->fd = fd;
    d->start = start;
    d->length = length;
    d->media.MediaId = 1;
    d->media.MediaPresent = 1;
    d->media.LogicalPartition = 1;
    d->media.ReadOnly = readOnly;
    d->media.BlockSize = 512;
    // LastBlock is inclusive and leaves out a partial block: 1300 bytes give 1, and under 512
    // gives 0 instead of wrapping.
    d->media.LastBlock = length / 512 ? length / 512 - 1 : 0;
    d->dio.Revision = EFI_DISK_IO_PROTOCOL_REVISION;
    d->dio.ReadDisk = readDisk;
    d->dio.WriteDisk = writeDisk;
    d->bio.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    // Points into d itself, so a copied RangeDisk would still use the original's media.
    d->bio.Media = &d->media;
    d->bio.Reset = reset;
    d->bio.ReadBlocks = readBlocks;
    d->bio.WriteBlocks = writeBlocks;
    d->bio.FlushBlocks = flushBlocks;
}

} // namespace simfat
