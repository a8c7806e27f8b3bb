// UTF-8 helpers of qvTools.
#include "qvUtf8.h"

#include <string.h>

#include "ConvertUTF.h"

namespace qvTools {
namespace utf8 {

namespace {
// Steps through, counts and cuts UTF-8 text by character, and converts it to UTF-16. The stepping,
// counting and cutting functions rest on nextChar, so they agree on where a character ends, even
// in malformed text. Cutting and deleting work in place on a writable, zero-terminated buffer.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The lead byte's announced length is not checked: a byte from 0x80 up takes all continuation
// bytes after it, so "\x80\x80x" is two characters. The terminator is not a continuation byte,
// which ends the loop.
const char *nextChar(const char *p)
{
    unsigned char c = (unsigned char)*p;
    if (c == 0)
        return p;
    p++;
    if (c >= 0x80)
        while (isContinuation((unsigned char)*p))
            p++;
    return p;
}
} // namespace

const char *utf8_next_N_char_addr(const char *text, int n)
{
    for (int k = 0; k < n && *text != '\0'; k++)
        text = nextChar(text);
    return text;
}

int utf8_char_count(const char *text)
{
    int n = 0;
    while (*text != '\0') {
        text = nextChar(text);
        n++;
    }
    return n;
}

void utf8_char_truncate(char *text, int n)
{
    if (n < 0)
        n = 0;
    *(char *)utf8_next_N_char_addr(text, n) = '\0';
}

void utf8_byte_truncate(char *text, int maximumBytes)
{
    if (maximumBytes < 0) {
        text[0] = '\0';
        return;
    }
    char *p = text;
    while (*p != '\0') {
        char *next = (char *)nextChar(p);
        // Stops before a character that would pass the limit, so none is split: a three-byte
        // character with a limit of 2 leaves empty text.
        if (next - text > maximumBytes)
            break;
        p = next;
    }
    *p = '\0';
}

void utf8_delete_front_chars(char *text, int n)
{
    const char *rest = utf8_next_N_char_addr(text, n);
    if (rest == text)
        return;
    memmove(text, rest, strlen(rest) + 1);
}

// Converts the first character alone; four-byte forms, stray continuation bytes and broken
// sequences give a space. For E2 82 AC the value goes 2, then 2 * 64 + 2 = 130, then 130 * 64 +
// 0x2C = 0x20AC.
uint16_t convert_utf8_to_utf16_BMP(const char *text, uint16_t *out)
{
    const unsigned char *p = (const unsigned char *)text;
    uint32_t value;
    if (p[0] == 0) {
        value = 0;
    } else if (p[0] < 0x80) {
        value = p[0];
    } else {
        int extra = (p[0] & 0xE0) == 0xC0 ? 1 : (p[0] & 0xF0) == 0xE0 ? 2 : -1;
        value = extra == 1 ? (p[0] & 0x1Fu) : (p[0] & 0x0Fu);
        for (int k = 1; k <= extra && extra > 0; k++) {
            // Also catches the terminator, so a cut sequence is not read past its end.
            if (!isContinuation(p[k])) {
                extra = -1;
                break;
            }
            value = value * 64 + (p[k] & 0x3Fu);
        }
        if (extra < 0)
            value = 0x20;
    }
    if (out != nullptr)
        *out = (uint16_t)value;
    return (uint16_t)value;
}

int convert_utf8_to_utf16(const char *text, uint16_t *destination, int destinationBytes)
{
    if (text == nullptr || destination == nullptr || destinationBytes < 0)
        return -1;
    const UTF8 *source = (const UTF8 *)text;
    UTF16 *target = destination;
    // The size is given in bytes but the limit in 16-bit units, hence the halving. The source
    // range leaves out the terminator, so none is written.
    ConversionResult r = ConvertUTF8toUTF16(&source, source + strlen(text), &target, destination + destinationBytes / 2,
                                            strictConversion);
    return r == conversionOK ? 0 : -1;
}

} // namespace utf8
} // namespace qvTools
