// The delay server DELS: messages delivered after a number of 250 ms ticks.
#include "servers.h"

#include "diagReports.h"
#include "sqList.h"
#include "threadSupport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/select.h>

namespace {

// Keeps waiting messages in a delta list, where each element's ticks count from the one before it,
// so a tick changes just the first element. Other threads never touch the list: delayDelivery and
// delayCancel wrap their arguments in a DelayRequest and send it to delsQueue. The thread takes
// these requests and the SIGALRM notices from SIGS one at a time, which makes a lock unnecessary.
// Both functions need the thread to have stored its queue first, except for a delay of 0.
constexpr uint32_t kTickMs = 250;

void noCallback(ThreadMessage*) {}
std::atomic<MessageCallback> deliveryCallback{noCallback};
std::atomic<MessageCallback> acceptanceCallback{noCallback};

std::atomic<int> delsQueue{-1};
SqHead deltaList;

[[noreturn]] void releaseFailed(ThreadMessage* m) {
  printf("****: (%p, 0x%08x, %p)= (pMsg, pMsg->type, pMsg->pData)\n", static_cast<void*>(m), m->type, m->pData);
  messageInventory();
  mallocReport();
  die(__FILE_NAME__, __LINE__);
}

// The request goes before the first element at which the running sum of ticks would exceed
// its own (after all elements of an equal sum).
void insert(DelayRequest* r) {
  int32_t sum = 0;
  DelayRequest* prev = nullptr;
  for (auto* e = static_cast<DelayRequest*>(deltaList.first); e != nullptr; prev = e, e = e->link) {
    if (sum + e->ticks > r->ticks) {
      // The new element keeps the ticks beyond the sum and the next one gives up as many, so later
      // due times stay put. With 2, 3 in the list (due at 2 and 5), a request for 4 gives 2, 2, 1.
      r->ticks -= sum;
      e->ticks -= r->ticks;
      if (prev == nullptr)
        addfirstSQ(r, &deltaList);
      else
        addafterSQ(prev, r, &deltaList);
      return;
    }
    sum += e->ticks;
  }
  // Due last: after elements that sum to 5, a request for 9 is stored as 4.
  r->ticks -= sum;
  addlastSQ(r, &deltaList);
}

void hand(DelayRequest* e) {
  // The callback comes before the send, because afterwards the receiver owns the message and may
  // already have released it.
  deliveryCallback.load()(e->message);
  thdMqSend(e->queue, e->message);
  bufFree(e);
}

void tick() {
  auto* first = static_cast<DelayRequest*>(deltaList.first);
  if (first == nullptr) return;
  first->ticks--;
  // Elements with 0 ticks are due together with the one before them, so the loop hands them out in
  // the same tick. Each is unlinked before hand() frees it.
  while ((first = static_cast<DelayRequest*>(deltaList.first)) != nullptr && first->ticks <= 0) {
    remfirstSQ(&deltaList);
    hand(first);
  }
}

// The waiting element is found by its message pointer. The request message itself goes back as the
// answer with its type changed and its payload still attached, for delayCancel to release.
void cancel(ThreadMessage* m) {
  auto* req = static_cast<DelayRequest*>(m->pData);
  for (auto* e = static_cast<DelayRequest*>(deltaList.first); e != nullptr; e = e->link) {
    if (e->message != req->message) continue;
    // The next element takes over the removed ticks to stay due at the same time: taking 3 out of
    // 2, 3, 4 leaves 2, 7.
    if (e->link != nullptr) e->link->ticks += e->ticks;
    remSQ(e, &deltaList);
    deliveryCallback.load()(e->message);
    bufFree(e);
    m->type = DELS_WITHDRAWN;
    thdMqSend(req->queue, m);
    return;
  }
  m->type = DELS_NOT_FOUND;
  thdMqSend(req->queue, m);
}

}  // namespace

