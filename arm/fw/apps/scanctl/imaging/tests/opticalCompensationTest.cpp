// The non-uniformity tables from synthetic captures, the level file, digital gains and
// matrix products.
#include "opticalCompensation.h"

#include "armDevice.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Captures of a calibration scan: per channel and column a dark and a white level, every
// sample of the column at that level unless a test writes its own samples.
struct Scene {
  uint16_t inputWidth = 40, imageWidth = 30;
  // With pad 2 a row has 42 columns, or 22 when pairs are averaged.
  uint32_t avg = 1, colour = 1, mirror = 0, pad = 2;
  int32_t lines = 16;
  // Dark levels run from 0 to 19 and white from 150 to 209, so the default scene never has white
  // at or below dark.
  std::function<int(int ch, int col)> dark = [](int ch, int col) { return (col + 3 * ch) % 20; };
  std::function<int(int ch, int col)> white = [](int ch, int col) { return 150 + (col * 7 + ch * 11) % 60; };
  // Even indexes hold dark captures and odd ones white, two for each channel; run() passes them on
  // in this order.
  std::vector<uint8_t> captures[6];
  std::vector<uint32_t> front, back;

  uint32_t columns() const { return inputWidth / avg + pad; }
  // Call it after the fields are set and before run(), which hands out pointers into these
  // vectors. Building again discards samples a test wrote itself.
  void build() {
    for (int i = 0; i < 6; i++) {
      captures[i].assign(size_t(lines) * columns() * 4, 0);
      for (int32_t y = 0; y < lines; y++)
        for (uint32_t c = 0; c < columns(); c++) {
          const int v = i % 2 == 0 ? dark(i / 2, int(c)) : white(i / 2, int(c));
          // Four bytes per column and line, with the samples in bytes 0 and 2.
          uint8_t* at = &captures[i][(size_t(y) * columns() + c) * 4];
          at[0] = at[2] = uint8_t(v);
          at[1] = at[3] = 0xEE;  // not samples
        }
    }
    // The fill pattern shows which entries were left unwritten. 512 words make 256 entries, more
    // than the widest table used here.
    front.assign(512, 0xAAAAAAAA);
    back.assign(512, 0xAAAAAAAA);
  }
  // The offsets are in pixels before averaging. The return value is 1 for a valid table, and
  // result may be null.
  uint32_t run(int32_t frontPx, int32_t backPx, uint32_t* result = nullptr, int writeFile = 0) {
    CalAttributes a{};
    a.inputWidth = inputWidth;
    a.imageWidth = imageWidth;
    a.avgDivisor = avg;
    a.colour = colour;
    a.mirror = mirror;
    a.pRed1 = captures[0].data();
    a.pRed2 = captures[1].data();
    a.pGreen1 = captures[2].data();
    a.pGreen2 = captures[3].data();
    a.pBlue1 = captures[4].data();
    a.pBlue2 = captures[5].data();
    a.calRowPad = pad;
    a.prnuTableBytes = uint32_t(front.size() * 4);
    a.frontTable = front.data();
    a.backTable = back.data();
    return createPRNUTable(&a, lines, frontPx, backPx, writeFile, result);
  }
  // The entry of a column whose samples are all at its levels.
  NonUniformityEntry expected(int col) const {
    uint32_t g[3] = {}, o[3] = {};
    for (int ch = 0; ch < (colour != 0 ? 3 : 1); ch++) {
      const int d = dark(ch, col), w = white(ch, col);
      // The constant divided by 2048 is 492150, so a difference of 54 gives 9113 and a stored gain
      // of 8089.
      const int prnu = 0x3C13B000 / ((w - d) * 2048);
      g[ch] = uint32_t(prnu - 1024);
      // The offset counts in half steps as an 8-bit negative: a dark level of 3 gives 250. Level 0
      // is a case of its own, as 256 would spill into the next field.
      o[ch] = d == 0 ? 0 : uint32_t(256 - 2 * d);
    }
    NonUniformityEntry e{};
    // Mono entries fill just the first gain and offset and leave the second word 0.
    e.word[0] = g[0] | o[0] << 13;
    if (colour != 0) {
      e.word[0] |= (g[1] & 0x7FF) << 21;
      e.word[1] = g[1] >> 11 | o[1] << 2 | g[2] << 10 | o[2] << 23;
    }
    return e;
  }
};

// An entry is two words, so entry n starts at word 2n.
void expectEntry(const std::vector<uint32_t>& table, int at, const NonUniformityEntry& e, const std::string& what) {
  EXPECT_EQ(table[size_t(2 * at)], e.word[0]) << what << " entry " << at;
  EXPECT_EQ(table[size_t(2 * at + 1)], e.word[1]) << what << " entry " << at;
}

