// Message queues, pipes and the timer layer.
#include <errno.h>
#include <stddef.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "steppedClock.h"
#include "zvkhost.h"

namespace {

static_assert(offsetof(MSG_Q_INFO, msgLenList) == 11 * 4, "the length list is the twelfth word");

class MsgQueues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
};

std::string text(const char *buffer, int n) { return n < 0 ? "<fail>" : std::string(buffer, (size_t)n); }

TEST_F(MsgQueues, LengthsAreCutOnSendAndOnReceive)
{
    MSG_Q_ID q = msgQCreate(2, 16, 0);
    ASSERT_NE(q, nullptr);
    const char twenty[] = "ABCDEFGHIJKLMNOPQRST";
    EXPECT_EQ(msgQSend(q, twenty, 20, MSGQ_NO_WAIT, 0), 16);
    EXPECT_EQ(msgQSend(q, "abcdefghijklmnopqrst", 20, MSGQ_NO_WAIT, 0), 16);
    errnoSet(555);
    EXPECT_EQ(msgQSend(q, "x", 1, MSGQ_NO_WAIT, 0), -1) << "full, and no wait";
    EXPECT_EQ(errnoGet(), 555) << "a call that did not wait leaves errno";
    EXPECT_EQ(msgQNumMsgs(q), 2);
    char buffer[32];
    EXPECT_EQ(text(buffer, msgQReceive(q, buffer, 8, MSGQ_NO_WAIT)), "ABCDEFGH");
    EXPECT_EQ(text(buffer, msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT)), "abcdefghijklmnop")
        << "the rest of the first message is gone";
    EXPECT_EQ(msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT), -1);
    EXPECT_EQ(msgQSend(q, "", 0, MSGQ_NO_WAIT, 0), 0) << "empty messages are messages";
    EXPECT_EQ(msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT), 0);
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST_F(MsgQueues, UrgentMessagesGoToTheHead)
{
    MSG_Q_ID q = msgQCreate(5, 8, 0);
    ASSERT_NE(q, nullptr);
    struct {
        const char *message;
        int priority;
    } sends[] = {{"one", 0}, {"two", 0}, {"urgent", 1}, {"three", 0}, {"later", -1}};
    for (auto &s : sends)
        ASSERT_GE(msgQSend(q, s.message, (unsigned)strlen(s.message), MSGQ_NO_WAIT, s.priority), 0);
    std::vector<std::string> got;
    char buffer[8];
    int n;
    while ((n = msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT)) >= 0)
        got.push_back(text(buffer, n));
    EXPECT_EQ(got, (std::vector<std::string>{"later", "urgent", "one", "two", "three"}));
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST_F(MsgQueues, WaitsEndWithTheTimeOutCode)
{
    // The waits run on the card's clock, stepped beside them.
    MSG_Q_ID q = msgQCreate(1, 4, 0);
    ASSERT_NE(q, nullptr);
    char buffer[4];
    uint32_t before = tickGet();
    errnoSet(0);
    EXPECT_EQ(whileStepping([&] { return msgQReceive(q, buffer, 4, 30); }, 10), -1);
    EXPECT_EQ(errnoGet(), MSGQ_ETIMEOUT);
    EXPECT_GE(tickGet() - before, 29u);
    ASSERT_EQ(msgQSend(q, "full", 4, MSGQ_NO_WAIT, 0), 4);
    before = tickGet();
    errnoSet(0);
    EXPECT_EQ(whileStepping([&] { return msgQSend(q, "more", 4, 30, 0); }, 10), -1);
    EXPECT_EQ(errnoGet(), MSGQ_ETIMEOUT);
    EXPECT_GE(tickGet() - before, 29u);
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST_F(MsgQueues, WaitingSenderAndReceiverAreServed)
{
    MSG_Q_ID q = msgQCreate(1, 8, 0);
    ASSERT_NE(q, nullptr);
    std::atomic<int> received{-2};
    char got[8];
    std::thread receiver([&] { received = msgQReceive(q, got, sizeof got, MSGQ_WAIT_FOREVER); });
    ASSERT_TRUE(eventually([&] { return q->users == 1; }));
    usleep(20000);
    EXPECT_EQ(msgQSend(q, "hello", 5, MSGQ_NO_WAIT, 0), 5);
    receiver.join();
    EXPECT_EQ(text(got, received), "hello");

    ASSERT_EQ(msgQSend(q, "first", 5, MSGQ_NO_WAIT, 0), 5);
    std::atomic<int> sent{-2};
    std::thread sender([&] { sent = msgQSend(q, "second", 6, MSGQ_WAIT_FOREVER, 0); });
    ASSERT_TRUE(eventually([&] { return q->users == 1; }));
    usleep(20000);
    EXPECT_EQ(sent.load(), -2) << "the sender waits for room";
    char buffer[8];
    EXPECT_EQ(text(buffer, msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT)), "first");
    sender.join();
    EXPECT_EQ(sent.load(), 6);
    EXPECT_EQ(text(buffer, msgQReceive(q, buffer, sizeof buffer, MSGQ_NO_WAIT)), "second");
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST_F(MsgQueues, DeletionWakesEveryWaiterWithTheDeletedCode)
{
    struct {
        const char *what;
        bool full; // senders wait on a full queue, else receivers on an empty one
    } cases[] = {{"receivers", false}, {"senders", true}};
    for (auto &c : cases) {
        MSG_Q_ID q = msgQCreate(1, 4, 0);
        ASSERT_NE(q, nullptr);
        if (c.full) {
            ASSERT_EQ(msgQSend(q, "full", 4, MSGQ_NO_WAIT, 0), 4);
        }
        const int kWaiters = 3;
        std::atomic<int> results[kWaiters], errnos[kWaiters];
        std::vector<std::thread> waiters;
        for (int k = 0; k < kWaiters; k++) {
            results[k] = -2;
            waiters.emplace_back([&, k] {
                char buffer[4];
                int rc = c.full ? msgQSend(q, "wait", 4, MSGQ_WAIT_FOREVER, 0)
                                : msgQReceive(q, buffer, sizeof buffer, MSGQ_WAIT_FOREVER);
                errnos[k] = errnoGet();
                results[k] = rc;
            });
        }
        ASSERT_TRUE(eventually([&] { return q->users == kWaiters; })) << c.what;
        usleep(20000);
        EXPECT_EQ(msgQDelete(q), 0) << c.what << ": the deletion completes";
        for (auto &t : waiters)
            t.join();
        for (int k = 0; k < kWaiters; k++) {
            EXPECT_EQ(results[k].load(), -1) << c.what;
            EXPECT_EQ(errnos[k].load(), MSGQ_EDELETED) << c.what;
        }
    }
}

TEST_F(MsgQueues, BadQueuesAndSizes)
{
    // A queue that is not (or no longer) valid: its signature says so.
    MSG_Q_ID real = msgQCreate(2, 4, 0);
    ASSERT_NE(real, nullptr);
    real->signature = 0x12345678;
    char buffer[4];
    for (MSG_Q_ID q : {real, (MSG_Q_ID) nullptr}) {
        errnoSet(0);
        EXPECT_EQ(msgQSend(q, "x", 1, MSGQ_NO_WAIT, 0), -1);
        EXPECT_EQ(errnoGet(), MSGQ_EINVALID);
        errnoSet(0);
        EXPECT_EQ(msgQReceive(q, buffer, 4, MSGQ_WAIT_FOREVER), -1);
        EXPECT_EQ(errnoGet(), MSGQ_EINVALID);
        EXPECT_EQ(msgQNumMsgs(q), -1);
    }
    EXPECT_EQ(msgQDelete(real), -1);
    real->signature = MsgQ::kSignature;
    EXPECT_EQ(msgQDelete(real), 0);
    EXPECT_EQ(msgQDelete(nullptr), 0);
    struct {
        int messages, length;
    } bad[] = {{0, 4}, {-1, 4}, {1, -1}};
    for (auto &b : bad) {
        errnoSet(0);
        EXPECT_EQ(msgQCreate(b.messages, b.length, 0), nullptr) << b.messages << " x " << b.length;
        EXPECT_EQ(errnoGet(), IOS_EINVAL);
    }
}

TEST_F(MsgQueues, InfoGivesTheHeadLength)
{
    MSG_Q_ID q = msgQCreate(3, 16, 0);
    ASSERT_NE(q, nullptr);
    int length = -5;
    MSG_Q_INFO info;
    memset(&info, 0, sizeof info);
    info.msgLenList = &length;
    EXPECT_EQ(msgQInfoGet(q, &info), 0);
    EXPECT_EQ(length, -5) << "nothing waiting: untouched";
    msgQSend(q, "12345", 5, MSGQ_NO_WAIT, 0);
    msgQSend(q, "123456789", 9, MSGQ_NO_WAIT, 0);
    EXPECT_EQ(msgQInfoGet(q, &info), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(info.numMsgs, 0) << "no other field is filled";
    EXPECT_EQ(msgQDelete(q), 0);
}

// Many messages through a small queue between tasks, blocking and timed: a lost wake-up
// hangs here, a lost or doubled message shows in the order.
TEST_F(MsgQueues, ProducersAndConsumersLoseNothing)
{
    for (int timeout : {(int)MSGQ_WAIT_FOREVER, 200}) {
        MSG_Q_ID q = msgQCreate(4, 8, 0);
        ASSERT_NE(q, nullptr);
        const int kPerProducer = 5000, kProducers = 2, kConsumers = 2;
        std::atomic<long long> sum{0};
        std::atomic<int> count{0}, failures{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; p++)
            threads.emplace_back([&, p] {
                for (int k = 0; k < kPerProducer; k++) {
                    int value = p * kPerProducer + k;
                    if (msgQSend(q, (const char *)&value, sizeof value, timeout, 0) != 4)
                        failures++;
                }
            });
        std::atomic<int> outOfOrder{0};
        for (int c = 0; c < kConsumers; c++)
            threads.emplace_back([&] {
                std::vector<int> seen(kProducers, -1);
                for (int k = 0; k < kPerProducer * kProducers / kConsumers; k++) {
                    int value = -1;
                    if (msgQReceive(q, (char *)&value, sizeof value, timeout) != 4) {
                        failures++;
                        continue;
                    }
                    int producer = value / kPerProducer;
                    if (value % kPerProducer <= seen[producer])
                        outOfOrder++;
                    seen[producer] = value % kPerProducer;
                    sum += value;
                    count++;
                }
            });
        for (auto &t : threads)
            t.join();
        int n = kPerProducer * kProducers;
        EXPECT_EQ(failures.load(), 0) << "timeout " << timeout;
        EXPECT_EQ(count.load(), n);
        EXPECT_EQ(sum.load(), (long long)n * (n - 1) / 2);
        EXPECT_EQ(outOfOrder.load(), 0) << "each producer's messages arrive in order";
        EXPECT_EQ(msgQNumMsgs(q), 0);
        EXPECT_EQ(msgQDelete(q), 0);
    }
}

// ---- pipes

class Pipes : public MsgQueues {};

TEST_F(Pipes, MessagesKeepTheirBoundaries)
{
    ASSERT_EQ(pipeDevCreate("/pipe/bound", 4, 16), 0);
    int fd = zvk_open("/pipe/bound", PIPE_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    int n = -1;
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONREAD, &n), 0);
    EXPECT_EQ(n, 0) << "empty pipe";
    EXPECT_EQ(zvk_write(fd, "12345", 5), 5);
    EXPECT_EQ(zvk_write(fd, "123456789", 9), 9);
    EXPECT_EQ(zvk_write(fd, "0123456789abcdefghij", 20), 16) << "a longer write is cut";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONREAD, &n), 0);
    EXPECT_EQ(n, 5) << "the next read's length";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONMSGS, &n), 0);
    EXPECT_EQ(n, 3);
    char buffer[100];
    EXPECT_EQ(text(buffer, (int)zvk_read(fd, buffer, sizeof buffer)), "12345");
    EXPECT_EQ(text(buffer, (int)zvk_read(fd, buffer, sizeof buffer)), "123456789");
    EXPECT_EQ(text(buffer, (int)zvk_read(fd, buffer, 4)), "0123") << "one message per read";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONMSGS, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(zvk_ioctl(fd, 12345, 0), 0) << "other codes do nothing";
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/bound", 0), 0);
}

