// Stand-in of the detection threads: each announces its queue and gives back what it gets.
#include "cdStandIn.h"

#include "threadMessage.h"
#include "threadSupport.h"

#include <atomic>
#include <cstring>

namespace {

// Both thread entries run the same serve loop, which creates a queue, answers the start with a
// message carrying its handle, and then releases each message it receives without looking at the
// content.
std::atomic<uint32_t> readyType[2] = {THREAD_READY, THREAD_READY};

[[noreturn]] void serve(void* start, const char* name, CdThread which) {
  const int reply = static_cast<CdStart*>(start)->replyQueue;
  tsdAllocate();
  cpbsSetThreadName(name);
  const int q = thdMqCreate();
  if (q == -1) die(__FILE_NAME__, __LINE__);
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  // The type is read once per thread start, so cdStandInSetReadyType has to be called before the
  // thread gets here.
  ready->type = readyType[int(which)].load();
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(reply, ready);
  for (;;) {
    ThreadMessage* m = thdMqReceive(q);
    if (messageReleaseResources(m) == 0) die(__FILE_NAME__, __LINE__);
  }
}

}  // namespace

void* cdDetectThread(void* start) { serve(start, "detect", CdThread::detector); }
void* cdScaleThread(void* start) { serve(start, "cds", CdThread::scaler); }

void cdStandInSetReadyType(CdThread thread, uint32_t type) { readyType[int(thread)].store(type); }
