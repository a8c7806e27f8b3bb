// Stand-in of the scanner control thread: handshake, then every request is kept and released.
#include "scStandIn.h"

#include "diagReports.h"
#include "servers.h"
#include "threadSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

// Plays the scanner control thread for tests: scStandInStart creates the thread, the two sides
// exchange queue ids in a ready and acknowledge handshake, and scThread then loops over its queue
// for good. The send functions put messages on that queue, and keep records each one and gives it
// back. Records live in one mutex-guarded store, which the wait functions watch through a
// condition variable. The queue ids and the ready type are atomics because several threads use
// them.
std::atomic<uint32_t> readyType{THREAD_READY};
std::atomic<int> scQueue{-1};
std::atomic<int> jobQueue{-1};
// The thread is detached and may still be keeping a request while the process exits, so what it
// writes to is never destroyed.
struct Kept {
  std::mutex lock;
  std::condition_variable grew;
  std::vector<ScKept> all;
};
// The heap object is created on first use, and initialising a function-level static is
// thread-safe, so the callers need no set-up order.
Kept& store() {
  static Kept* const k = new Kept;
  return *k;
}

bool isWireRequest(uint32_t type) {
  return type == SC_REQ_CONFIG || type == SC_REQ_PARK_HEAD || type == SC_REQ_ENTER_POWER_SAVE ||
         type == SC_REQ_FAN_CONTROL || type == SC_REQ_SENSOR_POLL || type == SC_REQ_CALIBRATION ||
         type == SC_REQ_SET_CALIBRATION_DATA || type == SC_REQ_GET_CALIBRATION_DATA;
}

// The 16-bit length at offset 2 is the total unless it is 0xFFFF, which means that the 32-bit
// value at offset 4 holds it. A short field of 16 gives 16. memcpy avoids any alignment demand on
// the buffer.
uint32_t wireLength(const uint8_t* m) {
  uint16_t shortLength;
  memcpy(&shortLength, m + 2, 2);
  if (shortLength != 0xFFFF) return shortLength;
  uint32_t longLength;
  memcpy(&longLength, m + 4, 4);
  return longLength;
}

void giveBack(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

// SCANCTL_STANDIN_SC_STOP_ON names a request type (hex) on which the stand-in stops in die, so
// that end-to-end tests can make a thread of the daemon die.
uint32_t stopOn() {
  // Read once, at the first request; later changes to the environment have no effect. Unset or
  // empty gives 0, which keep treats as no stop type.
  static const uint32_t type = [] {
    const char* s = getenv("SCANCTL_STANDIN_SC_STOP_ON");
    return s && *s ? static_cast<uint32_t>(strtoul(s, nullptr, 16)) : 0u;
  }();
  return type;
}

void keep(ThreadMessage* m) {
  if (stopOn() != 0 && m->type == stopOn()) die(__FILE_NAME__, __LINE__);
  ScKept k{m->type, 0, {}};
  if (scRequestCarriesWord(m->type)) {
    k.word = reinterpret_cast<uintptr_t>(m->pData);
    // The slot holds a number here, not a buffer, so it is cleared before the message is given
    // back.
    m->pData = nullptr;
  } else if (isWireRequest(m->type) && m->pData != nullptr) {
    auto* bytes = static_cast<const uint8_t*>(m->pData);
    k.payload.assign(bytes, bytes + wireLength(bytes));
  }
  // Everything needed from the message has been copied by now; it must not be touched after this.
  giveBack(m);
  Kept& s = store();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.all.push_back(std::move(k));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  s.grew.notify_all();
}

}  // namespace

void* scThread(void* start) {
  const int starter = static_cast<ScStart*>(start)->replyQueue;
  tsdAllocate();
  cpbsSetThreadName("SC");
  const int q = thdMqCreate();
  if (q == -1) die(__FILE_NAME__, __LINE__);
  // Stored before the ready message goes out, so the send functions already have a valid queue
  // when the starter hears back.
  scQueue.store(q);
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = readyType.load();
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(starter, ready);
  ThreadMessage* ack = thdMqReceive(q);
  if (ack->type != THREAD_READY_ACK) die(__FILE_NAME__, __LINE__);
  int jq;
  memcpy(&jq, ack->pData, 4);
  jobQueue.store(jq);
  giveBack(ack);
  for (;;) keep(thdMqReceive(q));
}

int scSend(ThreadMessage* msg) { return thdMqSend(scQueue.load(), msg); }
int scPrioritySend(ThreadMessage* msg) { return thdMqPrioritySend(scQueue.load(), msg); }
// Returns 0 regardless, so the result says nothing about delivery.
int scDelayedSend(uint32_t ms, ThreadMessage* msg) {
  delayDelivery(ms, scQueue.load(), msg);
  return 0;
}

std::vector<ScKept> scStandInKept() {
  Kept& s = store();
  std::lock_guard<std::mutex> g(s.lock);
  return s.all;
}

void scStandInForget() {
  Kept& s = store();
  std::lock_guard<std::mutex> g(s.lock);
  s.all.clear();
}

bool scStandInWaitKept(size_t n, int ms) {
  Kept& s = store();
  std::unique_lock<std::mutex> g(s.lock);
  // The predicate is tested before sleeping and after each wake-up, so requests already kept count
  // and stray wake-ups do no harm. The count starts over after scStandInForget.
  return s.grew.wait_for(g, std::chrono::milliseconds(ms), [&s, n] { return s.all.size() >= n; });
}

bool scStandInWaitType(uint32_t type, int ms) {
  Kept& s = store();
  std::unique_lock<std::mutex> g(s.lock);
  return s.grew.wait_for(g, std::chrono::milliseconds(ms), [&s, type] {
    for (const ScKept& k : s.all)
      if (k.type == type) return true;
    return false;
  });
}

void scStandInSetReadyType(uint32_t type) { readyType.store(type); }
int scStandInJobQueue() { return jobQueue.load(); }

bool scStandInStart(int jobQueue) {
  // Static because the detached thread reads it through a pointer and is not tied to this call's
  // stack frame.
  static ScStart start{};
  start.replyQueue = thdMqCreate();
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 256 * 1024);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const bool started = pthread_create(&t, &a, scThread, &start) == 0;
  pthread_attr_destroy(&a);
  if (!started) return false;
  ThreadMessage* ready = thdMqReceive(start.replyQueue);
  thdMqDestroy(start.replyQueue);
  if (ready->type != THREAD_READY) return false;
  int q;
  memcpy(&q, ready->pData, 4);
  // The ready message is reused as the acknowledgement: its 4-byte buffer brought the thread's
  // queue id and now takes the job queue back. The thread stores that value on receipt, so
  // scStandInJobQueue may still give -1 just after this returns.
  ready->type = THREAD_READY_ACK;
  memcpy(ready->pData, &jobQueue, 4);
  thdMqSend(q, ready);
  return true;
}
