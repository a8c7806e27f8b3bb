// The scan image set-up over a board's generated image tables and the image-pipe fake: the
// scan resolution and scaling chosen for tickets, the scan attributes, the TABLE_SELECTION
// message, the scanner's share, the product configuration answers and the colour matrices.
#include "diagReports.h"
#include "imageClient.h"
#include "imageSetupFixture.h"
#include "pipeTags.h"
#include "pitTestTicket.h"
#include "scStandIn.h"
#include "scanImageSetup.h"
#include "ssupStandIn.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Values = TicketValues;
constexpr auto parse = testParse;

struct Framework : testing::Environment {
  void SetUp() override {
    istest::ensurePool();
    ASSERT_TRUE(testPools(false));
    ASSERT_EQ(cpbsInitialize(), 0);
    ASSERT_TRUE(scStandInStart(thdMqCreate()));
    istest::loadGenerated(kBoardOssel);
    ASSERT_EQ(sighProductInit(istest::pipeFd()), 0);
  }
};
// Registered while statics are initialised, so it is in place before the tests start. googletest
// owns the object and deletes it, so it must not be freed here.
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

// The scanner requests since the last look (a marker closes the look).
std::vector<ScKept> scGot() {
  // The marker goes through the same scSend as the requests, so once it has been kept, the
  // requests sent before it have been kept too. Without this wait a look could come too early and
  // miss one.
  ThreadMessage* marker = messageAlloc();
  marker->type = 0x0605FF00;
  scSend(marker);
  EXPECT_TRUE(scStandInWaitType(0x0605FF00, 5000));
  std::vector<ScKept> got;
  for (const ScKept& k : scStandInKept())
    if (k.type != 0x0605FF00) got.push_back(k);
  // Emptying the list makes the next look start at zero. Several tests call scGot only for this
  // and drop the result.
  scStandInForget();
  return got;
}

// Holds the outputs of one sighScanInit call. It owns the selection message and frees it when the
// run goes out of scope, also when an ASSERT leaves the test early. The analysis pointer is only
// borrowed, because it points into the pipe set-up.
struct SetupRun {
  scanAttr attr{};
  void* selection = nullptr;
  const uint32_t* analysis = nullptr;
  int rc = 0;
  std::string lines;
  ~SetupRun() {
    if (selection) bufFree(selection);
  }
};

void scanInit(SetupRun* r, const Values& values, int colour) {
  // The tags of the run before must go first; a tag this ticket does not name would otherwise keep
  // its old value and change the result.
  pitForget();
  parse(values);
  // What the set-up prints is kept in lines, so that a failing result code can show it.
  istest::startCapture();
  r->rc = sighScanInit(&r->attr, &r->selection, colour, &r->analysis);
  r->lines = istest::endCapture();
}

// The attribute ids of a TABLE_SELECTION in order.
std::vector<uint16_t> selectionIds(const void* m) {
  auto* b = static_cast<const uint8_t*>(m);
  std::vector<uint16_t> ids;
  EXPECT_EQ(b[0], TABLE_SELECTION);
  IcWalk w;
  // The walk is bounded by the length the message itself states, so an attribute that does not fit
  // in it shows up as corrupt.
  icWalkBegin(&w, b, icTotalLength(b), false);
  IcAttribute a;
  while (icWalkNext(&w, &a)) ids.push_back(a.id);
  EXPECT_FALSE(w.corrupt);
  return ids;
}

// Each test starts with the default scanner numbers, an empty image-pipe log and no kept scanner
// requests. The state behind sighState is not reset here, so a test has to run scanInit before it
// relies on that state.
class ScanImageSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ssupStandInReset();
    armdrv::imgpipeReset();
    scGot();
  }
};

