#include "ManufData.h"

#include <string.h>

#define RECORD_SKIP 16u
static const CHAR8 gFamilyName[] = "ProductFamily";

typedef struct {
    UINT32 Code;
    const CHAR8 *Name; /* shown, not used by the check */
    const CHAR8 *Family;
} BOARD;

static const BOARD gBoards[] = {
    {0, "UNKNOWN", "000000-0000"},   {0x100, "Brume", "6D6670-0005"}, {0x107, "Feldo", "736664-0005"},
    {0x104, "Ossel", "6D6670-0010"}, {0x105, "Tresk", "647364-0010"},
};
#define BOARD_COUNT (sizeof gBoards / sizeof gBoards[0])

static UINT32 le32(const UINT8 *P)
{
    return (UINT32)P[0] | (UINT32)P[1] << 8 | (UINT32)P[2] << 16 | (UINT32)P[3] << 24;
}

BOOLEAN ManufProductFamily(const UINT8 *Data, UINTN Size, CHAR8 Family[FAMILY_CHARS + 1])
{
    Family[0] = 0;
    UINTN at = 0;
    while (Data && at < Size) {
        /* each step checks that what it reads lies inside the data */
        if (Size - at < RECORD_SKIP + 4)
            return FALSE;
        UINTN p = at + RECORD_SKIP;
        UINT32 n = le32(Data + p);
        p += 4;
        if (n > Size - p)
            return FALSE;
        const UINT8 *name = Data + p;
        p += n;
        if (Size - p < 4)
            return FALSE;
        UINT32 v = le32(Data + p);
        p += 4;
        if (v > Size - p)
            return FALSE;
        const UINT8 *value = Data + p;
        p += v;
        if (Size - p < 1)
            return FALSE;
        if (n == sizeof gFamilyName - 1 && memcmp(name, gFamilyName, n) == 0) {
            UINTN k = 0;
            while (k < v && k < FAMILY_CHARS && value[k]) {
                Family[k] = (CHAR8)value[k];
                ++k;
            }
            Family[k] = 0;
            return TRUE;
        }
        at = p + 1;
    }
    return FALSE;
}

const CHAR8 *BoardFamily(UINT32 Code)
{
    for (UINTN i = 0; i < BOARD_COUNT; ++i)
        if (gBoards[i].Code == Code)
            return gBoards[i].Family;
    return gBoards[0].Family;
}

UINT32 BoardCodeOfFamily(const CHAR8 *Family)
{
    for (UINTN i = 0; i < BOARD_COUNT; ++i)
        if (strcmp(gBoards[i].Family, Family) == 0)
            return gBoards[i].Code;
    return 0;
}
