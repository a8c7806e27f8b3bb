// Fuzz target: job control's handling of what a client can send. The input is a series of
// steps: byte 0 picks the thread message type (0 JOB_TAG, 1 JOB_TAG_RESPONSE, 2 STATUS_TAG as
// the scanner would send it), bytes 1-2 the length n of the message that follows (whole, as the
// proxy frames it: its length field is set to n). Each input starts from an idle job; after it
// every queue is drained and the pools must be back where they started.
#include "diagReports.h"
#include "imageClient.h"
#include "jobControl.h"
#include "scStandIn.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

MessageCounters records[24];
int plcQueue = -1, clientQueue = -1;

void drain(int q) {
  while (ThreadMessage* m = thdMqTryReceive(q)) messageReleaseResources(m);
}

// Returns once scanner control has taken (and given back) everything sent to it so far.
void settle() {
  ThreadMessage* marker = messageAlloc();
  marker->type = 0x0605FF00;
  scSend(marker);
  if (!scStandInWaitType(0x0605FF00, 10000)) abort();
  scStandInForget();
}

void bringUp() {
  freopen("/dev/null", "w", stdout);
  bufInit(0x3b2000);
  messagePowerOnInit(bufAlloc(2040), 2040);
  tsdInitialize(records, sizeof(MessageCounters), sizeof records);
  tsdAllocate();
  cpbsInitialize();
  plcQueue = thdMqCreate();
  clientQueue = thdMqCreate();
  JobControl& jc = jobControl;
  jc.plcQueue = plcQueue;
  jc.jobQueue = thdMqCreate();
  jc.holdQueue = thdMqCreate();
  jc.exceptionQueue = thdMqCreate();
  jc.iclipQueue = jc.clientQueue = clientQueue;
  snprintf(jc.versionText, sizeof jc.versionText, "%s", kScanctlVersion);
  jcSetPause([](long, long) {});
  // Scanner control: its handshake, then it keeps (and gives back) what it gets.
  if (!scStandInStart(jc.jobQueue)) abort();
  settle();
}

void idle() {
  JobControl& jc = jobControl;
  jc.jobState = JOB_IDLE;
  jc.jobActive = jc.stripSeen = jc.flushAfterWait = jc.holdTickets = jc.fbDoorOpen = jc.fbCoverOpen = jc.adfLoaded = false;
  jc.jobSource = jc.jobDuplex = jc.sideToggle = jc.errorId = jc.errorValue = jc.flushCount = 0;
  jc.scanLimit = 0xFFFFFFFF;
  jc.scanCount = jc.pageCount = 0;
  jc.scbAccessible = true;
  jc.clientQueue = jc.iclipQueue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = (bringUp(), true);
  (void)up;
  JobControl& jc = jobControl;
  idle();
  uint32_t messagesBefore, buffersBefore[3];
  messageStatus(&messagesBefore, nullptr);
  bufStatus(buffersBefore);
  int sent = 0;
  for (size_t at = 0; at + 3 <= size;) {
    const uint32_t types[3] = {JOB_TAG, JOB_TAG_RESPONSE, STATUS_TAG};
    const uint32_t type = types[data[at] % 3];
    size_t n = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (n > size - at) n = size - at;
    if (n < 4 || n > 0xFFFE) break;
    auto* b = static_cast<uint8_t*>(bufAlloc(uint32_t(n)));
    memcpy(b, data + at, n);
    b[2] = uint8_t(n);
    b[3] = uint8_t(n >> 8);
    if (type == JOB_TAG_RESPONSE) b[0] &= 0x7F;
    at += n;
    ThreadMessage* m = messageAlloc();
    m->type = type;
    m->pData = b;
    thdMqSend(jc.jobQueue, m);
    jcProcessRequest();
    sent++;
  }
  jcProcessRequest();
  if (jc.pCancelTicket != nullptr) {
    messageReleaseResources(jc.pCancelTicket);
    jc.pCancelTicket = nullptr;
  }
  drain(plcQueue);
  drain(clientQueue);
  drain(jc.holdQueue);
  drain(jc.exceptionQueue);
  settle();
  uint32_t messagesAfter, buffersAfter[3];
  messageStatus(&messagesAfter, nullptr);
  bufStatus(buffersAfter);
  if (messagesAfter != messagesBefore || buffersAfter[1] != buffersBefore[1]) abort();
  (void)sent;
  return 0;
}
