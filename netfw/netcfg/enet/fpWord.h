// The 32-bit value of a port object's handler: written into the caller's buffer when it holds
// one, read from a value set.
#ifndef FP_WORD_H
#define FP_WORD_H

#include <stdint.h>
#include <string.h>

inline int fpPutWord(void *buffer, uint32_t length, uint32_t value)
{
    if (buffer != nullptr && length >= 4)
        memcpy(buffer, &value, 4);
    return 0;
}

inline uint32_t fpWord(const void *value)
{
    uint32_t v = 0;
    memcpy(&v, value, 4);
    return v;
}

#endif
