// Queue: order of adds at either end, pops of the head and of a given entry, entry states,
// reports of null and dead entries, the typed face, the interrupt lock, and a random run
// against a std:: model.
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "containerSupport.h"
#include "vslPlatform.h"
#include "vslQueue.h"

namespace {

class QueueTest : public ::testing::Test {
protected:
    // The interrupt lock is the task lock: its word must be registered with the host driver.
    static void SetUpTestSuite()
    {
        static uint32_t region[64];
        uint32_t size = sizeof region;
        init_taskLock((char *)region, &size);
    }
    void TearDown() override { EXPECT_EQ(zvkhostTaskLockHolder(), 0) << "the task lock was left held"; }

    // The entries from head to tail, following the links.
    static std::vector<QueueEntry *> chain(Queue &q)
    {
        std::vector<QueueEntry *> out;
        for (QueueEntry *e = q.head; e != nullptr && out.size() <= 1000; e = e->next)
            out.push_back(e);
        return out;
    }
    static void expectSound(Queue &q, const std::vector<QueueEntry *> &order)
    {
        EXPECT_EQ(chain(q), order);
        EXPECT_EQ(q.count, (int32_t)order.size());
        EXPECT_EQ(q.head, order.empty() ? nullptr : order.front());
        EXPECT_EQ(q.tail, order.empty() ? nullptr : order.back());
        for (QueueEntry *e : order)
            EXPECT_EQ(e->state, QueueEntry::eQSigQueued);
    }
};

TEST_F(QueueTest, AddsAndPopsKeepTheOrderHeadAndTail)
{
    struct Step {
        char op; // 't' add at the tail, 'h' add at the head, 'p' pop that entry, 'P' pop the head
        int entry; // A = 0, B = 1, ...
        int popped; // the entry a pop returns, -1 for null
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<int> order;
    } cases[] = {
        {"an add at the head of an empty queue", {{'h', 0, 0}}, {0}},
        {"D at the head before A B C", {{'t', 0, 0}, {'t', 1, 0}, {'t', 2, 0}, {'h', 3, 0}}, {3, 0, 1, 2}},
        {"the tail popped by name, then an add",
         {{'t', 0, 0}, {'t', 1, 0}, {'t', 2, 0}, {'p', 2, 2}, {'t', 3, 0}},
         {0, 1, 3}},
        {"an entry that is not queued", {{'t', 0, 0}, {'t', 1, 0}, {'p', 2, -1}}, {0, 1}},
        {"the head of an empty queue", {{'P', 0, -1}}, {}},
        {"an entry of an empty queue", {{'p', 0, -1}}, {}},
        {"the head popped by name", {{'t', 0, 0}, {'t', 1, 0}, {'p', 0, 0}}, {1}},
        {"the middle entry", {{'t', 0, 0}, {'t', 1, 0}, {'t', 2, 0}, {'p', 1, 1}}, {0, 2}},
        {"the only entry popped by name", {{'t', 0, 0}, {'p', 0, 0}, {'t', 1, 0}}, {1}},
        {"another entry of a one-entry queue", {{'t', 0, 0}, {'p', 1, -1}}, {0}},
        {"heads popped in turn", {{'t', 0, 0}, {'h', 1, 0}, {'P', 0, 1}, {'P', 0, 0}, {'P', 0, -1}}, {}},
        {"the tail popped twice", {{'t', 0, 0}, {'t', 1, 0}, {'p', 1, 1}, {'p', 1, -1}, {'h', 2, 0}}, {2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Queue q("order");
        QueueEntry entries[5];
        for (const Step &s : c.steps) {
            QueueEntry *e = &entries[s.entry];
            if (s.op == 't' || s.op == 'h') {
                q.base_add(e, s.op == 'h' ? 1 : 0);
                EXPECT_EQ(e->state, QueueEntry::eQSigQueued);
                EXPECT_EQ(e->second, 0u);
                continue;
            }
            int32_t before = q.count;
            QueueEntry *got = q.base_pop(s.op == 'P' ? Q_HEAD : e);
            EXPECT_EQ(got, s.popped < 0 ? nullptr : &entries[s.popped]) << s.op << " " << s.entry;
            EXPECT_EQ(q.count, before - (got != nullptr ? 1 : 0));
            if (got != nullptr) {
                EXPECT_EQ(got->state, QueueEntry::eQSigFree);
                EXPECT_EQ(got->next, nullptr);
            }
        }
        std::vector<QueueEntry *> order;
        for (int k : c.order)
            order.push_back(&entries[k]);
        expectSound(q, order);
    }
}

TEST_F(QueueTest, EntryStatesFollowTheirQueue)
{
    QueueEntry e;
    EXPECT_EQ(e.state, -123);
    EXPECT_EQ(e.next, nullptr);
    Queue q("states");
    e.second = 77;
    q.base_add(&e, 0);
    EXPECT_EQ(e.state, 123);
    EXPECT_EQ(e.second, 0u);
    EXPECT_EQ(q.base_pop(Q_HEAD), &e);
    EXPECT_EQ(e.state, -123);
    EXPECT_EQ(QueueEntry::eQSigDead, 0xDEAD);
}

TEST_F(QueueTest, NullAndDeadEntriesAreReportedAsErrors)
{
    Queue q("lm freeQ");
    QueueEntry live, dead;
    q.base_add(&live, 0);
    {
        ReportCapture capture;
        q.base_add(nullptr, 0);
        expectOneReport(capture.reports(), 0x19010019, 1, 9, "Queue[lm freeQ]::add() entry is NULL!");
    }
    expectSound(q, {&live});
    dead.state = QueueEntry::eQSigDead;
    {
        ReportCapture capture;
        q.base_add(&dead, 1);
        expectOneReport(capture.reports(), 0x1901001b, 1, 9, "attempt to add eQSigDead entry to 'lm freeQ'");
    }
    expectSound(q, {&dead, &live}); // reported, then added like any other
}

struct Payload {
    virtual ~Payload() {}
    char bytes[12] = {};
};
struct Message : Payload, QueueEntry {
    explicit Message(int id) : id(id) {}
    int id;
};

TEST_F(QueueTest, TheTypedFaceConvertsBothWays)
{
    QueueTemplate<Message> q("typed");
    Message a(1), b(2), c(3);
    ASSERT_NE((void *)static_cast<QueueEntry *>(&a), (void *)&a) << "the entry part sits inside the object";
    EXPECT_STREQ(q.getName(), "typed");
    EXPECT_EQ(q.peek(), nullptr);
    EXPECT_EQ(q.pop(), nullptr);
    q.add(&a, 0);
    q.push(&b);
    q.add(&c, 0);
    EXPECT_EQ(q.peek(), &b);
    EXPECT_EQ(q.count, 3);
    EXPECT_EQ(q.pop(&c), &c);
    EXPECT_EQ(q.pop(&c), nullptr);
    EXPECT_EQ(q.pop(), &b);
    EXPECT_EQ(q.pop()->id, 1);
    EXPECT_EQ(q.pop(), nullptr);
}

struct Recorder : QueueEntry {
    std::vector<std::pair<char, int>> *calls = nullptr;
    int id = 0;
    void dump(int level) override { calls->push_back({'d', level * 10 + id}); }
    void modTest(int level) override { calls->push_back({'m', level * 10 + id}); }
};

TEST_F(QueueTest, DiagnosticWalksVisitTheQueuedEntries)
{
    std::vector<std::pair<char, int>> calls;
    Recorder r[3];
    Queue q("walked");
    for (int k = 0; k < 3; k++) {
        r[k].calls = &calls;
        r[k].id = k;
        q.base_add(&r[k], 0);
    }
    q.dump(1);
    EXPECT_EQ(calls, (std::vector<std::pair<char, int>>{{'d', 50}, {'d', 51}, {'d', 52}}));
    calls.clear();
    q.modTest(0);
    EXPECT_TRUE(calls.empty()) << "on a sound queue every entry is in the queued state";
    r[1].state = QueueEntry::eQSigDead; // its owner declared it dead while queued
    q.modTest(0);
    EXPECT_EQ(calls, (std::vector<std::pair<char, int>>{{'m', 41}}));
    EXPECT_EQ(q.validate(Q_HEAD, 0), 1);
}

TEST_F(QueueTest, ChangesWaitForTheInterruptLockOfAnotherTask)
{
    Queue q("locked");
    QueueEntry a, b;
    // the lock nests within one task
    intLock();
    q.base_add(&a, 0);
    EXPECT_EQ(q.base_pop(Q_HEAD), &a);
    intUnlock(0);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);

    std::atomic<int> phase{0};
    std::thread holder([&] {
        intLock();
        phase = 1;
        while (phase.load() != 2)
            usleep(1000);
        intUnlock(0);
    });
    ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
    std::atomic<bool> added{false};
    std::thread adder([&] {
        q.base_add(&b, 0);
        added = true;
    });
    usleep(50000);
    EXPECT_FALSE(added.load()) << "the queue changed while another task held the interrupt lock";
    phase = 2;
    holder.join();
    adder.join();
    expectSound(q, {&b});
}

TEST_F(QueueTest, ConcurrentProducersAndConsumersLoseNothing)
{
    const int kPerProducer = 1500;
    Queue q("busy");
    std::vector<std::unique_ptr<QueueEntry>> entries;
    for (int k = 0; k < 2 * kPerProducer; k++)
        entries.push_back(std::make_unique<QueueEntry>());
    std::atomic<int> taken{0};
    std::vector<std::vector<QueueEntry *>> got(2);
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; p++)
        threads.emplace_back([&, p] {
            for (int k = 0; k < kPerProducer; k++)
                q.base_add(entries[p * kPerProducer + k].get(), k % 3 == 0 ? 1 : 0);
        });
    for (int c = 0; c < 2; c++)
        threads.emplace_back([&, c] {
            while (taken.load() < 2 * kPerProducer) {
                QueueEntry *e = q.base_pop(Q_HEAD);
                if (e == nullptr) {
                    usleep(100);
                    continue;
                }
                got[c].push_back(e);
                taken++;
            }
        });
    for (auto &t : threads)
        t.join();
    std::vector<QueueEntry *> all = got[0];
    all.insert(all.end(), got[1].begin(), got[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an entry was taken twice";
    EXPECT_EQ(all.size(), entries.size());
    expectSound(q, {});
}

TEST_F(QueueTest, RandomOperationsMatchAModel)
{
    for (unsigned seed : {5u, 17u, 99u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        Queue q("random");
        const int kEntries = 16;
        QueueEntry entries[kEntries];
        std::deque<QueueEntry *> model;
        for (int step = 0; step < 5000; step++) {
            QueueEntry *e = &entries[pick(kEntries)];
            bool queued = std::find(model.begin(), model.end(), e) != model.end();
            switch (pick(4)) {
            case 0:
                if (!queued) {
                    bool atHead = pick(2) == 1;
                    q.base_add(e, atHead ? 1 : 0);
                    if (atHead)
                        model.push_front(e);
                    else
                        model.push_back(e);
                }
                break;
            case 1: {
                QueueEntry *front = model.empty() ? nullptr : model.front();
                ASSERT_EQ(q.base_pop(Q_HEAD), front) << "step " << step;
                if (front != nullptr)
                    model.pop_front();
                break;
            }
            default:
                ASSERT_EQ(q.base_pop(e), queued ? e : nullptr) << "step " << step;
                if (queued)
                    model.erase(std::find(model.begin(), model.end(), e));
                break;
            }
            ASSERT_EQ(q.count, (int32_t)model.size()) << "step " << step;
            ASSERT_EQ(q.tail, model.empty() ? nullptr : model.back()) << "step " << step;
            if (step % 50 == 0) {
                ASSERT_EQ(chain(q), std::vector<QueueEntry *>(model.begin(), model.end())) << "step " << step;
                for (QueueEntry &x : entries) {
                    bool in = std::find(model.begin(), model.end(), &x) != model.end();
                    ASSERT_EQ(x.state, in ? QueueEntry::eQSigQueued : QueueEntry::eQSigFree);
                }
            }
        }
    }
}

} // namespace
