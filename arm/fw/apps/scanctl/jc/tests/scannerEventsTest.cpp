// The scanner-facing half of job control: exceptions and recoverable errors, notices, deadline
// ticks, configuration requests and the death notice.
#include "jcFixture.h"

#include "scannerControl.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using namespace jc_test;

struct ThreadsafeDeathTests : testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
testing::Environment* const threadsafe = testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
testing::Environment* const framework = testing::AddGlobalTestEnvironment(new Framework);

JobControl& jc = jobControl;

Bytes exceptionMessage(uint16_t id, uint32_t value, uint16_t length = 4) {
  Bytes b{EXCEPTION_STATUS, 0, 12, 0};
  put16(b, id);
  put16(b, length);
  put32(b, value);
  return b;
}
void postException(uint16_t id, uint32_t value) { postWire(STATUS_TAG, exceptionMessage(id, value)); }

TEST(Exceptions, AJamMovesTheScanToErrorAndItsClearingBack) {
  resetJob();
  jc.jobState = JOB_SCANNING;
  jc.jobActive = true;
  postException(eJamError, 5);
  run();
  EXPECT_EQ(jc.jobState, JOB_ERROR);
  EXPECT_EQ(jc.errorId, eJamError);
  EXPECT_EQ(jc.errorValue, 5);
  EXPECT_EQ(clientGot(), std::vector<std::string>{"34:3=5"});
  postException(eJamError, 0);
  run();  // the clearing passes and its error deadline follows on the queue
  EXPECT_EQ(jc.jobState, JOB_IDLE);
  EXPECT_EQ(jc.errorId, 0);
  EXPECT_EQ(clientGot(), std::vector<std::string>{"34:3=0"});
}

TEST(Exceptions, APickErrorDuringAJamWaitsAndItsClearingWithdrawsIt) {
  resetJob();
  jc.jobState = JOB_SCANNING;
  postException(eJamError, 5);
  postException(ePickError, 2);
  run();
  EXPECT_EQ(clientGot(), std::vector<std::string>{"34:3=5"}) << "the pick error waits";
  postException(ePickError, 0);
  run();
  EXPECT_EQ(clientGot(), std::vector<std::string>{});
  EXPECT_EQ(thdMqTryReceive(jc.exceptionQueue), nullptr) << "withdrawn, not queued";
  postException(eJamError, 0);
  run();
  EXPECT_EQ(clientGot(), std::vector<std::string>{"34:3=0"}) << "the client never hears of the pick error";
  EXPECT_EQ(jc.jobState, JOB_IDLE);
}

TEST(Exceptions, DeferredErrorsComeOutOnePerDeadline) {
  resetJob();
  jc.jobState = JOB_SCANNING;
  postException(eJamError, 5);
  postException(ePickError, 2);
  postException(eCoverStatusADF, 1);  // no recoverable error: passes at once
  run();
  EXPECT_EQ(clientGot(), (std::vector<std::string>{"34:3=5", "34:2=1"}));
  postException(eJamError, 0);
  run();
  // The clearing, then the deadline releases the deferred pick error, which is now outstanding.
  EXPECT_EQ(clientGot(), (std::vector<std::string>{"34:3=0", "34:12=2"}));
  EXPECT_EQ(jc.errorId, ePickError);
  EXPECT_EQ(jc.jobState, JOB_ERROR);
}

