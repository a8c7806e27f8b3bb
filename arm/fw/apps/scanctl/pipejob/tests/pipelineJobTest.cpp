// The job rows of the pipeline control loop over the image-pipe fake: the end of a job once,
// cancels before and after the pipeline is built, the bounding-box result, deadline ticks and
// the image pipe's error names and configuration requests.
#include "currencyDetect.h"
#include "imgpipe.h"
#include "imgpipeFake.h"
#include "jobControl.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "pitTestTicket.h"
#include "scStandIn.h"
#include "scannerControl.h"
#include "scanctlGlobals.h"
#include "ssupStandIn.h"
#include "threadSupport.h"

#include <cstring>
#include <string>
#include <utility>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Framework : testing::Environment {
  void SetUp() override { ASSERT_TRUE(testPools()); }
};
const auto* const kFramework = testing::AddGlobalTestEnvironment(new Framework);

int commandsOf(unsigned long code) {
  int n = 0;
  for (const auto& c : armdrv::imgpipeCommands()) n += c.code == code;
  return n;
}

class PipelineJob : public ::testing::Test {
 protected:
  static inline PlcHandles h;
  static void SetUpTestSuite() {
    if (h.cpFd != -1) return;
    h.cpFd = open("/tmp/imgpipe", O_RDWR);
    h.plcQueue = thdMqCreate();
    h.jcQueue = thdMqCreate();
    h.cdsQueue = thdMqCreate();
    h.dbsQueue = thdMqCreate();
    plcJobInit(h);
    ASSERT_TRUE(scStandInStart(h.jcQueue));  // takes the window requests
    plcSetEndJobWait(0);                     // no delay server here: the test sends the wait's end itself
  }
  void SetUp() override {
    armdrv::imgpipeReset();
    ssupStandInReset();
    pitForget();
    plcResetJobState();
    plcState.endJobIssued = false;
    plcJob.attr = scanAttr{};
  }
  void TearDown() override {
    for (int q : {h.plcQueue, h.jcQueue, h.cdsQueue})
      while (ThreadMessage* m = thdMqTryReceive(q)) messageReleaseResources(m);
  }
  static ThreadMessage* message(uint32_t type, void* data = nullptr) {
    ThreadMessage* m = messageAlloc();
    m->type = type;
    m->pData = data;
    return m;
  }
  static ThreadMessage* cancel() {
    auto* tag = static_cast<uint8_t*>(bufAlloc(4));
    const uint8_t bytes[4] = {CANCEL_SCAN, 0, 4, 0};
    memcpy(tag, bytes, 4);
    return message(JOB_TAG, tag);
  }
  // Events the fake posted, handled as the loop frame does.
  static void drain() {
    for (;;) {
      CpEventRead e{1, CP_NO_NEW_STATUS, 0};
      ASSERT_EQ(ioctl(h.cpFd, CP_READ_EVENTS, &e), 0);
      if (e.code == CP_NO_NEW_STATUS) break;
      plcHandleEvent(e.code, e.argument);
    }
    plcEventsDrained();
  }
  static std::vector<uint32_t> typesOn(int q) {
    std::vector<uint32_t> out;
    while (ThreadMessage* m = thdMqTryReceive(q)) {
      out.push_back(m->type);
      messageReleaseResources(m);
    }
    return out;
  }
  // The clean-up that the job's end put on the PLC queue, handled: job control hears the end.
  static void cleanUp() {
    ThreadMessage* clean = thdMqTryReceive(h.plcQueue);
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->type, PLCQ_PIPELINE_CLEANUP);
    ASSERT_EQ(plcHandleMessage(clean), 1);
    EXPECT_EQ(typesOn(h.jcQueue), std::vector<uint32_t>{JCQ_SCAN_DONE_ACK});
    EXPECT_FALSE(plcState.pipelineBuilt);
  }
};

