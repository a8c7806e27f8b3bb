// The memory-operations menus in process: direct accesses to a buffer of the test, the
// board-support member over the cpbsys stand-in's domains, and the scanner member over a fake
// "/dev/scanner" that records every request.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "armDevice.h"
#include "armRunFolder.h"
#include "cpbsysStandIn.h"
#include "memOps.h"
#include "memprobe.h"
#include "scandev.h"

namespace {

// Holds what the dialogue has printed since the last startDialogue. The menu tests compare against
// this text, or against the copy of it that runMenu returns.
std::string console;

// The keyboard is at its end from the start, so each answer has to come from the run string. The
// exit handler just returns, so a dialogue that exits does not take the test process with it.
void startDialogue() {
  console.clear();
  DialogueSettings s;
  s.consoleWrite = [](const char* t, size_t n) { console.append(t, n); };
  s.keyboardRead = [] { return -1; };
  s.exitProgram = [](int) {};
  dialogue_start(s);
}

// Gives an address in the form in which the menus are answered and in which they print it back: 0x
// and upper-case digits without padding. The cast keeps 32 bits, which is the whole pointer on a
// 32-bit ARM build.
std::string hex(const void* p) {
  char b[16];
  snprintf(b, sizeof b, "0x%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

// Runs one menu with `$`-separated answers and returns its console text. The dialogue is started
// first and given its run string after that. A return of 1 is expected, the menu's ordinary end
// through answer 99; since this is an EXPECT, the text still reaches the caller's own checks when
// it fails.
std::string runMenu(int (*menu)(), const std::string& runstr) {
  startDialogue();
  dialogue_set_runstring(runstr.c_str());
  EXPECT_EQ(menu(), 1);
  return console;
}

bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// Choices 1, 2 and 3 write a word, a half-word and a byte, and 4 writes a value to several words
// in a row; 5, 6 and 7 read the same three widths back. Each takes an address first, then the
// value, then for choice 4 the count.
TEST(MemOps, DirectWritesStoreTheLowBitsOfTheirWidth) {
  alignas(16) static uint8_t buf[64];
  // The fill makes a write that is too wide visible: a byte that should have been left alone must
  // still be 0xEE.
  memset(buf, 0xEE, sizeof buf);
  const std::string a = hex(buf);
  const std::string out = runMenu(memrwmenu, "1$" + a + "$0x11223344$2$" + hex(buf + 4) + "$0x7FF01$3$" + hex(buf + 8) +
                                                 "$0x1AB$4$" + hex(buf + 16) + "$0xCAFEF00D$3$5$" + a + "$6$" + hex(buf + 4) +
                                                 "$7$" + hex(buf + 8) + "$99");
  // Little-endian bytes: 0x11223344 is stored as 44 33 22 11. From 0x7FF01 the half-word write
  // keeps 0xFF01, stored as 01 FF, and from 0x1AB the byte write keeps AB.
  const uint8_t want[] = {0x44, 0x33, 0x22, 0x11, 0x01, 0xFF, 0xEE, 0xEE, 0xAB, 0xEE};
  EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
  for (int i = 0; i < 3; i++) {
    uint32_t w;
    memcpy(&w, buf + 16 + 4 * i, 4);
    EXPECT_EQ(w, 0xCAFEF00Du);
  }
  EXPECT_EQ(buf[28], 0xEE) << "a fourth word was written";
  // The line repeats the value as typed, while the memory and the later read show just the 16 bits
  // stored.
  EXPECT_TRUE(has(out, "Writing address " + hex(buf + 4) + " to 0x7FF01\n"));
  EXPECT_TRUE(has(out, "Writing address " + hex(buf + 24) + " to 0xCAFEF00D\n"));
  EXPECT_TRUE(has(out, "Word at address " + a + " is 0x11223344\n"));
  EXPECT_TRUE(has(out, "Half-word at address " + hex(buf + 4) + " is 0xFF01\n"));
  EXPECT_TRUE(has(out, "Byte at address " + hex(buf + 8) + " is 0xAB\n"));
}

// The closing 99 must still be reached after three failed accesses, which runMenu checks through
// the return value. A write announces itself before it touches memory, so its line stands ahead of
// the error; a read prints its line only once it has a value, so no word line may appear for 0x10.
TEST(MemOps, UnreachableAddressEndsTheOperationNotTheProgram) {
  const std::string out = runMenu(memrwmenu, "5$0x10$1$0x20$0x1$8$0x10$32$1$99");
  EXPECT_TRUE(has(out, "\nError: memory at 0x10 cannot be reached\n")) << out;
  EXPECT_TRUE(has(out, "Writing address 0x20 to 0x1\n\nError: memory at 0x20 cannot be reached\n")) << out;
  EXPECT_FALSE(has(out, "Word at address 0x10")) << out;
  // The block read stops at its first element.
  EXPECT_TRUE(has(out, "00000000:                                                 \n......10: \nError: memory at 0x10")) << out;
}

// The count is in bytes and is rounded up to whole elements: 6 bytes by words span 8, and 3 bytes
// by half-words span 4. The largest count gives 0x100000000, which needs the 64-bit result. As for
// widths, 0 stays 0 and 2 stays 2, while -1 and 7 become 4.
TEST(MemOps, BlockSpanCoversTheLastElementShown) {
  struct Case {
    uint32_t count;
    int width;
    uint64_t span;
  } cases[] = {{0, 4, 0}, {1, 4, 4}, {6, 4, 8}, {8, 4, 8}, {3, 2, 4}, {2, 1, 2}, {0xFFFFFFFFu, 4, 0x100000000ull}};
  for (const Case& c : cases) EXPECT_EQ(block_span(c.count, c.width), c.span) << c.count << " " << c.width;
  EXPECT_EQ(display_width(0), 0);
  EXPECT_EQ(display_width(-1), 4);
  EXPECT_EQ(display_width(7), 4);
  EXPECT_EQ(display_width(2), 2);
}

class CpbsysMem : public ::testing::Test {
 protected:
  // Each of the first 0x100 registers holds its own offset, so a value read shows where it came
  // from: the word at 0x10 is 0x13121110. The pattern is written after the reset, and offsets from
  // 0x100 up are left as the reset gives them.
  void SetUp() override {
    armdrv::cpbsysReset();
    uint8_t* regs = armdrv::cpbsysDomain(1);
    for (int i = 0; i < 0x100; i++) regs[i] = static_cast<uint8_t>(i);
  }
  std::string path(const char* name) { return armdev::armRunPath(name); }
  // A missing file and an empty one both give an empty vector, so a test that needs the file to
  // exist must check that separately.
  std::vector<uint8_t> file(const std::string& p) {
    std::vector<uint8_t> data;
    FILE* f = fopen(p.c_str(), "rb");
    if (f == nullptr) return data;
    // An int, so that a 0xFF byte in the file is not mistaken for EOF.
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return data;
  }
};

TEST_F(CpbsysMem, DomainsRequestsAndLines) {
  // The menu starts on register offsets. Choice 0 asks for a domain, so `0$0` moves to local
  // memory and `0$5` offers a domain outside the two listed. The half-word read at 0x11 shows that
  // odd offsets are accepted here, unlike in the block read to a file.
  const std::string out = runMenu(cpbsysmemrwmenu, "5$0x10$6$0x11$7$0x13$0$0$2$0x20$0x7FF01$6$0x20$0$5$5$0x20$99");
  EXPECT_TRUE(has(out, "Current: Register offset\n")) << out;
  EXPECT_TRUE(has(out, "Word at Register offset  0x10 is 0x13121110\n")) << out;
  EXPECT_TRUE(has(out, "Half-word at Register offset  0x11 is 0x1211\n")) << out;
  EXPECT_TRUE(has(out, "Byte at Register offset  0x13 is 0x13\n")) << out;
  EXPECT_TRUE(has(out, "Select memory domain\n0 - local (virt) address\n1 - register offset\n")) << out;
  EXPECT_TRUE(has(out, "Current: Local (virt) address\n")) << out;
  EXPECT_TRUE(has(out, "Writing Memory offset 0x20 to 0x7FF01\n")) << out;
  EXPECT_TRUE(has(out, "Half-word at Memory offset  0x20 is 0xFF01\n")) << out;
  // Domain 5 is sent as entered; the stand-in refuses it and the record keeps the last value.
  EXPECT_TRUE(has(out, "Word at Memory offset  0x20 is 0xFF01\n")) << out;
  EXPECT_EQ(armdrv::cpbsysDomain(0)[0x20], 0x01);
  EXPECT_EQ(armdrv::cpbsysDomain(0)[0x21], 0xFF);
  EXPECT_EQ(armdrv::cpbsysDomain(0)[0x22], 0x00) << "more than a half-word was written";
}

TEST_F(CpbsysMem, BlockReadToFile) {
  const std::string f6 = path("six.bin"), odd = path("odd.bin"), none = path("none.bin");
  // A file left by an earlier run would look as if the refused read had made it.
  unlink(odd.c_str());
  // Choice 9 takes a start, a byte count and a file name. Six bytes from 0x10 are rounded up to
  // two words, so the file gets 8 bytes; the start 0x11 is refused before a file is made; a count
  // of 0 still makes an empty file.
  const std::string out = runMenu(cpbsysmemrwmenu, "9$0x10$6$" + f6 + "$9$0x11$4$" + odd + "$9$0x10$0$" + none + "$99");
  EXPECT_TRUE(has(out, "13121110 17161514 \n")) << out;
  EXPECT_EQ(file(f6), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_TRUE(has(out, "Error:  must be word aligned!\n")) << out;
  EXPECT_NE(access(odd.c_str(), F_OK), 0) << "a file was made for an unaligned start";
  EXPECT_EQ(access(none.c_str(), F_OK), 0);
  EXPECT_TRUE(file(none).empty());
  struct stat st;
  ASSERT_EQ(stat(f6.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "the file is executable";
}

TEST_F(CpbsysMem, WriteMultipleAndBlockTableByHalfWords) {
  // Choice 4 steps by whole words, so three writes from 0x100 end at 0x108. Choice 8 then shows 4
  // bytes from 0x12 as half-words.
  const std::string out = runMenu(cpbsysmemrwmenu, "4$0x100$0xA5A5$3$8$0x12$4$2$4$0x200$0x0$0$99");
  EXPECT_TRUE(has(out, "Writing address 0x100 to 0xA5A5\nWriting address 0x104 to 0xA5A5\nWriting address 0x108 to 0xA5A5\n"));
  EXPECT_FALSE(has(out, "0x10C")) << out;
  EXPECT_FALSE(has(out, "0x200")) << "a count of 0 wrote";
  // The row starts at 0x10, so the column for 0x10 is blank and 0x12 comes second. The two
  // half-words shown leave five of the eight columns empty, each five characters wide, hence 25
  // spaces.
  EXPECT_TRUE(has(out, "\n......10:      1312 1514 " + std::string(25, ' ') + "\n")) << out;
  uint8_t* regs = armdrv::cpbsysDomain(1);
  EXPECT_EQ(regs[0x108], 0xA5);
  EXPECT_EQ(regs[0x10C], 0x00);
}

TEST_F(CpbsysMem, DeviceThatDoesNotOpen) {
  FILE* f = fopen(path("cpbsys.conf").c_str(), "w");
  fputs("failOpen=1\n", f);
  fclose(f);
  startDialogue();
  EXPECT_EQ(cpbsysmemrwmenu(), 0);
  unlink(path("cpbsys.conf").c_str());
  EXPECT_EQ(console, "Couldnt open/dev/cpbsys!\n");
}

TEST_F(CpbsysMem, BoardInformationLineAndARefusal) {
  armdrv::CpbsysBoard b;
  // 134217728 bytes are 128 times 1048576, printed as 128 MB, whereas the contiguous size is
  // already given in megabytes.
  b.boardId = 13, b.asicId = 6, b.revLetter = 'C', b.revNumber = 4, b.installedMem = 134217728, b.contigMb = 32;
  armdrv::cpbsysSetBoard(b);
  std::string out = runMenu(cpbsysmenu, "1$99");
  EXPECT_TRUE(has(out, "Board: Quillet (13) ASIC: KELVAR vC.4 Mem: 128 MB total 32 MB contig\n")) << out;
  // Makes the next information request fail. The code is set back to 0 before the checks, so it
  // does not reach later tests. Each runMenu clears the console, so the board line of the first
  // run cannot appear in the second text.
  armdrv::cpbsysFailCode(0x1630);
  out = runMenu(cpbsysmenu, "1$99");
  armdrv::cpbsysFailCode(0);
  EXPECT_TRUE(has(out, "Error: the board information could not be read: Input/output error\n")) << out;
  EXPECT_FALSE(has(out, "Board:")) << out;
}

// A board number has a meaning only together with its ASIC: board 0 is Reserved/Legacy with ASIC 6
// but Rell/Brume with 12, and board 7 has a name with 0x2600 and none with 0x2700. An unknown ASIC
// has a board text of its own.
TEST(CpbsysNames, Table) {
  struct Case {
    uint32_t asic, board;
    const char *asicName, *boardName;
  } cases[] = {{6, 0, "KELVAR", "Reserved/Legacy"}, {6, 25, "KELVAR", "Zuzu"}, {6, 1, "KELVAR", "Unknown"}, {11, 4, "TAMBER", "Ossel-I/O"}, {12, 0, "QUORL", "Rell/Brume"}, {0x2600, 7, "DREVO", "Drevoplete"}, {0x2700, 7, "MONODREVO", "Unknown"}, {0x2800, 21, "PLOMA", "Ulmo"}, {7, 0, "Unknown", "Unknown ASIC!"}};
  for (const Case& c : cases) {
    const char *a = nullptr, *b = nullptr;
    cpbsys_names(c.asic, c.board, &a, &b);
    EXPECT_STREQ(a, c.asicName) << c.asic;
    EXPECT_STREQ(b, c.boardName) << c.asic << " " << c.board;
  }
}

// A scanner driver that keeps every memory request and answers reads from two windows.
struct FakeScanner : armdev::Driver {
  std::vector<scnr_regaccess_t> requests;
  uint8_t window[2][0x100] = {};
  struct F : armdev::File {
    FakeScanner* s;
    explicit F(FakeScanner* d) : s(d) {}
    long ioctl(unsigned long code, unsigned long arg) override {
      if (code != SCNRIOCTL_MEMACCESS) return -EINVAL;
      auto* r = reinterpret_cast<scnr_regaccess_t*>(arg);
      // Copied before the request is answered, so for a read the record holds what the menu sent,
      // not the value returned.
      s->requests.push_back(*r);
      // Aperture 0 selects the first window and any other value the second. Only the low 8 bits of
      // the offset count, so 0x104 lands on 4.
      uint8_t* w = s->window[r->aperture == 0 ? 0 : 1] + (r->offset & 0xFF);
      // Operations 0 to 2 write a word, a half-word and a byte; 3 to 5 read the same widths.
      switch (r->op) {
        case 0: memcpy(w, &r->value32, 4); break;
        case 1: memcpy(w, &r->value16, 2); break;
        case 2: *w = r->value8; break;
        case 3: memcpy(&r->value32, w, 4); break;
        case 4: memcpy(&r->value16, w, 2); break;
        case 5: r->value8 = *w; break;
      }
      return 0;
    }
  };
  int open(int, int, armdev::File** file) override {
    *file = new F(this);
    return 0;
  }
};

TEST(ScannerMem, AperturesAndFieldsOfEachWidth) {
  // Static, so the driver outlives its registration and a repeated run of the test in one process
  // does not register the path twice.
  static FakeScanner* scanner = new FakeScanner;
  static int registered = armdev::registerDevice("/dev/scanner", scanner);
  ASSERT_EQ(registered, 0);
  // The windows run in opposite directions, so a value tells which one was read: the half-word at
  // 4 is 0x0504 in the first and 0xFAFB in the second.
  for (int i = 0; i < 0x100; i++) {
    scanner->window[0][i] = static_cast<uint8_t>(i);
    scanner->window[1][i] = static_cast<uint8_t>(0xFF - i);
  }
  scanner->requests.clear();
  // Here choice 0 switches between registers and memory without a further question, so it is
  // followed directly by the next choice.
  const std::string out = runMenu(scnrmemrwmenu, "5$0x4$0$6$0x4$7$0x4$2$0x10$0x7FF01$0$3$0x20$0x1C3$8$0x0$4$2$99");
  EXPECT_TRUE(has(out, "Current: Register\n")) << out;
  EXPECT_TRUE(has(out, "Word at Register offset  0x4 is 0x7060504\n")) << out;
  EXPECT_TRUE(has(out, "Half-word at Memory offset  0x4 is 0xFAFB\n")) << out;
  EXPECT_TRUE(has(out, "Byte at Memory offset  0x4 is 0xFB\n")) << out;
  EXPECT_TRUE(has(out, "Writing Memory offset 0x10 to 0x7FF01\n")) << out;
  EXPECT_TRUE(has(out, "Writing Register offset 0x20 to 0x1C3\n")) << out;
  // Aperture 1 (registers) is the driver's first window (selector 0), 2 its second (1).
  struct Want {
    // One entry per access, in order. The last two are the block read: 4 bytes by half-words
    // become requests at offsets 0 and 2.
    uint32_t aperture, op;
    int32_t offset;
  } want[] = {{0, 3, 4}, {1, 4, 4}, {1, 5, 4}, {1, 1, 0x10}, {0, 2, 0x20}, {0, 4, 0}, {0, 4, 2}};
  ASSERT_EQ(scanner->requests.size(), sizeof want / sizeof want[0]) << out;
  for (size_t i = 0; i < scanner->requests.size(); i++) {
    EXPECT_EQ(scanner->requests[i].aperture, want[i].aperture) << i;
    EXPECT_EQ(scanner->requests[i].op, want[i].op) << i;
    EXPECT_EQ(scanner->requests[i].offset, want[i].offset) << i;
  }
  EXPECT_EQ(scanner->requests[3].value16, 0xFF01);
  EXPECT_EQ(scanner->requests[4].value8, 0xC3);
  EXPECT_EQ(scanner->window[1][0x10], 0x01);
  EXPECT_EQ(scanner->window[1][0x11], 0xFF);
  EXPECT_EQ(scanner->window[1][0x12], 0xED) << "more than a half-word was written";
  EXPECT_TRUE(has(out, "00000000: 0100 0302 ")) << out;
}

}  // namespace
