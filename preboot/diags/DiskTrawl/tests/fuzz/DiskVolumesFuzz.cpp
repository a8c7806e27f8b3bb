// Fuzz target: any bytes as a disk (the first 4 bytes its size in sectors, at most 16384; sectors
// past the bytes read as zeros). The partition scan and the FAT32, EXT3 and NTFS walkers end,
// read only inside the disk and stay inside their buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "DiskFs.h"

namespace {

struct Image {
    const uint8_t *data;
    size_t size;
    UINT64 sectors;
    UINT64 reads;
};

EFI_STATUS readImage(VOID *Context, UINT64 Lba, UINT32 Sectors, VOID *Buffer)
{
    Image *im = static_cast<Image *>(Context);
    if (Lba >= im->sectors || Sectors > im->sectors - Lba || Sectors > DISK_UNIT_SECTORS)
        abort(); // a read the bounds should have refused
    if (++im->reads > 200000)
        abort(); // a walk that does not end
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    for (UINT32 s = 0; s < Sectors; ++s) {
        UINT64 at = (Lba + s) * 512;
        size_t n = at < im->size ? (im->size - at < 512 ? im->size - at : 512) : 0;
        if (n)
            memcpy(out + 512 * s, im->data + at, n);
        memset(out + 512 * s + n, 0, 512 - n);
    }
    return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    UINT64 sectors = (UINT64)(data[0] | data[1] << 8 | data[2] << 16 | (UINT32)data[3] << 24) % 16384 + 1;
    Image im = {data + 4, size - 4, sectors, 0};
    DISK_READER r = {&im, readImage, sectors};
    std::vector<UINT8> map(DISK_UNIT_BYTES), buf(DISK_UNIT_BYTES);
    DISK_PARTITION parts[DISK_MAX_PARTITIONS];
    UINT32 count = 0;
    DiskScanPartitions(&r, map.data(), parts, &count);
    if (count > DISK_MAX_PARTITIONS)
        abort();
    for (UINT32 i = 0; i < count; ++i) {
        DISK_PARTITION *p = &parts[i];
        EFI_STATUS s = EFI_UNSUPPORTED;
        if (p->Type == 0x0C)
            s = DiskFat32Info(&r, p, map.data());
        else if (p->Type == 0x83)
            s = DiskExt3Info(&r, p, map.data());
        else if (p->Type == 0x07)
            s = DiskNtfsInfo(&r, p, map.data());
        if (EFI_ERROR(s))
            continue;
        p->Valid = TRUE;
        for (int readData = 0; readData < 2; ++readData) {
            DISK_WALK w = {&r, map.data(), buf.data(), (BOOLEAN)readData, nullptr, nullptr, 1, 0, 0, 0};
            if (p->Type == 0x0C)
                DiskFat32Walk(&w, p);
            else if (p->Type == 0x83)
                DiskExt3Walk(&w, p);
            else
                DiskNtfsWalk(&w, p);
        }
    }
    return 0;
}
