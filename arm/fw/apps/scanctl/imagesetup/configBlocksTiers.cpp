// Configuration blocks of tiers 2, 3, 4 and S, and the blocks without a caller.
#include "configBlocks.h"
#include "recordAccess.h"
#include "scandev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace rec;

// Tier 2

void ConfigBlock21(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 18, w(r, 0));
  // An overridden block stops here, so its registers and tables keep what they had. Most blocks
  // below do the same; those that write zeros instead say so.
  if (w(r, 0) != 0) return;
  // The attribute flag follows bit 0 of byte 188, the same bit that goes into register 0x6B670, so
  // the two agree.
  a->flags = uint16_t((a->flags & ~kAttrImageSetup) | ((b(r, 188) & 1) ? kAttrImageSetup : 0));
  auto n4 = [&](int n) { return b(r, n) & 0xF; };
  auto n2 = [&](int n) { return b(r, n) & 3; };
  uint32_t h176 = h(r, 176);
  RegList l;
  l.add(0x6B648, n4(168) | n4(169) << 4 | n4(166) << 8 | n4(167) << 12);
  l.add(0x6B64C, n4(164) | n4(165) << 4);
  l.add(0x6B650, n2(170) | n2(171) << 2 | n2(172) << 4 | n2(187) << 6 | (b(r, 186) & 1) << 8);
  l.add(0x6B654, b(r, 173) & 0x7F);
  // Halfword 174 picks the window into h176: 0 takes bits 4 to 7, anything else bits 3 to 6. For
  // 0x50 that is 5 or 10.
  l.add(0x6B658, (h(r, 174) == 0 ? bits(h176, 4, 7) : bits(h176, 3, 6)) | bits(h(r, 178), 4, 7) << 4 |
                     (h(r, 174) & 1) << 8);
  l.add(0x6B65C, bits(h(r, 180), 3, 6) | bits(h(r, 182), 2, 5) << 4 | bits(h(r, 184), 2, 5) << 8);
  // Byte 189 sets bit 1 for 5 and bit 2 for 3; other values set neither.
  l.add(0x6B670,
        (b(r, 188) & 1) | uint32_t(b(r, 189) == 5) << 1 | uint32_t(b(r, 189) == 3) << 2 | (h(r, 190) & 0x1FF) << 3);
  l.send(fd);
  // Five tables of 32 bytes lie back to back from byte 4 to 163. Only their addresses are passed,
  // so the record must outlive the call.
  uint32_t arg[5] = {addr(r + 4), addr(r + 36), addr(r + 68), addr(r + 100), addr(r + 132)};
  command(fd, CP_SET_TIER2_TABLES, arg);
}

void ConfigBlock22(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 19, w(r, 0));
  if (w(r, 0) != 0) return;
  // Joins two bytes into a 5-bit value, the first supplying the top bit: 1 and 5 give 0x15.
  auto entry = [&](int k) { return (b(r, 9 + 2 * k) | b(r, 8 + 2 * k) << 4) & 0x1F; };
  uint32_t b48 = b(r, 48);
  // 0x10, 0x40 and 0x80 have codes of their own; any other byte falls back to 3.
  uint32_t mode = b48 == 0x10 ? 7 : b48 == 0x40 ? 1
                                : b48 == 0x80   ? 0
                                                : 3;
  RegList l;
  l.add(0x6B800, bits(h(r, 6), 4, 7) | (w(r, 60) & 1) << 4 | bits(h(r, 4), 4, 8) << 8);
  for (int reg = 0; reg < 6; reg++) {
    uint32_t v = 0;
    // Sixteen entries go three to a register. The bound on the index matters in the sixth
    // register, which holds entry 15 alone; without it bytes beyond the entries would be read.
    for (int j = 0; j < 3 && 3 * reg + j < 16; j++) v |= entry(3 * reg + j) << 5 * j;
    l.add(0x6B804 + 4 * reg, v);
  }
  l.add(0x6B81C, bits(b(r, 40), 3, 6) | bits(b(r, 41), 3, 6) << 8);
  l.add(0x6B820, (b(r, 42) & 0x3F) | (b(r, 43) & 0x3F) << 6 | (b(r, 44) & 0x3F) << 12);
  // Bytes 45 and 46 are stored with an offset of 0x50: 0x70 leaves 0x20, which gives the field
  // value 2.
  l.add(0x6B824, bits(b(r, 45) - 0x50, 4, 5) | bits(b(r, 46) - 0x50, 4, 5) << 4 | bits(b(r, 47), 4, 6) << 8 |
                     (w(r, 52) & 1) << 12 | mode << 16);
  l.add(0x6B828, bits(b(r, 49), 4, 6));
  l.send(fd);
}

