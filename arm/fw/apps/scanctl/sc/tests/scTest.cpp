// Scanner control over the scanner driver and the scan hardware simulator: status records to
// job-control and client messages, the error bits' reporting rules, the scan request built
// from the messages with the window scaling, the configuration replies.
#include "scTestKit.h"

#include <map>
#include <pthread.h>

namespace {

using namespace sctest;

const auto* framework = testing::AddGlobalTestEnvironment(new Framework);

struct StatusCase {
  const char* name;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> records;  // kind, words 1 onwards
  std::vector<std::string> want;
  std::map<uint32_t, int32_t> keys;  // scanner state afterwards
};

TEST_F(Sc, EachStatusKindBecomesItsMessages) {
  const StatusCase cases[] = {
      {"page inserted on the ADF", {{0, {1, 0, 0, 0, 0, 1, 10, 110, 20, 220}}}, {"inserted 32:1 1 10-110 20-220"}, {{0, 1}, {1, 100}}},
      {"page inserted without a size: nothing", {{0, {1, 0, 0, 0, 0, 0, 10, 110, 20, 220}}}, {}, {{0, -1}}},
      {"flatbed page in, then out", {{0, {0, 0, 0, 0, 0, 1, 0, 50, 0, 70}}, {1, {0}}}, {"inserted 32:0 1 0-50 0-70", "05060001 0"}, {{2, 0}, {3, 50}}},
      {"page removed while none was loaded: nothing", {{1, {1}}}, {}, {{0, -1}}},
      {"page and scan complete", {{2, {}}, {6, {}}}, {"05060002", "05060004"}, {}},
      {"covers: flatbed open, ADF closed", {{3, {0}}, {4, {1}}}, {"34:1/1=1", "34:2/1=0"}, {{4, 1}}},
      {"size adjustment of the flatbed", {{5, {0, 0, 0, 0, 0, 0, 5, 25, 1, 2}}}, {"inserted 32:0 0 5-25 1-2"}, {{1, 20}, {2, 1}}},
      {"size adjustment, ADF without a size: removed", {{5, {1, 0, 0, 0, 0, 0, 5, 25, 1, 2}}}, {"05060001 1"}, {{0, 0}, {1, 20}}},
      {"edge values", {{9, {1, 2, 3, 4, 5, 6}}}, {"edges 1 2 3 4 5 6"}, {}},
      {"calibration data and calibration needed", {{10, {4096}}, {11, {}}}, {"0506000e", "0506000f"}, {}},
      {"kinds above 12 are skipped", {{13, {1}}, {6, {}}}, {"05060004"}, {}},
  };
  start();
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 7; k++) setScannerState(k, k == 5 ? 0 : -1);
    for (auto& [kind, words] : c.records) stat_post_kind(s, kind, words.data(), static_cast<int>(words.size()));
    status();
    EXPECT_EQ(got(), c.want);
    for (auto [key, value] : c.keys) EXPECT_EQ(getScannerState(key), value) << "key " << key;
  }
  // The calibration size of the kind-10 record is what GET_CALIBRATION_DATA hands out.
  EXPECT_EQ(scControl.calibrationSize, 4096u);
}

TEST_F(Sc, TheScbAssertionReachesTheClientAsItsText) {
  start();
  std::vector<uint32_t> w(16, 0);
  w[1] = 77;
  const char said[] = "stack overflow";
  memcpy(&w[2], said, sizeof said);
  stat_post_kind(s, 12, w.data(), 16);
  status();
  EXPECT_EQ(got(), std::vector<std::string>{"34:11/18='stack overflow 77'"});
}

struct ErrorCase {
  const char* name;
  uint32_t bits, fatal, jam, comm, device;
  std::vector<std::string> want;
  uint32_t key5;
};

