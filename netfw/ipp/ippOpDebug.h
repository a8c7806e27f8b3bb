// The operations' debug lines, printed when their bit of ipp_debug_mode is set; they carry no
// behaviour.
#ifndef IPP_OP_DEBUG_H
#define IPP_OP_DEBUG_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

extern uint32_t ipp_debug_mode;

inline void ippOpDebugLine(uint32_t bit, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline void ippOpDebugLine(uint32_t bit, const char *format, ...)
{
    if ((ipp_debug_mode & bit) == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

#define IPP_OP_DEBUG(bit, text, ...) \
    ippOpDebugLine(bit, "[%s:%s:%d] " text "\n", __FILE__, __func__, __LINE__, ##__VA_ARGS__)

#endif
