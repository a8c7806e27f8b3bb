#include "testOutput.h"
#include "threadMessage.h"

#include <atomic>
#include <sys/select.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> sends{0}, receipts{0};

struct Queues : testing::Test {
  ThreadMessage m[4] = {};
  void SetUp() override {
    sends = receipts = 0;
    thdMqRegisterCallbacks([](ThreadMessage*) { receipts++; }, [](ThreadMessage*) { sends++; });
  }
  void TearDown() override { thdMqRegisterCallbacks(nullptr, nullptr); }
};

bool readable(int q, int sec) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(q, &r);
  timeval tv{sec, 0};
  return select(q + 1, &r, nullptr, nullptr, &tv) == 1 && FD_ISSET(q, &r);
}

TEST_F(Queues, OrderOfSends) {
  struct Case {
    const char* ops;  // s<i> send, p<i> priority send
    const char* received;
  } cases[] = {{"s0s1s2", "012"}, {"s0p1s2", "102"}, {"p0p1p2", "210"}, {"s0s1p2s3", "2013"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    int q = thdMqCreate();
    ASSERT_GE(q, 0);
    for (const char* p = c.ops; *p; p += 2) {
      ThreadMessage* msg = &m[p[1] - '0'];
      EXPECT_EQ(*p == 's' ? thdMqSend(q, msg) : thdMqPrioritySend(q, msg), 0);
    }
    std::string got;
    while (ThreadMessage* r = thdMqTryReceive(q)) got += char('0' + (r - m));
    EXPECT_EQ(got, c.received);
    EXPECT_EQ(thdMqDestroy(q), 0);
  }
}

TEST_F(Queues, SendListKeepsChainOrderAndClearsLinks) {
  int q = thdMqCreate();
  m[0].pNext = &m[2];
  m[2].pNext = &m[1];
  m[1].pNext = nullptr;
  EXPECT_EQ(thdMqSendList(q, &m[0]), 0);
  EXPECT_EQ(sends.load(), 3);
  for (int want : {0, 2, 1}) {
    ThreadMessage* r = thdMqReceive(q);
    EXPECT_EQ(r, &m[want]);
    EXPECT_EQ(r->pNext, nullptr);
  }
  EXPECT_EQ(receipts.load(), 3);
  EXPECT_EQ(thdMqSendList(q, nullptr), 0);
  EXPECT_EQ(sends.load(), 3);
  EXPECT_EQ(thdMqTryReceive(q), nullptr);
  EXPECT_EQ(receipts.load(), 3);  // an empty try calls no callback
  thdMqDestroy(q);
}

TEST_F(Queues, SelectAndBlockingReceiveAcrossThreads) {
  int q = thdMqCreate();
  int other = thdMqCreate();
  EXPECT_NE(q, other);
  EXPECT_FALSE(readable(q, 0));
  thdMqSend(q, &m[0]);
  EXPECT_TRUE(readable(q, 0));
  EXPECT_FALSE(readable(other, 0));
  EXPECT_EQ(thdMqTryReceive(q), &m[0]);
  EXPECT_FALSE(readable(q, 0));

  // A server waits in select; a second thread sends.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thdMqSend(q, &m[1]);
  });
  EXPECT_TRUE(readable(q, 5));
  EXPECT_EQ(thdMqTryReceive(q), &m[1]);
  sender.join();

  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thdMqSend(q, &m[2]);
  });
  EXPECT_EQ(thdMqReceive(q), &m[2]);
  late.join();
  thdMqDestroy(other);
  thdMqDestroy(q);
}

TEST_F(Queues, DriverFailuresStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DIES(thdMqSend(-1, &m[0]),
              "TMQ: ioctl\\(0xffffffff, MQ_SEND, 0x[0-9a-f]+\\) 9\nTMQ: Bad file descriptor\nIn threadQueue.cpp");
  EXPECT_DIES(thdMqReceive(-1), "^In threadQueue.cpp at line");
  EXPECT_DIES(thdMqTryReceive(-1), "^In threadQueue.cpp at line");
  EXPECT_DIES(thdMqPrioritySend(-1, &m[0]), "^In threadQueue.cpp at line");
}

}  // namespace
