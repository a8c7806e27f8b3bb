// The analysis results on their way to the image tickets: processTickets waits for every list
// the features need, the data-lines handlers make their records with the side step.
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "pitTestTicket.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The pools must exist before a test allocates a buffer or message.
struct Framework : testing::Environment {
  void SetUp() override { ASSERT_TRUE(testPools()); }
};
// Registered during static initialisation, before the tests run. The test framework owns the
// object and deletes it.
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

// What the ticket callback got: "t a d o" with the data-lines record as lines/scale/side.
std::vector<std::string> calls;
// The callback owns what it receives, so it frees each record after noting it; otherwise the
// buffer count in TearDown would not match. Letters show t, a and o in that order and a dash
// stands for null: T1 and output sizes with 3000 lines give "t-o 3000/100000/0".
void record(void* t, void* a, void* d, void* o) {
  std::string c = std::string(t ? "t" : "-") + (a ? "a" : "-") + (o ? "o" : "-");
  if (d != nullptr) {
    auto* r = static_cast<const uint32_t*>(d);
    c += " " + std::to_string(r[1]) + "/" + std::to_string(r[2]) + "/" + std::to_string(r[3]);
  }
  calls.push_back(c);
  for (void* p : {t, a, d, o})
    if (p != nullptr) bufFree(p);
}

// Four words. The first is left for the list link, and the 7s are filler that no test reads back.
void* result() {
  auto* r = static_cast<uint32_t*>(bufAlloc(16));
  r[1] = r[2] = r[3] = 7;
  return r;
}

// The first word of a record links to the next one, so the head is advanced before the record is
// freed. The list ends up empty.
void freeList(void** list) {
  while (void* r = *list) {
    *list = *static_cast<void**>(r);
    bufFree(r);
  }
}

class AnalysisResults : public ::testing::Test {
 protected:
  // Each test starts without registered tags, results or recorded calls. The buffer status is
  // taken last, so that TearDown compares against a clean start.
  void SetUp() override {
    pitForget();
    plcTicket = PlcTicketState{};
    plcResults = PlcResults{};
    ticketCallback = record;
    calls.clear();
    bufStatus(before);
  }
  void TearDown() override {
    // Results a test leaves queued are freed first; what is still missing after that is a real
    // leak in the code under test.
    for (void** l : {&plcResults.t1, &plcResults.aoit, &plcResults.dataLines, &plcResults.outputSizes,
                     &plcResults.autoScale})
      freeList(l);
    uint32_t after[3];
    bufStatus(after);
    EXPECT_EQ(after[1], before[1]) << "records left behind";
  }
  // Runs a one-argument handler and returns what it printed, so that a test can look for the
  // waiting message or keep it out of the log.
  std::string quiet(void (*f)(uint32_t), uint32_t v) {
    testing::internal::CaptureStdout();
    f(v);
    return testing::internal::GetCapturedStdout();
  }
  uint32_t before[3];
};

