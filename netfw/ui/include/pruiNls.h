/* Texts of the printer-UI application: the printer's language code as a card language, texts
 * by id, UTF-8 into the printer's legacy character set, and the counting, cutting and display
 * width of UTF-8 text. No state is kept between calls; any task may call them. */
#ifndef PRUI_NLS_H
#define PRUI_NLS_H

#include <stdint.h>

#include "nls.h"
#include "qvString.h"

/* The printer's language code as a card language id: 142 -> 39, 143 -> 13, 144 -> 12,
 * 148 -> 45, anything else 20. */
int pruiPeripheral2MirlLanMap(int16_t code);
/* The card language of the printer (key cKeyBpNlsLanguage): 20 for code 0, else the code as a
 * portability-API language, or, where that gives 20, mapped as above. */
qvLanguage_t pruiPrinterLanguage(void);
/* The UTF-8 text of the id (country 102) into buffer (256 bytes at least): its length, or 0
 * with an empty buffer. */
int pruiNlsGetString(uint32_t id, char *buffer, qvLanguage_t language);
/* The text of the id into text through the request (whose language and country the caller
 * presets): its length, 0 and an empty text on failure. */
int pruiGetNLS(uint32_t id, qvTools::string &text, qvUtf8Struct_t &request);
/* Two texts; the result of the first. */
int pruiGetNLS(uint32_t id1, uint32_t id2, qvTools::string &text1, qvTools::string &text2, qvUtf8Struct_t &request1,
               qvUtf8Struct_t &request2);
/* Converts the zero-terminated UTF-8 text in place into the symbol set encoding (10: the
 * language's own legacy set; a language whose texts stay UTF-8 keeps the text): the new
 * length; 0 with an empty text when the text cannot be converted. */
int pruiNlsTransformUtf8String(char *text, qvLanguage_t language, qvEncode_t encoding);
int pruiGetUtf8ByteCount(const char *text);
/* Characters of the text (a four-byte sequence counts two; control bytes, stray continuation
 * bytes and bytes above 0xF7 count nothing); a non-zero limit cuts the text before the first
 * character that would pass it and the kept count is returned. */
int pruiGetUtf8CharCount(char *text, unsigned int limit);
int pruiTruncateUtf8String(char *text, unsigned int limit);
/* Display columns: two for every non-ASCII character in the printer's languages 12, 13 and
 * 45, else the character count. */
int pruiGetunicodeStrWidth(const char *text);

#endif
