// Image begin: the rotation of every orientation pair on each side and source, the paddings by
// the horizontal scaler and the mirror, the sizes for the image quality and the IMAGE_TICKET.
#include "imgpipe.h"
#include "pipelineJobState.h"
#include "pitTestTicket.h"
#include "ssupStandIn.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Gives the tests in this program the message and buffer pools they allocate from.
struct Framework : testing::Environment {
  void SetUp() override { ASSERT_TRUE(testPools()); }
};
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

// Registers just the slots these tests read. Forgetting first also brings the slots back to 0,
// which the image-quality test relies on when it calls this a second time.
void registerBegin() {
  pitForget();
  ASSERT_EQ(setBeginImageIds(9, 4, 2, eImageRotationAngle, 5, 2, eContentRotationAngle, 8, 1, eInputDuplexSide, 12, 2,
                             eImagePaddingTop, 13, 2, eImagePaddingBottom, 14, 2, eImagePaddingRight, 15, 2,
                             eImagePaddingLeft, 18, 2, eXScanSizeFront, 19, 2, eYScanSizeFront),
            1);
}

class BeginImage : public ::testing::Test {
 protected:
  void SetUp() override {
    registerBegin();
    ssupStandInReset();
    plcImage = PlcImageState{};
  }
  scanAttr attr{};
  std::vector<uint8_t> ticket = testTicket({});
};

// The content angle depends only on the pair: equal orientations give 0, scan 0 with content 1
// gives 270, and scan 1 with content 0 gives 90. On the duplex back the image angle also depends
// on whether turned and binding differ. For 0,0 a difference gives 180; for 1,0 it is the reverse,
// and equal values give 180.
TEST_F(BeginImage, RotationTable) {
  struct Case {
    uint32_t scan, content;
    int where;  // 0 flatbed, 1 ADF front, 2 ADF duplex back
    int turned, binding;
    uint32_t image, contentAngle;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 1, 0, 0, 0},
      {0, 0, 2, 1, 0, 180, 0},
      {0, 0, 2, 0, 1, 180, 0},
      {1, 1, 2, 0, 0, 0, 0},
      {1, 1, 2, 1, 1, 0, 0},
      {0, 1, 0, 0, 0, 0, 270},
      {1, 0, 0, 0, 0, 180, 90},
      {0, 1, 1, 0, 0, 180, 270},
      {1, 0, 1, 1, 1, 0, 90},
      {0, 1, 2, 1, 1, 0, 270},
      {1, 0, 2, 0, 0, 180, 90},
      {0, 1, 2, 1, 0, 180, 270},
      {1, 0, 2, 0, 1, 0, 90},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.scan) + "," + std::to_string(k.content) + " at " + std::to_string(k.where) +
                 " turned " + std::to_string(k.turned) + " binding " + std::to_string(k.binding));
    // Must be in place before plcImageGeometry runs, as the turned column reaches the code only
    // through this set-up value.
    ssupStandInSet(0x4A, k.turned);
    // Only where 2 sets the duplex mode and the back side; where 1 is the same source in simplex.
    testParse({{eScanOrientation, k.scan},
               {eContentOrientation, k.content},
               {eScanSource, k.where == 0 ? 0u : 1u},
               {eInputDuplexMode, k.where == 2 ? 4u : 0u},
               {eInputDuplexSide, k.where == 2 ? 1u : 0u},
               {ePageBindingMode, uint32_t(k.binding)}});
    plcImageGeometry(ticket.data(), attr);
    EXPECT_EQ(getBeginImageValue(4), k.image);
    EXPECT_EQ(getBeginImageValue(5), k.contentAngle);
  }
}

// The input padding of 96 is multiplied by the scaler setting and the scale factor: setting 1
// halves it to 48, 5 doubles it to 192, 6 takes a third (32) and 7 two thirds (64). A scale of
// 50000 halves it as well. With the mirror on, the result is the left padding. With it off, it is
// added to the right one: 10 + 48 = 58.
TEST_F(BeginImage, PaddingsByScalerAndMirror) {
  struct Case {
    uint32_t hscale, scale, mirror;
    uint32_t left, right;
  } cases[] = {
      {0, 100000, 1, 96, 10},
      {1, 100000, 1, 48, 10},
      {2, 100000, 1, 24, 10},
      {3, 100000, 1, 12, 10},
      {4, 100000, 1, 6, 10},
      {5, 100000, 1, 192, 10},
      {6, 100000, 1, 32, 10},
      {7, 100000, 1, 64, 10},
      {8, 100000, 1, 96, 10},
      {0, 50000, 1, 48, 10},
      {1, 100000, 0, 0, 58},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.hscale) + " " + std::to_string(k.scale) + " mirror " + std::to_string(k.mirror));
    testParse({{eScaleFactorX, k.scale}});
    attr.inWidthPad = 96;
    attr.rightPad = 10;
    attr.bottomPad = 7;
    attr.hscaleFactor = k.hscale;
    attr.mirror = k.mirror;
    plcImageGeometry(ticket.data(), attr);
    EXPECT_EQ(getBeginImageValue(15), k.left);
    EXPECT_EQ(getBeginImageValue(14), k.right);
    // The bottom padding passes through unscaled, and the top stays 0 in all cases.
    EXPECT_EQ(getBeginImageValue(13), 7u);
    EXPECT_EQ(getBeginImageValue(12), 0u);
  }
}