void ConfigBlock23(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 20, w(r, 0));
  if (w(r, 0) != 0) return;
  uint32_t h6 = h(r, 6);
  // Sizes other than 256, 1024 and 2048 get code 1.
  uint32_t size = h6 == 256 ? 0 : h6 == 1024 ? 2
                              : h6 == 2048   ? 3
                                             : 1;
  RegList l;
  // Byte 5 is written less one to fit three bits: 1 becomes 0 and 8 becomes 7.
  l.add(0x6BA04,
        (b(r, 4) & 3) << 1 | ((b(r, 5) - 1) & 7) << 3 | size << 6 | (b(r, 9) & 1) << 8 | (b(r, 10) & 0x1F) << 9,
        0x3FFE);
  l.add(0x6BA08, (b(r, 8) & 0x3F) | (b(r, 11) & 0x3F) << 6 | (b(r, 12) & 0x3F) << 12 | (b(r, 13) & 0xF) << 18);
  l.add(0x6BA00, (b(r, 14) & 1) << 4, 0x10);
  l.send(fd);
}

// Tier 3

void ConfigBlock24(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 21, w(r, 0));
  if (w(r, 0) != 0) return;
  uint32_t v = 0;
  // Six 2-bit fields fill bits 0 to 11 from bytes 6 to 11. The later loop puts bytes 12 to 17 into
  // single bits 16 to 21, and bit 15 stays 0.
  for (int i = 0; i < 6; i++) v |= (b(r, 6 + i) & 3) << 2 * i;
  v |= (b(r, 18) & 1) << 12 | (b(r, 20) & 3) << 13;
  for (int i = 0; i < 6; i++) v |= (b(r, 12 + i) & 1) << (16 + i);
  RegList l;
  l.add(0x1BB600, h(r, 4));
  l.add(0x1BB604, v);
  l.add(0x1BB608, (b(r, 19) & 1) << 2, 4);
  l.send(fd);
}

void ConfigBlock25(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 22, w(r, 0));
  // When overridden, all five registers are still written, with zeros, and only the tone maps are
  // skipped.
  bool on = w(r, 0) == 0;
  auto group = [&](int n) {
    // The fields do not follow the byte order: bytes 2, 1, 3, 0, 1 give 1 | 12 | 16 | 128 = 0x9D.
    return (b(r, n + 1) & 1) | (b(r, n + 3) & 1) << 1 | (b(r, n + 2) & 3) << 2 | (b(r, n + 4) & 3) << 4 | b(r, n) << 6;
  };
  RegList l;
  l.add(0x1BB800, on ? (w(r, 40) & 1) << 6 : 0, 0x1FC0);
  for (int i = 0; i < 4; i++) l.add(0x1BB804 + 4 * i, on ? group(44 + 8 * i) : 0);
  l.send(fd);
  if (!on) return;
  uint32_t arg[9];
  // Nine words from byte 4 to 39, ending just before the word used for 0x1BB800.
  for (int i = 0; i < 9; i++) arg[i] = w(r, 4 + 4 * i);
  command(fd, CP_SET_TONE_MAPS, arg);
}

void ConfigBlock26(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 23, w(r, 0));
  bool on = w(r, 0) == 0;
  RegList l;
  l.add(0x1BBA00, on ? (b(r, 4) & 1) << 2 | (b(r, 5) & 1) << 3 | (b(r, 6) & 1) << 4 | (b(r, 7) & 1) << 5 : 0, 0x3C);
  // Each value carries its own index in the low two bits: index 2 with bytes 3 and 1 gives 2 | 12
  // | 0x400 = 0x40E. When overridden the index is left out too.
  for (uint32_t i = 0; i < 4; i++) l.add(0x1BBA04 + 4 * i, on ? i | b(r, 8 + i) << 2 | b(r, 12 + i) << 10 : 0);
  l.send(fd);
}

