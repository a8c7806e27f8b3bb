// Configuration blocks of tiers 0 and 1 and of the image analysis.
#include "configBlocks.h"
#include "recordAccess.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <sys/ioctl.h>

using namespace rec;

namespace rec {

// The buffer is one count word followed by up to kMax entries of three words: address of the
// value, register, mask.
RegList::RegList() : values_{}, buffer_(static_cast<uint8_t*>(bufAlloc(4 + 12 * kMax))) {}

RegList::~RegList() { bufFree(buffer_); }

// An entry holds the address of the value, not the value, so the list must stay where it is,
// neither copied nor moved, until it has been sent. A full list ends in die() before anything is
// written.
void RegList::add(uint32_t reg, uint32_t value, uint32_t mask) {
  if (count_ >= kMax) die(__FILE__, __LINE__);
  values_[count_] = value;
  uint32_t entry[3] = {addr(&values_[count_]), reg, mask};
  // The third entry, with count_ at 2, starts at byte 28.
  memcpy(buffer_ + 4 + 12 * count_, entry, sizeof entry);
  count_++;
}

// The count is filled in last, when it is final. An empty list makes no call and returns 0.
// Sending does not empty the list, so a second send would repeat the entries.
int RegList::send(int fd) {
  if (count_ == 0) return 0;
  memcpy(buffer_, &count_, 4);
  return ioctl(fd, CP_WRITE_REGISTERS, buffer_);
}

int command(int fd, unsigned long code, uint32_t* words) { return ioctl(fd, code, words); }

}  // namespace rec

namespace {

// numWhite is not masked here; the caller keeps it within the bits that keepMask clears.
void setWhite(scanAttr* a, uint32_t numWhite, uint32_t keepMask) {
  a->white = uint16_t((a->white & keepMask) | numWhite);
}

}  // namespace

// Tier 0

void ConfigBlock02(int, uint8_t* r, scanAttr* a) {
  // Word 0 is the override: only when it is 0 does the record's value apply. Here that fills the
  // low 7 bits of white, and otherwise they become 0.
  setOverride(a, 0, w(r, 0));
  setWhite(a, w(r, 0) == 0 ? w(r, 4) & 0x7F : 0, 0xFF80);
}

void ConfigBlock04(int fd, uint8_t* r, scanAttr* a) {
  uint32_t accum = w(r, 0) == 0 ? 1 : b(r, 4);
  // The count sits in bits 7 to 14, beside the 7 bits ConfigBlock02 owns, and bit 15 is kept. A
  // count of 4 adds 0x200.
  a->white = uint16_t((a->white & ~0x7F80u) | (accum & 0xFF) << 7);
  RegList l;
  l.add(0x40400, w(r, 0) & 1);
  // The same byte goes into three lanes: 4 becomes 0x040404.
  l.add(0x40404, b(r, 4) | b(r, 4) << 8 | b(r, 4) << 16);
  l.add(0x40408, 0x010101);
  l.send(fd);
}

void ConfigBlock05(int, uint8_t* r, scanAttr* a) { a->avgDivisor = w(r, 0) == 0 ? w(r, 4) : 1; }

void ConfigBlock39(int fd, uint8_t* r, scanAttr*) {
  uint32_t arg[4] = {w(r, 0), w(r, 4), w(r, 8), w(r, 12)};
  command(fd, CP_SET_LUT_T0, arg);
}

void ConfigBlock06(int, uint8_t* r, scanAttr* a) {
  uint32_t m = w(r, 0);
  // Values outside 1 to 3 mean no mirroring and are stored as 0.
  a->mirror = m >= 1 && m <= 3 ? m : 0;
  // Replaces bits 5 to 9 only: words 3 and 1 give 0x60 | 0x200 = 0x260.
  a->align = uint16_t((a->align & ~0x03E0u) | (w(r, 4) & 0xF) << 5 | (w(r, 8) & 1) << 9);
}

