// The block table of the memory-operations menus of both builds: whole 32-byte groups of
// 16-byte rows, the first row of a group led by the full address ("%08X: "), the second by
// dots and the low byte ("......%X: "). Display size 1 shows bytes, 2 half-words, any other
// value words; the first element is the start rounded down to the element's width, and the
// elements from there up to that plus `count` bytes are shown, the rest of a row blank. The
// range is worked out in 64 bits, so a block at the top of the address space neither wraps
// nor runs for ever.
#pragma once

#include <stdint.h>

#include <functional>

// The element of w bytes (1, 2 or 4) at address a.
using UnitSource = std::function<uint32_t(uint32_t a, int w)>;
void dump_block(uint32_t start, uint32_t count, int sizeAnswer, const UnitSource& unit);
