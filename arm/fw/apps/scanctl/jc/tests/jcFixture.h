// Job control in this process: the pools and thread records as the daemon has them, the
// scanner control stand-in running, the proxy listening (no client connects), and the test
// standing in for pipeline control and for the client's queue.
#pragma once

#include "diagReports.h"
#include "imageClient.h"
#include "jobControl.h"
#include "scStandIn.h"
#include "servers.h"
#include "ssupStandIn.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/select.h>
#include <vector>

namespace jc_test {

using Bytes = std::vector<uint8_t>;

inline int plcQueue = -1;
inline int clientQueue = -1;
inline std::vector<std::pair<long, long>> pauses;

inline void startCapture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
}
inline std::string endCapture() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

// A wire message: type, attributes (id, value bytes), values padded to 4.
inline Bytes wire(uint8_t type, std::vector<std::pair<uint16_t, Bytes>> attrs = {}) {
  Bytes body;
  for (auto& [id, v] : attrs) {
    put16(body, id);
    put16(body, uint16_t(v.size()));
    body.insert(body.end(), v.begin(), v.end());
    while (body.size() % 4) body.push_back(0);
  }
  Bytes m{type, 0};
  put16(m, uint16_t(body.size() + 4));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
inline Bytes w32(uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
inline Bytes ticket(std::vector<std::pair<uint16_t, uint32_t>> values) {
  std::vector<std::pair<uint16_t, Bytes>> attrs;
  for (auto [id, v] : values) attrs.emplace_back(id, w32(v));
  return wire(SCAN_TICKET, attrs);
}

inline void* buffer(const Bytes& b) {
  void* p = bufAlloc(uint32_t(b.size()));
  memcpy(p, b.data(), b.size());
  return p;
}

inline ThreadMessage* message(uint32_t type, void* data = nullptr) {
  ThreadMessage* m = messageAlloc();
  m->type = type;
  m->pData = data;
  return m;
}

// Puts the messages on the job-control queue and lets job control handle them.
inline void post(uint32_t type, void* data = nullptr) { thdMqSend(jobControl.jobQueue, message(type, data)); }
inline void postWire(uint32_t type, const Bytes& b) { post(type, buffer(b)); }
inline void run() { jcProcessRequest(); }

// What reached pipeline control: types, a job tag as "JOB_TAG/<tag type>".
inline std::vector<std::string> plcGot() {
  std::vector<std::string> got;
  while (ThreadMessage* m = thdMqTryReceive(plcQueue)) {
    char t[40];
    if ((m->type == JOB_TAG || m->type == JOB_TAG_RESPONSE) && m->pData)
      snprintf(t, sizeof t, "%s/%d", m->type == JOB_TAG ? "JOB_TAG" : "JTR", static_cast<uint8_t*>(m->pData)[0]);
    else
      snprintf(t, sizeof t, "%08x", m->type);
    got.push_back(t);
    messageReleaseResources(m);
  }
  return got;
}

// What reached the client: "type:id=value" for one-attribute messages, else the bytes' count.
inline std::string describe(const uint8_t* b) {
  const uint32_t total = icTotalLength(b);
  char t[80];
  if (total == 12) {
    uint32_t v;
    memcpy(&v, b + 8, 4);
    snprintf(t, sizeof t, "%d:%d=%u", b[0], b[4] | b[5] << 8, b[6] == 1 ? v & 0xFF : v);
  } else {
    snprintf(t, sizeof t, "%d:%u bytes", b[0], total);
  }
  return t;
}
inline std::vector<std::string> clientGot(int q = clientQueue) {
  std::vector<std::string> got;
  while (ThreadMessage* m = thdMqTryReceive(q)) {
    got.push_back(m->pData ? describe(static_cast<uint8_t*>(m->pData)) : "none");
    messageReleaseResources(m);
  }
  return got;
}

// The requests scanner control got since the last look (a marker request closes the look).
constexpr uint32_t kMarker = 0x0605FF00;
inline std::vector<ScKept> scGot() {
  scSend(message(kMarker));
  EXPECT_TRUE(scStandInWaitType(kMarker, 5000));
  std::vector<ScKept> kept = scStandInKept();
  scStandInForget();
  std::vector<ScKept> got;
  for (const ScKept& k : kept)
    if (k.type != kMarker) got.push_back(k);
  return got;
}
inline std::vector<uint32_t> scTypes() {
  std::vector<uint32_t> t;
  for (const ScKept& k : scGot()) t.push_back(k.type);
  return t;
}

// Back to an idle job with nothing outstanding; the queues of the test drained.
inline void resetJob() {
  run();
  if (jobControl.pCancelTicket) messageReleaseResources(jobControl.pCancelTicket);
  if (jobControl.pWaitingTicket) messageReleaseResources(jobControl.pWaitingTicket);
  jobControl.pWaitingTicket = nullptr;
  jobControl.scanStarted = jobControl.endingPipeline = jobControl.endingScan = false;
  while (ThreadMessage* m = thdMqTryReceive(jobControl.exceptionQueue)) messageReleaseResources(m);
  JobControl& j = jobControl;
  j.jobState = JOB_IDLE;
  j.jobActive = j.stripSeen = j.flushAfterWait = j.holdTickets = j.fbDoorOpen = j.fbCoverOpen = j.adfLoaded = false;
  j.jobSource = j.jobDuplex = j.sideToggle = j.errorId = j.errorValue = j.flushCount = 0;
  j.scanLimit = 0xFFFFFFFF;
  j.scanCount = j.pageCount = 0;
  j.pCancelTicket = nullptr;
  j.scbAccessible = true;
  j.clientQueue = j.iclipQueue = clientQueue;
  plcGot();
  clientGot();
  scGot();
  ssupStandInReset();
  pauses.clear();
}

struct Framework : testing::Environment {
  MessageCounters records[24] = {};
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    sigset_t served;
    sigsServedSignals(&served);
    pthread_sigmask(SIG_SETMASK, &served, nullptr);
    ASSERT_EQ(bufInit(0x3b2000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(2040), 2040), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    ASSERT_EQ(cpbsInitialize(), 0);
    plcQueue = thdMqCreate();
    clientQueue = thdMqCreate();
    jcQInit(plcQueue);  // the proxy listens on 3600; nobody connects
    snprintf(jobControl.versionText, sizeof jobControl.versionText, "%s", kScanctlVersion);
    // Scanner control: its handshake, with job control's queue.
    ASSERT_TRUE(scStandInStart(jobControl.jobQueue));
    jcSetPause([](long s, long ns) { pauses.emplace_back(s, ns); });
  }
};

}  // namespace jc_test