TEST_F(PipelineJob, TheEndOfAJobIsIssuedOnceAndOnlyForABuiltPipeline) {
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_DONE)), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 0) << "no pipeline, no CP_END_JOB";
  plcState.pipelineBuilt = true;
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_ABORTED)), 1);
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_DONE)), 1);
  EXPECT_EQ(commandsOf(CP_TIER1_STOP), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 1) << "the second scan done issues none";
  // The fake's CP_END_JOB_DONE: the return info, then the clean-up through the PLC queue.
  drain();
  EXPECT_FALSE(plcState.endJobIssued);
  EXPECT_EQ(commandsOf(CP_GET_RETURN_INFO), 1);
  cleanUp();
}

TEST_F(PipelineJob, AJobWithoutItsEndJobDoneIsCleanedUpWhenTheWaitEnds) {
  plcState.pipelineBuilt = true;
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_DONE)), 1);
  const uint32_t number = plcState.endJobNumber;
  armdrv::imgpipeReset();  // the done event is lost
  // The wait of an earlier job ends: nothing happens.
  ASSERT_EQ(plcHandleMessage(message(PLCQ_END_JOB_WAIT, reinterpret_cast<void*>(uintptr_t(number - 1)))), 1);
  EXPECT_TRUE(typesOn(h.plcQueue).empty());
  EXPECT_TRUE(plcState.endJobIssued);
  ASSERT_EQ(plcHandleMessage(message(PLCQ_END_JOB_WAIT, reinterpret_cast<void*>(uintptr_t(number)))), 1);
  EXPECT_FALSE(plcState.endJobIssued);
  cleanUp();
  // A wait that ends after the done event came finds nothing to do.
  plcState.pipelineBuilt = true;
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_DONE)), 1);
  drain();
  ASSERT_EQ(plcHandleMessage(thdMqTryReceive(h.plcQueue)), 1);
  typesOn(h.jcQueue);
  ASSERT_EQ(plcHandleMessage(message(PLCQ_END_JOB_WAIT, reinterpret_cast<void*>(uintptr_t(plcState.endJobNumber)))), 1);
  EXPECT_TRUE(typesOn(h.plcQueue).empty());
  EXPECT_TRUE(typesOn(h.jcQueue).empty());
}

TEST_F(PipelineJob, CancelsBeforeAndAfterThePipelineIsBuilt) {
  // Before: answered at once.
  ASSERT_EQ(plcHandleMessage(cancel()), 1);
  EXPECT_EQ(typesOn(h.jcQueue), std::vector<uint32_t>{JOB_TAG_RESPONSE});
  EXPECT_EQ(commandsOf(CP_TIER_CANCEL), 0);
  // After, with no scan started: the tiers cancelled, the pipe's job ended, the answer held
  // until the clean-up.
  plcState.pipelineBuilt = true;
  ASSERT_EQ(plcHandleMessage(cancel()), 1);
  EXPECT_TRUE(typesOn(h.jcQueue).empty());
  EXPECT_EQ(commandsOf(CP_TIER_CANCEL), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 1);
  EXPECT_TRUE(plcImage.jobCancelled);
  drain();
  ThreadMessage* clean = thdMqTryReceive(h.plcQueue);
  ASSERT_NE(clean, nullptr);
  ASSERT_EQ(plcHandleMessage(clean), 1);
  EXPECT_EQ(typesOn(h.jcQueue), (std::vector<uint32_t>{JCQ_SCAN_DONE_ACK, JOB_TAG_RESPONSE}));
  EXPECT_FALSE(plcImage.jobCancelled);
  // After the scan's own end (job control passes the cancel behind PLCQ_SCAN_DONE): one end.
  armdrv::imgpipeReset();
  plcState.pipelineBuilt = true;
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_DONE)), 1);
  ASSERT_EQ(plcHandleMessage(cancel()), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 1);
}

