// The image-pipe device "/tmp/imgpipe": control codes, events and records.
//
// Programs open the device once for reading and writing and issue the codes below with
// ioctl(); a result of 0 means success. The scan daemon's pipeline control thread keeps the
// descriptor for the whole run.
//
// Contract of the fake on this PC (sim/armdrv/imgpipe, linked whole through the target
// `armdrv_imgpipe`): it registers "/tmp/imgpipe" and serves
//   open     every open succeeds; all descriptors share one driver state.
//   select   readable while the event queue holds an event (tests fill it).
//   CP_SET_DEBUG_FLAGS (0x2000)   { count, count pairs (flag, value) }: stores each value,
//            stopping at the first flag above 14 (at most 64 pairs are looked at); 0.
//   CP_SET_CONFIGURATION (0x2019) three words, kept; 0.
//   CP_READ_EVENTS (0x2016)       { n, n pairs (code, argument) }, n at least 1: moves up to n
//            events; when the queue runs empty first, the next pair becomes
//            (CP_NO_NEW_STATUS, 0); 0.
//   CP_WRITE_REGISTERS (0x2005)   { n, n entries (value address, register offset, mask) }:
//            n from 1 to kCpMaxRegisterWrites, every address non-null, every offset a
//            multiple of 4 below kCpRegisterWindow (else -EINVAL and nothing is written); then
//            the registers are written in order: whole, or, while a job is active, read-
//            modify-write within a mask other than 0xFFFFFFFF; 0.
//   table loads 0x2006, 0x2009, 0x200A, 0x200B, 0x200D, 0x200E, 0x200F, 0x2012, 0x2013,
//            0x2014 and the analysis records 0x201A, 0x201B: the argument's words, and a copy
//            of each table it names at the size the driver reads; a null table address is
//            refused (-EINVAL) except in 0x200F, whose null tables are not loaded; 0.
//   Jobs (the record is a scanAttr unless said otherwise; the strip height is stripHeight >> 1):
//   CP_GET_ALIGNED_SIZES (0x2017) outputWidth = inputWidth / A x scaleFactorX / 100000 (A: the
//            front end's averaging, 2 with avgDivisor 2, else 1) and
//            outputHeight = inputHeight x scaleFactorY / 100000, truncated; inWidthPad,
//            inHeightPad, the paddings and the window's line counts 0; with capture bit 0x80
//            or the job feature postCdsBuffers the CDS geometry and buffers (detection strips,
//            below); with capture bit 0x40 the low-resolution
//            strip, half the image each way: height = strip height / 2 (at least 1), width
//            bytes = outputWidth / 2 x planes (3 in colour, else 1); a scale factor of 0 or an
//            input side of 0:
//            -EINVAL. The record is kept as the job's sizes.
//   CP_BEGIN_JOB (0x2001)       the job starts (kept: jobType, input and output sizes, scale
//            factors, strip height, the colour bit, avgDivisor; CP_GET_ALIGNED_SIZES keeps the
//            same words); 0. A job with images (not CP_CALIBRATION,
//            CP_PRNU, CP_FAUX_PRNU or CP_BOUNDING_BOX) follows the scan hardware simulator
//            (sim/armdrv/scanhw): each page it scans (one from the flatbed, each sheet picked
//            from the feeder) posts CP_FIRST_STRIP_OF_SCAN as it starts, and CP_FRONT_IMAGE_COMPLETE
//            then CP_IMAGE_DONE (argument: the page from 0) when the next page starts, the scan
//            ends or CP_END_JOB comes, whichever is first; a duplex feeder scan (option bit 1
//            of the simulator's scan) follows each front with its back side:
//            CP_FIRST_STRIP_OF_SCAN, CP_BACK_IMAGE_COMPLETE, CP_IMAGE_DONE.
//            Strips: each page's image, outputWidth x outputHeight pixels of 1 sample
//            (monochrome) or 3 (colour: red, green, blue, one byte each), goes to the formatter
//            as strips of the strip height (the last one shorter), one write buffer each, on
//            channel N of the formatter link "/dev/shmiob" N (N: the line "strip-channel N"
//            of imgpipe.conf in the ARM run folder, read at each CP_BEGIN_JOB; default
//            kDefaultStripChannel). Scale rule: sample p of output pixel X of line Y is the
//            scanner simulator's scan video sample p of column C = X x 100000 / scaleFactorX
//            of line Y x 100000 / scaleFactorY (integer divisions; scanhw::videoSample, x and y
//            from the window's corner; a back side the same); with A 2 (avgDivisor 2) column C
//            is the mean of video pixels 2C and 2C + 1, rounded down, the front end's
//            horizontal averaging (hscaleFactor and vscaleFactor are not applied). A strip goes once the scan
//            video has all its lines (the page's line y comes line_us x (y + 1) after the
//            page began); when the page ends (the next page begins, the scan ends or
//            CP_END_JOB comes) the rest of it goes at once. The page of a sheet
//            that jammed (scanhw::jammedSheet()) ends with the scan without its rest and without
//            its completion events, which CP_END_JOB posts as for any page begun. In-band words: 0 the job (image
//            jobs of the process, from 1), 1 the image of the job (from 0, sides in order),
//            2 the side (0 front, 1 back), 3 the strip (from 0), 4 its lines, 5 bytes a line,
//            6 samples a pixel, 7 1 on the image's last strip. CP_FIRST_STRIP_OF_SCAN is
//            posted once the side's first strip is handed over; its completion events once
//            the formatter's end has taken every strip of it. While no formatter end is open,
//            or once it has left or taken nothing for 30 s, the job's strips are not sent
//            (the events still come); a new job gives up what an earlier one left untaken.
//   CP_GET_CAPTURE_SETUP_INFO (0x2015) the 616-byte record of the job's sizes: word 5 the
//            image strip bytes, outputWidth x (3 in colour, else 1) x strip height; word 0 twice
//            that; word 4 outputWidth x strip height; word 7 with capture bit 0x80 the CDS
//            width bytes x kCdsStripLines; word 6 with capture bit 0x40 the low-resolution strip bytes
//            (height x width bytes); the rest 0.
//   CP_END_JOB (0x2002)         the job ends: its pages begun are completed (mid-page:
//            once that page's strips have gone), then CP_END_JOB_DONE is posted (after
//            CP_PRNUDSNU_DONE for a calibration job, CP_PRNU); 0.
//   CP_GET_RETURN_INFO (0x201D) the results: the bounding box zeroed (none found), the PRNU
//            data zeroed but for a calibration job (below); the rest of the record stays; 0.
//   CP_TIER_CANCEL (0x2003), CP_TIER1_STOP (0x2004) take no argument; 0.
//   mmap     the pipe's memory (below).
//   CP_SET_LUT_PRNU (0x2007) two words (and the tables, below), CP_CONFIG_COMPLETED (0x2018) three words (a tier's
//            entry), CP_CDS_BUFFER_FREE (0x2025) the argument value itself (a ring buffer's
//            offset gives it back): kept; 0.
//   CP_CRASH_DUMP (0x201C) two words (the log server's 1, 0): the driver log gets the line
//            "CP: crash dump: job active A, pages begun B, done D, events waiting E"; 0.
//   CP_LOG_ENTRY (0x2024) a CpLogEntry: the next piece (at most 164 bytes) of the driver log
//            and its length; once it is all read, length -1, the line "CP: log used N of 262144
//            bytes" on standard output, and the next call starts again at its beginning; 0.
//            The driver log holds the lines of CP_BEGIN_JOB ("CP: job begun: W x H, scale X/Y"),
//            CP_END_JOB ("CP: job ended: P pages") and the crash dumps, up to 0x40000 bytes.
//   every other code, and a null argument: -EINVAL (the call fails with EINVAL).
// Every accepted command but CP_READ_EVENTS and CP_LOG_ENTRY is kept for tests (at least the latest 2048) and
// written as one line "0x%04x w0 w1 ..." into imgpipe.log of the ARM run folder
// (armRunFolder.h), which the process truncates at the first command it keeps. Calls may come
// from any thread; they do not block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Control codes.
constexpr unsigned long CP_SET_DEBUG_FLAGS = 0x2000;
constexpr unsigned long CP_BEGIN_JOB = 0x2001;
constexpr unsigned long CP_END_JOB = 0x2002;
constexpr unsigned long CP_TIER_CANCEL = 0x2003;
constexpr unsigned long CP_TIER1_STOP = 0x2004;
constexpr unsigned long CP_WRITE_REGISTERS = 0x2005;
constexpr unsigned long CP_SET_LUT_T0 = 0x2006;
constexpr unsigned long CP_SET_LUT_PRNU = 0x2007;
constexpr unsigned long CP_SET_LUT_CDS = 0x2009;
constexpr unsigned long CP_SET_LUT_T1_PARSER = 0x200A;
constexpr unsigned long CP_SET_LUT_MATRIX = 0x200B;
constexpr unsigned long CP_SET_TIER2_TABLES = 0x200D;
constexpr unsigned long CP_SET_TONE_MAPS = 0x200E;
constexpr unsigned long CP_SET_TIER3_TABLES = 0x200F;
constexpr unsigned long CP_SET_TIER8_TABLES = 0x2012;
constexpr unsigned long CP_SET_JPEG_TABLES = 0x2013;
constexpr unsigned long CP_SET_TIER4_TABLES = 0x2014;
constexpr unsigned long CP_GET_CAPTURE_SETUP_INFO = 0x2015;
constexpr unsigned long CP_READ_EVENTS = 0x2016;
constexpr unsigned long CP_GET_ALIGNED_SIZES = 0x2017;
constexpr unsigned long CP_CONFIG_COMPLETED = 0x2018;
constexpr unsigned long CP_SET_CONFIGURATION = 0x2019;
constexpr unsigned long CP_SET_ANALYSIS_PARAMS = 0x201A;
constexpr unsigned long CP_SET_ANALYSIS_LIMITS = 0x201B;
constexpr unsigned long CP_CRASH_DUMP = 0x201C;
constexpr unsigned long CP_GET_RETURN_INFO = 0x201D;
constexpr unsigned long CP_LOG_ENTRY = 0x2024;
constexpr unsigned long CP_CDS_BUFFER_FREE = 0x2025;

