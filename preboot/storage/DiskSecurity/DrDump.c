/* Sector dump (command 0) and the hex dump the reports share. */
#include "DiskReports.h"
#include "DiskSecurity.h"

static const CHAR8 gStars[] = "***************************************************\n";

VOID DrHexDump(const CHAR8 *Title, const UINT8 *Data, UINTN Size)
{
    PbPrint("%s", gStars);
    PbPrint("***    %s                             ***\n", Title);
    for (UINTN section = 0; section + 512 <= Size; section += 512) {
        for (UINTN row = 0; row < 16; row++) {
            PbPrint(row < 10 ? "\nRow %u:  " : "\nRow %u: ", (unsigned)row);
            for (UINTN i = 0; i < 32; i++)
                PbPrint(i % 4 ? "%02x" : " %02x", Data[section + row * 32 + i]);
        }
        PbPrint("\n");
    }
    PbPrint("%s", gStars);
}

EFI_STATUS DrSectors(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count, BOOLEAN Write)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = DsBlockIo(Disk, &bio);
    if (EFI_ERROR(s))
        return s;
    UINT32 bs = bio->Media->BlockSize;
    UINT8 *block = PbAlloc(bs);
    if (!block)
        return EFI_OUT_OF_RESOURCES;
    for (UINT32 i = 0; i < Count && !EFI_ERROR(s); i++) {
        EFI_LBA lba = (EFI_LBA)FirstLba + i;
        if (Write) {
            DrFillPattern(block, bs);
            s = bio->WriteBlocks(bio, bio->Media->MediaId, lba, bs, block);
        } else {
            s = bio->ReadBlocks(bio, bio->Media->MediaId, lba, bs, block);
        }
        if (!EFI_ERROR(s))
            DrHexDump(Write ? "WriteBlock" : "ReadBlock", block, bs);
    }
    PbFree(block);
    return s;
}

EFI_STATUS DrSectorDump(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count)
{
    return DrSectors(Disk, FirstLba, Count, FALSE);
}