TEST_F(PipelineJob, ABoundingBoxJobReportsItsBoxFromTheScanStart) {
  plcJob.attr.flags = uint16_t(CP_BOUNDING_BOX << kAttrJobTypeShift);
  plcState.scanStartX = 100;
  plcState.scanStartY = 20;
  plcHandleEvent(CP_END_JOB_DONE, 0);
  ThreadMessage* box = thdMqTryReceive(h.jcQueue);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->type, JCQ_PAGE_INSERTED);
  const auto* b = static_cast<const uint8_t*>(box->pData);
  EXPECT_EQ(b[0], SCANNER_STATUS);
  uint16_t total, id, length;
  memcpy(&total, b + 2, 2);
  memcpy(&id, b + 4, 2);
  memcpy(&length, b + 6, 2);
  EXPECT_EQ(total, 28);
  EXPECT_EQ(id, eBoundingboxInfo);
  EXPECT_EQ(length, 20);
  uint32_t words[5];
  memcpy(words, b + 8, sizeof words);
  // The fake finds an empty box: each corner is the scan window's start.
  EXPECT_EQ(std::vector<uint32_t>(words, words + 5), (std::vector<uint32_t>{0, 100, 100, 20, 20}));
  messageReleaseResources(box);
  EXPECT_EQ(typesOn(h.plcQueue), std::vector<uint32_t>{PLCQ_PIPELINE_CLEANUP});
}

// The client went away during the calibration scan that begins a job: the pipe's job ends
// and is cleaned up, the calibration neither loads a table nor begins the job's real scan nor
// reports a PRNU job without its table, and the scanner leaves calibration.
TEST_F(PipelineJob, AnAbortedCalibrationEndsTheWholeJob) {
  if (plcState.pendingCancelReply != nullptr) messageReleaseResources(plcState.pendingCancelReply);
  plcState.pendingCancelReply = nullptr;  // an earlier case's cancel
  const uint32_t workaroundsBefore = workArounds;
  workArounds |= 0x80;
  plcJob.attr.flags = uint16_t(CP_PRNU << kAttrJobTypeShift);
  plcState.calibrationScan = 1;
  plcState.pipelineBuilt = true;
  scStandInForget();
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_ABORTED)), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 1);
  plcHandleEvent(CP_END_JOB_DONE, 0);
  workArounds = workaroundsBefore;
  EXPECT_EQ(commandsOf(CP_SET_LUT_PRNU), 0);
  EXPECT_EQ(commandsOf(CP_BEGIN_JOB), 0);
  EXPECT_TRUE(typesOn(h.jcQueue).empty()) << "no PRNU-aborted report, no REQUEST_MEMORY";
  cleanUp();
  EXPECT_EQ(plcState.calibrationScan, 0);
  ThreadMessage* marker = message(0x0605FF00);
  scSend(marker);
  ASSERT_TRUE(scStandInWaitType(0x0605FF00, 5000));
  bool calibrationOff = false;
  for (const ScKept& k : scStandInKept()) calibrationOff |= k.type == SC_REQ_PRNUDSNU_OFF;
  scStandInForget();
  EXPECT_TRUE(calibrationOff);
  // With no pipe job open (its ticket refused) the abort still ends in an acknowledgement.
  ASSERT_EQ(plcHandleMessage(message(PLCQ_SCAN_ABORTED)), 1);
  EXPECT_EQ(commandsOf(CP_END_JOB), 1);
  cleanUp();
}

TEST_F(PipelineJob, ADeadlineTickCarriesWhetherThePipelineIsBuilt) {
  for (bool built : {false, true}) {
    plcState.pipelineBuilt = built;
    auto* w = static_cast<uint32_t*>(bufAlloc(12));
    w[0] = 7;
    w[1] = uint32_t(h.jcQueue);
    w[2] = 3;
    ASSERT_EQ(plcHandleMessage(message(PLCQ_DEADLINE_TICK_ELAPSED, w)), 1);
    ThreadMessage* tick = thdMqTryReceive(h.jcQueue);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->type, JCQ_DEADLINE_TICK);
    EXPECT_EQ(static_cast<uint32_t*>(tick->pData)[0], built ? 1u : 0u);
    EXPECT_EQ(static_cast<uint32_t*>(tick->pData)[2], 3u);
    messageReleaseResources(tick);
  }
}