// CP_WRITE_REGISTERS: entries of one command, and the register window.
constexpr uint32_t kCpMaxRegisterWrites = 256;
constexpr uint32_t kCpRegisterWindow = 0x1000000;

// The formatter-link channel of the strips when imgpipe.conf names none.
constexpr int kDefaultStripChannel = 1;

// Debug flags 0 to 14.
constexpr int kCpDebugFlags = 15;

// Events of CP_READ_EVENTS.
enum CpEvent : uint32_t {
  CP_FIRST_STRIP_OF_SCAN = 0,
  CP_FRONT_IMAGE_COMPLETE = 1,
  CP_BACK_IMAGE_COMPLETE = 2,
  CP_IMAGE_SENT = 3,
  CP_PIPELINE_READY = 4,
  CP_DIGITALGAIN_READY = 5,
  CP_PRNUDSNU_DONE = 6,
  CP_ERROR = 7,
  CP_END_JOB_DONE = 8,
  CP_T1_STATS_READY = 9,
  CP_T1_DATA_LINES = 10,
  CP_CONFIG_REQUEST = 11,
  CP_AOIT_RESULT = 12,
  CP_CDS_DATA_READY = 13,
  CP_IMAGE_DONE = 14,
  CP_NO_NEW_STATUS = 15,
};

