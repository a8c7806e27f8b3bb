// The framework servers' tests: the pools, the thread records and the blocked signals as the
// daemon has them, SIGS and DELS running without a timer (tests raise the tick themselves).
#pragma once

#include "diagReports.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

namespace servers_test {

inline void startCapture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
}

inline std::string endCapture() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline int sigsQueue = -1;
inline int delsQueue = -1;
inline int tickQueue = -1;  // registered for SIGALRM after DELS

// The next message of q, or null after `ms` milliseconds.
inline ThreadMessage* receive(int q, int ms = 5000) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(q, &r);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (select(q + 1, &r, nullptr, nullptr, &tv) != 1) return nullptr;
  return thdMqTryReceive(q);
}

inline ThreadMessage* message(uint32_t type, void* data = nullptr) {
  ThreadMessage* m = messageAlloc();
  m->type = type;
  m->pData = data;
  return m;
}

inline void startThread(void* (*entry)(void*), void* arg) {
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&a, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &a, entry, arg), 0);
  pthread_attr_destroy(&a);
}

inline int readyQueue(int q) {
  ThreadMessage* m = receive(q);
  EXPECT_NE(m, nullptr);
  if (m == nullptr) return -1;
  EXPECT_EQ(m->type, THREAD_READY);
  int handle;
  memcpy(&handle, m->pData, 4);
  messageReleaseResources(m);
  return handle;
}

inline void registerFor(int queue, int sig) {
  auto* r = static_cast<SigsRegistration*>(bufAlloc(sizeof(SigsRegistration)));
  *r = {queue, sig};
  thdMqSend(sigsQueue, message(SIGS_REGISTER, r));
}

// Raises one tick and returns once DELS has handled it: the tick queue's notification comes
// after DELS's, and a cancel answered after it comes after the tick.
inline void tick() {
  kill(getpid(), SIGALRM);
  ThreadMessage* n = receive(tickQueue);
  ASSERT_NE(n, nullptr) << "no tick";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n->pData), uintptr_t(SIGALRM));
  n->pData = nullptr;
  messageDealloc(n);
  static int barrier = thdMqCreate();
  ThreadMessage dummy{};
  auto* r = static_cast<DelayRequest*>(bufAlloc(sizeof(DelayRequest)));
  *r = {nullptr, 0, barrier, &dummy};
  ThreadMessage* c = message(DELS_CANCEL, r);
  thdMqSend(delsQueue, c);
  ThreadMessage* back = receive(barrier);
  ASSERT_EQ(back, c);
  EXPECT_EQ(back->type, DELS_NOT_FOUND);
  messageReleaseResources(back);
}

struct Framework : testing::Environment {
  MessageCounters records[24] = {};
  SigsStart sigsStart{};
  DelsStart delsStart{};
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ASSERT_EQ(bufInit(0x3b2000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(2040), 2040), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    sigset_t served;
    sigsServedSignals(&served);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &served, nullptr), 0);
    sigsSetTickInterval(0);
    const int reply = thdMqCreate();
    sigsStart.replyQueue = reply;
    startThread(sigsThread, &sigsStart);
    sigsQueue = readyQueue(reply);
    delsStart = {reply, sigsQueue};
    startThread(delayThread, &delsStart);
    delsQueue = readyQueue(reply);
    tickQueue = thdMqCreate();
    registerFor(tickQueue, SIGALRM);
    // The first tick takes both registrations.
    tick();
  }
};

}  // namespace servers_test
