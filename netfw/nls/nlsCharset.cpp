// Conversions between UTF-8, code points and the legacy symbol sets; UTF-8 measuring and cutting.
#include <stdlib.h>
#include <string.h>

#include "nls.h"
#include "nlsCharsetTables.h"
#include "vslMemLib.h"

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool searchRoman8(uint16_t cp, uint8_t *out)
{
    for (int k = 0; k < 96; k++)
        if (nlsRoman8ToUnicode[k] == cp && cp != 0x007F) {
            *out = (uint8_t)(0xA0 + k);
            return true;
        }
    return false;
}

bool searchMacRoman(uint16_t cp, uint8_t *out)
{
    for (int k = 0; k < 128; k++)
        if (nlsMacRomanToUnicode[k] == cp) {
            *out = (uint8_t)(0x80 + k);
            return true;
        }
    return false;
}

bool fromTable(const uint8_t *table, int index, uint8_t *out)
{
    if (table[index] == 0)
        return false;
    *out = table[index];
    return true;
}

bool toLegacy(uint16_t cp, uint8_t *out, int set)
{
    switch (set) {
    case NLS_SET_ROMAN8:
        if (cp < 0xA0) {
            *out = (uint8_t)cp;
            return true;
        }
        if (cp <= 0xFF)
            return fromTable(nlsUnicodeToRoman8, cp - 0xA0, out);
        return searchRoman8(cp, out);
    case NLS_SET_ISO8859_2:
        if (cp < 0xA0) {
            *out = (uint8_t)cp;
            return true;
        }
        if (cp <= 0xFF)
            return fromTable(nlsUnicodeToIso8859_2, cp - 0xA0, out);
        if (cp >= 0x102 && cp <= 0x17E)
            return fromTable(nlsUnicode0102ToIso8859_2, cp - 0x102, out);
        switch (cp) {
        case 0x02C7: *out = 0xB7; return true;
        case 0x02D8: *out = 0xA2; return true;
        case 0x02D9: *out = 0xFF; return true;
        case 0x02DB: *out = 0xB2; return true;
        case 0x02DD: *out = 0xBD; return true;
        default: return false;
        }
    case NLS_SET_ISO8859_9:
        if (cp < 0xA0) {
            *out = (uint8_t)cp;
            return true;
        }
        if (cp <= 0xFF)
            return fromTable(nlsUnicodeToIso8859_9, cp - 0xA0, out);
        switch (cp) {
        case 0x011E: *out = 0xD0; return true;
        case 0x011F: *out = 0xF0; return true;
        case 0x0130: *out = 0xDD; return true;
        case 0x0131: *out = 0xFD; return true;
        case 0x015E: *out = 0xDE; return true;
        case 0x015F: *out = 0xFE; return true;
        default: return false;
        }
    case NLS_SET_ISO8859_5:
        if (cp < 0xA0 || cp == 0xA0 || cp == 0xAD) {
            *out = (uint8_t)cp;
            return true;
        }
        if (cp == 0xA7) {
            *out = 0xFD;
            return true;
        }
        if (cp == 0x2116) {
            *out = 0xF0;
            return true;
        }
        if (cp >= 0x400 && cp <= 0x45F)
            return fromTable(nlsUnicode0400ToIso8859_5, cp - 0x400, out);
        return false;
    case NLS_SET_MAC_ROMAN:
        if (cp < 0x80) {
            *out = (uint8_t)cp;
            return true;
        }
        return searchMacRoman(cp, out);
    case NLS_SET_ISO8859_1:
        if (cp <= 0xFF) {
            *out = (uint8_t)cp;
            return true;
        }
        return false;
    default:
        if (cp < 0xA0) {
            *out = (uint8_t)cp;
            return true;
        }
        return false;
    }
}

int putUtf8(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | ((cp >> 12) & 0x0F));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
}

} // namespace

extern "C" {

int nlsConvertUnicodeUTF8ToUnicodeUCS2(const char *text, uint16_t *codePoint)
{
    const unsigned char *p = (const unsigned char *)text;
    uint16_t cp = 0;
    int used;
    if (p[0] == 0) {
        used = 0;
    } else if (p[0] < 0x80) {
        cp = p[0];
        used = 1;
    } else if ((p[0] & 0xE0) == 0xC0 || (p[0] & 0xF0) == 0xE0) {
        int extra = (p[0] & 0xE0) == 0xC0 ? 1 : 2;
        uint32_t v = extra == 1 ? (p[0] & 0x1Fu) : (p[0] & 0x0Fu);
        used = 1;
        bool whole = true;
        for (int k = 1; k <= extra; k++) {
            if (!isContinuation(p[k])) {
                whole = false;
                break;
            }
            v = (v << 6) | (p[k] & 0x3Fu);
            used++;
        }
        cp = whole ? (uint16_t)v : 0x20;
    } else {
        cp = 0x20;
        used = 1;
    }
    if (codePoint != nullptr)
        *codePoint = cp;
    return used;
}

int nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t codePoint, char *out)
{
    int n = putUtf8(codePoint, out);
    out[n] = '\0';
    return n;
}

int nlsConvertStringISO_8859_1ToUnicodeUTF8(const char *in, char *out)
{
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p; p++)
        n += putUtf8(*p, out + n);
    out[n] = '\0';
    return n;
}