// One event of CP_READ_EVENTS when one is asked for.
struct CpEventRead {
  uint32_t count;
  uint32_t code;
  uint32_t argument;
};
static_assert(sizeof(CpEventRead) == 12);

// Values of the flag half-word of scanAttr.
constexpr uint16_t kAttrInplexMask = 0x0007;  // bits 0 to 2
enum CpInplex : uint16_t {
  CP_SIMPLEX = 0,
  CP_CONCURRENT_DUPLEX = 1,
  CP_SEQUENTIAL_DUPLEX = 2,
  CP_SEQUENTIAL_DUPLEX_BACK_FIRST = 3,
  CP_SIMPLEX_TO_DUPLEX = 4,
};
constexpr uint16_t kAttrScanColor = 0x0008;  // bit 3
constexpr uint16_t kAttrColor = 0x0010;      // bit 4: 1 CP_COLOR, 0 CP_MONOCHROME
constexpr int kAttrJobTypeShift = 5;         // bits 5 to 8
constexpr uint16_t kAttrJobTypeMask = 0x01E0;
constexpr uint16_t kAttrInputTier = 0x0200;     // bit 1 of byte 45
constexpr uint16_t kAttrBufferDataT1 = 0x0800;  // bit 11
constexpr uint16_t kAttrImageSetup = 0x4000;    // bit 14, set by the image set-up
enum CpJobType : uint16_t {
  CP_COPY = 1,
  CP_DIGITAL_SEND = 2,
  CP_CALIBRATION = 3,
  CP_PRNU = 4,
  CP_FAUX_PRNU = 5,
  CP_BOUNDING_BOX = 6,
  CP_RAW_SCAN_CAPTURE = 7,
  CP_RAW_SCAN_CAPTURE_8BIT = 8,
};
// Bits of jobFeature; the fake reads postCdsBuffers, and noImagePadding's place is fixed.
constexpr uint8_t kFeatureBookCopy = 0x01;
constexpr uint8_t kFeatureNiae = 0x02;  // remove the non-image edge
constexpr uint8_t kFeatureNegativeImage = 0x04;
constexpr uint8_t kFeatureAoit = 0x08;
constexpr uint8_t kFeaturePostCdsBuffers = 0x10;
constexpr uint8_t kFeatureNoImagePadding = 0x20;  // bit 5 of jobFeature
constexpr uint8_t kFeatureA3ColorDuplex = 0x40;
// The align half-word: alignValue bits 5 to 8, alignOrder bit 9 (set "ebgr").
constexpr int kAlignValueShift = 5;
constexpr uint16_t kAlignValueMask = 0x01E0;
constexpr uint16_t kAlignOrderEbgr = 0x0200;
constexpr uint32_t kCapturePackmode = 1u << 17;  // bit 1 of byte 62

