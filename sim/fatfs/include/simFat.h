// A FAT32 volume served as a Simple File System over a Disk I/O and Block I/O pair, with long
// names (FAT12 and FAT16 ones read), and an exFAT volume. Shared by the UEFI stand-in (its FAT
// driver binding) and the CE stand-in (mounted partitions as folders). Every call that changes a
// volume leaves it consistent on disk.
// Single-threaded: callers serialise every call on the volumes and files of this library.
#pragma once

#include "Uefi.h"
#include "UefiProtocols.h"

namespace simfat {

// Fills the current local time (the caller's clock) for directory entry stamps.
using NowFn = void (*)(EFI_TIME *t);

// True when sector 0 read through dio holds a FAT32 boot sector this library serves.
bool probeVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio);

// Which FAT volumes mountVolume takes: FAT32 only, or FAT12 and FAT16 too (served read-only:
// every change is refused with EFI_WRITE_PROTECTED and nothing is written).
enum class FatKinds { Fat32, Any };

// Mounts the volume; *out's OpenVolume gives the root directory. EFI_UNSUPPORTED when the disk
// holds no served volume of those kinds; the read's error when sector 0 or the FAT cannot be
// read. dio and bio must outlive the volume (until unmountVolume or resetVolumes).
EFI_STATUS mountVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio, NowFn now,
                       EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out, FatKinds kinds);
inline EFI_STATUS mountVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio, NowFn now,
                              EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out)
{
    return mountVolume(dio, bio, now, out, FatKinds::Fat32);
}

// Writes what is pending; files still open fail from now on and the volume goes with the last.
void unmountVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs);

// Frees every volume and file handle (end of a run).
void resetVolumes();

// Mounts an exFAT volume: folders are listed and files read, created, written, cut, renamed
// and deleted, each call leaving the volume consistent on disk (clean, its bitmap, FAT and entry
// sets written) when it returns. A read-only medium, a volume with two FATs or without a sound
// allocation bitmap is served read-only: every change is refused with EFI_WRITE_PROTECTED.
// EFI_UNSUPPORTED when the disk holds no exFAT volume this library reads; the read's error when
// its sectors cannot be read. dio and bio must outlive the volume; now stamps entries.
EFI_STATUS mountExfatVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio, NowFn now,
                            EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out);

// Files still open fail from now on; the volume goes with the last of them.
void unmountExfatVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs);

} // namespace simfat

namespace simfat {

// A Disk I/O and Block I/O pair over bytes [start, start + length) of a host file descriptor
// (a partition of a disk image). Reads and writes outside the range fail with
// EFI_INVALID_PARAMETER; a short host read or write gives EFI_DEVICE_ERROR. The descriptor is
// the caller's and must stay open while the disk is used. hostWrite, when set after
// initRangeDisk, takes every write in place of pwrite (at the offset in the host file); false
// gives EFI_DEVICE_ERROR.
struct RangeDisk {
    EFI_DISK_IO_PROTOCOL dio; // first
    EFI_BLOCK_IO_PROTOCOL bio;
    EFI_BLOCK_IO_MEDIA media;
    int fd;
    UINT64 start, length;
    bool (*hostWrite)(int fd, UINT64 offset, const void *buf, UINTN n);
};

// Sets up d over the range with 512-byte blocks; readOnly marks the media read-only.
void initRangeDisk(RangeDisk *d, int fd, UINT64 start, UINT64 length, bool readOnly);

} // namespace simfat
