// The signal server SIGS: the 250 ms tick and the signal subscriptions.
#include "servers.h"

#include "diagReports.h"
#include "sqList.h"
#include "threadSupport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/time.h>

namespace {

// Turns signals of the process into queue messages. One thread sits in sigwait(); for each signal
// it first takes the waiting registrations and then sends SIGS_SIGNAL to the queues subscribed to
// that number. The registration queue does not wake the thread, so a new entry is read when the
// next signal comes, at the latest with the timer's tick if one runs. The served signals must be
// blocked in the other threads too, or they could be delivered there.
constexpr int kSignals = 32;

struct Subscriber {
  Subscriber* link;
  int32_t queue;
};

// Read once when the thread starts; a later change has no effect on the running timer.
std::atomic<uint32_t> tickMicroseconds{kSigsTickMicroseconds};

SqHead subscribers[kSignals + 1];  // by signal number 1 to 32
SqHead spare;                      // other numbers: never notified

void giveBack(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

void takeRegistrations(int q) {
  while (ThreadMessage* m = thdMqTryReceive(q)) {
    if (m->type == SIGS_REGISTER && m->pData != nullptr) {
      SigsRegistration r;
      memcpy(&r, m->pData, sizeof r);
      auto* s = static_cast<Subscriber*>(bufAlloc(sizeof(Subscriber)));
      s->link = nullptr;
      s->queue = r.queue;
      // The range check keeps the index inside the array: a registration for signal 34 lands in
      // spare.
      addlastSQ(s, r.signal >= 1 && r.signal <= kSignals ? &subscribers[r.signal] : &spare);
    }
    giveBack(m);
  }
}

// SIGINT or SIGTERM that nobody takes: the process ends as by the signal's default action.
[[noreturn]] void endBySignal(int sig) {
  // The default action ends the process without flushing stdio, so pending output is written
  // first.
  fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  // The signal is blocked in this thread, so without the unblock raise() would leave it pending.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  // Reached only if raise() returns; the status follows the shell's convention, 143 for SIGTERM
  // (15).
  _exit(128 + sig);
}

}  // namespace

void sigsServedSignals(sigset_t* set) {
  sigfillset(set);
  for (int s : {SIGTRAP, SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS}) sigdelset(set, s);
}

void sigsSetTickInterval(uint32_t microseconds) { tickMicroseconds.store(microseconds); }

void* sigsThread(void* start) {
  const int replyQueue = static_cast<SigsStart*>(start)->replyQueue;
  tsdAllocate();
  cpbsSetThreadName("SIGS");
  int policy;
  sched_param param;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) die(__FILE_NAME__, __LINE__);
  printf("SIGS: I'm here: (0x%08x, %d) = (TID, priority)\n", static_cast<unsigned>(pthread_self()), param.sched_priority);
  const int q = thdMqCreate();
  for (SqHead& h : subscribers) initSQ(&h);
  initSQ(&spare);
  printf("SIGS: Sending safe arrival call to %d.\n", replyQueue);
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = THREAD_READY;
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(replyQueue, ready);

  const uint32_t us = tickMicroseconds.load();
  if (us != 0) {
    itimerval t{};
    t.it_interval.tv_sec = us / 1000000;
    t.it_interval.tv_usec = us % 1000000;
    // The first tick comes after one full interval; a zero it_value would leave the timer
    // disarmed.
    t.it_value = t.it_interval;
    if (setitimer(ITIMER_REAL, &t, nullptr) != 0) {
      printf("SIGS: %d\n", errno);
      die(__FILE_NAME__, __LINE__);
    }
  }
  printf("SIGS: \n");
  fflush(stdout);

  sigset_t served;
  sigsServedSignals(&served);
  for (;;) {
    int sig = 0;
    // sigwait() returns the error number and does not report it through errno.
    if (int rc = sigwait(&served, &sig); rc != 0) {
      if (rc == EINTR) continue;
      printf("SIGS: %d\n", rc);
      die(__FILE_NAME__, __LINE__);
    }
    // Comes before the dispatch so that a queue registered since the last signal also gets this
    // one, and so that SIGINT or SIGTERM does not end the process despite a waiting registration.
    takeRegistrations(q);
    if (sig < 1 || sig > kSignals) continue;
    if ((sig == SIGINT || sig == SIGTERM) && subscribers[sig].first == nullptr) endBySignal(sig);
    for (auto* s = static_cast<Subscriber*>(subscribers[sig].first); s != nullptr; s = s->link) {
      ThreadMessage* m = messageAlloc();
      if (m == nullptr) die(__FILE_NAME__, __LINE__);
      m->type = SIGS_SIGNAL;
      // The number travels in the pointer itself, so a receiver must neither follow nor free it.
      m->pData = reinterpret_cast<void*>(static_cast<uintptr_t>(sig));
      thdMqSend(s->queue, m);
    }
  }
}
