// Optical compensation: the non-uniformity tables of a calibration scan and the digital gain.
#include "opticalCompensation.h"

#include "imgpipe.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char kFile[] = "opticalCompensation";
// MAP_SHARED is what lets the table writes reach the image pipe's memory; with a private mapping
// they would stay inside this process.
constexpr int kMapFlags = MAP_SHARED | MAP_LOCKED;  // 0x2001 on the board

// Both values come from initializeImageBufferOperations. Until it runs, the descriptor is -1 and
// every mapAt fails, and a line count of 0 stops table building and gain set-up in their checks.
int pipeFd = -1;
int32_t calLines = 0;

// The gain data in force between a prepare and a release. The level pointers point into the
// mapping at base rather than to copies, so they are valid only while it exists. A null red tells
// calculateDigitalGain that there are no levels to scale with.
struct GainState {
  void* base = nullptr;
  size_t length = 0;
  const uint32_t *red = nullptr, *green = nullptr, *blue = nullptr, *target = nullptr;
  uint32_t colour = 0, count = 0;
  uint32_t black[3] = {};
  ColourMatrix* kept = nullptr;  // taken once, kept for the process
} gain;

// Maps a region of the image pipe's memory for reading and writing. The offset has to be a
// multiple of the page size, as mmap demands. A failure ends in die, so callers use the pointer
// without a check.
void* mapAt(uint32_t offset, size_t length, const char* name) {
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, kMapFlags, pipeFd, off_t(offset));
  if (m == MAP_FAILED) {
    printf("IBO:  Unable to mmap (%p, %d) = (%s, %s)\n", m, int(length), name,
           strcmp(name, "pData") == 0 ? "bytes" : "len");
    die(kFile, __LINE__);
  }
  return m;
}

// Null is accepted because captures that were not needed, such as green and blue in a red-only
// run, keep a null pointer in the caller's list.
void unmap(void* m, size_t length) {
  if (m != nullptr && munmap(m, length) != 0) {
    printf("IBO:  Unable to munmap (%p, %d)\n", m, int(length));
    die(kFile, __LINE__);
  }
}

// The optional level file: written with write(2) so that the board's folder mapping serves it.
struct LevelFile {
  int fd = -1;
  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // A file that was not asked for or could not be opened makes each print a no-op, so the caller
    // needs no test of its own.
    if (fd < 0) return;
    char line[128];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so it is capped at the 127
    // characters that are really in the buffer. A failed write is ignored, because the level file
    // does not affect the tables.
    if (n > 0 && write(fd, line, size_t(std::min<int>(n, sizeof line - 1))) < 0) return;
  }
};

// Sum of a column's samples over the used lines without the largest and the smallest.
struct ColumnSum {
  int64_t trimmed;
  uint32_t smallest, largest;
};
// Adds bytes 0 and 2 of one column over the used lines, then takes off one largest and one
// smallest sample so that a single outlier cannot shift the mean. Four lines give 8 samples, of
// which 6 remain. At least one line is needed, or the smallest value would still be its start
// value; createPRNUTable ensures this by refusing fewer than 8 lines.
ColumnSum columnSum(const uint8_t* capture, uint32_t inputColumns, uint32_t column, int32_t usedLines) {
  int64_t sum = 0;
  uint32_t lo = 0xFFFFFFFF, hi = 0;
  for (int32_t line = 0; line < usedLines; line++) {
    const uint8_t* at = capture + (size_t(line) * inputColumns + column) * 4;
    for (int k = 0; k < 2; k++) {
      const uint32_t v = at[2 * k];
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return {sum - lo - hi, lo, hi};
}

// Packs a dark offset into 8 bits: -1 becomes 254, -10 becomes 236 and -127 becomes 2. The flag is
// only ever cleared here and in gainField, so one bad column marks the whole run however many good
// ones follow.
uint32_t offsetCode(int32_t dsnu, bool& valid) {
  if (dsnu < -127 || dsnu > 0) {
    valid = false;
    return 0;
  }
  return dsnu == 0 ? 0 : uint32_t(256 + 2 * dsnu);
}

uint32_t gainField(int32_t prnu, bool& valid) {
  // A value below 1024 wraps to a huge unsigned number, so the single comparison below rejects
  // both ends. The accepted range is 1024 to 9215, giving fields 0 to 8191.
  const uint32_t g = uint32_t(prnu - 1024);
  if (g > kMaxNonUniformityGain) {  // also 8192 to 9205, which would spill into the offset
    valid = false;
    return 0;
  }
  return g;
}

const char* const kChannelName[3] = {"Red", "Green", "Blue"};
const char kChannelLetter[3] = {'R', 'G', 'B'};

}  // namespace

// Has to run before any table or gain call. The descriptor is only stored here; this code does not
// close it.
void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines) {
  pipeFd = imagePipe;
  calLines = calibrationLines;
}

