/* The menu fonts, built from the misc-fixed fonts at build time (tools/mkfonts.py). A record:
   16 bytes name, cell height, ascent, 256 glyph entries of 3 bytes (width, offset high byte,
   offset low byte), then from byte 786 the glyphs: cell-height rows of ceil(width / 8) bytes,
   leftmost pixel in the top bit, at the entry's offset from byte 786. Codes 1 to 9, 12 and 13 are
   the menu icons. */
#ifndef MENU_FONT_H
#define MENU_FONT_H

#include "Uefi.h"

#define MENU_FONT_COUNT 4
#define MENU_FONT_GLYPHS 786u
enum { MENU_FONT_5X7, MENU_FONT_6X12, MENU_FONT_8X13, MENU_FONT_10X20 };

typedef struct {
    const UINT8 *Data;
    UINT32 Size;
} MENU_FONT_RECORD;

extern const MENU_FONT_RECORD gMenuFonts[MENU_FONT_COUNT];

#endif