// The scan attribute record of a job (372 bytes, little-endian).
struct scanAttr {
  uint16_t inputWidth;  // 0
  uint16_t inputHeight;
  uint32_t scaleFactorX;  // 4, 100000 = 1.0
  uint32_t scaleFactorY;  // 8
  uint8_t reserved12[8];
  uint16_t outputWidth;  // 20
  uint16_t outputHeight;
  uint8_t reserved24[8];
  uint16_t inWidthPad;  // 32
  uint16_t inHeightPad;
  uint8_t reserved36[4];
  uint16_t linesRequired;  // 40
  uint8_t reserved42[2];
  uint16_t flags;        // 44: inplex, scanColor, color, jobType, inputTier, bufferDataT1
  uint16_t stripHeight;  // 46, the value shifted left by one
  uint8_t jobFeature;    // 48
  uint8_t reserved49[3];
  uint8_t padPlane[3];  // 52: pad values of planes 1 to 3
  uint8_t padOt;        // 55: bits 0 and 1
  uint32_t override;    // 56: one bit per configuration block
  uint32_t capture;     // 60: bits 0 to 16 the captured outputs, bit 17 packmode
  uint16_t white;       // 64: numWhite bits 0 to 6, whiteAccumCnt bits 7 to 14
  uint16_t align;       // 66: alignValue bits 5 to 8, alignOrder bit 9 (set "ebgr")
  uint16_t imageWidth;  // 68
  uint8_t reserved70[2];
  uint32_t avgDivisor;    // 72
  uint32_t mirror;        // 76: 0 none, 1 all, 2 front, 3 back
  uint32_t whiteStart;    // 80
  uint32_t startX;        // 84
  uint32_t bsstartX;      // 88
  uint32_t ccdWidth;      // 92
  uint32_t vscaleFactor;  // 96
  uint32_t vscaleAlg;     // 100
  uint32_t reserved104;
  uint32_t hscaleFactor;     // 108
  uint32_t captureLowRes;    // 112
  uint32_t lrScaleFactorX;   // 116
  uint32_t lrScaleFactorY;   // 120
  uint32_t cdsScaleFactorX;  // 124
  uint32_t cdsScaleFactorY;  // 128
  uint32_t cdsDecimateStep;  // 132
  uint32_t numHistBins;      // 136
  uint32_t histDuplex;       // 140
  uint32_t histDumpSize;     // 144
  uint32_t histStripSize;    // 148
  uint8_t reserved152[12];
  uint32_t imageFg;     // 164
  uint32_t imageBg;     // 168
  uint32_t ot;          // 172
  uint32_t imageOrder;  // 176: 0 planar, 1 BGR, 2 BGR and a zero byte
  uint8_t tiling;       // 180
  uint8_t interleave;   // 181
  uint8_t tileSize;     // 182
  uint8_t reserved183;
  uint8_t reconfigTier;  // 184: bits 0 to 4 = tiers 1 to 5
  uint8_t reserved185[11];
  uint16_t window;       // 196: windowEnable bit 0, windotStart bits 1 to 15
  uint16_t windowWidth;  // 198
  uint8_t reserved200[4];
  // Results of the finished job (CP_GET_RETURN_INFO fills bytes 204 to 371).
  uint8_t prnuData[72];    // 204
  uint32_t detectWord[2];  // 276, 280: passed on in the detection header
  uint16_t bottomPad;      // 284
  uint16_t reserved286;
  uint16_t rightPad;  // 288
  uint8_t reserved290[6];
  uint32_t boundingBox[5];  // 296
  uint8_t reserved316[32];
  uint16_t cdsWidthBytes;   // 348
  uint16_t cdsImageHeight;  // 350
  uint8_t reserved352[4];
  uint16_t lrStripHeight;       // 356
  uint16_t lrStripWidthBytes;   // 358
  uint16_t cdsBufferHeight;     // 360
  uint16_t cdsStripsPerBuffer;  // 362
  uint16_t windowLines[2];      // 364, 366: the two line counts of the scan window
  uint8_t reserved368[4];
};
static_assert(sizeof(scanAttr) == 372);
static_assert(offsetof(scanAttr, scaleFactorX) == 4 && offsetof(scanAttr, scaleFactorY) == 8);
static_assert(offsetof(scanAttr, outputWidth) == 20 && offsetof(scanAttr, outputHeight) == 22);
static_assert(offsetof(scanAttr, inWidthPad) == 32 && offsetof(scanAttr, inHeightPad) == 34);
static_assert(offsetof(scanAttr, linesRequired) == 40 && offsetof(scanAttr, flags) == 44);
static_assert(offsetof(scanAttr, stripHeight) == 46 && offsetof(scanAttr, jobFeature) == 48);
static_assert(offsetof(scanAttr, padPlane) == 52 && offsetof(scanAttr, padOt) == 55);
static_assert(offsetof(scanAttr, override) == 56 && offsetof(scanAttr, capture) == 60);
static_assert(offsetof(scanAttr, white) == 64 && offsetof(scanAttr, align) == 66);
static_assert(offsetof(scanAttr, imageWidth) == 68 && offsetof(scanAttr, avgDivisor) == 72);
static_assert(offsetof(scanAttr, mirror) == 76 && offsetof(scanAttr, whiteStart) == 80);
static_assert(offsetof(scanAttr, startX) == 84 && offsetof(scanAttr, bsstartX) == 88);
static_assert(offsetof(scanAttr, ccdWidth) == 92 && offsetof(scanAttr, vscaleFactor) == 96);
static_assert(offsetof(scanAttr, vscaleAlg) == 100 && offsetof(scanAttr, hscaleFactor) == 108);
static_assert(offsetof(scanAttr, captureLowRes) == 112 && offsetof(scanAttr, lrScaleFactorX) == 116);
static_assert(offsetof(scanAttr, lrScaleFactorY) == 120 && offsetof(scanAttr, cdsScaleFactorX) == 124);
static_assert(offsetof(scanAttr, cdsScaleFactorY) == 128 && offsetof(scanAttr, cdsDecimateStep) == 132);
static_assert(offsetof(scanAttr, numHistBins) == 136 && offsetof(scanAttr, histDuplex) == 140);
static_assert(offsetof(scanAttr, histDumpSize) == 144 && offsetof(scanAttr, histStripSize) == 148);
static_assert(offsetof(scanAttr, imageFg) == 164 && offsetof(scanAttr, imageBg) == 168);
static_assert(offsetof(scanAttr, ot) == 172 && offsetof(scanAttr, imageOrder) == 176);
static_assert(offsetof(scanAttr, tiling) == 180 && offsetof(scanAttr, interleave) == 181);
static_assert(offsetof(scanAttr, tileSize) == 182 && offsetof(scanAttr, reconfigTier) == 184);
static_assert(offsetof(scanAttr, window) == 196 && offsetof(scanAttr, windowWidth) == 198);
static_assert(offsetof(scanAttr, prnuData) == 204 && offsetof(scanAttr, detectWord) == 276);
static_assert(offsetof(scanAttr, bottomPad) == 284 && offsetof(scanAttr, rightPad) == 288);
static_assert(offsetof(scanAttr, boundingBox) == 296 && offsetof(scanAttr, cdsWidthBytes) == 348);
static_assert(offsetof(scanAttr, cdsImageHeight) == 350 && offsetof(scanAttr, lrStripHeight) == 356);
static_assert(offsetof(scanAttr, lrStripWidthBytes) == 358 && offsetof(scanAttr, cdsBufferHeight) == 360);
static_assert(offsetof(scanAttr, cdsStripsPerBuffer) == 362 && offsetof(scanAttr, windowLines) == 364);