// The raw ticket says what was asked for and the parsed tags say what was set up, so the two are
// given different values on purpose.
TEST_F(BeginImage, SizesFollowTheImageQualityTheTicketDidNotAskFor) {
  // The ticket asked for 600 x 600; the set-up went to 300 x 300.
  ticket = testTicket({{eXImageQuality, 600}, {eYImageQuality, 600}});
  testParse({{eXImageQuality, 300}, {eYImageQuality, 300}, {eXScanSizeFront, 2550}, {eYScanSizeFront, 3300}});
  attr.inHeightPad = 4;
  plcImageGeometry(ticket.data(), attr);
  // From 300 back to 600 doubles the width: 2550 becomes 5100. The height loses its padding of 4
  // before it is doubled: (3300 - 4) * 2 = 6592.
  EXPECT_EQ(getBeginImageValue(18), 5100u);
  EXPECT_EQ(getBeginImageValue(19), 6592u);
  // Asked as it is: the slots keep what they had.
  registerBegin();
  ticket = testTicket({{eXImageQuality, 300}, {eYImageQuality, 300}});
  testParse({{eXImageQuality, 300}, {eYImageQuality, 300}, {eXScanSizeFront, 2550}, {eYScanSizeFront, 3300}});
  plcImageGeometry(ticket.data(), attr);
  // 0 is the freshly registered value, so it shows that nothing was written when the qualities
  // agree.
  EXPECT_EQ(getBeginImageValue(18), 0u);
  EXPECT_EQ(getBeginImageValue(19), 0u);
}

// Page side 2 is the duplex back and has to appear as 1 in both the tag and the ticket.
TEST_F(BeginImage, TheImageTicketGoesToJobControlWithTheSide) {
  const int jcQueue = thdMqCreate();
  testParse({{eInputDuplexMode, 4}, {eScanSource, 1}});
  plcImage.pageSide = 2;
  plcBeginImage(ticket.data(), attr, jcQueue);
  ThreadMessage* m = thdMqTryReceive(jcQueue);
  ASSERT_NE(m, nullptr);
  auto* b = static_cast<const uint8_t*>(m->pData);
  EXPECT_EQ(m->type, JOB_TAG);
  EXPECT_EQ(b[0], IMAGE_TICKET);
  EXPECT_EQ(icTotalLength(b), kImageTicketBytes);
  // Four header bytes, then eight bytes per entry with the value in the second half: slot 8 is at
  // 4 + 64 + 4 = 72.
  EXPECT_EQ(b[4 + 8 * 8 + 4], 1);  // eInputDuplexSide: the back
  EXPECT_EQ(pitGetTagValue(eInputDuplexSide), 1u);
  EXPECT_EQ(plcImage.imagesOutstanding, 1);
  messageReleaseResources(m);
  // A cancelled job begins no image.
  plcImage.jobCancelled = true;
  plcBeginImage(ticket.data(), attr, jcQueue);
  EXPECT_EQ(thdMqTryReceive(jcQueue), nullptr);
  EXPECT_EQ(plcImage.imagesOutstanding, 1);
  thdMqDestroy(jcQueue);
}

// Without detection an ADF page only marks its END_IMAGE as pending, while flatbed pages and pages
// with detection send it at once. The side steps 0, 2, 0 over a duplex page and 0, 1 over the
// first half of a book copy. The second half held for analysis leaves side 2 and sends its
// END_IMAGE without a new IMAGE_TICKET.
TEST_F(BeginImage, ImageCompleteByPageKind) {
  ASSERT_EQ(setEndImageIds(1, 0, 1, eUsableImage), 1);
  struct Case {
    const char* name;
    TicketValues values;
    uint32_t features;
    int side;
    const char* sent;  // what job control got, in order: I IMAGE_TICKET, E END_IMAGE
    bool pending;
    int sideAfter;
  } cases[] = {
      {"flatbed", {}, 0, 0, "E", false, 0},
      {"ADF", {{eScanSource, 1}}, 0, 0, "", true, 0},
      {"ADF duplex front", {{eScanSource, 1}, {eInputDuplexMode, 4}}, 0, 0, "", true, 2},
      {"ADF duplex back", {{eScanSource, 1}, {eInputDuplexMode, 4}}, 0, 2, "", true, 0},
      {"ADF with detection", {{eScanSource, 1}}, SF_CURRENCY, 0, "E", false, 0},
      {"book copy, first half", {{eBookCopy, 1}}, 0, 0, "E", false, 1},
      {"book copy, second half", {{eBookCopy, 1}}, 0, 1, "I", true, 0},
      {"book copy, second half held for analysis", {{eBookCopy, 1}}, SF_AUTO_COLOR, 1, "E", false, 2},
  };
  const int jcQueue = thdMqCreate();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testParse(k.values);
    sfEnable(k.features);
    // Reset for each case, as the side, the pending flag and the count would otherwise carry over.
    // One image is outstanding, and completing it must bring the count to 0 for every page kind.
    plcImage = PlcImageState{};
    plcImage.pageSide = k.side;
    plcImage.imagesOutstanding = 1;
    testing::internal::CaptureStdout();
    plcCompleteImage(ticket.data(), attr, jcQueue);
    testing::internal::GetCapturedStdout();
    std::string sent;
    // Draining the queue keeps one case's messages from being counted in the next.
    while (ThreadMessage* m = thdMqTryReceive(jcQueue)) {
      sent += static_cast<const uint8_t*>(m->pData)[0] == IMAGE_TICKET ? "I" : "E";
      messageReleaseResources(m);
    }
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(plcImage.endImagePending, k.pending);
    EXPECT_EQ(plcImage.pageSide, k.sideAfter);
    EXPECT_EQ(plcImage.imagesOutstanding, 0);
  }
  // Job cancellation suppresses the messages even though the page state is left as the last case
  // made it.
  plcImage.jobCancelled = true;
  plcCompleteImage(ticket.data(), attr, jcQueue);
  EXPECT_EQ(thdMqTryReceive(jcQueue), nullptr);
  thdMqDestroy(jcQueue);
}

}  // namespace