// Mixed media with the plain handler needs nothing but the data lines, so each count reaches the
// callback at once. At 300 the 3000 lines become 6000 and 3100 become 6200. With alternating sides
// the first record carries side 0 and the second side 1.
TEST_F(AnalysisResults, ThePlainHandlerPerImageQualityAndSide) {
  struct Case {
    const char* name;
    TicketValues values;
    SideStep step;
    std::vector<std::string> want;
  } cases[] = {
      {"600 dpi, simplex", {}, SideStep::constant, {"--- 3000/100000/0", "--- 3100/100000/0"}},
      {"300 dpi doubles the lines", {{eYImageQuality, 300}}, SideStep::constant, {"--- 6000/100000/0", "--- 6200/100000/0"}},
      {"duplex alternates the side", {}, SideStep::alternate, {"--- 3000/100000/0", "--- 3100/100000/1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testParse(k.values);
    // Set by hand after the parse, so that the case depends on these values and not on what the
    // tag actions choose.
    sfEnable(SF_MIXED_MEDIA);
    plcTicket.dataLines = DataLinesHandler::plain;
    plcTicket.sideStep = k.step;
    // The side runs on from call to call, so each case starts it again at 0.
    plcResults.side = 0;
    calls.clear();
    plcDataLines(3000);
    plcDataLines(3100);
    EXPECT_EQ(calls, k.want);
  }
}

// The three features need a data-lines record, a T1 result and an output size. Each attempt names
// the first list found empty, and the callback runs only once all three hold a record.
TEST_F(AnalysisResults, TicketsWaitForEveryListTheFeaturesNeed) {
  testParse({});
  sfEnable(SF_MIXED_MEDIA | SF_AUTO_SCALE | SF_AUTO_COLOR);
  plcTicket.dataLines = DataLinesHandler::plain;
  // plcDataLines tries processTickets itself, which is why the message about the missing T1 result
  // shows up here.
  std::string out = quiet(plcDataLines, 3000);
  EXPECT_NE(out.find("PLC:  processTickets(): no t1Stats result in queue \n"), std::string::npos) << out;
  plcAppendResult(&plcResults.t1, result());
  testing::internal::CaptureStdout();
  processTickets();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no output sizes result in queue"), std::string::npos) << out;
  EXPECT_TRUE(calls.empty());
  plcAppendResult(&plcResults.outputSizes, result());
  // The last needed record is in, so the waiting 3000-line record goes out with it. There is no
  // AOIT result, hence the dash.
  processTickets();
  EXPECT_EQ(calls, std::vector<std::string>{"t-o 3000/100000/0"});
  // A list nothing needs is handed on when it holds a result, else as null.
  plcAppendResult(&plcResults.aoit, result());
  plcAppendResult(&plcResults.t1, result());
  plcAppendResult(&plcResults.outputSizes, result());
  // The other records were queued beforehand, so this data-lines record completes the set. The
  // AOIT result goes along although SF_AOIT is off.
  quiet(plcDataLines, 10);
  EXPECT_EQ(calls.back(), "tao 10/100000/0");
}

// This handler feeds the callback like the plain one and also leaves a record per page on
// plcResults.autoScale, holding the lines in word 1 and the side in word 3. The side must be
// stored with the record because it has moved on by the next page.
TEST_F(AnalysisResults, TheAutoScaleHandlerKeepsTheSideForItsDataLines) {
  testParse({});
  sfEnable(SF_MIXED_MEDIA);
  plcTicket.dataLines = DataLinesHandler::autoScale;
  plcTicket.sideStep = SideStep::alternate;
  plcDataLines(3000);
  plcDataLines(3100);
  EXPECT_EQ(calls, (std::vector<std::string>{"--- 3000/100000/0", "--- 3100/100000/1"}));
  auto* first = static_cast<const uint32_t*>(plcResults.autoScale);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[1], 3000u);
  EXPECT_EQ(first[3], 0u);
  // Follows the link in the first word: the second page is queued behind the first.
  auto* second = static_cast<const uint32_t*>(*reinterpret_cast<void* const*>(first));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[3], 1u);
}

// No callback, no queued record, and TearDown confirms that no buffer was taken.
TEST_F(AnalysisResults, TheDefaultHandlerIgnoresTheCount) {
  testParse({});
  plcDataLines(3000);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(plcResults.dataLines, nullptr);
}

// Room for seven words, so a list must not be longer. Words not listed keep whatever the buffer
// held.
uint32_t* record(std::initializer_list<uint32_t> words) {
  auto* r = static_cast<uint32_t*>(bufAlloc(28));
  int i = 0;
  for (uint32_t w : words) r[i++] = w;
  return r;
}

// Each argument list starts with the number of entries, followed by slot, width in bytes and tag
// for each. The count must match the triples. The scale factors need four bytes, as 100000 does
// not fit in two.
void registerTickets() {
  ASSERT_EQ(setBeginImageIds(14, 0, 2, eSourceWidth, 1, 2, eSourceHeight, 3, 1, eNumberOfStrips, 7, 1, eColorSpace, 8, 1,
                             eInputDuplexSide, 9, 1, eScanMode, 10, 1, eNeatFaxThreshold, 11, 1, eScanOrientation, 16,
                             2, eXScanScaledSizeFront, 17, 2, eYScanScaledSizeFront, 19, 2, eYScanSizeFront, 20, 4,
                             eScaleFactorX, 21, 4, eScaleFactorY, 24, 1, eAcsResult),
            1);
  ASSERT_EQ(setEndImageIds(4, 0, 1, eUsableImage, 1, 1, eBrightnessContrast, 2, 1, eContrast, 3, 1, eBackGroundRemoval),
            1);
}

