/* The manufacturing record (manufData of the board-bound store) as the product check reads it,
   and the board table. A record: 16 bytes not read here, a u32 name length N, N bytes of name, a
   u32 value length V, V bytes of value and one more byte; the next record follows. Every length
   is checked against the data. */
#ifndef MANUF_DATA_H
#define MANUF_DATA_H

#include "Uefi.h"

#define FAMILY_CHARS 49u

/* The value of the first record named exactly "ProductFamily", cut to 49 characters and
   terminated, in Family; TRUE when found. Data of Size bytes may be anything. */
#ifdef __cplusplus
extern "C" {
#endif

BOOLEAN ManufProductFamily(const UINT8 *Data, UINTN Size, CHAR8 Family[FAMILY_CHARS + 1]);

/* The board table: the family id of a board code (an unknown code gives that of code 0), and
   the code of a family id (none: 0). */
const CHAR8 *BoardFamily(UINT32 Code);
UINT32 BoardCodeOfFamily(const CHAR8 *Family);

#ifdef __cplusplus
}
#endif

#endif