void delayRegisterCallbacks(MessageCallback delivery, MessageCallback acceptance) {
  // Null becomes noCallback, so the thread can call the stored pointer unchecked.
  deliveryCallback.store(delivery ? delivery : noCallback);
  acceptanceCallback.store(acceptance ? acceptance : noCallback);
}

// The delay is rounded down to whole ticks: 600 ms becomes 2, and 100 ms becomes 0, which goes out
// on the next tick.
void delayDelivery(uint32_t ms, int queue, ThreadMessage* msg) {
  if (ms == 0) {
    thdMqSend(queue, msg);
    return;
  }
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  auto* r = static_cast<DelayRequest*>(bufAlloc(sizeof(DelayRequest)));
  *r = {nullptr, static_cast<int32_t>(ms / kTickMs), queue, msg};
  m->type = DELS_DELIVER;
  m->pData = r;
  thdMqSend(delsQueue.load(), m);
}

// Blocks on a reply queue made for this call. On return DELS no longer holds the message: either
// it was withdrawn and stays with the caller, or it was not waiting. The caller is not told which.
void delayCancel(ThreadMessage* msg) {
  const int reply = thdMqCreate();
  if (reply == -1) die(__FILE_NAME__, __LINE__);
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  auto* r = static_cast<DelayRequest*>(bufAlloc(sizeof(DelayRequest)));
  *r = {nullptr, 0, reply, msg};
  m->type = DELS_CANCEL;
  m->pData = r;
  thdMqSend(delsQueue.load(), m);
  if (thdMqReceive(reply) != m) die(__FILE_NAME__, __LINE__);
  thdMqDestroy(reply);
  if (messageReleaseResources(m) == 0) releaseFailed(m);
}

void* delayThread(void* start) {
  const DelsStart args = *static_cast<DelsStart*>(start);
  tsdAllocate();
  int policy;
  sched_param param;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) die(__FILE_NAME__, __LINE__);
  printf("DELS: I'm here: (0x%08x, %d) = (TID, priority)\n", static_cast<unsigned>(pthread_self()), param.sched_priority);
  cpbsSetThreadName("DELS");
  initSQ(&deltaList);
  const int q = thdMqCreate();
  if (q == -1) die(__FILE_NAME__, __LINE__);
  // Stored before THREAD_READY is sent, so a thread that waits for that message can use the delay
  // functions.
  delsQueue.store(q);

  ThreadMessage* reg = messageAlloc();
  if (reg == nullptr) die(__FILE_NAME__, __LINE__);
  const SigsRegistration r{q, SIGALRM};
  reg->type = SIGS_REGISTER;
  reg->pData = bufAlloc(sizeof r);
  memcpy(reg->pData, &r, sizeof r);
  thdMqSend(args.sigsQueue, reg);

  printf("DELS: Sending safe arrival call to %d.\n", args.replyQueue);
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = THREAD_READY;
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(args.replyQueue, ready);

  for (;;) {
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(q, &rs);
    if (select(q + 1, &rs, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      printf("SC:   %d = errno\n", errno);
      die(__FILE_NAME__, __LINE__);
    }
    ThreadMessage* m = thdMqTryReceive(q);
    if (m == nullptr) continue;
    switch (m->type) {
      case DELS_DELIVER:
        acceptanceCallback.load()(m);
        insert(static_cast<DelayRequest*>(m->pData));
        // The request now belongs to the list, so only the message that carried it is given back.
        messageDealloc(m);
        break;
      case SIGS_SIGNAL:
        // SIGS puts the signal number itself in pData; it is not a buffer and must not be released
        // as one.
        m->pData = nullptr;
        tick();
        messageDealloc(m);
        break;
      case DELS_CANCEL:
        cancel(m);
        break;
      default:
        printf("PLC:  pMsg = %p, pMsg->type = 0x%08x\n", static_cast<void*>(m), m->type);
        die(__FILE_NAME__, __LINE__);
    }
  }
}
