// Room in a caller's buffer handed out at the alignment asked for: where host entries put
// their strings, arrays and addresses.
#ifndef RESOLV_ARENA_H
#define RESOLV_ARENA_H

#include <stddef.h>
#include <string.h>

struct ResolvArena {
    char *base;
    size_t size, at;
    // n bytes at the next multiple of align, or null when they do not fit.
    char *take(size_t n, size_t align)
    {
        size_t start = (at + align - 1) / align * align;
        if (start > size || n > size - start)
            return nullptr;
        at = start + n;
        return base + start;
    }
    // A copy of the text with its terminator, or null.
    char *text(const char *s)
    {
        size_t n = strlen(s) + 1;
        char *p = take(n, 1);
        if (p != nullptr)
            memcpy(p, s, n);
        return p;
    }
};

#endif