int qvNLSConvertStringISO_8859_1ToUnicodeUTF8(const char *in, char *out)
{
    return nlsConvertStringISO_8859_1ToUnicodeUTF8(in, out);
}

int nlsConvertStringAppleMacRomanToUnicodeUTF8(const char *in, char *out)
{
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p; p++)
        n += putUtf8(*p < 0x80 ? *p : nlsMacRomanToUnicode[*p - 0x80], out + n);
    out[n] = '\0';
    return n;
}

int qvNLSConvertStringAppleMacRomanToUnicodeUTF8(const char *in, char *out)
{
    return nlsConvertStringAppleMacRomanToUnicodeUTF8(in, out);
}

int nlsConvertStringQVRoman8ToISO_8859_1(const char *in, char *out)
{
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p; p++)
        out[n++] = (char)(*p < 0xA0 ? *p : (nlsRoman8ToUnicode[*p - 0xA0] & 0xFF));
    out[n] = '\0';
    return n;
}

int nlsConvertUnicodeUCS2ToLegacy(uint16_t codePoint, uint8_t *out, int set)
{
    uint8_t b;
    if (toLegacy(codePoint, &b, set)) {
        *out = b;
        return 1;
    }
    *out = '-';
    return 0;
}

int nlsConvertStringUnicodeUTF8ToLegacySized(const char *text, char *out, int size, int set, int *complete, int *more)
{
    int n = 0, all = 1;
    if (more != nullptr)
        *more = 0;
    if (size < 1) {
        if (complete != nullptr)
            *complete = 0;
        if (more != nullptr)
            *more = text[0] != '\0';
        return 0;
    }
    const char *p = text;
    while (*p != '\0') {
        if (n >= size - 1) {
            if (more != nullptr)
                *more = 1;
            break;
        }
        uint16_t cp;
        p += nlsConvertUnicodeUTF8ToUnicodeUCS2(p, &cp);
        uint8_t b;
        all &= nlsConvertUnicodeUCS2ToLegacy(cp, &b, set);
        out[n++] = (char)b;
    }
    out[n] = '\0';
    if (complete != nullptr)
        *complete = all;
    return n;
}

int nlsConvertStringUnicodeUTF8ToLegacy(const char *text, char *out, int set, int *complete)
{
    return nlsConvertStringUnicodeUTF8ToLegacySized(text, out, (int)strlen(text) + 1, set, complete, nullptr);
}

int nlsTransformStringUnicodeUTF8ToLegacy(char *text, int set)
{
    size_t n = strlen(text) + 1;
    char *copy = (char *)VANTOR_malloc((uint32_t)n);
    if (copy == nullptr)
        return (int)strlen(text);
    memcpy(copy, text, n);
    int complete;
    int len = nlsConvertStringUnicodeUTF8ToLegacySized(copy, text, (int)n, set, &complete, nullptr);
    VANTOR_free(copy);
    return len;
}

// ---- UTF-8 measuring and cutting, by the characters the decoder splits

int nlsUtf8_CharCount(const char *text)
{
    int n = 0;
    for (int step; (step = nlsConvertUnicodeUTF8ToUnicodeUCS2(text, nullptr)) > 0; text += step)
        n++;
    return n;
}

int nlsUtf8_ByteCount(const char *text) { return (int)strlen(text); }

int nlsUtf8_CharOffset(const char *text, int n)
{
    int offset = 0;
    for (int k = 0; k < n; k++) {
        int step = nlsConvertUnicodeUTF8ToUnicodeUCS2(text + offset, nullptr);
        if (step == 0)
            break;
        offset += step;
    }
    return offset;
}

void nlsUtf8_Truncate(char *text, int n)
{
    if (n < 0)
        n = 0;
    text[nlsUtf8_CharOffset(text, n)] = '\0';
}

void nlsUtf8_TruncateAtByteOffset(char *text, int offset)
{
    int length = (int)strlen(text);
    if (offset < 0 || offset > length)
        return;
    text[offset] = '\0';
    while (offset > 0 && (unsigned char)text[offset - 1] >= 0x80)
        text[--offset] = '\0';
}

int nlsUtf8_DeleteAtFront(char *text, int n)
{
    int offset = nlsUtf8_CharOffset(text, n);
    if (offset > 0)
        memmove(text, text + offset, strlen(text + offset) + 1);
    return offset;
}

void nlsUtf8_ReplaceAtFront(char *text, const char *replacement)
{
    if (replacement == nullptr || replacement[0] == '\0')
        return;
    int chars = nlsUtf8_CharCount(replacement);
    if (chars > nlsUtf8_CharCount(text))
        return;
    int bytes = (int)strlen(replacement);
    int covered = nlsUtf8_CharOffset(text, chars);
    if (bytes > covered)
        return;
    memmove(text + bytes, text + covered, strlen(text + covered) + 1);
    memcpy(text, replacement, bytes);
}

void nlsUtf8_FixLabelAndValue(char *label, char *value, int width, const char *marker)
{
    if (width < 0)
        width = 0;
    nlsUtf8_Truncate(label, width);
    int room = width - nlsUtf8_CharCount(label) - 1;
    if (room < 0)
        room = 0;
    int chars = nlsUtf8_CharCount(value);
    if (chars <= room)
        return;
    nlsUtf8_DeleteAtFront(value, chars - room);
    nlsUtf8_ReplaceAtFront(value, marker);
}

void nlsUtf8_PrintStringInfo(void) {}

} // extern "C"
