// The image tickets' first values, END_IMAGE with the flush rules and the detection wait, and
// the scale-to-fit factor, over tickets parsed into the pipe tags.
#include "diagReports.h"
#include "imageClient.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "pitTestTicket.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Values = TicketValues;
constexpr auto parse = testParse;

// The ticket tables as start-up registers them.
void registerTickets() {
  pitForget();
  // 25 entries, each a slot, a width in bytes and a tag. The slot numbers here are the ones the
  // tests pass to getBeginImageValue.
  ASSERT_EQ(setBeginImageIds(25, 0, 2, eSourceWidth, 1, 2, eSourceHeight, 2, 1, eCompressionMode, 3, 1, eNumberOfStrips,
                             4, 2, eImageRotationAngle, 5, 2, eContentRotationAngle, 6, 4, eScanCompleteTimeEstimate, 7,
                             1, eColorSpace, 8, 1, eInputDuplexSide, 9, 1, eScanMode, 10, 1, eNeatFaxThreshold, 11, 1,
                             eScanOrientation, 12, 2, eImagePaddingTop, 13, 2, eImagePaddingBottom, 14, 2,
                             eImagePaddingRight, 15, 2, eImagePaddingLeft, 16, 2, eXScanScaledSizeFront, 17, 2,
                             eYScanScaledSizeFront, 18, 2, eXScanSizeFront, 19, 2, eYScanSizeFront, 20, 4, eScaleFactorX,
                             21, 4, eScaleFactorY, 22, 2, eXOutputImageQuality, 23, 2, eYOutputImageQuality, 24, 1,
                             eAcsResult),
            1);
  ASSERT_EQ(setEndImageIds(5, 0, 1, eUsableImage, 1, 1, eBrightnessContrast, 2, 1, eContrast, 3, 1, eBackGroundRemoval,
                           4, 1, eCurrencyDetectionResult),
            1);
}

struct Framework : testing::Environment {
  void SetUp() override { ASSERT_TRUE(testPools()); }
};
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

// A fresh queue for each test, so that sent() sees only what that test caused.
class EndImage : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTickets();
    plcImage = PlcImageState{};
    plcTicket = PlcTicketState{};
    jcQueue = thdMqCreate();
  }
  void TearDown() override { thdMqDestroy(jcQueue); }
  // The END_IMAGEs job control got: {usable, detection result}.
  std::vector<std::pair<int, int>> sent() {
    // Reading also empties the queue, so a second call returns only what was sent since the first.
    // The messages are released here, which the message counts in the tests depend on.
    std::vector<std::pair<int, int>> got;
    while (ThreadMessage* m = thdMqTryReceive(jcQueue)) {
      auto* b = static_cast<const uint8_t*>(m->pData);
      EXPECT_EQ(m->type, JOB_TAG);
      EXPECT_EQ(b[0], END_IMAGE);
      EXPECT_EQ(icTotalLength(b), kEndImageBytes);
      // The value of slot n lies at 4 + 8n + 4, after the four-byte header: slot 0 at byte 8 and
      // slot 4 at byte 40.
      got.emplace_back(b[8], b[8 + 8 * 4]);
      messageReleaseResources(m);
    }
    return got;
  }
  int jcQueue = -1;
};

