/* The drive's IDENTIFY DEVICE and SMART data: texts, size, sector sizes, SMART flags, self-test
   times and the self-test execution status. Reads only inside the 512 bytes. */
#include <string.h>

#include "DiskTrawl.h"

/* Decodes the raw 512-byte IDENTIFY and SMART blocks into ATA_DRIVE_DATA fields and a self-test
   status with its text. The IDENTIFY parser reads through this little-endian word helper, while
   the SMART parsers index bytes directly. The parsers keep no state and do not depend on each
   other's order; the caller supplies full blocks. */
static UINT16 word(const UINT8 *Data, UINT32 Index) { return (UINT16)(Data[2 * Index] | Data[2 * Index + 1] << 8); }

/* Words First.. (Count of them), each word's bytes swapped into reading order, blanks trimmed. */
static VOID ataString(const UINT8 *Data, UINT32 First, UINT32 Count, CHAR8 *Out)
{
    /* Out needs 2 * Count + 1 bytes. The high byte of a word is the earlier character, so the
       stored bytes "DW" come out as "WD". */
    UINT32 n = 0;
    for (UINT32 i = 0; i < Count; ++i) {
        UINT16 w = word(Data, First + i);
        Out[n++] = (CHAR8)(w >> 8);
        Out[n++] = (CHAR8)w;
    }
    Out[n] = 0;
    while (n && (Out[n - 1] == ' ' || Out[n - 1] == 0))
        Out[--n] = 0;
    UINT32 lead = 0;
    while (Out[lead] == ' ')
        ++lead;
    /* The ranges overlap, hence memmove; the extra 1 carries the terminator. An all-blank text was
       already cut to length 0 and stays empty. */
    memmove(Out, Out + lead, n - lead + 1);
}

VOID DiskParseIdentify(const UINT8 *Id, ATA_DRIVE_DATA *D)
{
    ataString(Id, 27, 20, D->Model);
    ataString(Id, 23, 4, D->Firmware);
    ataString(Id, 10, 10, D->Serial);
    D->Lba48 = (word(Id, 83) & 0x0400) != 0;
    UINT64 sectors = 0;
    if (D->Lba48) {
        /* Goes from word 103 down to 100 because the most significant word is stored last. */
        for (int i = 3; i >= 0; --i)
            sectors = sectors << 16 | word(Id, 100 + (UINT32)i);
    } else {
        sectors = (UINT64)word(Id, 60) | (UINT64)word(Id, 61) << 16;
    }
    /* A sector count of 0 gives 0 instead of wrapping to the largest LBA. */
    D->LastLba = sectors ? sectors - 1 : 0;
    UINT16 w106 = word(Id, 106);
    D->LogicalSectorSize = D->PhysicalSectorSize = 512;
    /* The word counts only when its top two bits are 01; otherwise both sizes stay at 512. */
    if ((w106 & 0xC000) == 0x4000) {
        if (w106 & 0x1000) {
            UINT32 words = (UINT32)word(Id, 117) | (UINT32)word(Id, 118) << 16;
            D->LogicalSectorSize = D->PhysicalSectorSize = words * 2;
        } else {
            /* The low four bits are a power of two: 0x6003 gives 512 << 3 = 4096 bytes. */
            D->PhysicalSectorSize = 512u << (w106 & 0x0F);
        }
    }
    D->SmartSupported = (word(Id, 84) & 0x0002) != 0;
    D->SmartEnabled = (word(Id, 85) & 0x0001) != 0;
}

VOID DiskParseSmartTimes(const UINT8 *Smart, ATA_DRIVE_DATA *D)
{
    D->ShortSeconds = (UINT32)Smart[372] * 60;
    UINT32 ext = Smart[373];
    /* 0xFF in the one-byte minutes field means the time is in the 16-bit field instead: bytes
       0x2C, 0x01 are 300 minutes, or 18000 seconds. */
    if (ext == 0xFF)
        ext = (UINT32)Smart[375] | (UINT32)Smart[376] << 8;
    D->ExtendedSeconds = ext * 60;
    D->AccessDisabledDuringDst = (Smart[367] & 0x04) != 0;
}

VOID DiskParseSelfTestStatus(const UINT8 *Smart, UINT32 *Status, UINT32 *Percent)
{
    /* The high nibble is the status and the low one the tenths still to run: 0xF3 gives status 15
       and 70 percent done. */
    UINT32 b = Smart[363], left = b & 0x0F;
    *Status = b >> 4;
    /* tenths left above 10 are not defined: read as none done */
    *Percent = left > 10 ? 0 : (10 - left) * 10;
}

/* Indexed by the status nibble, so the order is fixed. Statuses 9 to 15 have no entry and get the
   reserved text. */
static const CHAR8 *const gTexts[] = {
    "The previous self-test routine completed without error or no self-test has ever been run",
    "The self-test routine was aborted by the host",
    "The self-test routine was interrupted by the host with a hardware or software reset",
    "A fatal error or unknown test error occurred while the device was executing its self-test routine",
    "The previous self-test completed having a test element that failed and the test element that failed is not "
    "known",
    "The previous self-test completed having the electrical element of the test failed",
    "The previous self-test completed having the servo (and/or seek) test element of the test failed",
    "The previous self-test completed having the read element of the test failed",
    "The previous self-test completed having a test element that failed and the device is suspected of having "
    "handling damage.",
};

const CHAR8 *DiskSelfTestText(UINT32 Status)
{
    return Status < sizeof gTexts / sizeof gTexts[0] ? gTexts[Status] : "Reserved self-test status";
}