TEST_F(Pipes, NonBlockingByControlCodeSixteen)
{
    ASSERT_EQ(pipeDevCreate("/pipe/nb", 1, 8), 0);
    int fd = zvk_open("/pipe/nb", PIPE_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    char buffer[8];
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONBIO, 1), 0);
    EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer), -1) << "empty and non-blocking: at once";
    EXPECT_EQ(zvk_write(fd, "a", 1), 1);
    EXPECT_EQ(zvk_write(fd, "b", 1), -1) << "full and non-blocking: at once";
    EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer), 1);
    // Back to blocking: a read waits for a writer.
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONBIO, 0), 0);
    std::atomic<int> got{-2};
    std::thread reader([&] { got = (int)zvk_read(fd, buffer, sizeof buffer); });
    usleep(50000);
    EXPECT_EQ(got.load(), -2) << "the read waits";
    int writer = zvk_open("/pipe/nb", PIPE_O_WRONLY, 0);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(zvk_write(writer, "late", 4), 4);
    reader.join();
    EXPECT_EQ(got.load(), 4);
    EXPECT_EQ(zvk_close(writer), 0);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/nb", 0), 0);
}

TEST_F(Pipes, DirectionOfTheDescriptor)
{
    ASSERT_EQ(pipeDevCreate("/pipe/dir", 4, 8), 0);
    struct {
        int flags;
        bool reads, writes;
    } cases[] = {{0, true, false},
                 {PIPE_O_WRONLY, false, true},
                 {PIPE_O_RDWR, true, true},
                 {PIPE_O_WRONLY | PIPE_O_RDWR, true, true},
                 {PIPE_O_NONBLOCK, true, false}};
    int feeder = zvk_open("/pipe/dir", PIPE_O_WRONLY, 0);
    ASSERT_GE(feeder, 0);
    for (auto &c : cases) {
        int fd = zvk_open("/pipe/dir", c.flags, 0);
        ASSERT_GE(fd, 0);
        zvk_write(feeder, "m", 1);
        char buffer[8];
        errnoSet(0);
        EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer) == 1, c.reads) << "flags " << c.flags;
        if (!c.reads) {
            EXPECT_EQ(errnoGet(), (int)0xffffffff);
            zvk_ioctl(feeder, PIPE_FIOFLUSH, 0);
        }
        errnoSet(0);
        EXPECT_EQ(zvk_write(fd, "w", 1) == 1, c.writes) << "flags " << c.flags;
        if (!c.writes) {
            EXPECT_EQ(errnoGet(), (int)0xffffffff);
        }
        zvk_ioctl(feeder, PIPE_FIOFLUSH, 0);
        EXPECT_EQ(zvk_close(fd), 0);
    }
    EXPECT_EQ(zvk_close(feeder), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/dir", 0), 0);
}

