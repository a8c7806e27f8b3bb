// The notification core: filters on keys and groups, reads, queued bytes, close, the bound on
// a descriptor's queue, and a soak of many sets over many watchers in several tasks.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "dmTestSupport.h"
#include "platformTestSupport.h"

#ifndef SOAK_SETS
// The tests hand changes to nmThrow and look at what reaches the handles of their watchers; the
// soak goes through dmSetUint32 instead, with readers and setters in tasks of their own. nmThrow
// returns the number of records it queued, one for each matching filter, so a watcher with two
// matching filters counts twice. A build may define SOAK_SETS itself to change the length of the
// soak, which splits it evenly over four setters.
#define SOAK_SETS 1000000
#endif

namespace {

class NmTest : public ::testing::Test {
protected:
    void SetUp() override { registerTaskLock(); }
};

TEST_F(NmTest, KeyAndGroupFilters)
{
    Watcher w, other;
    w.filter(0x08330001);
    w.filter(0x0033FFFF);
    other.filter(0x0034FFFF);
    // The group is the second byte of the key, here 0x33. The first watcher matches by its exact
    // filter and by its group filter, which makes 2; the other one watches group 0x34 and gets
    // nothing.
    EXPECT_EQ(nmThrow(0x08330001, 0, 5), 2);
    EXPECT_EQ(nmThrow(0x08330003, 0, 6), 1);
    EXPECT_EQ(nmThrow(0x89330002, 1, 7), 1) << "a group filter takes every type and persistence";
    std::vector<NmRecord> r = w.drain();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].key, 0x08330001u) << "the exact filter first";
    EXPECT_EQ(r[1].key, 0x08330001u);
    EXPECT_EQ(r[2].key, 0x08330003u);
    EXPECT_EQ(r[3].key, 0x89330002u);
    EXPECT_EQ(r[3].index, 1u);
    EXPECT_EQ(r[3].value, 7u);
    EXPECT_TRUE(other.drain().empty());
}

TEST_F(NmTest, SameFilterTwiceAndOneDelete)
{
    Watcher w;
    w.filter(0x08400001);
    w.filter(0x08400001);
    EXPECT_EQ(nmThrow(0x08400001, 0, 0), 2);
    EXPECT_EQ(w.drain().size(), 2u);
    // One delete takes away both registrations of the key, as the next throw finds no filter.
    EXPECT_EQ(NotificationManager::delFilter(w.h, 0x08400001), 0);
    EXPECT_EQ(nmThrow(0x08400001, 0, 0), 0);
    EXPECT_TRUE(w.drain().empty());
}

