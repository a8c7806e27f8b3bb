// The pipe-tag actions as start-up registers them, run by pitParse over tickets: the scanner
// requests they send, the scan features and handler choices they make, and the check that
// refuses the tickets the pipeline cannot run.
#include "diagReports.h"
#include "imageClient.h"
#include "jobControl.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "pitTestTicket.h"
#include "scStandIn.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Values = TicketValues;
constexpr auto ticket = testTicket;

// The scanner requests since the last look: "type=word".
std::vector<std::string> scGot() {
  ThreadMessage* marker = messageAlloc();
  marker->type = 0x0605FF00;
  scSend(marker);
  EXPECT_TRUE(scStandInWaitType(0x0605FF00, 5000));
  std::vector<std::string> got;
  for (const ScKept& k : scStandInKept()) {
    if (k.type == 0x0605FF00) continue;
    char t[32];
    // Eight hex digits of the type, then the word in decimal: type 0x06040004 with word 2 becomes
    // "06040004=2", the form the expected lists use.
    snprintf(t, sizeof t, "%08x=%u", k.type, unsigned(k.word));
    got.push_back(t);
  }
  // Forgetting here makes the next look start empty. Tests that do not check requests call scGot
  // at their end for this effect alone.
  scStandInForget();
  return got;
}

// The same registrations as start-up.
void registerActions() {
  pitForget();
  ASSERT_EQ(pitSetDelayedActions(2, 1, plcDelayedDataLinesHandler, 2, plcDelayedNeatFax), 1);
  // The leading 24 counts the tag and action pairs that follow, so it has to change whenever a
  // pair is added or removed. Ten of the pairs share plcActionGeometry.
  ASSERT_EQ(pitSetTagActions(24, eXScanOriginFront, plcActionGeometry, eYScanOriginFront, plcActionGeometry,
                             eXScanSizeFront, plcActionGeometry, eYScanSizeFront, plcActionGeometry, eXScanOriginBack,
                             plcActionGeometry, eYScanOriginBack, plcActionGeometry, eXScanSizeBack, plcActionGeometry,
                             eYScanSizeBack, plcActionGeometry, eXImageQuality, plcActionGeometry, eYImageQuality,
                             plcActionGeometry, eInputDuplexMode, plcActionInputDuplexMode, eColorSpace,
                             plcActionColorSpace, eScanSource, plcActionScanSource, eScannerMedia,
                             plcActionScannerMedia, eScanMode, plcActionScanMode, eBrightnessContrast,
                             plcActionBrightnessContrast, eContrast, plcActionContrast, eBackGroundRemoval,
                             plcActionBackGroundRemoval, eRemoveNonimageEdge, plcActionRemoveNonimageEdge,
                             eMixedMediaInput, plcActionMixedMediaInput, eAutoScaleMixedMedia,
                             plcActionAutoScaleMixedMedia, eScanType, plcActionScanType, eMinimumOffset,
                             plcActionMinimumOffset, eCurrencyDetection, plcActionCurrencyDetection),
            1);
}

constexpr auto parse = testParse;