TEST_F(Sc, ErrorBitsFollowTheReportingRules) {
  // One scanner, updates in order: each is examined against what was reported last.
  const ErrorCase steps[] = {
      {"jam and comm in bit order", 0x21, 0, 0x11, 0x22, 0, {"34:3/4=17", "34:4/4=34"}, 0x21},
      {"only bit 1 changes: nothing", 0x23, 0, 0, 0, 0, {}, 0x23},
      {"the jam clears: its detail again", 0x22, 0, 0x33, 0, 0, {"34:3/4=51"}, 0x22},
      {"a data stall is logged, not sent", 0x40000022, 0, 0, 0, 0xFFF, {}, 0x40000022},
      {"... and not again while it lasts", 0x40000022, 0, 0, 0, 0x5, {}, 0x40000022},
      {"bit 30 clears: reported with its detail", 0x22, 0, 0, 0, 0, {"34:5/4=0"}, 0x22},
      {"a device error is sent and kept out", 0x40000022, 1, 0, 0, 0x99, {"34:5/4=153"}, 0x22},
      {"... so the next one is sent again", 0x40000022, 0, 0, 0, 0x9A, {"34:5/4=154"}, 0x22},
  };
  start();
  for (const ErrorCase& c : steps) {
    SCOPED_TRACE(c.name);
    const uint32_t w[5] = {c.bits, c.fatal, c.jam, c.comm, c.device};
    stat_post_kind(s, 7, w, 5);
    status();
    EXPECT_EQ(got(), c.want);
    EXPECT_EQ(static_cast<uint32_t>(getScannerState(5)), c.key5);
  }
}

// A record of four modes for the scaling table.
scnr_attributes_t scalingModes() {
  scnr_attributes_t a;
  memset(&a, 0, sizeof a);
  a.header[14] = 2, a.header[23] = 1;
  const uint32_t res[][2] = {{600, 600}, {300, 300}, {600, 150}, {1200, 1200}, {400, 400}};
  for (int i = 0; i < 5; i++) a.modes[i] = {1, 1, 1, 1, res[i][0], res[i][1], 0, 0, 20, 0, 1};
  return a;
}

ThreadMessage* window(std::vector<int32_t> w) {
  void* p = bufAlloc(56);
  memcpy(p, w.data(), 56);
  return message(SC_REQ_SET_WINDOW, p);
}

struct ScaleCase {
  uint32_t x, y;
  std::vector<int32_t> after;  // start.x, start.y, stop.x, stop.y, bsstart.x, bsstart.y, bsstop.x, bsstop.y
};

TEST_F(Sc, WindowsAreScaledOncePerWindowSet) {
  start();
  const scnr_attributes_t a = scalingModes();
  testing::internal::CaptureStdout();
  ssupInit(&a);
  const ScaleCase cases[] = {
      {600, 600, {100, 101, 200, 300, -5, 7, 40, 8}},
      {300, 300, {50, 50, 100, 149, -2, 3, 20, 3}},
      {600, 150, {100, 25, 200, 75, -5, 1, 40, 2}},
      {1200, 1200, {200, 202, 400, 600, -10, 14, 80, 16}},
      {400, 400, {100, 101, 200, 300, -5, 7, 40, 8}},  // not supported: unchanged, with its line
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y);
    ASSERT_EQ(ssupScanInit({1, 1, 20, 0}, c.x, c.y), 1);
    process(window({100, 101, 200, 300, -5, 7, 40, 8, 0, 0, ssupGet(SSUP_MODE_INDEX), 0, 0, 0}));
    for (int twice = 0; twice < 2; twice++) {
      process(message(SC_REQ_START_SCAN));
      const scan_req_t& q = scControl.request;
      EXPECT_EQ((std::vector<int32_t>{q.start_x, q.start_y, q.stop_x, q.stop_y, q.bsstart_x, q.bsstart_y, q.bsstop_x, q.bsstop_y}), c.after)
          << "start " << twice + 1;
      got();
    }
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("SC:   400 = ppiX, not supported, something bad will happen!"), std::string::npos);
  EXPECT_NE(printed.find("SC:   400 = ppiY, not supported, something bad will happen!"), std::string::npos);
}