void ConfigBlock27(int fd, uint8_t* r, scanAttr* a) {
  uint32_t f0 = w(r, 0), f4 = w(r, 4), f8 = w(r, 8);
  setOverride(a, 24, f0);
  setOverride(a, 25, f4);
  setOverride(a, 26, f8);
  // Three overrides share one call, made if at least one part is active. Words of the inactive
  // parts go as 0: f0 governs the first three, f8 the next three and f4 the last, so the order
  // differs from that of the flags.
  if (f0 == 0 || f4 == 0 || f8 == 0) {
    uint32_t arg[7] = {f0 ? 0 : w(r, 20), f0 ? 0 : w(r, 24), f0 ? 0 : w(r, 28), f8 ? 0 : w(r, 32),
                       f8 ? 0 : w(r, 36), f8 ? 0 : w(r, 40), f4 ? 0 : w(r, 44)};
    command(fd, CP_SET_TIER3_TABLES, arg);
  }
  uint32_t w12 = w(r, 12);
  RegList l;
  l.add(0x17BC08, 0x10000);
  // Only 4, 5 and 6 select something: 5 gives 0x100020. This and the other two registers are
  // written whatever the overrides say.
  l.add(0x17BC0C, 0x100000 + (w12 == 4 ? 0x10 : w12 == 5 ? 0x20
                                            : w12 == 6   ? 0x30
                                                         : 0));
  // The flags run backwards: byte 18 goes to bit 8 and byte 16 to bit 10.
  l.add(0x17BC14, 0x10000 | (b(r, 18) & 1) << 8 | (b(r, 17) & 1) << 9 | (b(r, 16) & 1) << 10);
  l.send(fd);
}

// Tier S