// A copy the pipeline can run: 100 % both ways.
const Values kCopy = {{eScaleFactorX, 100000}, {eScaleFactorY, 100000}, {eXScanSizeFront, 5100}, {eYScanSizeFront, 6600}};
// The additions go behind the base, so a tag present in both stands twice in the ticket and the
// cases rely on the later one. For example, kCopy has eYScanSizeFront 6600, and adding
// {eYScanSizeFront, 1} makes the book copy case a one-line scan. The base is taken by value, so
// kCopy itself stays unchanged.
Values with(Values base, const Values& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

struct Framework : testing::Environment {
  void SetUp() override {
    ASSERT_TRUE(testPools());
    ASSERT_EQ(cpbsInitialize(), 0);
    ASSERT_TRUE(scStandInStart(thdMqCreate()));
  }
};
// The initializer registers the environment before main runs the tests. GoogleTest owns the object
// from then on, so nothing here deletes it.
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

class TagActions : public ::testing::Test {
 protected:
  void SetUp() override {
    registerActions();
    // Drops requests left from before the test, so that its first look holds just what its own
    // parse sent.
    scGot();
  }
};

// Four of the registered actions send a request, once for the tag's default and again for the
// ticket's value, so a ticket with all four gives eight. Duplex mode 4 goes out as word 2, while
// the source, media and offset values go out unchanged.
TEST_F(TagActions, ScannerRequestsWithTheDefaultThenTheTicketsValue) {
  parse({{eScanSource, 1}, {eInputDuplexMode, 4}, {eScannerMedia, 3}, {eMinimumOffset, 1}});
  // In table order with the defaults, then in ticket order.
  std::vector<std::string> want = {"06040003=0", "06040004=0", "06040002=0", "06040009=0",
                                   "06040003=1", "06040004=2", "06040002=3", "06040009=1"};
  EXPECT_EQ(scGot(), want);
  EXPECT_EQ(plcTicket.sideStep, SideStep::alternate);
  // A simplex ticket with the duplex side 1 asks for side 1 and steps no side.
  parse({{eInputDuplexSide, 1}, {eInputDuplexMode, 0}});
  // The duplex side has no registered action, so it sends nothing itself. The one request after
  // the four defaults comes from the duplex mode, and its word 1 is the side's value, not the
  // mode's 0.
  want = {"06040003=0", "06040004=0", "06040002=0", "06040009=0", "06040004=1"};
  EXPECT_EQ(scGot(), want);
  EXPECT_EQ(plcTicket.sideStep, SideStep::constant);
}

// The features column is the whole expected mask, so an extra feature fails a row just as a
// missing one does. A mixed-media send gets SF_AUTO_SCALE without eAutoScaleMixedMedia, while a
// mixed-media copy needs that tag. Auto-scale without mixed media sets the feature but leaves both
// handler choices at their defaults.
TEST_F(TagActions, FeaturesAndChoicesTable) {
  struct Case {
    const char* name;
    Values values;
    uint32_t features;
    int colorScan;
    DataLinesHandler dataLines;
    OutputSizeCalculator outputSize;
  } cases[] = {
      {"defaults", {}, 0, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"automatic tone", {{eBrightnessContrast, 0xFE}, {eContrast, 0xFE}, {eBackGroundRemoval, 0xFE}}, SF_AUTO_BRIGHTNESS | SF_AUTO_CONTRAST | SF_AUTO_BACKGROUND, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"colour", {{eColorSpace, 3}}, 0, 1, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"automatic colour", {{eColorSpace, 0xFF}}, SF_AUTO_COLOR, 1, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"automatic mode, edge", {{eScanMode, 0xFF}, {eRemoveNonimageEdge, 1}}, SF_AOIT | SF_REMOVE_EDGE, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"mono send: neat fax", {{eScanType, 1}, {eColorSpace, 7}}, SF_NEAT_FAX, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"colour send: no neat fax", {{eScanType, 1}, {eColorSpace, 2}}, 0, 1, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"mixed media copy", {{eMixedMediaInput, 2}}, SF_MIXED_MEDIA, 0, DataLinesHandler::plain, OutputSizeCalculator::unity},
      {"mixed media send scales", {{eScanType, 1}, {eColorSpace, 2}, {eMixedMediaInput, 2}}, SF_MIXED_MEDIA | SF_AUTO_SCALE, 1, DataLinesHandler::autoScale, OutputSizeCalculator::unity},
      {"mixed media copy scaled to fit", {{eMixedMediaInput, 2}, {eAutoScaleMixedMedia, 1}}, SF_MIXED_MEDIA | SF_AUTO_SCALE, 0, DataLinesHandler::autoScale, OutputSizeCalculator::scaleToFit},
      {"auto-scale alone", {{eAutoScaleMixedMedia, 1}}, SF_AUTO_SCALE, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
      {"currency detection waits", {{eCurrencyDetection, 2}}, SF_CURRENCY, 0, DataLinesHandler::ignore, OutputSizeCalculator::unity},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each after a mixed-media ticket: nothing of it stays.
    parse({{eMixedMediaInput, 2}, {eAutoScaleMixedMedia, 1}, {eColorSpace, 3}, {eCurrencyDetection, 2}});
    parse(k.values);
    EXPECT_EQ(sfMask(), k.features);
    EXPECT_EQ(plcTicket.colorScan, k.colorScan);
    EXPECT_EQ(plcTicket.dataLines, k.dataLines);
    EXPECT_EQ(plcTicket.outputSize, k.outputSize);
    // The last row is the one whose mask is exactly SF_CURRENCY, so the comparison doubles as the
    // expected value. A row that combined currency detection with another feature would need a
    // column of its own.
    EXPECT_EQ(plcTicket.endImageWaitsForDetection, k.features == SF_CURRENCY);
  }
  scGot();
}

// Rows built on kCopy start from an accepted ticket, so a refusal comes from the tags they add.
// The send rows carry no scale factors: with both output qualities at 200 the ticket is accepted,
// so the scale factor check does not apply to them.
TEST_F(TagActions, TicketsThePipelineCannotRunAreRefused) {
  struct Case {
    const char* name;
    Values values;
    // Otherwise a part of the refusal text, searched for within it, so the full wording can change
    // as long as this part stays.
    const char* refusal;  // null: accepted
  } cases[] = {
      {"a copy", kCopy, nullptr},
      {"detection 1", with(kCopy, {{eCurrencyDetection, 1}}), nullptr},
      {"detection 3", with(kCopy, {{eCurrencyDetection, 3}}), "eCurrencyDetection"},
      {"raw capture", with(kCopy, {{eScanType, 2}}), nullptr},
      {"raw capture with mixed media", with(kCopy, {{eScanType, 2}, {eMixedMediaInput, 2}}), "eScanCapture"},
      {"ACS with AOIT", with(kCopy, {{eColorSpace, 0xFF}, {eScanMode, 0xFF}}), "ACS and AOIT"},
      {"orientation 2", with(kCopy, {{eScanOrientation, 2}}), "orientation"},
      {"content orientation -1", with(kCopy, {{eContentOrientation, 0xFFFFFFFF}}), "orientation"},
      {"600 by 300", with(kCopy, {{eYImageQuality, 300}}), nullptr},
      {"300 by 300", with(kCopy, {{eXImageQuality, 300}, {eYImageQuality, 300}}), "image qualities"},
      {"400 by 600", with(kCopy, {{eXImageQuality, 400}}), "image qualities"},
      {"no scale factors", {{eXScanSizeFront, 5100}}, "scale factor"},
      {"scale Y 0", with(kCopy, {{eScaleFactorY, 0}}), "scale factor"},
      {"scale X negative", with(kCopy, {{eScaleFactorX, 0x80000000}}), "scale factor"},
      {"a send with output quality", {{eScanType, 1}, {eXOutputImageQuality, 200}, {eYOutputImageQuality, 200}}, nullptr},
      {"a send without output quality", {{eScanType, 1}, {eXOutputImageQuality, 0xFFFFFFFF}}, "output image quality"},
      {"a send with output quality 0", {{eScanType, 1}, {eYOutputImageQuality, 0}}, "output image quality"},
      {"book copy", with(kCopy, {{eBookCopy, 1}}), nullptr},
      {"book copy of one line", with(kCopy, {{eBookCopy, 1}, {eYScanSizeFront, 1}}), "book copy"},
      {"book copy without a length", {{eScaleFactorX, 100000}, {eScaleFactorY, 100000}, {eBookCopy, 1}}, "book copy"},
      {"auto-scale without a width", {{eScaleFactorX, 100000}, {eScaleFactorY, 100000}, {eAutoScaleMixedMedia, 1}}, "auto-scaling"},
      {"auto-scale with a width", with(kCopy, {{eAutoScaleMixedMedia, 1}}), nullptr},
      {"strip height 0", with(kCopy, {{eStripHeight, 0}}), "strip height"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    parse(k.values);
    // The check takes no ticket; it judges the values that the parse just before it left, so the
    // two calls must stay in this order.
    const char* r = plcTicketRefusal();
    if (k.refusal == nullptr) {
      // The text is streamed only when the expectation fails, which is when r is not null.
      EXPECT_EQ(r, nullptr) << r;
    } else if (r == nullptr) {
      // A branch of its own, because building a std::string from a null pointer in the search
      // below would be undefined.
      ADD_FAILURE() << "accepted";
    } else {
      EXPECT_NE(std::string(r).find(k.refusal), std::string::npos) << r;
    }
  }
  scGot();
}

// Checks who owns the message after plcTicketTaken. A refused ticket's message goes to the job
// control queue without its data; an accepted one stays with the caller, data untouched. The
// buffer status before and after shows that neither path keeps a buffer.
TEST_F(TagActions, ARefusedTicketGoesBackToJobControlFreed) {
  const int jcQueue = thdMqCreate();
  uint32_t before[3];
  bufStatus(before);
  for (const Values& v : {with(kCopy, {{eCurrencyDetection, 3}}), kCopy}) {
    Bytes t = ticket(v);
    // The ticket is copied into a pool buffer because the message's data is later given back to
    // the pool, which could not take the vector's own memory.
    void* p = bufAlloc(uint32_t(t.size()));
    memcpy(p, t.data(), t.size());
    ThreadMessage* m = messageAlloc();
    m->type = JOB_TAG;
    m->pData = p;
    const bool taken = plcTicketTaken(m, jcQueue);
    // Does not wait: an empty queue gives null, which is what the accepted ticket expects.
    ThreadMessage* back = thdMqTryReceive(jcQueue);
    if (v == kCopy) {
      EXPECT_TRUE(taken);
      EXPECT_EQ(back, nullptr);
      EXPECT_EQ(m->pData, p);
      messageReleaseResources(m);
    } else {
      EXPECT_FALSE(taken);
      // The very message that was passed in comes back with a new type, so m and back are one
      // object and must be released once. The assertion also stops the test before a null back is
      // read.
      ASSERT_EQ(back, m);
      EXPECT_EQ(back->type, JCQ_TICKET_REFUSED);
      EXPECT_EQ(back->pData, nullptr);
      messageReleaseResources(back);
    }
  }
  uint32_t after[3];
  bufStatus(after);
  EXPECT_EQ(after[1], before[1]);
  thdMqDestroy(jcQueue);
  scGot();
}

}  // namespace