// Checks which capture column each table starts at and in which direction the back table is
// filled. Mirrored offsets count from the other edge: with 40 input and 30 image columns, offset 2
// becomes 40 - 30 - 2 = 8. Averaging halves the offsets, so 4 and 10 become 2 and 5.
TEST(PrnuTable, PlacementByOffsetsAndMirror) {
  struct Case {
    const char* name;
    uint32_t avg, colour, mirror;
    int32_t frontPx, backPx;
    int frontColumn, backColumn;  // the capture columns of each table's first entry
  } cases[] = {
      {"mono, same offsets", 1, 0, 0, 4, 4, 4, 4},
      {"colour, back 3 columns on", 1, 1, 0, 2, 5, 2, 5},
      {"colour, front 3 columns on", 1, 1, 0, 5, 2, 5, 2},
      {"averaged pairs", 2, 1, 0, 4, 10, 2, 5},
      {"mirrored offsets", 1, 1, 1, 2, 5, 8, 5},
      {"mirrored, back filled backwards", 1, 1, 2, 2, 5, 8, 5},
      {"mirror 3: offsets as given, back backwards", 1, 1, 3, 2, 5, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.avg = c.avg;
    s.colour = c.colour;
    s.mirror = c.mirror;
    s.build();
    uint32_t result = 0;
    ASSERT_EQ(s.run(c.frontPx, c.backPx, &result), 1u);
    EXPECT_EQ(result, kPrnuTableDone);
    const int width = s.imageWidth / int(c.avg);
    // Modes 2 and 3 reverse the back table; the front table keeps its direction in every case.
    const bool backwards = c.mirror >= 2;
    for (int j = 0; j < width; j++) {
      expectEntry(s.front, j, s.expected(c.frontColumn + j), "front");
      expectEntry(s.back, backwards ? width - 1 - j : j, s.expected(c.backColumn + j), "back");
    }
    // The word straight after the last entry must still hold the fill pattern.
    EXPECT_EQ(s.front[size_t(2 * width)], 0xAAAAAAAAu) << "written past the image width";
    EXPECT_EQ(s.back[size_t(2 * width)], 0xAAAAAAAAu) << "written past the image width";
  }
}

// A difference of 3 columns: the first three columns only in the front table, the last
// three only in the back table.
TEST(PrnuTable, DiffThreeSplitsTheEdgeColumns) {
  Scene s;
  s.build();
  // The front table covers columns 0 to 29 and the back table 3 to 32.
  ASSERT_EQ(s.run(0, 3), 1u);
  const int width = s.imageWidth;
  for (int col = 0; col < 3; col++) {
    expectEntry(s.front, col, s.expected(col), "front");
    // The search looks at the first word alone, so it relies on the scene's levels differing from
    // column to column.
    for (int j = 0; j < width; j++) EXPECT_NE(s.back[size_t(2 * j)], s.expected(col).word[0]) << "column " << col;
  }
  for (int col = width; col < width + 3; col++) {
    expectEntry(s.back, col - 3, s.expected(col), "back");
    for (int j = 0; j < width; j++) EXPECT_NE(s.front[size_t(2 * j)], s.expected(col).word[0]) << "column " << col;
  }
}

// A field that does not fit is stored as 0 and makes the whole table invalid, while the other
// field and the neighbouring column stay correct. The gain has 13 bits, so 8191 is the largest;
// the offset has 8 bits in half steps, so -127 becomes 2 but -128 would become 256 - 256 = 0.
TEST(PrnuTable, OutOfRangeFieldsMakeTheTableInvalid) {
  struct Case {
    const char* name;
    int dark, white;  // of red in column 7
    bool gainZero, offsetZero;
  } cases[] = {
      {"dark offset -127 fits", 127, 250, false, false},
      {"dark offset -128", 128, 250, false, true},
      {"gain 8440 spills into the offset", 10, 62, true, false},
      {"gain 8089 fits", 10, 64, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.colour = 0;
    // Column 7 gets the case's levels; the other columns have a difference of 197, well within
    // range.
    s.dark = [&](int, int col) { return col == 7 ? c.dark : 3; };
    s.white = [&](int, int col) { return col == 7 ? c.white : 200; };
    s.build();
    const uint32_t valid = s.run(0, 0);
    // Word 14 is the first word of entry 7, which is column 7 at offset 0.
    const uint32_t w = s.front[14];
    EXPECT_EQ(valid, c.gainZero || c.offsetZero ? 0u : 1u);
    EXPECT_EQ((w & 0x1FFF) == 0, c.gainZero) << std::hex << w;
    EXPECT_EQ(((w >> 13) & 0xFF) == 0, c.offsetZero) << std::hex << w;
    // The gain is still compared when just the offset was out of range.
    if (!c.gainZero) {
      EXPECT_EQ(w & 0x1FFF, s.expected(7).word[0] & 0x1FFF);
    }
    expectEntry(s.front, 6, s.expected(6), "neighbour");
  }
}

// Eight lines: two lines of two samples each, the largest and the smallest dropped.
TEST(PrnuTable, EightLinesAverageTheMiddleSamples) {
  Scene s;
  s.colour = 0;
  s.lines = 8;
  // Build first, since the loop below overwrites samples in the finished captures.
  s.build();
  const uint8_t dark[4] = {0, 9, 5, 7}, white[4] = {255, 170, 190, 100};  // middle: 12 and 360
  for (uint32_t c = 0; c < s.columns(); c++)
    for (int k = 0; k < 4; k++) {
      s.captures[0][((k / 2) * s.columns() + c) * 4 + 2 * (k % 2)] = dark[k];
      s.captures[1][((k / 2) * s.columns() + c) * 4 + 2 * (k % 2)] = white[k];
    }
  ASSERT_EQ(s.run(0, 0), 1u);
  // The dark mean is 12 / 2 = 6 and the white mean 360 / 2 = 180, so the divisor is 174 x 2048.
  const uint32_t prnu = 0x3C13B000 / (360 * 1024 - 6 * 2048);  // W = 360 x 2048 / 2, DSNU -6
  EXPECT_EQ(s.front[0], (prnu - 1024) | (256 - 12) << 13);
}

// These counts return 0 with the state at 0 and the table untouched. Two lines are handled
// differently and stop the process, as the death test shows.
TEST(PrnuTable, LineCountsTheAveragingCannotUseAreRefused) {
  for (int32_t lines : {3, 4, 5, 6, 7}) {
    SCOPED_TRACE(lines);
    Scene s;
    s.lines = lines;
    s.build();
    uint32_t result = 0;
    EXPECT_EQ(s.run(0, 0, &result), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(s.front[0], 0xAAAAAAAAu);
  }
}

// Each case must end the process with the death status and its own message. Offset 13 needs 13 +
// 30 = 43 columns where 42 were captured, and an odd pixel offset cannot be split into averaged
// pairs.
TEST(PrnuTableDeath, StopsOnWhatItCannotCompute) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> set;
    int32_t frontPx, backPx;
    const char* line;
  } cases[] = {
      {"two lines", [](Scene& s) { s.lines = 2; }, 0, 0, "Illegal number of prnu/dsnu input lines 2"},
      {"white at the dark level", [](Scene& s) { s.white = s.dark; }, 0, 0,
       "Invalid Red PRNU value, divide by zero."},
      {"past the captured columns", [](Scene&) {}, 13, 13, "do not fit"},
      {"odd offset of pairs", [](Scene& s) { s.avg = 2; }, 3, 4, "Illegal pixel offsets"},
      {"negative offset", [](Scene&) {}, -2, 0, "Illegal pixel offsets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Changes come before the build, because the line count and averaging set the capture sizes.
    c.set(s);
    s.build();
    // The death test matches text on standard error, so the child points standard output there
    // before running.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          deathSetExitDelay(0);
          s.run(c.frontPx, c.backPx);
        },
        testing::ExitedWithCode(kDeathExitStatus), c.line);
  }
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The level file of a write-file run, in the board's "/tmp/mnt" kept in a test folder.
TEST(PrnuTable, LevelFileMatchesTheExpectedFile) {
  // A writable array, as mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/dsnuprnuXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(armdev::registerFolder("/tmp/mnt", dir), 0);
  Scene s;
  // Six columns without padding; offsets 1 and 2 with four image columns reach column 5, the last
  // one.
  s.inputWidth = 6;
  s.imageWidth = 4;
  s.pad = 0;
  s.build();
  ASSERT_EQ(s.run(1, 2, nullptr, 1), 1u);
  EXPECT_EQ(slurp(std::string(dir) + "/dsnuprnu.txt"), slurp(std::string(IMAGING_TEST_DATA) + "/dsnuprnu-expected.txt"));
  // This second run writes to the same path, and the comparison below also shows that nothing of
  // the first file remains.
  Scene mono;
  mono.colour = 0;
  mono.inputWidth = 3;
  mono.imageWidth = 2;
  mono.pad = 0;
  mono.build();
  ASSERT_EQ(mono.run(0, 0, nullptr, 1), 1u);
  // Column 0 has levels 0 and 150, column 1 has 1 and 157.
  EXPECT_EQ(slurp(std::string(dir) + "/dsnuprnu.txt"), "DSNU Data\n0 150 \n1 157 \n");
  // The folder must be empty before rmdir can remove it.
  unlink((std::string(dir) + "/dsnuprnu.txt").c_str());
  rmdir(dir);
}

// Takes exactly twelve values, row by row. The lead and row bytes get fixed values so that the
// tests notice when a product fails to carry them over.
ColourMatrix matrix(std::initializer_list<int32_t> values) {
  ColourMatrix m{};
  m.lead[0] = 0;
  m.lead[1] = 1;
  auto it = values.begin();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) m.row[r][c] = *it++;
  m.rowByte[0] = 5;
  m.rowByte[1] = 6;
  m.rowByte[2] = 7;
  return m;
}

