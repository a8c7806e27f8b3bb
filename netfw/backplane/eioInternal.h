// Helpers shared by the backplane's sources.
#ifndef EIO_INTERNAL_H
#define EIO_INTERNAL_H

#include <stdint.h>

#include "vslPlatform.h"

constexpr uint32_t kEioModule = 0x030B0000u;

// A fatal report of the backplane (level 16); the caller gives up the path it is on.
void eioFatal(uint32_t line, const char *text);
// An error report (level 8).
void eioError(uint32_t line, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