// The pipe's memory the programs map (mmap of the device at a physical offset, any length,
// shared; the board's physical memory of sim/armdrv/core/armPhysMem.h).
// Calibration (jobType CP_PRNU): CP_GET_ALIGNED_SIZES, CP_BEGIN_JOB and CP_GET_RETURN_INFO put
// CpPrnuData into the record; CP_END_JOB fills the captures before CP_PRNUDSNU_DONE: kCalCaptureLines
// lines of inputWidth / avgDivisor + kCalRowPad columns (at most kCalMaxColumns), red only
// unless the record's colour bit is set. Sample k (0, 1) of column c on line y of plane p is,
// with v = scanhw::videoSample(2y + k, c, p): v / 32 in a dark capture, 160 + v / 4 in a white
// one. CP_SET_LUT_PRNU naming the front table keeps both tables (kCalTableBytes each) and
// writes them, front then back, to prnu-tables.bin of the ARM run folder.
// Statistics: each image side posts CP_T1_STATS_READY (argument: the offset of its block,
// one of a ring of kT1StatsBlocks) before its completion event. The block (kT1StatsBytes,
// otherwise 0) counts every kT1StatsStep-th pixel of every kT1StatsStep-th output line: word 0
// the pixels whose chroma (largest minus smallest sample) is kT1ColourChroma or more, word 2
// those at kT1TintChroma or more, words 4 to 259 the luminance (77 R + 150 G + 29 B) >> 8 in
// 256 bins, words 516 to 771 the chroma in 256 bins (a monochrome scan: its one sample each).
// With the line "page grey" in imgpipe.conf (read at CP_BEGIN_JOB) the page is grey: every
// sample of a pixel, in strips and statistics, is its plane-0 sample.
// Detection strips (jobFeature postCdsBuffers, and capture bit 0x80 for the geometry):
// CP_GET_ALIGNED_SIZES and CP_BEGIN_JOB give the CDS geometry (cdsWidthBytes = outputWidth / 4,
// cdsImageHeight = outputHeight / 4, cdsBufferHeight kCdsStripLines, one strip a buffer) and,
// with postCdsBuffers, detectWord { offset, bytes } of the pipe's ring of kCdsBuffers strip
// buffers of cdsWidthBytes x kCdsStripLines bytes (no ring: both 0, when the width is above
// kCdsMaxWidthBytes or an image side has fewer than 4 lines or columns). Line j of an image's
// CDS copy holds one grey byte a pixel: byte i is output pixel 4i of output line 4j, its
// luminance (77 R + 150 G + 29 B) >> 8 in colour, its sample in monochrome. As an image side's
// lines go out, each CDS strip whose lines are all there (the last one shorter) is written
// into the next ring buffer and CP_CDS_DATA_READY posts its offset within the ring; after the
// side's last strip CP_CDS_DATA_READY posts 0xFFFFFFFF, before its completion events. A buffer
// is written again only once CP_CDS_BUFFER_FREE gave its offset back (a new job frees all).
constexpr uint32_t kCdsStripLines = 16;
constexpr uint32_t kCdsBuffers = 8;
constexpr uint32_t kCdsMaxWidthBytes = 4096;
constexpr uint32_t kCdsEndOfImage = 0xFFFFFFFF;