TEST_F(NmTest, ReadSizesAndQueuedBytes)
{
    Watcher w;
    w.filter(0x08410001);
    NmRecord r;
    EXPECT_EQ(NotificationManager::readContext(w.h, &r, 16), 0) << "empty: 0 at once";
    for (uint32_t v = 1; v <= 3; v++)
        nmThrow(0x08410001, 0, v);
    uint32_t bytes = 0;
    EXPECT_EQ(NotificationManager::queuedBytes(w.h, &bytes), 0);
    EXPECT_EQ(bytes, 48u);
    // Room for two records, so the refused size of 32 would have fitted the buffer: a read takes
    // exactly one record.
    uint8_t big[32];
    for (uint32_t size : {15u, 32u, 0u}) {
        // Cleared for every size, so that each refusal has to set the error itself.
        errnoSet(0);
        EXPECT_EQ(NotificationManager::readContext(w.h, big, size), -1) << size;
        EXPECT_EQ(errnoGet(), 22) << size;
    }
    EXPECT_EQ(NotificationManager::readContext(w.h, &r, 16), 16);
    EXPECT_EQ(r.value, 1u) << "nothing was consumed by the refused reads";
    EXPECT_EQ(NotificationManager::queuedBytes(w.h, &bytes), 0);
    EXPECT_EQ(bytes, 32u);
    Printed p;
    EXPECT_EQ(NotificationManager::queuedBytes(w.h, nullptr), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_NE(p.text().find("nmIoctl FIONREAD with arg==0"), std::string::npos);
}

TEST_F(NmTest, CloseRecyclesRecordsAndLeavesOtherFilters)
{
    Watcher keep;
    keep.filter(0x08420001);
    Watcher *gone = new Watcher();
    gone->filter(0x08420001);
    gone->filter(0x0042FFFF);
    nmThrow(0x08420001, 0, 1);
    nmThrow(0x08420001, 0, 2);
    int freeBefore = NotificationManager::freeQ().count;
    delete gone; // closes with four records queued
    // Two throws, each matching both the key filter and the group filter, make 2 * 2 = 4 records
    // that return to the free queue. Those of the remaining watcher stay queued.
    EXPECT_EQ(NotificationManager::freeQ().count, freeBefore + 4);
    EXPECT_EQ(NotificationManager::keyInfoMap().base_lookup(0x0042FFFF), nullptr) << "its last reference went";
    EXPECT_EQ(nmThrow(0x08420001, 0, 3), 1);
    // Values 1 and 2 from before the close and 3 from after it.
    EXPECT_EQ(keep.drain().size(), 3u);
}

TEST_F(NmTest, DeletingAnUnknownFilterAndTheNullFilter)
{
    Watcher w;
    {
        Printed p;
        // An unknown key is reported in the log, yet the call still returns 0. The number in the
        // message is 0x08430001 in decimal.
        EXPECT_EQ(NotificationManager::delFilter(w.h, 0x08430001), 0);
        EXPECT_NE(p.text().find("nmIotcl DELFILTER with unregistered key: 138608641"), std::string::npos);
    }
    Printed p;
    EXPECT_EQ(NotificationManager::addFilter(w.h, 0), -1);
    std::string text = p.text();
    EXPECT_NE(text.find("level 16"), std::string::npos);
    EXPECT_NE(text.find("FIONMxxxFILTER with arg==NULL"), std::string::npos);
}

// A watcher that never reads keeps only its newest records and the drop is reported.
TEST_F(NmTest, QueueOfAWatcherThatDoesNotReadIsBounded)
{
    struct Counting : NmHandleInfo {
        int woken = 0;
        void readable() override { woken++; }
    };
    Counting *c = new Counting();
    Watcher w;
    // The handle is exchanged before any filter is added, so the filter below belongs to the
    // counting one.
    delete w.h;
    w.h = c;
    c->limit = 4;
    w.filter(0x08440001);
    std::string text;
    {
        Printed p;
        for (uint32_t v = 1; v <= 10; v++)
            nmThrow(0x08440001, 0, v);
        text = p.text();
    }
    // The handle is woken for each of the ten records, also for those that push out an older one.
    EXPECT_EQ(c->woken, 10);
    EXPECT_EQ(c->queue.count, 4);
    size_t first = text.find("full, dropping its oldest records");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("full, dropping", first + 1), std::string::npos) << "logged once, not per record";
    // A second capture, because the number of dropped records is printed while the queue is
    // drained, not when the records are lost. Ten records against a limit of 4 leave values 7 to
    // 10 and drop 6.
    Printed p;
    std::vector<NmRecord> r = w.drain();
    ASSERT_EQ(r.size(), 4u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(r[i].value, 7 + i) << "the newest, in order";
    EXPECT_NE(p.text().find("nm: 6 change records dropped"), std::string::npos);
}

// A million sets of four keys from four tasks, 50 watchers reading in their own tasks: every
// watcher sees every change of every key, in order.
TEST_F(NmTest, SoakMillionSetsFiftyWatchers)
{
    dmTestStoreClear();
    ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
    // With the default of 1000000 sets each setter makes 250000.
    constexpr int kSetters = 4, kWatchers = 50, kSets = SOAK_SETS / kSetters;
    static uint32_t vars[kSetters];
    for (int s = 0; s < kSetters; s++)
        ASSERT_EQ(dmCreateUint32(0x08500001 + s, dmGetDefault, dmSetDefault, nullptr, 0, &vars[s], 1), 0);

    std::vector<Watcher *> watchers;
    // Written by the readers and read by the setters, which use the counts to hold themselves
    // back.
    std::atomic<uint64_t> consumed[kWatchers];
    for (int i = 0; i < kWatchers; i++) {
        watchers.push_back(new Watcher());
        consumed[i] = 0;
        // Half on the keys, half on the group.
        if (i % 2 == 0) {
            for (int s = 0; s < kSetters; s++)
                watchers[i]->filter(0x08500001 + s);
        } else {
            watchers[i]->filter(0x0050FFFF);
        }
    }
    std::atomic<int> setting{kSetters};
    std::atomic<int> faults{0};
    // The tasks' bodies live until every task has ended.
    std::vector<std::function<void()>> bodies;
    std::vector<int> tids;
    for (int i = 0; i < kWatchers; i++) {
        // The index is captured by value because the loop variable moves on; the rest is captured
        // by reference and outlives the tasks, whose end is awaited below.
        bodies.emplace_back([&, i] {
            uint32_t last[kSetters] = {};
            NmRecord r;
            for (;;) {
                int n = NotificationManager::readContext(watchers[i]->h, &r, 16);
                if (n == 16) {
                    // Unsigned, so a key below the first one wraps to a large number and fails the
                    // same range check as a key above the last.
                    uint32_t s = r.key - 0x08500001;
                    if (s >= kSetters || r.value != last[s] + 1)
                        faults++;
                    else
                        last[s] = r.value;
                    consumed[i]++;
                } else if (setting.load() == 0) {
                    // An empty read alone does not prove the end: the last set may arrive between
                    // that read and the check of the setters. The queue is therefore looked at
                    // again once they have finished. Starting at 1 keeps a failed call from ending
                    // the loop.
                    uint32_t bytes = 1;
                    NotificationManager::queuedBytes(watchers[i]->h, &bytes);
                    if (bytes == 0)
                        break;
                } else {
                    usleep(500);
                }
            }
            for (int s = 0; s < kSetters; s++)
                if (last[s] != (uint32_t)kSets)
                    faults++;
        });
    }
    std::atomic<uint64_t> produced{0};
    for (int s = 0; s < kSetters; s++) {
        bodies.emplace_back([&, s] {
            for (uint32_t v = 1; v <= (uint32_t)kSets; v++) {
                // Each watcher matches a key once, either by one of its four key filters or by its
                // group filter, hence 50 records for each set.
                if (dmSetUint32(0x08500001 + s, v, 0) != kWatchers)
                    faults++;
                produced++;
                // Keep within the bound of the slowest reader, so nothing is dropped.
                if ((v & 255) == 0) {
                    for (;;) {
                        uint64_t slowest = UINT64_MAX;
                        for (int i = 0; i < kWatchers; i++)
                            slowest = std::min<uint64_t>(slowest, consumed[i].load());
                        // Half the limit leaves room for the sets the other tasks make before
                        // their own next check. A record can be read before its setter has counted
                        // it; the unsigned difference may then wrap to a huge value, and the
                        // setter merely waits another turn.
                        if (produced.load() - slowest < NM_QUEUE_LIMIT / 2)
                            break;
                        usleep(200);
                    }
                }
            }
            setting--;
        });
    }
    for (size_t i = 0; i < bodies.size(); i++) {
        // Tasks get the address of their body, so the vector has to be complete before the first
        // one starts: growing it would move the elements. The readers come first in it.
        int tid = spawnTask(i < (size_t)kWatchers ? "tNmReader" : "tNmSetter", 100, &bodies[i]);
        ASSERT_NE(tid, -1);
        tids.push_back(tid);
    }
    for (int tid : tids)
        ASSERT_TRUE(eventually([&] { return taskGone(tid); }, 300000)) << "the soak ends";
    EXPECT_EQ(faults.load(), 0);
    for (int i = 0; i < kWatchers; i++) {
        EXPECT_EQ(consumed[i].load(), (uint64_t)kSetters * kSets) << "watcher " << i;
        delete watchers[i];
    }
    dmShutdown();
}

} // namespace