TEST_F(Pipes, FlushEmptiesThePipeAndWakesAWriterWaitingForRoom)
{
    ASSERT_EQ(pipeDevCreate("/pipe/flush", 2, 8), 0);
    int fd = zvk_open("/pipe/flush", PIPE_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    zvk_write(fd, "1", 1);
    zvk_write(fd, "2", 1);
    std::atomic<int> selected{-2};
    std::thread writer([&] {
        SelFdSet w{};
        w.bits[fd / 32] |= 1u << (fd % 32);
        selected = zvk_select(fd + 1, nullptr, (fd_set *)&w, nullptr, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return fwContextRegistered(fd, SELWRITE) == 1; }));
    usleep(20000);
    EXPECT_EQ(selected.load(), -2) << "a full pipe has no room";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIOFLUSH, 0), 0);
    writer.join();
    EXPECT_EQ(selected.load(), 1);
    int n = -1;
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONMSGS, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/flush", 0), 0);
}

TEST_F(Pipes, NameIsKeptAndDeletionWantsTheExactName)
{
    char local[32];
    snprintf(local, sizeof local, "/pipe/n%05d", 10); // callers build names in buffers like this
    ASSERT_EQ(pipeDevCreate(local, 2, 8), 0);
    ASSERT_EQ(pipeDevCreate("/pipe/n", 2, 8), 0); // newer, and a prefix of the first
    memset(local, 'x', sizeof local - 1);
    int fd = zvk_open("/pipe/n", 0, 0);
    ASSERT_GE(fd, 0);
    char name[64] = "";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIOGETNAME, name), 0);
    EXPECT_STREQ(name, "/pipe/n");
    EXPECT_EQ(zvk_close(fd), 0);

    EXPECT_EQ(pipeDevDelete("/pipe/n00", 0), -1) << "a prefix of a name is not the name";
    EXPECT_EQ(pipeDevDelete("/pipe/nowhere", 0), -1);
    EXPECT_EQ(pipeDevDelete("/dev/x", 0), -1);
    EXPECT_EQ(pipeDevDelete("/pipe/n00010", 0), 0) << "the older pipe, by its own name";
    fd = zvk_open("/pipe/n", 0, 0);
    ASSERT_GE(fd, 0) << "the newer pipe is still there";
    EXPECT_EQ(zvk_ioctl(fd, PIPE_FIOGETNAME, name), 0);
    EXPECT_STREQ(name, "/pipe/n");
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/n", 0), 0);
    EXPECT_EQ(zvk_open("/pipe/n", 0, 0), -1);
    EXPECT_EQ(pipeDevCreate("/pipe/bad", 0, 8), -1);
    EXPECT_EQ(pipeDevCreate("/pipe/bad", 1, -1), -1);
}

