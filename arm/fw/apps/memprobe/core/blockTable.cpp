// The block dump of every "Block read" item: whole 32-byte frames of 16-byte lines.
#include "memprobeBlockTable.h"

#include "memprobeDialogue.h"

void dump_block(uint32_t start, uint32_t count, int sizeAnswer, const UnitSource& unit) {
  int w = sizeAnswer == 1 ? 1 : sizeAnswer == 2 ? 2
                                                : 4;
  uint32_t m = w == 1 ? 0xF : w == 2 ? 0xE
                                     : 0xC;
  uint32_t first = start & ~static_cast<uint32_t>(w - 1);
  // The range and the frame in 64 bits: a block at the top of the address space neither
  // wraps to nothing nor walks for ever.
  uint64_t end = static_cast<uint64_t>(first) + count;
  uint64_t from = first & ~0x1Fu;
  uint64_t to = (end + 31) & ~static_cast<uint64_t>(31);
  // A stopped dialogue shows nothing more: the table ends with it.
  for (uint64_t a64 = from; a64 < to && !dialogue_stopped(); a64 += w) {
    uint32_t a = static_cast<uint32_t>(a64);
    if ((a & 31) == 0) {
      out_printf("%08X: ", a);
    } else if ((a & 15) == 0) {
      out_printf("......%X: ", a & 0xFF);
    }
    if (a64 >= first && a64 < end) {
      uint32_t v = unit(a, w);
      if (w == 1) {
        out_printf("%02X ", v & 0xFF);
      } else if (w == 2) {
        out_printf("%04X ", v & 0xFFFF);
      } else {
        out_printf("%08X ", v);
      }
    } else {
      out_printf("%s", w == 1 ? "   " : w == 2 ? "     "
                                               : "         ");
    }
    if ((a & m) == m)
      out_printf("\n");
  }
}