void ConfigBlock07(int fd, uint8_t* r, scanAttr* a, uint32_t command) {
  // Only command 105 changes the attributes; the register is written for each command.
  if (command == 105) {
    a->vscaleFactor = w(r, 0);
    a->vscaleAlg = w(r, 4);
  }
  RegList l;
  l.add(0x45400, (b(r, 9) & 7) << 16 | (b(r, 8) & 7) << 20 | (b(r, 10) & 1) << 23, 0xF70000);
  l.send(fd);
}

void ConfigBlock08(int, uint8_t* r, scanAttr* a) { setOverride(a, 3, w(r, 0)); }

// Tier 1

void ConfigBlock09(int fd, uint8_t* r, scanAttr* a, uint32_t command) {
  if (command == 107) a->hscaleFactor = w(r, 0);
  uint32_t w8 = w(r, 8);
  // The record's numbering differs from the register's: 1 becomes 2, 2 becomes 3, 3 becomes 1, and
  // other values become 0.
  uint32_t mode = w8 == 2 ? 3 : w8 == 3 ? 1
                            : w8 == 1   ? 2
                                        : 0;
  RegList l;
  l.add(0x47400,
        uint32_t(w(r, 4) == 1) << 1 | mode << 2 | (b(r, 14) & 1) << 4 | (b(r, 12) & 7) << 5 | (b(r, 13) & 7) << 8,
        0x7FE);
  l.send(fd);
}

void ConfigBlock10(int, uint8_t* r, scanAttr* a) { setOverride(a, 5, w(r, 0)); }

void ConfigBlock11(int fd, uint8_t* r, scanAttr* a, uint32_t command) {
  // Only command 109 touches the attributes, and it does so even when word 0 then keeps the table
  // from being sent.
  if (command == 109) {
    setOverride(a, 7, w(r, 0));
    a->window = uint16_t((a->window & ~1u) | (w(r, 20) & 1));
    if (w(r, 20) != 0) {
      // Bit 0 is the flag set just above and the halfword goes above it. With word 20 at 0 the old
      // upper bits and width remain.
      a->window = uint16_t((a->window & 1) | (h(r, 24) << 1));
      a->windowWidth = uint16_t(h(r, 26));
    }
  }
  if (w(r, 0) != 0) return;
  uint32_t arg[5] = {command == 109 ? 0u : 1u, w(r, 4), w(r, 8), w(r, 12), w(r, 16)};
  // The qualifier is needed because the parameter named command hides the function.
  rec::command(fd, CP_SET_LUT_T1_PARSER, arg);
}

void ConfigBlock12(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 8, w(r, 0));
  a->capture = (a->capture & ~kCapturePackmode) | (w(r, 4) & 1) << 17;
  if (w(r, 0) != 0) return;
  // Passes addresses inside the record, so the record must stay valid during the call.
  uint32_t arg[2] = {addr(r + 8), addr(r + 56)};
  command(fd, CP_SET_LUT_MATRIX, arg);
}

void ConfigBlock13(int, uint8_t* r, scanAttr* a) { setOverride(a, 9, w(r, 0)); }

