/*
 * Drives the real delay and signal threads that Framework starts, and checks them through their
 * queues, their answers and the pools. The tests raise the ticks by hand with tick(), so a delay
 * is measured in ticks and not by a clock. A queue is read for missing messages only after
 * something has shown that the thread is done: an answered cancel, or a later message on the same
 * path. Death tests do their work in a child process that sets up threads of its own.
 */
#include "serversFixture.h"

#include <atomic>
#include <map>
#include <vector>

namespace {

using namespace servers_test;

// Death tests re-run the binary (the framework's threads are not forked).
struct ThreadsafeDeathTests : testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
// googletest owns these environments and sets them up in the order they are added, so the death
// test style is chosen before Framework starts its threads.
testing::Environment* const threadsafe = testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
testing::Environment* const framework = testing::AddGlobalTestEnvironment(new Framework);

// Takes what is queued without waiting, so it gives the full picture only after tick() or an
// answered cancel. Each message becomes the digit of its index: 0, 1 and 3 read "013". A message
// missing from the map would be inserted with 0 and read as '0'.
std::string drain(int q, std::map<ThreadMessage*, int>& names) {
  std::string got;
  while (ThreadMessage* m = thdMqTryReceive(q)) {
    got += char('0' + names[m]);
    messageReleaseResources(m);
  }
  return got;
}

struct PoolBaseline {
  uint32_t messages = 0, buf[3] = {};
  PoolBaseline() {
    messageStatus(&messages, nullptr);
    bufStatus(buf);
  }
  void expectBack() const {
    PoolBaseline now;
    EXPECT_EQ(now.messages, messages) << "messages not returned";
    EXPECT_EQ(now.buf[1], buf[1]) << "buffers not returned";
  }
};

TEST(Dels, DeliveriesByTick) {
  struct Case {
    const char* name;
    // A tick stands for 250 ms and a part of one counts as a whole: 100 ms is due at tick 1, 750
    // ms at tick 3. With {500, 500, 250, 500} message 2 comes at tick 1, then 0, 1 and 3 at tick
    // 2.
    std::vector<uint32_t> delays;    // ms, message i gets name i
    int cancel;                      // index of a message withdrawn before the ticks, or -1
    std::string atOnce;              // delivered before any tick
    std::vector<std::string> ticks;  // delivered after each tick
  } cases[] = {
      {"0 ms goes at once", {0}, -1, "0", {""}},
      {"100 ms comes at the next tick", {100}, -1, "", {"0", ""}},
      {"750 ms at the third tick", {750}, -1, "", {"", "", "0", ""}},
      {"3, 1 and 2 ticks come in the order 1, 2, 3", {750, 250, 500}, -1, "", {"1", "2", "0", ""}},
      {"equal delays keep their order", {500, 500, 250, 500}, -1, "", {"2", "013", ""}},
      {"cancelling the middle keeps the last one's time", {250, 500, 750}, 1, "", {"0", "", "2", ""}},
      {"cancelling the first moves its ticks on", {500, 750}, 0, "", {"", "", "1", ""}},
  };
  std::atomic<int> accepted{0}, handed{0};
  // The lambdas below capture nothing, so they reach this test's counters through static pointers.
  static std::atomic<int>*acc, *hand;
  acc = &accepted;
  hand = &handed;
  delayRegisterCallbacks([](ThreadMessage*) { (*hand)++; }, [](ThreadMessage*) { (*acc)++; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolBaseline before;
    accepted = handed = 0;
    const int q = thdMqCreate();
    std::map<ThreadMessage*, int> names;
    std::vector<ThreadMessage*> sent;
    int delayed = 0;
    for (size_t i = 0; i < c.delays.size(); i++) {
      ThreadMessage* m = message(0x7000 + i);
      names[m] = int(i);
      sent.push_back(m);
      delayDelivery(c.delays[i], q, m);
      if (c.delays[i] != 0) delayed++;
    }
    if (c.cancel >= 0) {
      // Must come before the release: a message still waiting in DELS would later be delivered
      // after it had gone back to the pool.
      delayCancel(sent[c.cancel]);
      messageReleaseResources(sent[c.cancel]);  // withdrawn: still ours
    }
    EXPECT_EQ(drain(q, names), c.atOnce);
    for (size_t t = 0; t < c.ticks.size(); t++) {
      tick();
      EXPECT_EQ(drain(q, names), c.ticks[t]) << "tick " << t + 1;
    }
    EXPECT_EQ(accepted.load(), delayed);
    EXPECT_EQ(handed.load(), delayed) << "delivered and withdrawn elements";
    thdMqDestroy(q);
    before.expectBack();
  }
  // The callbacks reach counters on this stack frame, so they are taken out before it goes.
  delayRegisterCallbacks(nullptr, nullptr);
}

TEST(Dels, CancelOfADeliveredMessageIsNotFound) {
  const int q = thdMqCreate(), reply = thdMqCreate();
  ThreadMessage* m = message(0x7100);
  delayDelivery(250, q, m);
  tick();
  ASSERT_EQ(receive(q, 0), m);
  // The request names the delivered message by its address. m is still held here, so no other
  // message can have that address.
  auto* r = static_cast<DelayRequest*>(bufAlloc(sizeof(DelayRequest)));
  *r = {nullptr, 0, reply, m};
  ThreadMessage* c = message(DELS_CANCEL, r);
  thdMqSend(delsQueue, c);
  ThreadMessage* back = receive(reply);
  ASSERT_EQ(back, c);
  EXPECT_EQ(back->type, DELS_NOT_FOUND);
  messageReleaseResources(back);
  // A waiting one is withdrawn with the other answer, and never delivered.
  delayDelivery(250, q, m);
  r = static_cast<DelayRequest*>(bufAlloc(sizeof(DelayRequest)));
  *r = {nullptr, 0, reply, m};
  c = message(DELS_CANCEL, r);
  thdMqSend(delsQueue, c);
  back = receive(reply);
  ASSERT_EQ(back, c);
  EXPECT_EQ(back->type, DELS_WITHDRAWN);
  messageReleaseResources(back);
  tick();
  EXPECT_EQ(receive(q, 0), nullptr);
  messageReleaseResources(m);
  thdMqDestroy(q);
  thdMqDestroy(reply);
}

TEST(Sigs, SubscribersAreToldInOrderOtherNumbersNever) {
  PoolBaseline before;
  const int a = thdMqCreate(), b = thdMqCreate(), spare = thdMqCreate();
  registerFor(a, SIGUSR1);
  registerFor(b, SIGUSR1);
  registerFor(a, SIGUSR1);
  registerFor(spare, 40);
  registerFor(spare, 0);
  kill(getpid(), SIGUSR1);  // takes the registrations, then tells a, b and a
  for (int q : {a, b, a}) {
    ThreadMessage* m = receive(q);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, SIGS_SIGNAL);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->pData), uintptr_t(SIGUSR1));
    // pData holds the signal number, not a buffer, so it is cleared before the message goes back.
    m->pData = nullptr;
    messageDealloc(m);
  }
  EXPECT_EQ(receive(b, 0), nullptr);
  kill(getpid(), 40);
  kill(getpid(), SIGUSR2);  // nobody registered: nothing, and the process goes on
  // Once a later SIGUSR1 has been told, the two before it have been taken.
  kill(getpid(), SIGUSR1);
  for (int i = 0; i < 2; i++) {
    ThreadMessage* m = receive(a);
    ASSERT_NE(m, nullptr);
    m->pData = nullptr;
    messageDealloc(m);
  }
  messageDealloc(receive(b));
  EXPECT_EQ(receive(spare, 0), nullptr) << "signal 40 and signal 0 are never told";
  thdMqDestroy(a);
  thdMqDestroy(b);
  thdMqDestroy(spare);
  // The registration messages went back; each subscriber keeps a small element.
  PoolBaseline now;
  EXPECT_EQ(now.messages, before.messages);
}