// A task opens a pipe's name while another creates the pipe: the open finds no pipe, or a
// whole one (a large pipe takes a while to make).
TEST_F(Pipes, AnOpenDuringTheCreationFindsNoPipeOrAWholeOne)
{
    constexpr int kRounds = 40;
    std::atomic<int> round{-1}, done{-1}, failures{0};
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        for (int k = 0; k < kRounds && !stop; k++) {
            while (round.load() < k)
                sched_yield();
            std::string name = "/pipe/race" + std::to_string(k);
            int fd;
            while ((fd = zvk_open(name.c_str(), PIPE_O_RDWR, 0)) < 0 && !stop)
                sched_yield();
            if (fd < 0)
                break;
            char b[4] = {};
            if (zvk_write(fd, "ab", 2) != 2 || zvk_read(fd, b, sizeof b) != 2 || memcmp(b, "ab", 2) != 0)
                failures++;
            zvk_close(fd);
            done = k;
        }
    });
    for (int k = 0; k < kRounds; k++) {
        std::string name = "/pipe/race" + std::to_string(k);
        round = k; // the opener tries the name before the pipe is there
        if (pipeDevCreate(name.c_str(), 20000, 64) != 0) {
            failures++;
            stop = true;
            break;
        }
        while (done.load() < k)
            sched_yield();
        pipeDevDelete(name.c_str(), 0);
    }
    opener.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Pipes, DeletionWakesABlockedReaderAndLeavesDescriptorsClosable)
{
    ASSERT_EQ(pipeDevCreate("/pipe/gone", 2, 8), 0);
    int fd = zvk_open("/pipe/gone", PIPE_O_RDWR, 0);
    int other = zvk_open("/pipe/gone", PIPE_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    std::atomic<int> got{-2};
    std::thread reader([&] {
        char buffer[8];
        got = (int)zvk_read(fd, buffer, sizeof buffer);
    });
    usleep(50000);
    EXPECT_EQ(pipeDevDelete("/pipe/gone", 0), 0);
    reader.join();
    EXPECT_EQ(got.load(), -1);
    errnoSet(0);
    EXPECT_EQ(zvk_write(other, "x", 1), -1) << "the pipe is gone";
    EXPECT_EQ(errnoGet(), IOS_EBADF);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(other), 0);
}

