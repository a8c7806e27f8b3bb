/* What the flex widgets and the standard menu entries share of the DDE texts: the readers of
 * "value=%u", "index=%u" and dotted addresses, quoted values, the YES and NO elements of a
 * table, the number's parameter text, and a UTF-8 cut on a character boundary. */
#ifndef MENU_DDE_TEXT_H
#define MENU_DDE_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "flexMenuWidgets.h"
#include "qvString.h"

namespace menuDde {

/* A decimal number at p (digits only, 32 bits); p moves past it. */
inline bool decimal(const char *&p, uint32_t &out)
{
    uint64_t v = 0;
    const char *start = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
        p++;
    }
    out = (uint32_t)v;
    return p != start;
}

/* "prefix" then a decimal number; the rest of the text is not looked at. */
inline bool prefixed(const char *text, const char *prefix, uint32_t &out)
{
    size_t n = strlen(prefix);
    if (text == nullptr || strncmp(text, prefix, n) != 0)
        return false;
    const char *p = text + n;
    return decimal(p, out);
}

/* Four decimal numbers below 256 separated by full stops; the rest is not looked at. */
inline bool dotted(const char *p, uint8_t octets[4])
{
    if (p == nullptr)
        return false;
    for (int k = 0; k < 4; k++) {
        uint32_t v;
        if (k > 0 && *p++ != '.')
            return false;
        if (!decimal(p, v) || v > 255)
            return false;
        octets[k] = (uint8_t)v;
    }
    return true;
}

/* name="value" onto out (no name: the quoted value alone), inner double quotes made single. */
inline void quoted(qvTools::string &out, const char *name, const qvTools::string &value)
{
    qvTools::string v = value;
    qvTools::replaceDoubleQuotes(v);
    if (name != nullptr) {
        out += name;
        out += "=";
    }
    out += "\"";
    out += v;
    out += "\"";
}

/* The YES element of a YES/NO table: the first of value 1, else element 0. */
inline uint32_t yesIndex(const MenuSelectionTable *t)
{
    for (uint32_t k = 0; k < t->count; k++)
        if (t->elements[k].value == 1)
            return k;
    return 0;
}

inline uint32_t noIndex(const MenuSelectionTable *t)
{
    for (uint32_t k = 0; k < t->count; k++)
        if (t->elements[k].value == 0)
            return k;
    return 0;
}

/* A number's parameter text. */
inline void numberParameter(qvTools::string &out, uint32_t value, uint32_t minimum, uint32_t maximum, int largeStep)
{
    out.clear();
    out.format("value=%u, min=%u, max=%u, single-step=1, large-step=%d, wrap=1, format=dec, percent=0", value, minimum,
               maximum, largeStep);
}

/* Cuts the zero-terminated text to at most limit bytes without splitting a character: the
 * new length. */
inline size_t cutUtf8(char *text, size_t limit)
{
    size_t n = strlen(text);
    if (n <= limit)
        return n;
    n = limit;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    text[n] = '\0';
    return n;
}

} // namespace menuDde

#endif
