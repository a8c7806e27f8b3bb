/* Tables of the legacy symbol sets. */
#ifndef NLS_CHARSET_TABLES_H
#define NLS_CHARSET_TABLES_H

#include <stdint.h>

extern const uint16_t nlsRoman8ToUnicode[96];
extern const uint8_t nlsUnicodeToRoman8[96];
extern const uint8_t nlsUnicodeToIso8859_2[96];
extern const uint8_t nlsUnicodeToIso8859_9[96];
extern const uint8_t nlsUnicode0102ToIso8859_2[125];
extern const uint8_t nlsUnicode0400ToIso8859_5[96];
extern const uint16_t nlsMacRomanToUnicode[128];

#endif
