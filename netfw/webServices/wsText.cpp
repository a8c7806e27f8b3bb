// The bounded text of wsText.h.
#include "wsText.h"

#include <stdarg.h>
#include <stdio.h>

void WsTextOut::add(const char *format, ...)
{
    if (!fits)
        return;
    va_list list;
    va_start(list, format);
    int n = vsnprintf(text + length, size - length, format, list);
    va_end(list);
    if (n < 0 || (size_t)n >= size - length) {
        fits = false;
        text[length] = '\0';
        return;
    }
    length += (size_t)n;
}