void ConfigBlock28(int fd, uint8_t* r, scanAttr*) {
  RegList l;
  for (int g = 0; g < 5; g++) {
    const uint8_t* p = r + 4 * g;
    // The first byte becomes the highest, whatever the processor's byte order: 1, 2, 3, 4 give
    // 0x01020304.
    l.add(0x1CB438 + 4 * g, uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  }
  l.send(fd);
  uint32_t arg[4] = {w(r, 28), w(r, 32), w(r, 36), w(r, 40)};
  command(fd, CP_SET_TIER8_TABLES, arg);
}

// Tier 4

void ConfigBlock29(int, uint8_t* r, scanAttr* a) {
  // Nothing is sent to the device here; the block only fills the attributes.
  a->imageFg = w(r, 0);
  a->imageBg = w(r, 4);
  a->ot = w(r, 8);
  a->imageOrder = w(r, 12);
  a->tiling = uint8_t(b(r, 16));
  a->interleave = uint8_t(b(r, 17));
  a->tileSize = uint8_t(b(r, 18));
}

void ConfigBlock31(int fd, uint8_t* r, scanAttr*, uint32_t) {
  if (w(r, 0) != 0) return;
  RegList l;
  // Each group of three flag bytes has its last byte lowest: bytes 13 to 15 holding 1, 1, 0 make
  // 6.
  l.add(0x41B400,
        (b(r, 5) & 3) << 6 | (b(r, 4) & 3) << 8 | (b(r, 8) & 1) << 13 | (b(r, 7) & 1) << 14 | (b(r, 6) & 1) << 15 |
            (b(r, 9) & 1) << 16 | (b(r, 12) & 3) << 18 | (b(r, 11) & 3) << 20 | (b(r, 10) & 3) << 22 |
            ((b(r, 15) | b(r, 14) << 1 | b(r, 13) << 2) & 7) << 25 |
            ((b(r, 18) | b(r, 17) << 1 | b(r, 16) << 2) & 7) << 29,
        0xEEFDE3C0);
  // Byte 22 is inverted on its way in: 0 sets bit 3 and 1 clears it.
  l.add(0x41B410, (b(r, 19) & 1) | (b(r, 20) & 1) << 1 | (b(r, 21) & 1) << 2 | ((1 - b(r, 22)) & 1) << 3 |
                      (b(r, 23) & 0x3F) << 4);
  l.add(0x408400, (b(r, 24) & 1) | (b(r, 25) & 1) << 1 | (b(r, 26) & 7) << 2 | (b(r, 27) & 7) << 5 |
                      (h(r, 28) & 0x7FFF) << 8 | (b(r, 37) & 0x1F) << 23);
  // Byte 38 needs no mask, since the shift by 27 leaves room for its low five bits only.
  l.add(0x408404, (h(r, 30) & 0x7FFF) | (b(r, 32) & 0x7F) << 15 | (b(r, 36) & 0x1F) << 22 | b(r, 38) << 27);
  l.add(0x408408, h(r, 34) & 0x7FFF);
  l.send(fd);
}

// Word 0 of the argument is filled with 0.
void ConfigBlock32(int fd, uint8_t* r, scanAttr*, uint32_t) {
  if (w(r, 0) != 0) return;
  // Offsets of the words passed on. Those at 12 and 16 are left out, so the list is not a plain
  // run, and its order is the order of the argument.
  static const int kTables[10] = {4, 8, 20, 24, 28, 32, 36, 40, 44, 48};
  uint32_t arg[11] = {0};
  for (int i = 0; i < 10; i++) arg[1 + i] = w(r, kTables[i]);
  command(fd, CP_SET_JPEG_TABLES, arg);
}

void ConfigBlock33(int fd, uint8_t* r, scanAttr*) {
  if (w(r, 0) != 0) return;
  RegList l;
  // Words 4 and 8 each choose between two bits: 1 sets the lower, 2 the upper, anything else
  // neither.
  l.add(0x88400,
        (b(r, 24) & 3) << 1 | uint32_t(w(r, 4) == 1) << 3 | uint32_t(w(r, 4) == 2) << 4 | (b(r, 23) & 3) << 5 |
            uint32_t(w(r, 8) == 1) << 7 | uint32_t(w(r, 8) == 2) << 8 | ((b(r, 12) - 1) & 7) << 12 |
            (b(r, 21) & 1) << 15 | (b(r, 20) & 3) << 16 | (b(r, 19) & 3) << 18 | (b(r, 18) & 3) << 20 |
            ((b(r, 38) - 1) & 7) << 24 | (b(r, 39) & 1) << 27 | (b(r, 13) & 1) << 28,
        0x1F3FF1FE);
  l.add(0x88410, b(r, 25));
  l.add(0x88414, b(r, 26) & 0x3F);
  // The word starts at byte 27, which is no multiple of four, and covers bytes 27 to 30.
  l.add(0x88418, w(r, 27));
  l.add(0x88430, b(r, 22));
  l.add(0x88434, h(r, 34));
  l.add(0x88438, h(r, 36) & 0x1FF);
  // Here the first flag byte is the lowest bit, unlike the groups in ConfigBlock31: bytes 14 to 17
  // go to bits 12 to 15.
  l.add(0x8843C, b(r, 32) | (b(r, 31) & 1) << 8 | ((b(r, 14) | b(r, 15) << 1 | b(r, 16) << 2 | b(r, 17) << 3) & 0xF) << 12);
  l.send(fd);
}

void ConfigBlock34(int fd, uint8_t* r, scanAttr*) {
  if (w(r, 0) != 0) return;
  uint32_t arg[5] = {w(r, 4), w(r, 8), w(r, 12), w(r, 16), w(r, 20)};
  command(fd, CP_SET_TIER4_TABLES, arg);
}

// Blocks without a caller.

void ConfigBlock30(int, uint8_t*, scanAttr*) {}
void ConfigBlock35(int, uint8_t*, scanAttr*) {}
void ConfigBlock37(int, uint8_t*, scanAttr*) {}
void ConfigBlock38(int, uint8_t*, scanAttr*) {}
void ConfigBlock43(int, uint8_t*, scanAttr*) {}
void ConfigBlock44(int, uint8_t*, scanAttr*) {}
void ConfigBlock45(int, uint8_t*, scanAttr*) {}
void ConfigBlock46(int, uint8_t*, scanAttr*) {}

// Ignores the descriptor passed in and opens the scanner device itself; if that fails nothing is
// written.
void ConfigBlock40(int, uint8_t* r) {
  int fd = open("/tmp/scanner", O_RDWR);
  if (fd < 0) return;
  scnr_xfer_t block = {};
  block.first = 1;
  block.last = 1;
  // A single block, number 1, of 16384 bytes, so the record must be at least that long.
  block.length = 16384;
  block.data = addr(r);
  ioctl(fd, SCNRIOCTL_WRITESCBBLOCK, &block);
  close(fd);
}

void ConfigBlock42(int, uint8_t* r) {
  int fd = open("/tmp/gravikscnr", O_RDWR);
  if (fd < 0) return;
  // Two address and length pairs for adjoining halves, 6144 bytes of record in all.
  uint32_t arg[4] = {addr(r), 3072, addr(r + 3072), 3072};
  ioctl(fd, kGravikWriteHalves, arg);
  close(fd);
}
