// Stand-in of job control with an idle image-client proxy.
#include "jcStandIn.h"

#include "diagReports.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

// Plays both ends of the start-up handshake and then releases whatever arrives. jcQInit must run
// first: it creates jobQueue and starts the proxy thread, which sends its own queue's id there.
// jcInit blocks for that message, returns it as the acknowledgement and waits for it once more as
// JCQ_ICLIP_INITIALIZED, so a single message makes the whole trip. Afterwards jcProcessRequest
// empties jobQueue without blocking, and the proxy does the same for its own queue, blocking
// between messages.
constexpr size_t kProductStack = 20480;
constexpr size_t kHostStack = 128 * 1024;

// Read once, when the proxy thread starts, so a test must set it before jcQInit. Anything but
// THREAD_READY makes jcInit die.
std::atomic<uint32_t> iclipReadyType{THREAD_READY};
std::atomic<int> processed{0};
int jobQueue = -1;

void giveBack(ThreadMessage* m) {
  // A result of 0 is a failed release; the pools are reported before dying to show what was held.
  if (messageReleaseResources(m) == 0) {
    printf("****: (%p, 0x%08x, %p)= (pMsg, pMsg->type, pMsg->pData)\n", static_cast<void*>(m), m->type, m->pData);
    messageInventory();
    mallocReport();
    die(__FILE_NAME__, __LINE__);
  }
}

void* idleProxy(void* start) {
  const int jq = *static_cast<int*>(start);
  const int q = thdMqCreate();
  tsdAllocate();
  cpbsSetThreadName("ICLIP");
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = iclipReadyType.load();
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(jq, ready);
  ThreadMessage* ack = thdMqReceive(q);
  // The acknowledgement must come back without data, which jcInit ensures by freeing the buffer
  // and clearing the pointer.
  if (ack->type != THREAD_READY_ACK || ack->pData != nullptr) die(__FILE_NAME__, __LINE__);
  ack->type = JCQ_ICLIP_INITIALIZED;
  thdMqSend(jq, ack);
  for (;;) giveBack(thdMqReceive(q));
}

}  // namespace

int jcQInit(int) {
  jobQueue = thdMqCreate();
  if (jobQueue == -1) die(__FILE_NAME__, __LINE__);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The larger of 20480 and 131072 is used, so the thread gets 131072 bytes.
  pthread_attr_setstacksize(&attr, std::max(kProductStack, kHostStack));
  // Static because the new thread may read it after this function has returned.
  static int start;
  start = jobQueue;
  pthread_t t;
  if (pthread_create(&t, &attr, idleProxy, &start) != 0) die(__FILE_NAME__, __LINE__);
  pthread_attr_destroy(&attr);
  return jobQueue;
}

void jcInit() {
  printf("JC:   Wait until ICLIP accepts an image client connection\n");
  // Pushes the line out before the receive below, which may block.
  fflush(stdout);
  ThreadMessage* m = thdMqReceive(jobQueue);
  if (m->type != THREAD_READY) die(__FILE_NAME__, __LINE__);
  int iclip;
  // The queue id has to be copied out before its buffer is freed.
  memcpy(&iclip, m->pData, 4);
  bufFree(m->pData);
  m->pData = nullptr;
  m->type = THREAD_READY_ACK;
  thdMqSend(iclip, m);
  m = thdMqReceive(jobQueue);
  if (m->type != JCQ_ICLIP_INITIALIZED) die(__FILE_NAME__, __LINE__);
  giveBack(m);
}

void jcProcessRequest() {
  while (ThreadMessage* m = thdMqTryReceive(jobQueue)) {
    // These two types carry a number in pData; it is cleared so that the release does not take it
    // for a buffer.
    if (m->type == JCQ_DEATH_NOTICE || m->type == JCQ_STRIP_RECEIVED) m->pData = nullptr;  // values
    giveBack(m);
    processed++;
  }
}

// messageReport runs just when mallocReport returns 0.
int checkAllocations() { return mallocReport() || messageReport(); }

void jcStandInSetIclipReadyType(uint32_t type) { iclipReadyType.store(type); }
int jcStandInProcessed() { return processed.load(); }