TEST_F(PipelineJob, FirstStripsOfADuplexJobBySide) {
  // Scan-mode support 0x55 zero: value 0 on side 1, 1 on side 0; 0x1C 2 toggles the side.
  struct Case {
    int32_t duplexTiers;
    std::vector<uintptr_t> values;
  } cases[] = {{0, {0, 1, 0}}, {1, {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplexTiers);
    ssupStandInSet(0x55, c.duplexTiers);
    plcResetJobState();
    plcState.duplexJob = true;
    plcState.stripSide = 1;
    plcImage.imagesOutstanding = 1;  // no image begins here
    for (int i = 0; i < 3; i++) plcHandleEvent(CP_FIRST_STRIP_OF_SCAN, 0);
    plcEventsDrained();
    std::vector<uintptr_t> got;
    while (ThreadMessage* m = thdMqTryReceive(h.jcQueue)) {
      EXPECT_EQ(m->type, JCQ_STRIP_RECEIVED);
      got.push_back(reinterpret_cast<uintptr_t>(m->pData));
      m->pData = nullptr;
      messageReleaseResources(m);
    }
    EXPECT_EQ(got, c.values) << "once a strip sends nothing, the drain's later ones send nothing";
    EXPECT_EQ(plcImage.stripsOutstanding, 3);
  }
}

TEST_F(PipelineJob, AWindowPastTheSensorMovesLeftOnlyWhenItStaysOnIt) {
  // A flatbed window from the scanner's start (0x1A) plus the origin, as wide as the scan; the
  // sensor's last pixel is 5339.
  struct Case {
    int32_t start, width;
    uint32_t startX, ccdWidth;
  } cases[] = {
      {100, 600, 100, 701},     // inside
      {5000, 600, 4739, 5340},  // 261 past the end: moved left by that
      {100, 5400, 100, 5501},   // moved left it would start below pixel 0: left alone
      {0, 5339, 0, 5340},       // ends on the last pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.width));
    for (auto [n, v] : {std::pair<uint32_t, int32_t>{0x11, 5340}, {0x1A, c.start}, {0x25, 0}, {0x26, 0}, {0x2B, 0}, {0x12, 0}, {0x31, 0}, {0, 1}, {3, 600}, {4, 600}})
      ssupStandInSet(n, v);
    testParse({{eScanSource, 0},
               {eXScanOriginFront, 0},
               {eXScanSizeFront, uint32_t(c.width)},
               {eYScanSizeFront, 100},
               {eScanType, 1}});
    plcJob.attr = scanAttr{};
    plcBeginJob();
    EXPECT_EQ(plcJob.attr.startX, c.startX);
    EXPECT_EQ(plcJob.attr.ccdWidth, c.ccdWidth) << "the window's stop, and one more: a send counts no valid pixels";
    EXPECT_EQ(plcState.scanStartX, int32_t(c.startX));
  }
  EXPECT_EQ(commandsOf(CP_BEGIN_JOB), 4);
}

struct PipelineJobDeathTest : PipelineJob {};

TEST_F(PipelineJobDeathTest, ErrorsByNameAndAnUnknownTierStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    uint32_t code, argument;
    const char* line;
  } cases[] = {
      {CP_ERROR, 0x4000, "PLC:  CP_ERROR: 0x00004000 CP_T2_OVERWRITE_ERROR\n"},
      {CP_ERROR, 0x20000000, "PLC:  CP_ERROR: 0x20000000 CP_CP_ERROR\n"},
      {CP_ERROR, 3, "PLC:  CP_ERROR: 0x00000003 undefined or multiple errors\n"},
      {CP_CONFIG_REQUEST, 5, "PLC:  ERROR! CP_CONFIG_REQUEST for unrecongnized tier 5\n"},
      {CP_CDS_DATA_READY, 0, "In pipelineConfig at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          deathSetExitDelay(0);
          plcHandleEvent(c.code, c.argument);
        },
        testing::ExitedWithCode(kDeathExitStatus), c.line);
  }
}

}  // namespace