// ---- timers and trivial calls

TEST(Timers, TicksOfAValue)
{
    struct {
        time_t seconds;
        long nanoseconds;
        int ticks;
    } cases[] = {{1, 5000000, 100}, {0, 9999999, 0}, {0, 10000000, 1}, {2, 999999999, 299}, {0, 0, 0}, {60, 0, 6000}};
    for (auto &c : cases) {
        struct timespec value = {c.seconds, c.nanoseconds};
        EXPECT_EQ(timerValueTicks(&value), c.ticks) << c.seconds << "s " << c.nanoseconds << "ns";
    }
}

struct Fired {
    std::atomic<int> count{0};
    std::atomic<timer_t> timer{nullptr};
    std::atomic<int> argument{0};
    std::atomic<pthread_t> thread{0};
};
Fired g_fired;

void onTimer(timer_t timer, int argument)
{
    g_fired.timer = timer;
    g_fired.argument = argument;
    g_fired.thread = pthread_self();
    g_fired.count++;
}

// A second timer armed after the one a test looks at: the watchdog task fires timers in the
// order of their ends, so once the probe has fired, the other had its chance.
std::atomic<int> g_probes{0};
void onProbe(timer_t, int) { g_probes++; }

struct Probe {
    timer_t timer = nullptr;
    Probe()
    {
        EXPECT_EQ(zvk_timer_create(CLOCK_REALTIME, nullptr, &timer), 0);
        EXPECT_EQ(timer_connect(timer, onProbe, 0), 0);
    }
    ~Probe() { zvk_timer_delete(timer); }
    // Arms the probe for ms, steps the clock past it and waits for it.
    bool passed(long ms)
    {
        int before = g_probes.load();
        struct itimerspec value = {{0, 0}, {(time_t)(ms / 1000), (ms % 1000) * 1000000}};
        if (zvk_timer_settime(timer, 0, &value, nullptr) != 0)
            return false;
        return stepUntil([&] { return g_probes.load() > before; }, ms + 1000, 10) >= 0;
    }
};

