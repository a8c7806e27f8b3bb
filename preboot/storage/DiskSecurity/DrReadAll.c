/* Whole-disk read (command 21): every block once, in pieces of the buffer. */
#include "DiskReports.h"
#include "DiskSecurity.h"

EFI_STATUS DrReadAll(EFI_HANDLE Disk)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = DsBlockIo(Disk, &bio);
    if (EFI_ERROR(s))
        return s;
    UINTN size = 0xA00000;
    UINT8 *buf = PbAlloc(size);
    if (!buf) {
        size = 0x500000;
        buf = PbAlloc(size);
        if (!buf)
            return EFI_OUT_OF_RESOURCES;
    }
    UINT32 bs = bio->Media->BlockSize;
    UINT64 per = size / bs, total = bio->Media->LastBlock + 1;
    for (UINT64 lba = 0; lba < total && !EFI_ERROR(s); lba += per) {
        UINT64 n = total - lba < per ? total - lba : per;
        s = bio->ReadBlocks(bio, bio->Media->MediaId, lba, (UINTN)(n * bs), buf);
    }
    PbFree(buf);
    return s;
}