void ConfigBlock15(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 10, w(r, 0));
  if (w(r, 0) != 0) return;
  auto hb = [&](int n, int lo, int hi) { return bits(h(r, n), lo, hi); };
  // This list takes 34 entries, so kMax must not fall below that or add() ends the program.
  RegList l;
  l.add(0x5F804,
        (w(r, 16) & 1) << 1 | (w(r, 92) & 1) << 2 | bits(w(r, 20), 1, 4) << 3 | (w(r, 12) & 1) << 8 |
            bits(w(r, 24), 1, 4) << 9,
        0x1F7E);
  l.add(0x5F800, (w(r, 4) & 1) | (w(r, 8) & 1) << 1);
  // The upper parts of words 20 and 24, whose bits 1 to 4 went into 0x5F804; bit 0 of each is
  // dropped.
  l.add(0x5F808, bits(w(r, 20), 5, 12) | bits(w(r, 24), 5, 12) << 8);
  for (int i = 0; i < 4; i++) l.add(0x5F80C + 4 * i, h(r, 56 + 2 * i) & 0x1FF);
  l.add(0x5F81C, b(r, 28) | b(r, 30) << 8);
  l.add(0x5F820, b(r, 32) | b(r, 34) << 8);
  l.add(0x5F824, hb(42, 1, 8) | hb(44, 1, 8) << 8);
  l.add(0x5F828, hb(46, 1, 8) | hb(48, 1, 8) << 8);
  l.add(0x5F82C, b(r, 36) | hb(50, 1, 8) << 8);
  l.add(0x5F830, b(r, 38) | hb(52, 1, 8) << 8);
  l.add(0x5F834, b(r, 40) | hb(54, 1, 8) << 8);
  l.add(0x5F838, hb(66, 2, 9) | hb(64, 2, 9) << 8);
  l.add(0x5F83C, hb(70, 2, 9) | hb(68, 2, 9) << 8);
  l.add(0x5F848, (h(r, 96) & 0x1FF) | (h(r, 98) & 0x1FF) << 9);
  l.add(0x5F84C, h(r, 100) & 0x1FF);
  l.add(0x5F850, (w(r, 72) & 1) | (w(r, 76) & 1) << 1 | (w(r, 80) & 1) << 2 | (w(r, 84) & 1) << 3 |
                     (h(r, 88) & 0xFFF) << 4);
  // The bytes are paired crosswise, 102 with 105 and 103 with 104; the group from 106 to 109
  // follows the same pattern.
  l.add(0x5F854, (b(r, 102) & 0x3F) | (b(r, 105) & 0x3F) << 6);
  l.add(0x5F858, (b(r, 103) & 0x3F) | (b(r, 104) & 0x3F) << 6);
  l.add(0x5F85C, (b(r, 106) & 0x3F) | (b(r, 109) & 0x3F) << 6);
  l.add(0x5F860, (b(r, 107) & 0x3F) | (b(r, 108) & 0x3F) << 6);
  l.add(0x5F864, h(r, 110));
  // The sm9 values are packed 9 bits apart and the sm10 values further down 10 apart, so shift and
  // helper must change together.
  l.add(0x5F868, sm9(s(r, 112)) | sm9(s(r, 114)) << 9);
  l.add(0x5F86C, sm9(s(r, 116)) | sm9(s(r, 118)) << 9);
  l.add(0x5F870, sm9(s(r, 120)) | sm9(s(r, 122)) << 9);
  l.add(0x5F874, sm9(s(r, 124)));
  l.add(0x5F878, sm9(s(r, 126)) | sm9(s(r, 128)) << 9);
  l.add(0x5F87C, sm10(s(r, 130)) | sm10(s(r, 132)) << 10);
  l.add(0x5F880, sm10(s(r, 134)) | sm10(s(r, 136)) << 10);
  l.add(0x5F884, sm10(s(r, 138)) | sm10(s(r, 140)) << 10);
  l.add(0x5F888, (h(r, 142) & 0x1FF) | (h(r, 144) & 0x1FF) << 9);
  l.add(0x5F88C, h(r, 146) & 0x1FF);
  l.send(fd);
}

void ConfigBlock16(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 11, w(r, 0));
  RegList l;
  // Written even when overridden, so that a bit left from an earlier set-up is cleared.
  l.add(0x5FA00, w(r, 0) == 0 ? (w(r, 4) & 1) << 1 : 0, 0x2);
  l.send(fd);
}

void ConfigBlock17(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 12, w(r, 0));
  if (w(r, 0) != 0) return;
  // Packs three consecutive bytes into 5-bit fields, dropping bit 0 of each: bytes 4 to 6, then 7
  // to 9.
  auto three = [&](int n) {
    return bits(b(r, n), 1, 5) | bits(b(r, n + 1), 1, 5) << 5 | bits(b(r, n + 2), 1, 5) << 10;
  };
  RegList l;
  l.add(0x5FC00, three(4));
  l.add(0x5FC04, three(7));
  l.send(fd);
}