int imageBufferDevice() { return pipeFd; }
int32_t imageBufferCalibrationLines() { return calLines; }

// Works in two passes: the first averages the captures into a dark offset and a gain for each
// column, the second packs these and hands them to the front and back tables. Geometry errors and
// a zero divisor end in die, while out-of-range values only lower the return value to 0.
uint32_t createPRNUTable(const CalAttributes* attr, int32_t lines, int32_t frontPx, int32_t backPx, int writeFile,
                         uint32_t* result) {
  const CalAttributes& a = *attr;
  const char* stars = "*******************************************************";
  for (int i = 0; i < 3; i++) printf("%s\n", stars);
  printf("               createPRNUTable parameters              \n");
  for (int i = 0; i < 3; i++) printf("%s\n", stars);
  printf("attr->mirror:%d\n", int(a.mirror));
  printf("attr->inputWidth:%d\n", int(a.inputWidth));
  printf("attr->imageWidth:%d\n", int(a.imageWidth));
  printf("attr->avgDivisor:%d\n", int(a.avgDivisor));
  printf("attr->calRowPad:%d\n", int(a.calRowPad));
  printf("attr->avgDivisor:%d\n", int(a.avgDivisor));
  printf("attr->prnuTableBytes:%d\n", int(a.prnuTableBytes));
  printf("prnudsnu_num_lines:%d\n", int(lines));
  printf("prnuOffsetFront:%d\n", int(frontPx));
  printf("prnuOffsetBack:%d\n", int(backPx));
  printf("doOptCal:%d\n", writeFile);

  const int64_t avg = a.avgDivisor;
  if (avg != 1 && avg != 2) {
    printf("OC:   OPTICAL COMPENSATION ERROR: Illegal averaging divisor %d\n", int(a.avgDivisor));
    die(kFile, __LINE__);
  }
  // With a divisor of 2 one capture column stands for two pixels, so an odd pixel offset would
  // start in the middle of a column and is refused.
  if (frontPx < 0 || backPx < 0 || (avg == 2 && ((frontPx & 1) != 0 || (backPx & 1) != 0))) {
    printf("OC:   OPTICAL COMPENSATION ERROR: Illegal pixel offsets %d %d\n", int(frontPx), int(backPx));
    die(kFile, __LINE__);
  }
  int64_t front, back;
  if (a.mirror == 1 || a.mirror == 2) {
    // Mirrored, the offset is counted from the other end of the line. With an input width of 5000,
    // an image width of 4800 and a front offset of 150, the image starts at column 50.
    front = (int64_t(a.inputWidth) - frontPx - a.imageWidth) / avg;
    back = (int64_t(a.inputWidth) - backPx - a.imageWidth) / avg;
    printf("FRONT OFFSET - MIRRORED:%d\n", int(front));
    printf("BACK  OFFSET - MIRRORED:%d\n", int(back));
  } else {
    front = frontPx / avg;
    back = backPx / avg;
    printf("FRONT OFFSET:%d\n", int(front));
    printf("BACK  OFFSET:%d\n", int(back));
  }
  // The two sides may start at different columns, so one run covers both windows and each column
  // is computed once. With front 10, back 14 and width 100, it takes 104 columns from column 10.
  const int64_t diff = back - front;
  const int64_t width = a.imageWidth / avg;
  const int64_t first = std::min(front, back);
  const int64_t columns = width + std::llabs(diff);
  const int64_t inputColumns = a.inputWidth / avg + a.calRowPad;
  printf("IMAGE WIDTH:%d\n", int(width));
  printf("OFFSET:%d\n", int(diff));
  printf("FIRST OFFSET:%d\n", int(first));
  printf("INPUT WIDTH   :%d\n", int(inputColumns));
  // Keeps every later access in bounds: the columns read have to lie within one capture line,
  // padding included, and each table has to hold width entries of 8 bytes. A mirrored offset can
  // turn out negative, which the first test catches.
  if (first < 0 || first + columns > inputColumns || width * int64_t(sizeof(NonUniformityEntry)) > a.prnuTableBytes) {
    printf("OC:   OPTICAL COMPENSATION ERROR: columns %d to %d do not fit\n", int(first), int(first + columns));
    die(kFile, __LINE__);
  }
  // Per column and channel: the dark offset and the white level in 1/2048.
  struct Levels {
    int32_t dsnu[3];
    int64_t white[3];
    int32_t prnu[3];
  };
  std::vector<Levels> work(static_cast<size_t>(columns));
  // Below 3 lines the run dies, while 3 to 7 lines return 0 with the tables and the result word
  // untouched.
  if (lines < 3) {
    printf("OC:   OPTICAL COMPENSATION ERROR: Illegal number of prnu/dsnu input lines %d\n", int(lines));
    die(kFile, __LINE__);
  }
  if (lines < 8) {
    // Too few lines to average: no samples are left once the extremes are dropped.
    printf("OC:   OPTICAL COMPENSATION ERROR: Illegal number of prnu/dsnu input lines %d\n", int(lines));
    return 0;
  }
  // Only a quarter of the lines is read, which ties in with the mapping length in
  // createNonUniformityTable. The divisor d is the number of samples left after trimming: 16 lines
  // give 4 used lines, 8 samples, 6 kept, and d = 6.
  const int32_t used = lines / 4;
  const int32_t d = lines / 2 - 2;

  LevelFile file;
  if (writeFile) {
    printf("OC:   opening %s\n", kDsnuPrnuFile);
    file.fd = open(kDsnuPrnuFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed open is only reported; the tables are built all the same.
    if (file.fd < 0) {
      printf("OC:   OPTICAL COMPENSATION ERROR: open(%s) failed\n", kDsnuPrnuFile);
      printf("OC:\t%s\n", strerror(errno));
    }
    file.print("DSNU Data\n");
  }
  const int channels = a.colour != 0 ? 3 : 1;
  // Index 0 is red, 1 green and 2 blue, the same order as in Levels and the channel names. A
  // red-only run stops after index 0, so the green and blue pointers may be null.
  const uint8_t* dark[3] = {a.pRed1, a.pGreen1, a.pBlue1};
  const uint8_t* white[3] = {a.pRed2, a.pGreen2, a.pBlue2};
  for (int64_t i = 0; i < columns; i++) {
    const uint32_t c = uint32_t(first + i);
    Levels& l = work[size_t(i)];
    for (int ch = 0; ch < channels; ch++) {
      const ColumnSum ds = columnSum(dark[ch], uint32_t(inputColumns), c, used);
      const ColumnSum ws = columnSum(white[ch], uint32_t(inputColumns), c, used);
      // The offset is stored negated, so adding it below subtracts the dark level. The white level
      // keeps 11 fraction bits. With d = 6, a dark sum of 63 gives -10, and a white sum of 1260
      // gives 210 x 2048.
      l.dsnu[ch] = int32_t(-(ds.trimmed / d));
      l.white[ch] = ws.trimmed * 2048 / d;
      const int64_t den = l.white[ch] + int64_t(l.dsnu[ch]) * 2048;
      // White equal to dark leaves nothing to divide by, so the column's samples are printed for
      // diagnosis before the run dies.
      if (den == 0) {
        printf("OC:   OPTICAL COMPENSATION ERROR: Invalid %s PRNU value, divide by zero.\n", kChannelName[ch]);
        for (int32_t line = 0; line < used; line++) {
          const uint8_t* at = white[ch] + (size_t(line) * uint32_t(inputColumns) + c) * 4;
          printf("OC:   \tPRNU: Column:[%d] Swath:[%d] Value1:%u  Value2:%u\n", int(c), int(line), unsigned(at[0]),
                 unsigned(at[2]));
        }
        const char x = kChannelLetter[ch];
        printf("OC:   \t\tminVal%c %u maxVal%c %u\n", x, ws.smallest, x, ws.largest);
        printf("OC:   \t\toffset%c %d\n", x, int(l.dsnu[ch]));
        printf("OC:   \t\tprnu_divisor %u\n", unsigned(d));
        die(kFile, __LINE__);
      }
      // For dark 10 and white 210 the divisor is 200 x 2048 = 409600 and the result 2460, stored
      // by gainField as 1436. The smaller the difference, the larger the gain: at 53 levels it is
      // 9285, which no longer fits, while 54 levels give 9113, which does. White below dark comes
      // out negative and is rejected too.
      l.prnu[ch] = int32_t(int64_t(0x3C13B000) / den);
    }
    // The sign is turned back, so the file shows dark levels as positive numbers, followed by the
    // white levels without their fraction.
    file.print("%d ", -l.dsnu[0]);
    if (channels == 3) file.print("%d %d ", -l.dsnu[1], -l.dsnu[2]);
    for (int ch = 0; ch < channels; ch++) file.print("%ld ", long(l.white[ch] / 2048));
    file.print("\n");
  }
  if (file.fd >= 0) {
    printf("OC:\tfclose(0X%08x)\n", unsigned(file.fd));
    if (close(file.fd) != 0) printf("OC:\tOPTICAL COMPENSATION ERROR:  fclose() failed\nOC:\t%s\n", strerror(errno));
  }

  const bool mirroring = a.mirror >= 2;
  printf("MIRRORING:%d\n", mirroring ? 1 : 0);
  bool valid = true;
  // When mirroring, the back table is filled from its last entry down, so the first back column
  // lands at width - 1.
  int64_t frontAt = 0, backAt = mirroring ? width - 1 : 0;
  for (int64_t i = 0; i < columns; i++) {
    const Levels& l = work[size_t(i)];
    NonUniformityEntry e{};
    const uint32_t gr = gainField(l.prnu[0], valid), orr = offsetCode(l.dsnu[0], valid);
    e.word[0] = gr | orr << 13;
    if (channels == 3) {
      const uint32_t gg = gainField(l.prnu[1], valid), og = offsetCode(l.dsnu[1], valid);
      const uint32_t gb = gainField(l.prnu[2], valid), ob = offsetCode(l.dsnu[2], valid);
      // Green's 13 bits straddle the two words. A field of 5000 puts 904 into the top of word 0
      // and 2 into the bottom of word 1, since 2 x 2048 + 904 = 5000.
      e.word[0] |= (gg & 0x7FF) << 21;
      e.word[1] = gg >> 11 | og << 2 | gb << 10 | ob << 23;
    }
    bool toFront = true, toBack = true;
    // Picks each side's window out of the shared run. With a difference of 4 and width 100, front
    // takes columns 0 to 99 and back 4 to 103, so both tables get exactly width entries. With no
    // difference every column goes to both.
    if (diff > 0) {
      toBack = i >= diff;
      toFront = i < width;
    } else if (diff < 0) {
      toFront = i >= -diff;
      toBack = i < width;
    }
    if (toFront) {
      a.frontTable[2 * frontAt] = e.word[0];
      a.frontTable[2 * frontAt + 1] = e.word[1];
      frontAt++;
    }
    if (toBack) {
      a.backTable[2 * backAt + 1] = e.word[1];
      a.backTable[2 * backAt] = e.word[0];
      backAt += mirroring ? -1 : 1;
    }
  }
  // The result word reports that the run finished, not that it was good. An out-of-range value was
  // written as a zero field, and only the return value tells of it.
  if (result != nullptr) *result = kPrnuTableDone;
  return valid ? 1 : 0;
}

uint32_t createNonUniformityTable(uint16_t inputWidth, uint16_t imageWidth, uint32_t avgDivisor, uint32_t colour,
                                  uint32_t mirror, uint32_t calRowPad, uint32_t red1, uint32_t red2, uint32_t green1,
                                  uint32_t green2, uint32_t blue1, uint32_t blue2, uint32_t tableBytes,
                                  uint32_t frontTable, uint32_t backTable, int32_t frontPx, int32_t backPx,
                                  uint32_t* result, int writeFile) {
  // Checked here as well as in createPRNUTable, because the mapping length below already divides
  // by it.
  if (avgDivisor != 1 && avgDivisor != 2) {
    printf("OC:   OPTICAL COMPENSATION ERROR: Illegal averaging divisor %d\n", int(avgDivisor));
    die(kFile, __LINE__);
  }
  CalAttributes a{};
  a.inputWidth = inputWidth;
  a.imageWidth = imageWidth;
  a.avgDivisor = avgDivisor;
  a.colour = colour;
  a.mirror = mirror;
  a.calRowPad = calRowPad;
  a.prnuTableBytes = tableBytes;
  a.frontTable = static_cast<uint32_t*>(mapAt(frontTable, tableBytes, "pPrnuTable"));
  a.backTable = static_cast<uint32_t*>(mapAt(backTable, tableBytes, "pPrnuTable"));
  // This is lines times columns, without the 4 bytes per column. It suffices because
  // createPRNUTable reads only a quarter of the lines: 16 lines of 5000 columns map 80000 bytes,
  // and 4 lines x 5000 x 4 bytes is the same. Using more lines there needs a longer mapping here.
  const size_t len = size_t(calLines > 0 ? calLines : 0) * (calRowPad + inputWidth / avgDivisor);
  void* maps[6] = {};
  const uint32_t at[6] = {red1, red2, green1, green2, blue1, blue2};
  const char* names[6] = {"pRed1", "pRed2", "pGreen1", "pGreen2", "pBlue1", "pBlue2"};
  const int captures = colour != 0 ? 6 : 2;
  // With no calibration lines nothing is mapped, as mmap refuses a zero length. createPRNUTable
  // then dies on the line count before it would read the null pointers.
  for (int i = 0; i < captures && len > 0; i++) maps[i] = mapAt(at[i], len, names[i]);
  a.pRed1 = static_cast<const uint8_t*>(maps[0]);
  a.pRed2 = static_cast<const uint8_t*>(maps[1]);
  a.pGreen1 = static_cast<const uint8_t*>(maps[2]);
  a.pGreen2 = static_cast<const uint8_t*>(maps[3]);
  a.pBlue1 = static_cast<const uint8_t*>(maps[4]);
  a.pBlue2 = static_cast<const uint8_t*>(maps[5]);
  const uint32_t valid = createPRNUTable(&a, calLines, frontPx, backPx, writeFile, result);
  for (int i = 0; i < captures; i++) unmap(maps[i], len);
  unmap(a.frontTable, tableBytes);
  unmap(a.backTable, tableBytes);
  return valid;
}

uint32_t createNonUniformityTable(const scanAttr* attr, int32_t offsetFront, int32_t offsetBack, uint32_t* tableState,
                                  int writeFile) {
  const CpPrnuData p = cpPrnuData(*attr);
  // The capture places alternate dark and white for each colour, whereas CalAttributes lists the
  // dark ones first. All are plain 32-bit offsets, so the compiler would not notice a swap.
  return createNonUniformityTable(attr->inputWidth, attr->imageWidth, attr->avgDivisor,
                                  (attr->flags & kAttrColor) != 0 ? 1 : 0, attr->mirror, p.calRowPad, p.redDark,
                                  p.redWhite, p.greenDark, p.greenWhite, p.blueDark, p.blueWhite, p.tableBytes,
                                  p.frontTable, p.backTable, offsetFront, offsetBack, tableState, writeFile);
}

// Keeps the level and target pointers as given, so the caller's arrays have to outlive their use,
// but copies the matrix. The count of at least 1 ensures that word 1, the black level, exists.
// Green and blue are not read in a red-only run.
void saveDigitalGainData(const ColourMatrix* matrix, const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                         const uint32_t* target, uint32_t colour, uint32_t count) {
  if (count < 1) {
    printf("IBO:  Illegal calibration line count %u\n", unsigned(count));
    die(kFile, __LINE__);
  }
  gain.red = red;
  gain.green = green;
  gain.blue = blue;
  gain.target = target;
  gain.colour = colour;
  gain.count = count;
  gain.black[0] = red[1];
  gain.black[1] = colour != 0 ? green[1] : 0;
  gain.black[2] = colour != 0 ? blue[1] : 0;
  // Allocated on the first call and overwritten by later ones, so the matrix outlives the release
  // of the level data.
  if (gain.kept == nullptr) {
    gain.kept = static_cast<ColourMatrix*>(bufAlloc(sizeof(ColourMatrix)));
    if (gain.kept == nullptr) die(kFile, __LINE__);
  }
  memcpy(gain.kept, matrix, sizeof(ColourMatrix));
}

void prepareDigitalGainBuffer(const ColourMatrix* matrix, uint32_t offset, uint32_t colour, uint32_t count,
                              uint32_t greenOffset, uint32_t blueOffset, uint32_t targetOffset) {
  const size_t bytes = size_t(colour != 0 ? 3 : 1) * (size_t(count) + 1) * 4;
  const size_t array = (size_t(count) + 1) * 4, targets = colour != 0 ? 12 : 4;
  // The green, blue and target places are byte offsets into the mapping. They have to be multiples
  // of 4 because they are read as 32-bit words, and each array has to end inside the mapping. For
  // 100 colour levels that is 1212 bytes, with 404 per array.
  if (count < 1 || calLines < 1 || greenOffset % 4 != 0 || blueOffset % 4 != 0 || targetOffset % 4 != 0 ||
      (colour != 0 && (greenOffset + array > bytes || blueOffset + array > bytes)) || targetOffset + targets > bytes) {
    printf("IBO:  Illegal digital gain data (%u levels)\n", unsigned(count));
    die(kFile, __LINE__);
  }
  // Drops the mapping of an earlier job first; its address would otherwise be overwritten and the
  // memory stay mapped.
  releaseDigitalGainBuffer();
  void* m = mapAt(offset, bytes, "pData");
  gain.base = m;
  gain.length = bytes;
  const auto* data = static_cast<const uint8_t*>(m);
  saveDigitalGainData(matrix, reinterpret_cast<const uint32_t*>(data),
                      reinterpret_cast<const uint32_t*>(data + greenOffset),
                      reinterpret_cast<const uint32_t*>(data + blueOffset),
                      reinterpret_cast<const uint32_t*>(data + targetOffset), colour, count);
}

void prepareDigitalGainBuffer() {}

namespace {
int32_t keepWithin(double v) {
  const double r = std::round(v);  // half away from zero
  // The limit is applied before the conversion, since converting a double that does not fit into
  // int32_t is undefined.
  return int32_t(std::clamp(r, double(-kMatrixLimit), double(kMatrixLimit)));
}
}  // namespace

// Scales coefficient column 0 by the red gain, 1 by green and 2 by blue; the offset in column 3 is
// limited but not scaled. A coefficient of 1000 with gain 1.25 becomes 1250, and 30000 stops at
// 32767. The result is built in a local copy, so source and result may be the same matrix.
void multiplyMatrix(const ColourMatrix* source, ColourMatrix* result, double red, double green, double blue) {
  const double gains[3] = {red, green, blue};
  ColourMatrix out{};
  out.lead[0] = source->lead[0];
  out.lead[1] = source->lead[1];
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) out.row[r][c] = keepWithin(double(source->row[r][c]) * gains[c]);
    out.row[r][3] = std::clamp(source->row[r][3], -kMatrixLimit, kMatrixLimit);
    out.rowByte[r] = source->rowByte[r];
  }
  *result = out;
}

