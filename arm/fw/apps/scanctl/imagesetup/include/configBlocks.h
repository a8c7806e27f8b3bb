// The configuration blocks: one record of the image tables, its table words resolved to
// table addresses, becomes scanAttr fields, register writes (CP_WRITE_REGISTERS) and table
// loads of one processing block of the image pipe. The results of the image-pipe commands
// are not checked. Records are read as bytes (bN), half-words (hN, sN signed) and words (wN)
// at their byte offsets, little-endian; tN is the table address held in the word at N.
//
// Inline forms: a record with its tables copied behind its words in one buffer.
#pragma once

#include "imgpipe.h"

#include <cstdint>

void ConfigBlock02(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock04(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock05(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock06(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock07(int fd, uint8_t* r, scanAttr* a, uint32_t command);
void ConfigBlock08(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock09(int fd, uint8_t* r, scanAttr* a, uint32_t command);
void ConfigBlock10(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock11(int fd, uint8_t* r, scanAttr* a, uint32_t command);
void ConfigBlock12(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock13(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock15(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock16(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock17(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock18(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock19(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock20(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock39(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock41(int fd, uint8_t* r, scanAttr* a);
void ConfigImageAnalysis(int fd, uint8_t* r, scanAttr* a);

void ConfigBlock21(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock22(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock23(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock24(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock25(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock26(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock27(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock28(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock29(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock31(int fd, uint8_t* r, scanAttr* a, uint32_t command);
void ConfigBlock32(int fd, uint8_t* r, scanAttr* a, uint32_t command);
void ConfigBlock33(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock34(int fd, uint8_t* r, scanAttr* a);

// Blocks without a caller.
void ConfigBlock30(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock35(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock37(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock38(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock43(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock44(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock45(int fd, uint8_t* r, scanAttr* a);
void ConfigBlock46(int fd, uint8_t* r, scanAttr* a);
// 16384 bytes of the record to the scanner control board ("/tmp/scanner").
void ConfigBlock40(int fd, uint8_t* r);
// Two 3072-byte halves of the record to the scanner device "/tmp/gravikscnr" (code 0xA1).
void ConfigBlock42(int fd, uint8_t* r);
constexpr unsigned long kGravikWriteHalves = 0xA1;

// Inline forms and their sizes.
constexpr uint32_t kInline11Bytes = 6160, kInline25Bytes = 2356, kInline27Bytes = 21208, kInline28Bytes = 800,
                   kInline31Bytes = 1460, kInline33Bytes = 18436, kInline39Bytes = 6148, kInline41Bytes = 281,
                   kInline42Bytes = 1552, kInline44Bytes = 2588;
// Record sizes of the forms without a table command.
constexpr uint32_t kRecord42Bytes = 16, kRecord44Bytes = 36;
#define INLINE_FORM(n)                                          \
  void ConvertToInlineBlock##n(const uint8_t* r, uint8_t* dst); \
  void ConvertFromInlineBlock##n(uint8_t* inl, uint8_t* r)
INLINE_FORM(11);
INLINE_FORM(25);
INLINE_FORM(27);
INLINE_FORM(28);
INLINE_FORM(31);
INLINE_FORM(33);
INLINE_FORM(39);
INLINE_FORM(41);
INLINE_FORM(42);
INLINE_FORM(44);
#undef INLINE_FORM