namespace {

// With currency detection the pipe's CDS strips, the image's end and the job's clean-up reach
// the scaler thread as its strip, end-of-image and trailer messages.
TEST_F(PipelineJob, DetectionStripsReachTheScalerThreadAsItsMessages) {
  sfEnable(SF_CURRENCY);
  plcState.cdsHeaderSent = true;  // as CP_BEGIN_JOB left it
  plcHandleEvent(CP_CDS_DATA_READY, 0x12340);
  plcHandleEvent(CP_CDS_DATA_READY, 0xFFFFFFFF);
  ASSERT_EQ(plcHandleMessage(message(PLCQ_PIPELINE_CLEANUP)), 1);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> got;
  while (ThreadMessage* m = thdMqTryReceive(h.cdsQueue)) {
    const auto* w = static_cast<const uint32_t*>(m->pData);
    got.push_back({m->type, w == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>{w[0], w[1]}});
    messageReleaseResources(m);
  }
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> want = {
      {CD_DATA, {kCdScalerStrip, 0x12340}}, {CD_DATA, {kCdEndOfImage, 0}}, {CD_TRAILER, {}}};
  EXPECT_EQ(got, want);
  sfReset();
}

std::vector<ThreadMessage*> queued(int queue) {
  std::vector<ThreadMessage*> got;
  while (ThreadMessage* m = thdMqTryReceive(queue)) got.push_back(m);
  return got;
}

// A job running without the detection threads (no header went) gives the pipe's strips back
// at once, and its clean-up sends no trailer.
TEST_F(PipelineJob, DetectionStripsOfAJobWithoutTheThreadsGoBackToThePipe) {
  sfEnable(SF_CURRENCY);
  plcState.cdsHeaderSent = false;
  const int frees = commandsOf(CP_CDS_BUFFER_FREE);
  plcHandleEvent(CP_CDS_DATA_READY, 0x4000);
  plcHandleEvent(CP_CDS_DATA_READY, 0xFFFFFFFF);
  ASSERT_EQ(plcHandleMessage(message(PLCQ_PIPELINE_CLEANUP)), 1);
  EXPECT_EQ(commandsOf(CP_CDS_BUFFER_FREE), frees + 1);
  EXPECT_TRUE(queued(h.cdsQueue).empty());
  sfReset();
}

// What the threads still owe a job after its clean-up (an image's result, a strip given back
// late) is taken without a stop, even when the next job does not detect, and a late result
// never completes the next job's END_IMAGE.
TEST_F(PipelineJob, LateDetectionWorkOfAnEndedJobIsTakenAndDropped) {
  sfEnable(SF_CURRENCY);
  plcState.cdsHeaderSent = true;
  plcDetection = PlcDetectionWork{1, 1, 0, true};  // a strip out, the header's image begun
  ASSERT_EQ(plcHandleMessage(message(PLCQ_PIPELINE_CLEANUP)), 1);
  for (ThreadMessage* m : queued(h.cdsQueue)) messageReleaseResources(m);
  EXPECT_EQ(plcDetection.staleResults, 1u);
  sfReset();
  EXPECT_EQ(plcHandleMessage(cdScalerDataMessage(0x4000)), 1);
  EXPECT_EQ(plcHandleMessage(cdResultMessage(0)), 1);
  EXPECT_EQ(plcDetection.staleResults, 0u);
  EXPECT_EQ(plcDetection.stripsOut, 0u);
  EXPECT_EQ(plcImage.detectionResults, nullptr);
}

}  // namespace
