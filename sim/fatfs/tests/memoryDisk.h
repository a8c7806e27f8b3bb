// A disk in memory for the volume code's tests: Disk I/O and Block I/O over a byte vector, with
// 512-byte blocks. It takes its first `budget` sectors written and no more (a power cut): a
// write that crosses the cut keeps the sectors before it and fails with EFI_DEVICE_ERROR.
#pragma once

#include <string.h>

#include <algorithm>
#include <vector>

#include "simFat.h"

struct MemoryDisk {
    EFI_DISK_IO_PROTOCOL dio; // first
    EFI_BLOCK_IO_PROTOCOL bio;
    EFI_BLOCK_IO_MEDIA media;
    std::vector<UINT8> bytes;
    UINT64 budget = ~0ull, written = 0;

    static EFI_STATUS EFIAPI readDisk(EFI_DISK_IO_PROTOCOL *This, UINT32, UINT64 off, UINTN n, VOID *buf)
    {
        auto *d = reinterpret_cast<MemoryDisk *>(This);
        if (off > d->bytes.size() || n > d->bytes.size() - off)
            return EFI_INVALID_PARAMETER;
        memcpy(buf, d->bytes.data() + off, n);
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI writeDisk(EFI_DISK_IO_PROTOCOL *This, UINT32, UINT64 off, UINTN n, VOID *buf)
    {
        auto *d = reinterpret_cast<MemoryDisk *>(This);
        if (off > d->bytes.size() || n > d->bytes.size() - off)
            return EFI_INVALID_PARAMETER;
        // by the sectors the write touches
        for (UINT64 at = off; at < off + n;) {
            UINT64 end = std::min<UINT64>(off + n, (at / 512 + 1) * 512);
            if (d->written >= d->budget)
                return EFI_DEVICE_ERROR;
            ++d->written;
            memcpy(d->bytes.data() + at, static_cast<UINT8 *>(buf) + (at - off), end - at);
            at = end;
        }
        return EFI_SUCCESS;
    }
    // Sets up the protocols over `size` bytes of zeros.
    void init(size_t size)
    {
        dio = {};
        bio = {};
        media = {};
        bytes.assign(size, 0);
        dio.ReadDisk = readDisk;
        dio.WriteDisk = writeDisk;
        media.MediaId = 1;
        media.BlockSize = 512;
        media.LastBlock = size / 512 - 1;
        bio.Media = &media;
    }
};