// The levels come from the arguments, but the matrix that is scaled is the one kept by
// saveDigitalGainData, or zero before any was saved.
void calcDigitalGain(ColourMatrix* result, const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                     const uint32_t* target, uint32_t colour, uint32_t count, uint32_t position) {
  if (count < 1) die(kFile, __LINE__);
  // The sum is made in 64 bits so that a large position cannot wrap before the remainder is taken.
  // The index runs from 0 to count - 1, within the count + 1 words: position 80 with 100 levels
  // gives 109 % 100 = 9.
  const uint32_t i = uint32_t((uint64_t(position) + 29) % count);
  const uint32_t* arrays[3] = {red, green, blue};
  // In a red-only run the green and blue gains stay 0, which clears coefficient columns 1 and 2 in
  // the result.
  double gains[3] = {1.0, 0.0, 0.0};
  const int channels = colour != 0 ? 3 : 1;
  for (int c = 0; c < channels; c++) {
    const uint32_t white = arrays[c][i], black = arrays[c][1];
    double g = 1.0;
    // The gain lifts the measured white to the target, both taken above black: target 230, black
    // 10 and white 186 give 220 / 176 = 1.25. Equal white and black keep 1.0 instead of dividing
    // by zero, and a gain below 1 is raised to 1, so the matrix is not dimmed.
    if (white != black) g = double(uint32_t(target[c] - black)) / double(uint32_t(white - black));
    gains[c] = g > 1.0 ? g : 1.0;
  }
  ColourMatrix zero{};
  multiplyMatrix(gain.kept != nullptr ? gain.kept : &zero, result, gains[0], gains[1], gains[2]);
}

void* calculateDigitalGain(uint32_t position) {
  auto* m = static_cast<ColourMatrix*>(bufAlloc(sizeof(ColourMatrix)));
  if (m == nullptr) die(kFile, __LINE__);
  if (gain.red == nullptr) {
    ColourMatrix zero{};
    *m = gain.kept != nullptr ? *gain.kept : zero;
    return m;
  }
  calcDigitalGain(m, gain.red, gain.green, gain.blue, gain.target, gain.colour, gain.count, position);
  return m;
}

// Clears the pointers together with the mapping, so that a later calculateDigitalGain returns the
// kept matrix unscaled instead of reading unmapped memory. The kept matrix stays. A second call
// finds no base and does nothing.
void releaseDigitalGainBuffer() {
  if (gain.base != nullptr) {
    unmap(gain.base, gain.length);
    gain.base = nullptr;
    gain.length = 0;
    gain.red = gain.green = gain.blue = gain.target = nullptr;
  }
}