TEST(SigsDeathTest, TerminationAndInterruptWithoutSubscriberEndTheProcess) {
  for (int sig : {SIGTERM, SIGINT}) {
    // The sleep gives the signal thread time to act. A process that outlives it exits with 0 and
    // fails the check, as KilledBySignal accepts only death by that very signal.
    EXPECT_EXIT(
        {
          kill(getpid(), sig);
          sleep(10);
          _exit(0);
        },
        testing::KilledBySignal(sig), "")
        << sig;
  }
}

TEST(SigsDeathTest, AnInterruptSomeoneTakesIsOnlyTold) {
  // Code 3 means the subscriber was told SIGINT's number; 4 means another number, or no message
  // within the 5 seconds receive waits.
  EXPECT_EXIT(
      {
        const int q = thdMqCreate();
        registerFor(q, SIGINT);
        kill(getpid(), SIGINT);
        ThreadMessage* m = receive(q);
        _exit(m != nullptr && reinterpret_cast<uintptr_t>(m->pData) == uintptr_t(SIGINT) ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

TEST(SigsDeathTest, FaultSignalsStayWithTheFaultingThread) {
  sigset_t served;
  sigsServedSignals(&served);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    EXPECT_FALSE(sigismember(&served, sig)) << sig;
  }
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGHUP}) {
    EXPECT_TRUE(sigismember(&served, sig)) << sig;
  }
  // Blocked, the fault would wait and the program would go on to exit 0.
  EXPECT_EXIT(
      {
        raise(SIGSEGV);
        _exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

}  // namespace