TEST(Exceptions, Table) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint16_t id;
    uint32_t value;
    std::vector<std::string> client;
    std::vector<std::string> plc;
    std::vector<uint32_t> sc;
    int next;
    std::function<bool()> check;
  } cases[] = {
      {"flatbed cover open", [] {}, eCoverStatusFB, 1, {"34:1=1"}, {}, {}, 0, [] { return jc.fbCoverOpen; }},
      {"flatbed cover closed", [] { jc.fbCoverOpen = true; }, eCoverStatusFB, 0, {"34:1=0"}, {}, {}, 0, [] { return !jc.fbCoverOpen; }},
      {"ADF cover closed during a jam re-initialises", [] { jc.jobState = JOB_ERROR, jc.errorId = 3, ssupStandInSet(SSUP_REINIT_ON_ADF_CLOSE, 1); }, eCoverStatusADF, 0, {"34:2=0"}, {}, {SC_REQ_FLUSH}, 7, nullptr},
      {"ADF cover closed without the setting", [] { jc.jobState = JOB_ERROR, jc.errorId = 3; }, eCoverStatusADF, 0, {"34:2=0"}, {}, {}, 7, nullptr},
      {"a jam with a scan limit reports the count first", [] { jc.jobState = JOB_SCANNING, jc.scanLimit = 5, jc.scanCount = 3; }, eJamError, 1, {"33:6=2", "34:3=1"}, {}, {}, 7, nullptr},
      {"with key 76 the client sees bit 0 cleared", [] { jc.jobState = JOB_SCANNING, ssupStandInSet(SSUP_JAM_FLUSH_RULE, 1); }, eJamError, 5, {"34:3=4"}, {}, {}, 7, [] { return jc.errorValue == 5; }},
      {"a pick error in an accepted job goes back to idle", [] { jc.jobState = JOB_ACCEPTED; }, ePickError, 1, {"34:12=1"}, {}, {}, 0, nullptr},
      {"a pick error during calibration keeps the state", [] { jc.jobState = JOB_CALIBRATION_SCAN; }, ePickError, 1, {"34:12=1"}, {}, {}, 5, nullptr},
      {"init failure closes the scanner's device values", [] {}, eInitFailError, 1, {"34:6=1"}, {}, {}, 0, [] { return !jc.scbAccessible; }},
      {"start failure during calibration", [] { jc.jobState = JOB_CALIBRATION_SCAN; }, eAppCommError, 1, {"34:8=1"}, {"04050001"}, {}, 0, nullptr},
      {"start failure during an ADF scan", [] { jc.jobState = JOB_SCANNING, jc.jobSource = 1, jc.jobActive = true; }, eAppCommError, 1, {"32:6=0", "34:8=1"}, {"04050000"}, {}, 0, [] { return !jc.jobActive; }},
      {"start failure during a flatbed scan ends the job", [] { jc.jobState = JOB_SCANNING, jc.jobSource = 0, jc.jobActive = true; }, eAppCommError, 1, {"32:6=0", "34:8=1"}, {"04050000"}, {}, 0, [] { return !jc.jobActive; }},
      {"inexecutable during a scan without paper", [] { jc.jobState = JOB_SCANNING, jc.jobActive = true; }, eInexecutableError, 0, {"32:6=0", "34:13=0"}, {"04050000"}, {}, 0, nullptr},
      {"inexecutable during an error", [] { jc.jobState = JOB_ERROR; }, eInexecutableError, 0, {"34:13=0"}, {"04050003"}, {}, 7, nullptr},
      {"another exception passes", [] {}, eCommError, 9, {"34:4=9"}, {}, {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJob();
    c.setup();
    postException(c.id, c.value);
    run();
    EXPECT_EQ(clientGot(), c.client);
    EXPECT_EQ(plcGot(), c.plc);
    EXPECT_EQ(scTypes(), c.sc);
    EXPECT_EQ(jc.jobState, c.next);
    if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
}

TEST(Notices, BecomeScannerStatuses) {
  struct Case {
    uint32_t type;
    void* data;
    std::string status;
  } cases[] = {
      {SC_RPT_FW_UPDATE_START, reinterpret_cast<void*>(0), "32:4=1"},
      {SC_RPT_FW_UPDATE_START, reinterpret_cast<void*>(1), "32:4=3"},
      {SC_RPT_FW_UP_TO_DATE, reinterpret_cast<void*>(0), "32:4=0"},
      {SC_RPT_FW_UP_TO_DATE, reinterpret_cast<void*>(1), "32:4=2"},
      {SC_RPT_FW_UPDATE_DONE, nullptr, "32:5=1"},
      {SC_RPT_FW_UPDATE_FAILED, nullptr, "32:5=0"},
      {SC_RPT_FW_UPDATE_PROGRESS, nullptr, "32:8=42"},
      {SC_RPT_CALIBRATION_DATA_AVAIL, nullptr, "32:10=0"},
      {SC_RPT_CALIBRATION_NEEDED, nullptr, "32:9=0"},
      {SC_RPT_FLUSHED, nullptr, ""},
  };
  for (const Case& c : cases) {
    resetJob();
    uint32_t before;
    messageStatus(&before, nullptr);
    post(c.type, c.type == SC_RPT_FW_UPDATE_PROGRESS ? buffer(w32(42)) : c.data);
    run();
    std::vector<std::string> want;
    if (!c.status.empty()) want.push_back(c.status);
    EXPECT_EQ(clientGot(), want) << std::hex << c.type;
    uint32_t after;
    messageStatus(&after, nullptr);
    EXPECT_EQ(after, before);
  }
}

TEST(DeadlineTicks, CountDownThenTheErrorDeadline) {
  resetJob();
  jc.jobState = JOB_ERROR;
  jc.errorId = eJamError;
  struct Case {
    uint32_t flag, count;
    std::vector<std::string> plc;
    int next;
  } cases[] = {{0, 2, {"04050004"}, 7}, {1, 1, {"04050004"}, 7}, {0, 1, {}, 0}};
  for (const Case& c : cases) {
    auto* w = static_cast<uint32_t*>(bufAlloc(12));
    w[0] = c.flag;
    w[1] = uint32_t(plcQueue);
    w[2] = c.count;
    post(JCQ_DEADLINE_TICK, w);
    run();
    EXPECT_EQ(plcGot(), c.plc) << c.flag << " " << c.count;
    EXPECT_EQ(jc.jobState, c.next);
  }
}

struct ConfigCase {
  const char* name;
  std::function<void()> setup;
  Bytes request;
  std::vector<std::string> client;
  std::vector<uint32_t> sc;
  const char* line;
  std::function<bool()> check;
};

Bytes configRequest(std::vector<std::pair<uint16_t, uint32_t>> attrs) {
  std::vector<std::pair<uint16_t, Bytes>> a;
  for (auto [id, v] : attrs) a.emplace_back(id, w32(v));
  return wire(SCANNER_CONFIG_REQUEST, a);
}

TEST(ConfigRequests, Table) {
  const std::string invalid = "255:255=";
  const std::vector<ConfigCase> cases = {
      {"version", [] {}, configRequest({{eRequestAttrID, eCPBfwver}}), {"255:16 bytes"}, {}, "", nullptr},
      {"first attribute 9", [] {}, configRequest({{9, 0}}), {invalid + "9"}, {}, "", nullptr},
      {"first attribute 3", [] {}, configRequest({{eSetAttrData, 0}}), {invalid + "3"}, {}, "", nullptr},
      {"first attribute 4", [] {}, configRequest({{eSCBdevice, 0}}), {invalid + "4"}, {}, "", nullptr},
      {"an unknown request value", [] {}, configRequest({{eRequestAttrID, 7}}), {invalid + "7"}, {}, "", nullptr},
      {"scanner version", [] {}, configRequest({{eRequestAttrID, eScannerVer}}), {}, {SC_REQ_CONFIG}, "", nullptr},
      {"scanner version without access", [] { jc.scbAccessible = false; }, configRequest({{eRequestAttrID, eScannerVer}}), {invalid + "3"}, {}, "", nullptr},
      {"device value with its sub-id", [] {}, configRequest({{eRequestAttrID, eSCBdevice}, {eSCBdevice, 12}}), {}, {SC_REQ_CONFIG}, "", nullptr},
      {"device value without the sub-id", [] {}, configRequest({{eRequestAttrID, eSCBdevice}, {5, 12}}), {invalid + "4"}, {}, "JC:  ERROR!  eRequestAttrID = eSCBdevice but next attribute is not the subid = 5\n", nullptr},
      {"device value with nothing behind it", [] {}, configRequest({{eRequestAttrID, eSCBdevice}}), {invalid + "4"}, {}, "next attribute is not the subid = -1\n", nullptr},
      {"set a device value", [] {}, configRequest({{eSetAttrID, eSCBdevice}, {eSCBdevice, 3}, {eSetAttrData, 9}}), {}, {SC_REQ_CONFIG}, "", nullptr},
      {"set without the sub-id", [] {}, configRequest({{eSetAttrID, eSCBdevice}, {7, 3}, {eSetAttrData, 9}}), {invalid + "4"}, {}, "eSetAttrID = eSCBdevice but next attribute is not the eAttrSubID, it's 7\n", nullptr},
      {"set without the data", [] {}, configRequest({{eSetAttrID, eSCBdevice}, {eSCBdevice, 3}}), {invalid + "4"}, {}, "eSetAttrID = eSCBdevice but attribute[2] is not the eSetAttrData, it's -1\n", nullptr},
      {"set something else", [] {}, configRequest({{eSetAttrID, 5}}), {invalid + "5"}, {}, "", nullptr},
      {"park the head", [] {}, configRequest({{eParkScanHead, 0}}), {}, {SC_REQ_PARK_HEAD}, "", nullptr},
      {"enter power save", [] {}, configRequest({{eEnterPowerSave, 1}}), {}, {SC_REQ_ENTER_POWER_SAVE}, "JC:   Request to Enter Powersave\n", nullptr},
      {"exit power save", [] {}, configRequest({{eExitPowerSave, 0}}), {}, {SC_REQ_EXIT_POWER_SAVE}, "JC:   Request to Exit Powersave\n", nullptr},
      {"fan control", [] {}, configRequest({{eFanControl, 2}, {0, 1}}), {}, {SC_REQ_FAN_CONTROL}, "", nullptr},
      {"sensor poll", [] {}, configRequest({{eSensorDiagnosticInfo, 1}}), {}, {SC_REQ_SENSOR_POLL}, "", nullptr},
      {"door open", [] {}, configRequest({{eScannerFBDoor, 0}}), {}, {SC_REQ_FB_DOOR_OPEN}, "", [] { return jc.fbDoorOpen; }},
      {"door closed", [] { jc.fbDoorOpen = true; }, configRequest({{eScannerFBDoor, 1}}), {}, {SC_REQ_FLUSH}, "", [] { return !jc.fbDoorOpen; }},
      {"door value above 1 closes it too", [] { jc.fbDoorOpen = true; }, configRequest({{eScannerFBDoor, 7}}), {}, {SC_REQ_FLUSH}, "", [] { return !jc.fbDoorOpen; }},
      {"a request without attributes", [] {}, wire(SCANNER_CONFIG_REQUEST), {invalid + "0"}, {}, "", nullptr},
      {"a first attribute without its value", [] {}, Bytes{SCANNER_CONFIG_REQUEST, 0, 8, 0, eRequestAttrID, 0, 0, 0}, {invalid + "1"}, {}, "", nullptr},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetJob();
    c.setup();
    uint32_t before;
    messageStatus(&before, nullptr);
    startCapture();
    postWire(JOB_TAG, c.request);
    run();
    std::string out = endCapture();
    EXPECT_EQ(clientGot(), c.client);
    auto kept = scGot();
    std::vector<uint32_t> types;
    for (const ScKept& k : kept) types.push_back(k.type);
    EXPECT_EQ(types, c.sc);
    // What goes to the scanner is the whole request (a copy, or the request itself).
    const std::vector<uint32_t> carriers = {SC_REQ_CONFIG, SC_REQ_PARK_HEAD, SC_REQ_ENTER_POWER_SAVE, SC_REQ_FAN_CONTROL,
                                            SC_REQ_SENSOR_POLL};
    if (!kept.empty() && std::find(carriers.begin(), carriers.end(), kept[0].type) != carriers.end()) {
      EXPECT_EQ(kept[0].payload, c.request);
    }
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    if (c.check) {
      EXPECT_TRUE(c.check());
    }
    uint32_t after;
    messageStatus(&after, nullptr);
    EXPECT_EQ(after, before) << "the request was given back";
  }
}

TEST(ConfigRequests, VersionReplyByteForByte) {
  resetJob();
  postWire(JOB_TAG, configRequest({{eRequestAttrID, eCPBfwver}}));
  run();
  ThreadMessage* m = thdMqTryReceive(clientQueue);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, STATUS_TAG);
  const Bytes want = {255, 0, 16, 0, 1, 0, 6, 0, '1', '.', '1', '1', '5', 0, 0, 0};
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(m->pData), static_cast<uint8_t*>(m->pData) + 16), want);
  messageReleaseResources(m);
}

TEST(DeathNotice, NothingWhileEveryThreadLives) {
  resetJob();
  const uint32_t newest = jc.giaJCMsgList[0];
  post(JCQ_DEATH_NOTICE);
  run();
  EXPECT_EQ(plcGot(), std::vector<std::string>{});
  EXPECT_EQ(clientGot(), std::vector<std::string>{});
  EXPECT_EQ(jc.giaJCMsgList[0], newest) << "the notice is not in the history";
}

TEST(DeathNoticeDeathTest, AfterADeathCancelsAndTellsTheClient) {
  EXPECT_EXIT(
      {
        resetJob();
        deathSetExitDelay(10000);
        std::thread([] { die("dying", 7); }).detach();
        while (!clinicallyDead()) usleep(1000);
        post(JCQ_DEATH_NOTICE);
        run();
        const bool ok = plcGot() == std::vector<std::string>{"JOB_TAG/4"} && clientGot() == std::vector<std::string>{"34:7=1"};
        fflush(stdout);
        _exit(ok ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