void ConfigBlock18(int, uint8_t* r, scanAttr* a) { setOverride(a, 13, w(r, 0)); }

void ConfigBlock19(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 14, b(r, 0));
  setOverride(a, 16, b(r, 10));
  setOverride(a, 15, b(r, 5));
  a->numHistBins = h(r, 16);
  a->histDuplex = b(r, 11);
  if (b(r, 10) == 0) {
    setOverride(a, 17, b(r, 12));
    a->histDumpSize = h(r, 16);
    a->histStripSize = h(r, 18);
  } else {
    // With byte 10 nonzero, override 17 is forced on and the dump and strip sizes keep their old
    // values.
    setOverride(a, 17, 1);
  }
  // Takes the four bytes after an enable byte, so 1 follows byte 0 and 6 follows byte 5. Bit 3 is
  // set in both.
  auto hist = [&](int n) { return (b(r, n) & 1) << 1 | (b(r, n + 1) & 1) << 2 | 1u << 3 | b(r, n + 2) << 8 | b(r, n + 3) << 16; };
  if (b(r, 0) == 0) {
    RegList l;
    l.add(0x60400, hist(1), 0xFFFF0E);
    l.send(fd);
  }
  if (b(r, 5) == 0) {
    RegList l;
    l.add(0x6040C, hist(6), 0xFFFF0E);
    l.send(fd);
  }
}

void ConfigBlock20(int fd, uint8_t* r, scanAttr* a) {
  // No override is recorded for this block; zeros in the attributes stand for it, and the register
  // is left alone.
  if (w(r, 0) != 0) {
    a->captureLowRes = a->lrScaleFactorX = a->lrScaleFactorY = 0;
    return;
  }
  a->captureLowRes = w(r, 4);
  a->lrScaleFactorX = w(r, 8);
  a->lrScaleFactorY = w(r, 12);
  RegList l;
  l.add(0x61400, w(r, 16) == 1 ? 2 : 0);
  l.send(fd);
}

void ConfigBlock41(int fd, uint8_t* r, scanAttr* a) {
  setOverride(a, 4, w(r, 0));
  if (w(r, 0) != 0) {
    a->cdsScaleFactorX = a->cdsScaleFactorY = 0;
    a->cdsDecimateStep = 0x10000;
    return;
  }
  a->cdsScaleFactorX = w(r, 16);
  a->cdsScaleFactorY = w(r, 20);
  // The step from the record counts only while byte 5 is 0; otherwise it is the same 0x10000 as
  // for an overridden block.
  a->cdsDecimateStep = b(r, 5) == 0 ? w(r, 12) : 0x10000;
  RegList l;
  // The mask also covers bits 1 and 2, for which the value is 0.
  l.add(0x4D800, (b(r, 4) & 1) << 4 | (b(r, 5) & 1) << 5, 0x36);
  l.add(0x4D808, w(r, 6));
  l.add(0x4D80C, h(r, 10));
  l.add(0x4D81C, w(r, 12) & 0x1FFFF);
  l.add(0x4D900, 2);
  l.send(fd);
  uint32_t arg[1] = {w(r, 24)};
  command(fd, CP_SET_LUT_CDS, arg);
}

// Image analysis. Byte 15 of the first argument is filled with 0.
void ConfigImageAnalysis(int fd, uint8_t* r, scanAttr*) {
  uint8_t params[16] = {};
  memcpy(params, r, 14);
  params[14] = r[14];
  uint32_t arg1[4];
  // Copied through a byte array, so the record needs no word alignment here.
  memcpy(arg1, params, 16);
  command(fd, CP_SET_ANALYSIS_PARAMS, arg1);
  // Each limit byte is widened to a word of its own.
  uint32_t arg2[5] = {b(r, 76), b(r, 77), b(r, 78), b(r, 79), b(r, 80)};
  command(fd, CP_SET_ANALYSIS_LIMITS, arg2);
}