TEST_F(Sc, TheScanRequestIsBuiltFromTheMessages) {
  start();
  ASSERT_EQ(ssupScanInit({0, 0, 55, 0}, 600, 300), 1);  // the driver's own mode list
  process(word(SC_REQ_SET_SOURCE, 0));
  process(word(SC_REQ_SET_SIDE, 2));
  process(word(SC_REQ_SET_MEDIA, 3));
  process(word(SC_REQ_SET_MINIMUM_OFFSET, 9));
  process(message(SC_REQ_PRNUDSNU_ON));
  void* setup = bufAlloc(8);
  const int32_t sv[2] = {5, 6};
  memcpy(setup, sv, 8);
  process(message(SC_REQ_SET_SCANNER_SETUP, setup));
  process(window({10, 20, 110, 220, 11, 21, 111, 221, 1000, 50, ssupGet(SSUP_MODE_INDEX), 2, 4, 1}));
  testing::internal::CaptureStdout();
  process(message(SC_REQ_START_SCAN));
  const std::string printed = testing::internal::GetCapturedStdout();
  const int32_t mode = ssupGet(SSUP_MODE_INDEX);
  // 600 x 300: y scaled (start halved, line count halved).
  const int32_t want[30] = {0, 2, mode, 1, 0, 0, 0, 10, 10, 110, 109, 11, 10, 111, 109, 3, 1, 1, 0, 0, 0, 0, 2, 4, 1000, 0, 50, 5, 6, 9};
  // (bsstop.y: 21 / 2 - 1 + (221 + 1 - 21) / 2 = 109)
  int32_t words[30];
  memcpy(words, &scControl.request, sizeof words);
  EXPECT_EQ(std::vector<int32_t>(words, words + 30), std::vector<int32_t>(want, want + 30));
  std::vector<std::string> sent = got();
  if (!sent.empty()) {
    // The driver refused the start: every field was printed and the client told.
    EXPECT_EQ(sent, std::vector<std::string>{"34:8/1=1"});
    EXPECT_NE(printed.find("SC:    0x00000032 = minscanlen"), std::string::npos) << printed;
  }
}

TEST_F(Sc, ConfigurationRepliesFromTheScanner) {
  scanhw::Settings hw = kKind4;
  hw.sensors = 0x1234;
  start(hw);
  snprintf(scControl.versionText, sizeof scControl.versionText, "SCBSIM 2.7");
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint32_t>> request;
    std::vector<std::string> want;
  } cases[] = {
      {"the version", {{eRequestAttrID, eScannerVer}}, {"255:3/11='SCBSIM 2.7'"}},
      {"a device value id the driver refuses", {{eRequestAttrID, eSCBdevice}, {2, 999}}, {"255:255/4=999"}},
      {"setting a refused id", {{eSetAttrID, eSCBdevice}, {2, 999}, {3, 1}}, {"255:255/4=999"}},
      {"reading id 27, which the driver only writes", {{eRequestAttrID, eSCBdevice}, {2, 27}}, {"255:255/4=27"}},
      {"a device request without its id", {{eRequestAttrID, eSCBdevice}}, {"255:255/4=0"}},
      {"another get: no reply", {{eRequestAttrID, 77}}, {}},
      {"another first attribute: no reply", {{9, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process(config(c.request));
    EXPECT_EQ(got(), c.want);
  }
  // A device value the driver has: its id and value.
  scanhw::setDeviceValue(0, 0);
  process(config({{eRequestAttrID, eSCBdevice}, {2, 0}}));
  EXPECT_EQ(got(), std::vector<std::string>{"255:4/4=0,5/4=0"});
  // The paper sensor read once, reported whether or not it changed.
  uint32_t sensors = 0;
  ASSERT_EQ(run([&] { return ioctl(scControl.device, SCNRIOCTL_GETSENSORS, &sensors); }), 0);
  for (int once = 0; once < 2; once++) {
    process(wire(SC_REQ_SENSOR_POLL, SCANNER_CONFIG_REQUEST, {{eSensorDiagnosticInfo, 0}}));
    EXPECT_EQ(got(), std::vector<std::string>{"255:6/4=" + std::to_string(sensors)});
  }
}

TEST_F(Sc, PowerSaveWaitsAfterADeepSleepAndRequestsGoOn) {
  start();
  process(wire(SC_REQ_ENTER_POWER_SAVE, SCANNER_CONFIG_REQUEST, {{eEnterPowerSave, 1}}));
  EXPECT_EQ(got(), std::vector<std::string>{"255:7/1=1"});
  EXPECT_EQ(scControl.deepSleep, 1u);
  process(message(SC_REQ_EXIT_POWER_SAVE));
  EXPECT_EQ(got(), std::vector<std::string>{"255:7/1=0"});
  EXPECT_EQ(waits, std::vector<uint32_t>{5000});
  EXPECT_EQ(scControl.deepSleep, 0u);
  // The calibration data the scanner announced: the reply carries its size.
  scControl.calibrationSize = 6;
  process(wire(SC_REQ_GET_CALIBRATION_DATA, GET_CALIBRATION_DATA, {}));
  process(wire(SC_REQ_GET_CALIBRATION_DATA, GET_CALIBRATION_DATA, {}));
  EXPECT_EQ(got(), std::vector<std::string>{"0506000c"}) << "the second finds the size consumed";
  // The calibration request and the data set are acknowledged whatever the scanner has.
  ThreadMessage* cal = wire(SC_REQ_CALIBRATION, REQUEST_CALIBRATION, {});
  process(cal);
  ThreadMessage* ack = thdMqTryReceive(scControl.jobQueue);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack, cal) << "the request itself goes back";
  EXPECT_EQ(ack->type, SC_RPT_CALIBRATION_ACK);
  EXPECT_EQ(static_cast<uint8_t*>(ack->pData)[0], REQUEST_CALIBRATION_ACK);
  messageReleaseResources(ack);
  process(wire(SC_REQ_SET_CALIBRATION_DATA, SET_CALIBRATION_DATA, {{eCalibrationData, 4}}));
  ack = thdMqTryReceive(scControl.jobQueue);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->type, SC_RPT_SET_CALIBRATION_ACK);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(ack->pData), static_cast<uint8_t*>(ack->pData) + 4), (Bytes{SET_CALIBRATION_DATA_ACK, 0, 4, 0}));
  messageReleaseResources(ack);
  process(message(SC_REQ_CLOSE));
  EXPECT_EQ(scControl.device, -1);
}

}  // namespace