TEST_F(ScanImageSetup, ResolutionAndScalingTable) {
  const Values copy = {{eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}};
  struct Case {
    const char* name;
    Values values;
    std::vector<std::pair<uint32_t, int32_t>> modes;  // scan-mode support numbers set
    int colour;
    int32_t xScanDpi, yScanDpi, xq, yq;  // scanned at, image set-up variables at
    // 100000 stands for 100 %, measured from the set-up resolution and not from the requested one.
    // 20 % of 600 dpi is 120 dpi, which is 40 % of 300 dpi, so 40000. Sending at 200 dpi from 300
    // dpi gives 200 / 300, cut to 66666.
    uint32_t scaleX, scaleY;             // scanAttr
    // The tags follow the factor when the set-up drops to 300 x 300 (20000 becomes 40000). They
    // stay at 100000 when only the scan is coarser in one direction, although scanAttr then holds
    // 200000 for that direction.
    int32_t tagX, tagY;                  // eScaleFactorX / Y afterwards
    // Pixels and lines at the scanned resolution. 6600 lines at 600 dpi become 3300 at 300 dpi,
    // and 5100 pixels become 2550. A page scanned at 600 x 600 but set up at 300 x 300 keeps 5100
    // x 6600.
    uint16_t inputWidth, inputHeight;
    uint32_t vscale;  // 0: as the tables set it
  } cases[] = {
      {"copy 100 %", {{eScaleFactorX, 100000}, {eScaleFactorY, 100000}}, {}, 1, 600, 600, 600, 600, 100000, 100000, 100000, 100000, 5100, 6600, 0},
      // 20 % on a scanner without 600 x 300 modes: scanned at 600 x 600, set up at 300 x 300,
      // reduced by averaging (or the scaler) and the vertical scaler; the width back at 600.
      {"copy 20 %", {{eScaleFactorX, 20000}, {eScaleFactorY, 20000}}, {}, 1, 600, 600, 300, 300, 40000, 40000, 40000, 40000, 5100, 6600, 1},
      {"send at 200 dpi",
       {{eScanType, 1}, {eXOutputImageQuality, 200}, {eYOutputImageQuality, 200}},
       {},
       0,
       600,
       600,
       300,
       300,
       66666,
       66666,
       66666,
       66666,
       5100,
       6600,
       1},
      {"ADF colour copy on a 600 x 300 scanner", {{eScanSource, 1}, {eScaleFactorX, 100000}, {eScaleFactorY, 100000}}, {{0x1D, 1}}, 1, 600, 300, 600, 300, 100000, 200000, 100000, 100000, 5100, 3300, 0},
      {"ADF colour copy turned, 300 x 600 preferred",
       {{eScanSource, 1}, {eScaleFactorX, 100000}, {eScaleFactorY, 100000}, {eContentOrientation, 1}},
       {{0x1D, 1}, {0x3B, 1}},
       1,
       300,
       600,
       300,
       600,
       200000,
       100000,
       100000,
       100000,
       2550,
       6600,
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Back to the defaults for each case, or the 0x1D of one case would still be set in the next
    // and change the resolution chosen there.
    ssupStandInReset();
    for (auto [n, v] : k.modes) ssupStandInSet(n, v);
    Values values = copy;
    // The page size comes first and the case's own tags after it, so each case lists only what
    // sets it apart.
    values.insert(values.end(), k.values.begin(), k.values.end());
    SetupRun r;
    scanInit(&r, values, k.colour);
    ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
    const SighState& s = sighState();
    EXPECT_EQ(s.xScanDpi, k.xScanDpi);
    EXPECT_EQ(s.yScanDpi, k.yScanDpi);
    EXPECT_EQ(s.vars.w[kVarXImageQuality], k.xq);
    EXPECT_EQ(s.vars.w[kVarYImageQuality], k.yq);
    EXPECT_EQ(r.attr.scaleFactorX, k.scaleX);
    EXPECT_EQ(r.attr.scaleFactorY, k.scaleY);
    EXPECT_EQ(int32_t(pitGetTagValue(eScaleFactorX)), k.tagX);
    EXPECT_EQ(int32_t(pitGetTagValue(eScaleFactorY)), k.tagY);
    EXPECT_EQ(r.attr.inputWidth, k.inputWidth);
    EXPECT_EQ(r.attr.inputHeight, k.inputHeight);
    if (k.vscale != 0) {
      EXPECT_EQ(r.attr.vscaleFactor, k.vscale);
    }
    // Scanning at 600 and setting up at 300 means the width must be halved somewhere. Either
    // averaging by 2 or the horizontal scaler may do it, so both pass.
    if (k.xq == 300 && k.xScanDpi == 600) {
      EXPECT_TRUE(r.attr.avgDivisor == 2 || r.attr.hscaleFactor == 1) << r.attr.avgDivisor << " " << r.attr.hscaleFactor;
    }
    int32_t x, y;
    // The resolution handed to the scan-mode choice must be the one recorded in sighState. If the
    // two differed, the scanner would run at another resolution than the image pipe expects.
    SsupScanJob job = ssupStandInLastScan(&x, &y);
    EXPECT_EQ(x, k.xScanDpi);
    EXPECT_EQ(y, k.yScanDpi);
    // Read back from the ticket because most cases leave the source unset; the comparison then
    // holds for the flatbed and the ADF alike.
    EXPECT_EQ(job.source, int32_t(pitGetTagValue(eScanSource)));
    EXPECT_EQ(r.attr.flags & kAttrColor, k.colour ? kAttrColor : 0);
  }
  scGot();
}

// Both mixed modes are offered and the ticket names no content orientation, so nothing but the
// product configuration can decide.
TEST_F(ScanImageSetup, EqualOrientationsPick600x300UnlessTheProductPrefers300x600) {
  ssupStandInSet(0x1D, 1);
  ssupStandInSet(0x3B, 1);
  SetupRun r;
  scanInit(&r, {{eScanSource, 1}, {eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}, {eScaleFactorX, 100000}, {eScaleFactorY, 100000}},
           1);
  ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
  // The expectation is read from word 6 of the loaded configuration, so the test holds for a board
  // with either preference.
  const bool prefers300x600 = sighPipeSetup().productConfig[6] != 0;
  EXPECT_EQ(sighState().xScanDpi, prefers300x600 ? 300 : 600);
  EXPECT_EQ(sighState().yScanDpi, prefers300x600 ? 600 : 300);
  scGot();
}

TEST_F(ScanImageSetup, TheTableSelectionAndTheScannersShare) {
  for (int colour : {0, 1}) {
    for (bool automatic : {false, true}) {
      SCOPED_TRACE(std::to_string(colour) + (automatic ? " automatic" : ""));
      SetupRun r;
      Values v = {{eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}, {eScaleFactorX, 100000}, {eScaleFactorY, 100000}};
      // 0xFF as the colour space makes the job an automatic one. The selection must then carry the
      // tables of the other colour as well.
      if (automatic) v.emplace_back(eColorSpace, 0xFF);
      scanInit(&r, v, colour);
      ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
      ASSERT_NE(r.selection, nullptr);
      // The board's tier 4 writes its JPEG structures with a first word of 0.
      uint32_t first;
      // tableSelectionAdd adds nothing for a record whose first word is not 0, so the ids expected
      // below depend on this word. The memcpy reads it whatever the type or alignment of the
      // field.
      memcpy(&first, sighPipeSetup().jpegCommand, 4);
      ASSERT_EQ(first, 0u);
      std::vector<uint16_t> want;
      const uint16_t colourPair[2] = {eColorJpegCommandStruct, eColorJpegTableStruct};
      const uint16_t monoPair[2] = {eMonoJpegCommandStruct, eMonoJpegTableStruct};
      const uint16_t* own = colour ? colourPair : monoPair;
      const uint16_t* flipped = colour ? monoPair : colourPair;
      // The flipped pair goes in front. An automatic colour scan gives the mono pair, the general
      // pair, then the colour pair, six ids in all; a plain mono scan gives the general pair and
      // the mono pair, four ids.
      if (automatic) want.insert(want.end(), flipped, flipped + 2);  // from the flipped colour's tier 4
      want.insert(want.end(), {uint16_t(eJpegCommandStruct), uint16_t(eJpegTableStruct), own[0], own[1]});
      EXPECT_EQ(selectionIds(r.selection), want);
      EXPECT_LE(icTotalLength(static_cast<uint8_t*>(r.selection)), kTableSelectionBytes);
      // The same pointer is expected, not a copy, so the caller must not free it.
      EXPECT_EQ(r.analysis, sighPipeSetup().imageAnalysis);
      // The scanner's share: 1 when word 3 of the scanner record is 0, and word 4.
      std::vector<ScKept> sc = scGot();
      // One request for each scan. scGot empties the list on every pass, so a second request from
      // this pass would show here and none is carried over from the last.
      ASSERT_EQ(sc.size(), 1u);
      EXPECT_EQ(sc[0].type, SC_REQ_SET_SCANNER_SETUP);
    }
  }
}

TEST_F(ScanImageSetup, TableSelectionFillsToItsSizeFromARecord) {
  pipeSetup source{};
  // The marks sit at byte 4, because the first word of the record has to stay 0 for anything to be
  // added.
  source.jpegCommand[4] = 0x11;
  source.jpegTables[4] = 0x22;
  void* slot = nullptr;
  const uint16_t six[6] = {eJpegCommandStruct, eJpegTableStruct, eColorJpegCommandStruct, eColorJpegTableStruct,
                           eMonoJpegCommandStruct, eMonoJpegTableStruct};
  // The slot starts as null, so this call also creates the message. The caller frees it.
  tableSelectionAdd(&slot, &source, 6, six);
  auto* m = static_cast<const uint8_t*>(slot);
  EXPECT_EQ(icTotalLength(m), kTableSelectionBytes);  // 4 + 3 x (44 + 1464)
  EXPECT_EQ(m[4 + 4 + 4], 0x11);                      // the command structure's bytes
  // The second attribute starts after the 4-byte message header and the first attribute's 44
  // bytes, at 48. Its own 4-byte header and the marked offset 4 lead to byte 56.
  EXPECT_EQ(m[4 + 44 + 4 + 4], 0x22);
  bufFree(slot);
  // A record whose first word is not 0 adds nothing.
  source.jpegCommand[0] = 1;
  slot = nullptr;
  tableSelectionAdd(&slot, &source, 1, six);
  // The message is created even when nothing is added to it. It is then a bare 4-byte header, and
  // it still has to be freed.
  EXPECT_EQ(icTotalLength(static_cast<const uint8_t*>(slot)), 4u);
  bufFree(slot);
}

TEST_F(ScanImageSetup, ProductAnswersAndColourMatrices) {
  const pipeSetup& p = sighPipeSetup();
  // The question numbers do not run in the order of the configuration words: question 1 is
  // answered from word 2, and question 4 from word 1.
  const int words[] = {0, 2, 3, 4, 1, 5, 6};
  for (int n = 0; n < 7; n++) EXPECT_EQ(sighGet(n), int32_t(p.productConfig[words[n]])) << n;
  EXPECT_EQ(sighGet(8), int32_t(p.productConfig[7]));
  EXPECT_EQ(sighGet(7), (p.tier4[0] & 0xFF) == 0 ? 1 : 0);
  uint8_t matrix[40];
  // Every byte differs from the others, so a copy that is shifted or has its halves swapped fails
  // the comparison.
  for (int i = 0; i < 40; i++) matrix[i] = uint8_t(i);
  setColorMatrix(matrix);
  const auto* vars = reinterpret_cast<const uint8_t*>(sighState().vars.w);
  // The first 4 bytes of the matrix record are not copied. Bytes 4 to 21 land at offset 108 and
  // bytes 22 to 39 at 126, directly behind, since 108 + 18 = 126.
  EXPECT_EQ(memcmp(vars + 108, matrix + 4, 18), 0);
  EXPECT_EQ(memcmp(vars + 126, matrix + 22, 18), 0);
}

TEST_F(ScanImageSetup, TiersReconfiguredOnlyWhenTheirInputsChange) {
  SetupRun r;
  scanInit(&r, {{eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}, {eScaleFactorX, 100000}, {eScaleFactorY, 100000}, {eInputDuplexMode, 4}, {eScanSource, 1}},
           1);
  ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
  scGot();
  const uint32_t result[5] = {1, 0, 0, 0, 0};
  // Clears the commands of the full set-up above, so that the check for an empty log sees only
  // what the tier call sends.
  armdrv::imgpipeReset();
  // No feature and the same side: nothing is set up again.
  EXPECT_EQ(sighSetupTier(2, result, &r.attr), kImageSetupOk);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());
  // The duplex side changes for a side-dependent tier when the scanner asks for it.
  ssupStandInSet(SSUP_LAST, 1);
  pitSetTagValue(eInputDuplexSide, 1);
  istest::startCapture();
  EXPECT_EQ(sighSetupTier(2, result, &r.attr), kImageSetupOk);
  istest::endCapture();
  EXPECT_EQ(sighState().tierVars[2].w[kVarSide], 1);
  // Setting up tier 2 must leave the side kept for tier 4 alone. The same value is checked again
  // after tier 4's own call.
  EXPECT_EQ(sighState().tierVars[4].w[kVarSide], 0);
  // Tier 4 does not depend on the side.
  EXPECT_EQ(sighSetupTier(4, result, &r.attr), kImageSetupOk);
  EXPECT_EQ(sighState().tierVars[4].w[kVarSide], 0);
}

TEST_F(ScanImageSetup, TheCalibrationRepeatKeepsTheScaling) {
  SetupRun r;
  scanInit(&r, {{eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}, {eScaleFactorX, 20000}, {eScaleFactorY, 20000}}, 1);
  ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
  // A copy by value, because sighTier0And1 gets a pointer to r.attr and may write to it. The 20 %
  // ticket is used because averaging and the vertical scaler are then at work, so lost scaling
  // would show.
  const scanAttr before = r.attr;
  istest::startCapture();
  EXPECT_EQ(sighTier0And1(&r.attr), sighPipeSetup().tier1);
  istest::endCapture();
  EXPECT_EQ(r.attr.avgDivisor, before.avgDivisor);
  EXPECT_EQ(r.attr.vscaleFactor, before.vscaleFactor);
  EXPECT_EQ(r.attr.hscaleFactor, before.hscaleFactor);
  EXPECT_EQ(r.attr.align, before.align);
  scGot();
}

}  // namespace