// The T1 record's words land in separate slots: 4 in background removal, 5 in brightness, 6 in
// contrast and 77 in the neat-fax threshold. In the capped case 7000 lines are cut to the output
// height of 6600, which takes 52 strips of 128 (51.6 rounded up). In the scaled case a height of
// 3000 takes 24, while the unscaled length stays 7000.
TEST_F(AnalysisResults, ApplyingResultsToTheTickets) {
  struct Case {
    const char* name;
    TicketValues values;
    uint32_t features;
    uint32_t colour;  // the T1 result's colour decision
    bool t, a, d, o;
    std::vector<std::pair<int, uint32_t>> begin, end;  // slots expected
    // The tone case sends no IMAGE_TICKET, because its results only change the END_IMAGE. The
    // other cases send both, in this order.
    const char* sent;                                  // I IMAGE_TICKET, E END_IMAGE
  } cases[] = {
      {"colour send", {{eScanType, 1}}, SF_AUTO_COLOR, 1, true, false, false, false, {{7, 2}, {24, 1}}, {}, "IE"},
      {"grey copy", {}, SF_AUTO_COLOR, 2, true, false, false, false, {{7, 7}, {24, 2}}, {}, "IE"},
      {"document type", {}, SF_AOIT, 0, false, true, false, false, {{9, 2}}, {}, "IE"},
      {"neat fax", {{eScanType, 1}}, SF_NEAT_FAX, 1, true, false, false, false, {{10, 77}}, {}, "IE"},
      {"mixed media capped", {{eXScanSizeFront, 5100}}, SF_MIXED_MEDIA, 0, false, false, true, false, {{1, 6600}, {17, 6600}, {19, 6600}, {3, 52}, {11, 0}}, {}, "IE"},
      {"mixed media scaled", {{eXScanSizeFront, 5100}}, SF_MIXED_MEDIA | SF_AUTO_SCALE, 0, false, false, true, true, {{16, 2000}, {17, 3000}, {19, 7000}, {0, 2400}, {1, 3000}, {20, 50000}, {21, 50000}, {3, 24}, {11, 0}}, {}, "IE"},
      {"tone", {}, SF_AUTO_BRIGHTNESS | SF_AUTO_CONTRAST | SF_AUTO_BACKGROUND, 1, true, false, false, false, {}, {{1, 5}, {2, 6}, {3, 4}}, "E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Registration has to come before the parse, and the old slots must go first, or values from
    // the previous case would remain.
    pitForget();
    registerTickets();
    testParse(k.values);
    sfEnable(k.features);
    plcImage = PlcImageState{};
    plcJob.attr = scanAttr{};
    plcJob.attr.outputHeight = 6600;
    plcJob.attr.outputWidth = 2400;
    std::vector<uint8_t> ticket = testTicket({});
    // Points into the local vector, which therefore has to live until applyAnalysisResults has
    // returned.
    plcJob.scanTicket = ticket.data();
    plcJob.jcQueue = thdMqCreate();
    testing::internal::CaptureStdout();
    // The records are handed over. The test does not free them, and the buffer count in TearDown
    // shows that the call did.
    applyAnalysisResults(k.t ? record({0, k.colour, 4, 5, 6, 77}) : nullptr,
                         k.a ? record({0, 2, 0}) : nullptr, k.d ? record({0, 7000, 50000, 0}) : nullptr,
                         k.o ? record({0, 2000, 3000}) : nullptr);
    testing::internal::GetCapturedStdout();
    for (auto [slot, v] : k.begin) EXPECT_EQ(getBeginImageValue(slot), v) << "BEGIN " << slot;
    for (auto [slot, v] : k.end) EXPECT_EQ(getEndImageValue(slot), v) << "END " << slot;
    std::string sent;
    // Emptying the queue also releases the messages and their buffers before the queue is
    // destroyed.
    while (ThreadMessage* m = thdMqTryReceive(plcJob.jcQueue)) {
      sent += static_cast<const uint8_t*>(m->pData)[0] == IMAGE_TICKET ? "I" : "E";
      messageReleaseResources(m);
    }
    EXPECT_EQ(sent, k.sent);
    thdMqDestroy(plcJob.jcQueue);
  }
}

}  // namespace
