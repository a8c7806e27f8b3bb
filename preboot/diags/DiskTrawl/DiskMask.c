/* The drive mask: bits, its text, the "-drives" list and the error codes by drive. */
#include <stdio.h>
#include <string.h>

#include "DiskTrawl.h"

/* Keeps a set of drives as one bit per zero-based index, bit Index % 8 of byte Index / 8, and
   converts it to and from text. The list parser takes numbers counted from 1 and shifts them down
   by one. The setters and the parser go through DiskMaskSet, which ignores an index beyond the
   mask, as this test gives FALSE for one. */
BOOLEAN DiskMaskTest(const UINT8 *Mask, UINT32 Index)
{
    return Index < DISK_MAX_DRIVES && (Mask[Index / 8] >> (Index % 8) & 1) != 0;
}

VOID DiskMaskSet(UINT8 *Mask, UINT32 Index)
{
    if (Index < DISK_MAX_DRIVES)
        Mask[Index / 8] = (UINT8)(Mask[Index / 8] | 1u << (Index % 8));
}

VOID DiskMaskOnly(UINT8 *Mask, UINT32 Index)
{
    memset(Mask, 0, DISK_MASK_BYTES);
    DiskMaskSet(Mask, Index);
}

BOOLEAN DiskMaskEmpty(const UINT8 *Mask) { return !(Mask[0] | Mask[1] | Mask[2] | Mask[3]); }

/* Looks only at installed drives, unlike DiskMaskEmpty: with two drives, a mask holding just bit 5
   is not empty but gives FALSE here. */
BOOLEAN DiskMaskAnyDrive(const UINT8 *Mask)
{
    for (UINT32 i = 0; i < gDisk.Count; ++i)
        if (DiskMaskTest(Mask, i))
            return TRUE;
    return FALSE;
}

/* An empty mask also gives 0, the same as drive 0; a caller that must tell them apart has to check
   DiskMaskEmpty. */
UINT32 DiskMaskFirst(const UINT8 *Mask)
{
    for (UINT32 i = 0; i < DISK_MAX_DRIVES; ++i)
        if (DiskMaskTest(Mask, i))
            return i;
    return 0;
}

VOID DiskMaskText(const UINT8 *Mask, CHAR8 *Out)
{
    /* Highest byte first, so it reads as one number: drives 0 and 9 give "00000201". Out needs 9
       bytes. */
    snprintf(Out, 9, "%02x%02x%02x%02x", Mask[3], Mask[2], Mask[1], Mask[0]);
}

/* A finished number k: a drive alone, or the end of a pending range a-k. Drive numbers count from
   1 and stop at the mask's 32 drives (a larger one is refused, not dropped). */
static BOOLEAN takeNumber(UINT8 *Mask, UINT32 K, BOOLEAN Pending, UINT32 A, BOOLEAN AtComma)
{
    if (!Pending) {
        if (K > DISK_MAX_DRIVES) {
            UdmPrintEngine("Invalid Test Index\r\n");
            return FALSE;
        }
        /* 0 is accepted and selects nothing, which also keeps K - 1 from wrapping. */
        if (K)
            DiskMaskSet(Mask, K - 1);
        return TRUE;
    }
    /* A range must rise, so "3-3" and "5-2" are refused. */
    if (!(A < K && K <= DISK_MAX_DRIVES)) {
        UdmPrintEngine(AtComma ? "Invalid Drive Index\r\n" : "Invalid Test Index\r\n");
        return FALSE;
    }
    for (UINT32 d = A ? A : 1; d <= K; ++d)
        DiskMaskSet(Mask, d - 1);
    return TRUE;
}

BOOLEAN DiskParseDriveList(const CHAR8 *Value, UINT8 *Mask, UINT32 Count)
{
    memset(Mask, 0, DISK_MASK_BYTES);
    if (!Value || !*Value)
        return TRUE;
    /* Means every drive, and has to be caught before the loop, which would pass over the sign and
       select drive 1. */
    if (!strcmp(Value, "-1")) {
        for (UINT32 i = 0; i < Count && i < DISK_MAX_DRIVES; ++i)
            DiskMaskSet(Mask, i);
        return TRUE;
    }
    UINT32 number = 0, start = 0;
    BOOLEAN have = FALSE, pending = FALSE;
    for (const CHAR8 *p = Value; *p && *p != ' ' && *p != '\t'; ++p) {
        if (*p >= '0' && *p <= '9') {
            /* Stops growing past 100000, so a long digit string cannot wrap round to a valid drive
               number. */
            number = number > 100000u ? number : number * 10u + (UINT32)(*p - '0');
            have = TRUE;
        } else if (*p == ',' && have) {
            if (!takeNumber(Mask, number, pending, start, TRUE))
                return FALSE;
            pending = have = FALSE;
            number = 0;
        } else if (*p == '-' && have) {
            start = number;
            pending = TRUE;
            have = FALSE;
            number = 0;
        }
    }
    return have ? takeNumber(Mask, number, pending, start, FALSE) : TRUE;
}

UINT32 DiskErrorCode(UINT32 Kind, UINT32 N)
{
    if (Kind == DiskKindRaw)
        return N <= 14 ? 1009u + N : 849u + N;
    /* The two tables give each kind its own codes: kind 1 gives 771 and 772 for N 0 and 1, then
       783 to 788 for N 2 to 7. */
    static const UINT32 first[] = {769, 771, 775, 773}, second[] = {775, 781, 793, 787};
    if (Kind > DiskKindLong || N >= 8)
        return 1009u + N;
    return N < 2 ? first[Kind] + N : second[Kind] + N;
}