// Each gain scales one of the first three columns, while the fourth passes through unscaled.
// Halves round away from zero, so 1.5 gives 2 and -1.5 gives -2. Results are limited to 32767
// either way, the fourth column included: 10000 x 4 and an unscaled 40000 both end at 32767.
TEST(DigitalGain, MatrixProducts) {
  struct Case {
    const char* name;
    double r, g, b;
    std::initializer_list<int32_t> in, out;
  } cases[] = {
      {"unity", 1, 1, 1, {100, -200, 300, 10, 1, 2, 3, 4, 5, 6, 7, 8}, {100, -200, 300, 10, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"halves round away from zero", 0.5, 0.5, 0.5, {3, -3, 5, 1, -5, 7, 9, 2, 1, -1, 0, 3}, {2, -2, 3, 1, -3, 4, 5, 2, 1, -1, 0, 3}},
      {"per column gains", 2, 3, 4, {1000, 1000, 1000, 0, -10, -10, -10, 0, 1, 2, 3, 0}, {2000, 3000, 4000, 0, -20, -30, -40, 0, 2, 6, 12, 0}},
      {"40000 kept at 32767", 4, 1, 1, {10000, 0, 0, 40000, -10000, 0, 0, -40000, 0, 0, 0, 0}, {32767, 0, 0, 32767, -32767, 0, 0, -32767, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColourMatrix in = matrix(c.in), want = matrix(c.out);
    ColourMatrix out{};
    multiplyMatrix(&in, &out, c.r, c.g, c.b);
    // Compares whole structures, so the lead and row bytes are checked along with the products.
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
  }
}

// A gain is (target - black) / (white - black): (210 - 10) / (110 - 10) = 2. Results below 1, and
// a white equal to black, give 1. For one channel the green and blue columns become 0.
TEST(DigitalGain, GainsFromTheLevelsAtThePosition) {
  ASSERT_EQ(bufInit(0x100000), 1);
  // Coefficients of 1000 make the gain readable in the product; 7, 8 and 9 show that the fourth
  // column is kept.
  const ColourMatrix kept = matrix({1000, 1000, 1000, 7, 1000, 1000, 1000, 8, 1000, 1000, 1000, 9});
  // count 8: position 3 reads level (3 + 29) mod 8 = 0.
  struct Case {
    const char* name;
    uint32_t colour, white[3], target[3];
    int32_t want[3];
  } cases[] = {
      {"white below the target", 1, {110, 60, 210}, {210, 110, 210}, {2000, 2000, 1000}},
      {"white above the target gives 1", 1, {250, 240, 230}, {210, 160, 200}, {1000, 1000, 1000}},
      {"white at the black level gives 1", 1, {10, 10, 10}, {210, 210, 210}, {1000, 1000, 1000}},
      {"one channel: green and blue 0", 0, {60, 0, 0}, {110, 0, 0}, {2000, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> arrays[3];
    for (int ch = 0; ch < 3; ch++) {
      // The filler 77 fits neither level, so reading a wrong position changes the gain.
      arrays[ch].assign(9, 77);
      arrays[ch][1] = 10;  // black
      arrays[ch][0] = c.white[ch];
    }
    // Saved first, because the matrix is not an argument of calcDigitalGain and both calculations
    // below start from it.
    saveDigitalGainData(&kept, arrays[0].data(), arrays[1].data(), arrays[2].data(), c.target, c.colour, 8);
    ColourMatrix out{};
    calcDigitalGain(&out, arrays[0].data(), arrays[1].data(), arrays[2].data(), c.target, c.colour, 8, 3);
    for (int r = 0; r < 3; r++) {
      for (int col = 0; col < 3; col++) EXPECT_EQ(out.row[r][col], c.want[col]) << r << "," << col;
      EXPECT_EQ(out.row[r][3], 7 + r);
      EXPECT_EQ(out.rowByte[r], 5 + r);
    }
    EXPECT_EQ(out.lead[1], 1u);
    // Works from the saved data and must match the direct calculation. The arrays stay alive until
    // after this call, and the returned buffer is the caller's to free.
    void* again = calculateDigitalGain(3);
    EXPECT_EQ(memcmp(again, &out, sizeof out), 0);
    bufFree(again);
  }
}

}  // namespace