namespace {

// The thread itself: its start-up against the driver, then a request through its queue.
struct Thread : Sc {
  ScStart startArg{};
  int starter = -1;
  // Starts the thread on the driver's node and answers its THREAD_READY with the job queue.
  void launch() {
    close(scControl.device);
    scControl.device = -1;
    starter = thdMqCreate();
    startArg.replyQueue = starter;
    spawnThread(scThread, &startArg);
    ThreadMessage* ready = next(starter);
    ASSERT_NE(ready, nullptr);
    ASSERT_EQ(ready->type, THREAD_READY);
    ready->type = THREAD_READY_ACK;
    memcpy(ready->pData, &scControl.jobQueue, 4);
    thdMqSend(scControl.scQueue, ready);
  }
  // Steps the clock until a message is on the queue.
  ThreadMessage* next(int q) {
    ThreadMessage* m = nullptr;
    scandevtest::stepUntil([&] { return (m = thdMqTryReceive(q)) != nullptr; }, 60000);
    return m;
  }
};

TEST_F(Thread, StartsTheScannerAndServesItsQueue) {
  start(board(0xB, 0));
  const int jobQueue = scControl.jobQueue;
  testing::internal::CaptureStdout();
  launch();
  // The serial scanner of this board reports no feeder fitted.
  ThreadMessage* first = next(jobQueue);
  ASSERT_NE(first, nullptr);
  thdMqPrioritySend(jobQueue, first);
  EXPECT_EQ(got(), std::vector<std::string>{"34:10/1=1"});
  scSend(config({{eRequestAttrID, eScannerVer}}));
  ThreadMessage* version = next(jobQueue);
  ASSERT_NE(version, nullptr);
  thdMqPrioritySend(jobQueue, version);
  EXPECT_EQ(got(), std::vector<std::string>{"255:3/11='SCBSIM 2.7'"});
  const std::string printed = testing::internal::GetCapturedStdout();
  for (const char* line : {"SC:   Scanner initialized\n", "SC:   Scanner pace mode set\n", "SC:   Scanner Version: SCBSIM 2.7 \n",
                           "SC:   FPGA Version: 0.0\n", "SC:   ADF NOT Installed\n"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  // The thread stays in its loop for the rest of the process; the driver goes on serving it.
  scSend(message(SC_REQ_CLOSE));
  scandevtest::stepUntil([] { return scControl.device == -1; }, 5000);
}

}  // namespace

namespace {

TEST_F(Thread, AScannerThatDoesNotInitialiseIsReportedAndParked) {
  start(board(0xB, 0), false);
  scanhw::fault(scanhw::Fault::NoAnswer, 100000);
  testing::internal::CaptureStdout();
  launch();
  std::vector<std::string> sent;
  scandevtest::stepUntil(
      [&] {
        for (const std::string& m : got()) sent.push_back(m);
        return !sent.empty() && sent.back() == "34:6/1=1";
      },
      60000);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sent.empty() ? "" : sent.back(), "34:6/1=1") << "eInitFailError";
  EXPECT_NE(printed.find("SC:   Scanner initialize FAILED!\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("SC:   Scanner initialized\n"), std::string::npos);
  // Parked: its queue is no longer read.
  scSend(message(SC_REQ_CLOSE));
  scandevtest::stepUntil([] { return false; }, 200);
  EXPECT_NE(scControl.device, -1);
}

}  // namespace

namespace {

TEST_F(Sc, ABoardThatStopsAnsweringIsAnException) {
  start();
  // The status read after an attention times out in the driver (bounded there); what the
  // driver then posts reaches the client, and SC is not held.
  scanhw::fault(scanhw::Fault::NoAnswer, 1000);
  scanhw::attention();
  std::vector<std::string> sent;
  scandevtest::stepUntil(
      [&] {
        run([] {
          scReadStatus();
          return 0;
        });
        for (const std::string& m : got()) sent.push_back(m);
        return !sent.empty();
      },
      30000, 100);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().substr(0, 7), "34:4/4=") << "eCommError with its detail: " << sent.front();
}

}  // namespace

namespace {

// The delay server with its signal thread, ticked by the test.
struct Delays {
  SigsStart sigs{};
  DelsStart dels{};
  Delays() {
    sigsSetTickInterval(0);
    const int reply = thdMqCreate();
    sigs.replyQueue = reply;
    spawnThread(sigsThread, &sigs);
    ThreadMessage* m = thdMqReceive(reply);
    memcpy(&dels.sigsQueue, m->pData, 4);
    messageReleaseResources(m);
    dels.replyQueue = reply;
    spawnThread(delayThread, &dels);
    messageReleaseResources(thdMqReceive(reply));
  }
};

TEST_F(Sc, APollingMessageCirculatesUntilStopped) {
  static Delays delays;
  scanhw::Settings hw = kKind4;
  hw.sensors = 0x0001;
  start(hw);
  auto sensorReplies = [&] {
    std::vector<std::string> r;
    for (const std::string& m : got())
      if (m.rfind("255:6/4=", 0) == 0) r.push_back(m);
    return r;
  };
  // Ticks of the delay server until the circulating message is back on SC's queue.
  auto comesBack = [&]() -> ThreadMessage* {
    for (int tick = 0; tick < 20; tick++) {
      if (ThreadMessage* m = thdMqTryReceive(scControl.scQueue)) return m;
      kill(getpid(), SIGALRM);
      for (int look = 0; look < 200; look++) {
        if (ThreadMessage* m = thdMqTryReceive(scControl.scQueue)) return m;
        usleep(1000);
      }
    }
    return nullptr;
  };
  scControl.scQueue = thdMqCreate();
  ThreadMessage* poll = wire(SC_REQ_SENSOR_POLL, SCANNER_CONFIG_REQUEST, {{eSensorDiagnosticInfo, 1}});
  process(poll);
  EXPECT_EQ(sensorReplies().size(), 1u) << "the first read is reported";
  ThreadMessage* back = comesBack();
  ASSERT_EQ(back, poll) << "the same message comes back";
  process(back);
  EXPECT_EQ(sensorReplies().size(), 0u) << "unchanged: nothing";
  scanhw::setSensors(0x0300);
  back = comesBack();
  ASSERT_EQ(back, poll);
  process(back);
  EXPECT_EQ(sensorReplies().size(), 1u) << "changed: reported";
  // A stop: the circulating one comes back marked and is released, nothing more is read.
  process(wire(SC_REQ_SENSOR_POLL, SCANNER_CONFIG_REQUEST, {{eSensorDiagnosticInfo, 2}}));
  back = comesBack();
  ASSERT_EQ(back, poll);
  uint32_t v;
  memcpy(&v, static_cast<uint8_t*>(back->pData) + 8, 4);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  process(back);
  EXPECT_EQ(comesBack(), nullptr) << "it circulates no more";
  EXPECT_EQ(scControl.poll, nullptr);
}

}  // namespace