constexpr uint32_t kCalCaptureLines = 64;
constexpr uint32_t kCalRowPad = 4;
constexpr uint32_t kCalMaxColumns = 8192;
constexpr uint32_t kCalTableBytes = kCalMaxColumns * 8;
constexpr uint32_t kT1StatsBytes = 0x1840;
constexpr uint32_t kT1StatsBlocks = 8;
constexpr uint32_t kT1StatsStep = 8;
constexpr uint32_t kT1ColourChroma = 64;
constexpr uint32_t kT1TintChroma = 16;

// The PRNU data of a calibration job (the first 11 words of scanAttr's prnuData): where the
// image pipe's calibration captures and non-uniformity tables lie in its memory, as mmap
// offsets of the device. A capture holds `lines` lines; each has inputWidth / avgDivisor +
// calRowPad columns of 4 bytes whose bytes 0 and 2 are the column's two samples.
struct CpPrnuData {
  uint32_t lines;  // lines in each capture
  uint32_t calRowPad;
  uint32_t tableBytes;  // of each table
  uint32_t frontTable;  // the table word CP_SET_LUT_PRNU loads
  uint32_t backTable;
  uint32_t redDark, redWhite, greenDark, greenWhite, blueDark, blueWhite;
};
static_assert(sizeof(CpPrnuData) <= sizeof(scanAttr::prnuData));
inline CpPrnuData cpPrnuData(const scanAttr& a) {
  CpPrnuData p;
  memcpy(&p, a.prnuData, sizeof p);
  return p;
}
inline void cpSetPrnuData(scanAttr& a, const CpPrnuData& p) { memcpy(a.prnuData, &p, sizeof p); }

// CP_LOG_ENTRY's record (168 bytes): the piece's length (-1: the log is all read) and data.
struct CpLogEntry {
  int32_t length;
  uint8_t data[164];
};
static_assert(sizeof(CpLogEntry) == 168);
constexpr uint32_t kCpLogBytes = 0x40000;

// The capture set-up record of CP_GET_CAPTURE_SETUP_INFO (616 bytes).
struct CpCaptureSetupInfo {
  uint32_t words[154];
};
static_assert(sizeof(CpCaptureSetupInfo) == 616);
constexpr int kCaptureRawStripBytes = 0;    // raw capture strip buffer bytes
constexpr int kCaptureOtStripBytes = 4;     // OT strip buffer bytes
constexpr int kCaptureImageStripBytes = 5;  // image strip buffer bytes
constexpr int kCaptureLowResStripBytes = 6;
constexpr int kCaptureCdsStripBytes = 7;

// CP_SET_CONFIGURATION's record.
struct CpConfiguration {
  uint32_t one;  // 1
  uint32_t zero;
  uint32_t scannerSupport;  // scanner-support value 0x10
};
static_assert(sizeof(CpConfiguration) == 12);