// Strips are rounded up: 3300 lines in strips of 128 make 25.8, so 26, and exactly 256 lines make
// 2. With a strip height of 64 the 3300 lines need 52. A book copy halves first: 3300 becomes
// 1650, which needs 13 strips, and the scan length 6600 becomes 3300. A width missing from the
// ticket comes through as 0xFFFFFFFF.
TEST_F(EndImage, FirstTicketValuesFromTheTags) {
  struct Case {
    const char* name;
    Values values;
    uint32_t width, height, strips, y;
  } cases[] = {
      {"one page", {{eXScanScaledSizeFront, 2550}, {eYScanScaledSizeFront, 3300}, {eYScanSizeFront, 6600}}, 2550, 3300, 26, 6600},
      {"exact strips", {{eXScanScaledSizeFront, 2550}, {eYScanScaledSizeFront, 256}, {eYScanSizeFront, 512}}, 2550, 256, 2, 512},
      {"strips of 64", {{eYScanScaledSizeFront, 3300}, {eYScanSizeFront, 3300}, {eStripHeight, 64}}, 0xFFFFFFFF, 3300, 52, 3300},
      {"book copy halves", {{eYScanScaledSizeFront, 3300}, {eYScanSizeFront, 6600}, {eBookCopy, 1}}, 0xFFFFFFFF, 1650, 13, 3300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Values v = k.values;
    // Added to each case so that values copied straight from the ticket can be told apart from
    // derived ones and defaults.
    v.emplace_back(eColorSpace, 3);
    v.emplace_back(eContrast, 6);
    parse(v);
    plcFillImageTickets();
    EXPECT_EQ(getBeginImageValue(0), k.width);
    EXPECT_EQ(getBeginImageValue(1), k.height);
    EXPECT_EQ(getBeginImageValue(3), k.strips);
    EXPECT_EQ(getBeginImageValue(17), k.height);
    EXPECT_EQ(getBeginImageValue(19), k.y);
    EXPECT_EQ(getBeginImageValue(7), 3u);     // the ticket's own value
    EXPECT_EQ(getBeginImageValue(22), 600u);  // a default
    EXPECT_EQ(getEndImageValue(0), 1u);
    EXPECT_EQ(getEndImageValue(2), 6u);
    EXPECT_EQ(getEndImageValue(4), 0u);
  }
}

// A sheet's two sides must agree. The flush makes the front unusable and is carried over to the
// back, then the next page's front is usable again. Only that last image is counted, and neither
// flag remains set.
TEST_F(EndImage, AFlushDuringTheFrontSideMarksBothSidesOfTheDuplexPage) {
  parse({{eInputDuplexMode, 4}});
  plcImage.flushRequested = true;  // during the front side
  plcProcessEndImage(jcQueue);     // front
  plcImage.pageSide = 2;
  plcProcessEndImage(jcQueue);  // back
  plcImage.pageSide = 0;
  plcProcessEndImage(jcQueue);  // the next page's front
  std::vector<std::pair<int, int>> want = {{0, 0}, {0, 0}, {1, 0}};
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(plcImage.usableImageCount, 1u);
  EXPECT_FALSE(plcImage.flushRequested || plcImage.flushCarry);
}

// Without duplex there is no second side to carry the flush to, so the very next image is usable.
TEST_F(EndImage, ASimplexFlushMarksOneImage) {
  parse({});
  plcImage.flushRequested = true;
  plcProcessEndImage(jcQueue);
  plcProcessEndImage(jcQueue);
  std::vector<std::pair<int, int>> want = {{0, 0}, {1, 0}};
  EXPECT_EQ(sent(), want);
  // A cancelled job sends none.
  plcImage.jobCancelled = true;
  plcProcessEndImage(jcQueue);
  EXPECT_TRUE(sent().empty());
}

// The four-byte payload holds what was found: 1 for a hit, 0 for none. plcDetectionResult takes
// the message over.
ThreadMessage* result(uint32_t found) {
  ThreadMessage* m = messageAlloc();
  m->type = 0x040A0002;
  m->pData = bufAlloc(4);
  memcpy(m->pData, &found, 4);
  return m;
}

// Whichever comes first waits on its own list until its partner arrives. The first END_IMAGE waits
// for result 1 and goes out with detection value 1. The next result waits for its END_IMAGE, and
// its 0 is reported as 2.
TEST_F(EndImage, WithDetectionEachEndImageTakesOneResultInEitherOrder) {
  parse({{eCurrencyDetection, 2}});
  plcTicket.endImageWaitsForDetection = true;
  uint32_t before;
  messageStatus(&before, nullptr);
  plcProcessEndImage(jcQueue);  // waits
  EXPECT_TRUE(sent().empty());
  plcDetectionResult(result(1), jcQueue);  // completes it: found
  plcDetectionResult(result(0), jcQueue);  // waits
  EXPECT_EQ(sent(), (std::vector<std::pair<int, int>>{{1, 1}}));
  plcProcessEndImage(jcQueue);  // takes the waiting result: nothing found
  EXPECT_EQ(sent(), (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(plcImage.waitingEndImages, nullptr);
  EXPECT_EQ(plcImage.detectionResults, nullptr);
  uint32_t after;
  messageStatus(&after, nullptr);
  // Both lists being empty is not enough; equal counts show that the paired messages were also
  // released.
  EXPECT_EQ(after, before);
}

// The factor is 100000 times usable media over scanned size, and the usable media is 5100 - 2 * 50
// = 5000 by 6600 - 2 * 50 = 6500. The smaller ratio wins: at 6550 lines it is 5000 / 5100 = 98039,
// at 6700 it is 6500 / 6700 = 97014. From 49 lines below the media length to 99 above it the
// factor stays 100000. Unusable sizes give 100000 too.
TEST_F(EndImage, ScaleToFitTable) {
  struct Case {
    const char* name;
    Values values;
    int32_t lines;
    uint32_t factor;
  } cases[] = {
      {"49 below", {}, 6551, 100000},
      {"50 below", {}, 6550, 98039},  // the width: 5000 / 5100
      {"99 above", {}, 6699, 100000},
      {"100 above", {}, 6700, 97014},  // the length: 6500 / 6700
      {"no lines", {}, 0, 100000},
      {"no width", {{eXScanSizeFront, 0xFFFFFFFF}}, 3000, 100000},
      {"origins wider than the media", {{eXScanOriginFront, 4000}}, 3000, 100000},
      {"turned media", {}, 3000, 127450},  // lines below the width: X and Y swapped, 6500 / 5100
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Values v = {{eXScanSizeFront, 5100}, {eOutputXMediaSize, 5100}, {eOutputYMediaSize, 6600}, {eXScanOriginFront, 50}, {eYScanOriginFront, 50}};
    // The case's values go last, so that a tag named twice, such as eXScanSizeFront, takes the
    // case's value.
    v.insert(v.end(), k.values.begin(), k.values.end());
    parse(v);
    testing::internal::CaptureStdout();
    const uint32_t factor = plcScaleToFit(k.lines);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(factor, k.factor);
  }
}

// The smallest tag there is: a type byte and, from offset 2, the length 4 in little-endian order,
// covering the header itself.
ThreadMessage* jobTag(uint8_t type) {
  ThreadMessage* m = messageAlloc();
  m->type = JOB_TAG;
  auto* b = static_cast<uint8_t*>(bufAlloc(4));
  b[0] = type;
  b[1] = 0;
  b[2] = 4;
  b[3] = 0;
  m->pData = b;
  return m;
}

// Goes through plcHandleMessage, so it covers both the message handling and the image state it
// changes.
TEST_F(EndImage, AFlushMarksTheJobACancelResetsIt) {
  PlcHandles h;
  // The cancel is answered on this queue, so the handles must be set before the first message.
  h.jcQueue = jcQueue;
  plcJobInit(h);
  uint32_t before;
  messageStatus(&before, nullptr);
  ASSERT_EQ(plcHandleMessage(jobTag(FLUSH_IMAGE)), 1);
  EXPECT_TRUE(plcImage.flushRequested);
  // An END_IMAGE waiting for its detection result and a page side in progress.
  parse({{eCurrencyDetection, 2}});
  plcTicket.endImageWaitsForDetection = true;
  // Taken back first so that the END_IMAGE is prepared without a flush, and set again below to
  // show that the cancel clears it.
  plcImage.flushRequested = false;
  plcProcessEndImage(jcQueue);
  plcImage.pageSide = 2;
  plcImage.flushRequested = true;
  ASSERT_NE(plcImage.waitingEndImages, nullptr);
  ASSERT_EQ(plcHandleMessage(jobTag(CANCEL_SCAN)), 1);
  ThreadMessage* reply = thdMqTryReceive(jcQueue);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type, JOB_TAG_RESPONSE);
  // The reply is the cancel message itself with a new type, so its payload still names the
  // request.
  EXPECT_EQ(static_cast<const uint8_t*>(reply->pData)[0], CANCEL_SCAN);
  messageReleaseResources(reply);
  EXPECT_EQ(plcImage.waitingEndImages, nullptr);
  EXPECT_EQ(plcImage.pageSide, 0);
  EXPECT_FALSE(plcImage.flushRequested);
  EXPECT_EQ(plcImage.usableImageCount, 0u);
  uint32_t after;
  messageStatus(&after, nullptr);
  // Balances only if the cancel released the waiting END_IMAGE, as the test itself gives back
  // nothing but the reply.
  EXPECT_EQ(after, before);
  plcResetJobState();
}

}  // namespace