TEST(Timers, FiresOnceOnTheWatchdogTaskAndCancels)
{
    fwRuntimeUp();
    timer_t timer = nullptr;
    ASSERT_EQ(zvk_timer_create(CLOCK_REALTIME, nullptr, &timer), 0);
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(timer_connect(timer, onTimer, 0x5a5a), 0);
    HeldClock held; // the timers fire at the steps that pass their ends
    Probe probe;
    struct itimerspec value = {{0, 20000000}, {0, 30000000}}; // 3 ticks, interval 2 ticks
    g_fired.count = 0;
    ASSERT_EQ(zvk_timer_settime(timer, 0, &value, nullptr), 0);
    EXPECT_GE(stepUntil([] { return g_fired.count.load() == 1; }, 1000, 10), 30) << "fired before its 30 ms";
    EXPECT_EQ(g_fired.timer.load(), timer);
    EXPECT_EQ(g_fired.argument.load(), 0x5a5a);
    EXPECT_FALSE(pthread_equal(g_fired.thread.load(), pthread_self()));
    ASSERT_TRUE(probe.passed(200)) << "ten intervals";
    EXPECT_EQ(g_fired.count.load(), 1) << "the interval is kept but never used";

    // Cancelled, and re-armed over an earlier arming.
    struct itimerspec soon = {{0, 0}, {0, 50000000}};
    ASSERT_EQ(zvk_timer_settime(timer, 0, &soon, nullptr), 0);
    ASSERT_EQ(timer_cancel(timer), 0);
    struct itimerspec later = {{0, 0}, {0, 300000000}};
    ASSERT_EQ(zvk_timer_settime(timer, 0, &later, nullptr), 0);
    ASSERT_EQ(zvk_timer_settime(timer, 0, &soon, nullptr), 0);
    EXPECT_GE(stepUntil([] { return g_fired.count.load() == 2; }, 1000, 10), 50) << "the last arming's 50 ms";
    ASSERT_TRUE(probe.passed(400)) << "past the earlier arming's 300 ms";
    EXPECT_EQ(g_fired.count.load(), 2) << "one firing, of the last arming, at its own time";
    ASSERT_EQ(zvk_timer_settime(timer, 0, &soon, nullptr), 0);
    ASSERT_EQ(timer_cancel(timer), 0);
    ASSERT_TRUE(probe.passed(100));
    EXPECT_EQ(g_fired.count.load(), 2);
    EXPECT_EQ(zvk_timer_delete(timer), 0);
}

TEST(TrivialCalls, AnsweredWithoutEffect)
{
    fwRuntimeUp();
    EXPECT_EQ(zvk_setvbuf(stdout, nullptr, _IONBF, 0), 0);
    EXPECT_EQ(zvk_fputc('x', stdout), 0);
    uint32_t before = tickGet();
    EXPECT_EQ(whileStepping([] { return zvk_sleep(2); }, 100), 0u);
    EXPECT_GE(tickGet() - before, 200u);
}

} // namespace
