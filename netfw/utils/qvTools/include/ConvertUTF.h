/* Conversions between UTF-32, UTF-16 and UTF-8. Each takes the addresses of the source and
 * target start pointers, advances both, and returns a ConversionResult. */
#ifndef CONVERT_UTF_H
#define CONVERT_UTF_H

#include <stdint.h>

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;
typedef unsigned char Boolean;

typedef enum {
    conversionOK = 0, /* conversion complete */
    sourceExhausted = 1, /* the source ends in the middle of a character */
    targetExhausted = 2, /* no room in the target; the source stays on the character */
    sourceIllegal = 3, /* an illegal sequence in the source */
} ConversionResult;

typedef enum { strictConversion = 0, lenientConversion = 1 } ConversionFlags;

extern const char trailingBytesForUTF8[256];
extern const UTF32 offsetsFromUTF8[6];
extern const UTF8 firstByteMark[7];

ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF16 **targetStart,
                                    UTF16 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF8 **targetStart,
                                    UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF32 **targetStart,
                                    UTF32 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF8 **targetStart,
                                    UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF32 **targetStart,
                                     UTF32 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF16 **targetStart,
                                     UTF16 *targetEnd, ConversionFlags flags);
/* Whether length bytes form one legal UTF-8 character. */
Boolean isLegalUTF8(const UTF8 *source, int length);
/* Whether the character at source (ending no later than sourceEnd) is legal UTF-8. */
Boolean isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd);

#endif
