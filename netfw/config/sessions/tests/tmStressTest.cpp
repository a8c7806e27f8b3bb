// Concurrent configurators: four tasks commit sets of five values each, retrying while the
// read-write session is taken, a DHCPv4 task commits its own values beside them, and readers
// read through read-only sessions. Every commit must reach the data manager whole, in order,
// once; none may be lost. And registrations made while sessions look registrations up.
#include <sched.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "platformTestSupport.h"
#include "tmLib.h"
#include "tmTestSupport.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"

namespace {

const int kWriters = 4;
const int kCommitsEach = 150;
const int kKeys = 5;
const uint32_t kBase = 0x08780001; // writers' keys
const uint32_t kDhcpKey = 0x08780010;

class TmStress : public TmFixture {
protected:
    uint32_t values[kKeys] = {};
    uint32_t dhcpValue = 0;
};

TEST_F(TmStress, ConcurrentConfiguratorsLoseNoCommit)
{
    for (int k = 0; k < kKeys; k++)
        ASSERT_EQ(dmCreateUint32(kBase + k, dmGetDefault, dmSetDefault, nullptr, 0, &values[k], 1), 0);
    ASSERT_EQ(dmCreateUint32(kDhcpKey, dmGetDefault, dmSetDefault, nullptr, 0, &dhcpValue, 1), 0);
    // A manager that checks each committed session holds whole sets.
    FakeManager checker;
    checker.name = "checker";
    checker.journal = &journal;
    std::atomic<int> badSessions{0};
    checker.onCommitEvent = [&](void *s) {
        TransactionManager *t = (TransactionManager *)s;
        if (t->getConfigurator() != eCfgDhcp && t->recordedCount() != (unsigned)kKeys)
            badSessions++;
    };
    checker.registerWith(2, false, true);
    journal.reserve(kWriters * kCommitsEach * 2 + 1000);

    KeyWatcher w(kBase);
    for (int k = 1; k < kKeys; k++)
        NotificationManager::addFilter(w.h, kBase + k);
    std::vector<NmRecord> seen;
    std::atomic<int> stop{0};
    std::atomic<int> commits{0}, refusals{0}, failures{0}, dhcpCommits{0}, reads{0}, holders{0}, overlaps{0};
    const eSessionConfigurator who[kWriters] = {eCfgWeb, eCfgTelnet, eCfgSnmp, eCfgUser};

    std::vector<std::function<void()>> bodies;
    for (int id = 0; id < kWriters; id++)
        bodies.push_back([&, id] {
            for (int n = 1; n <= kCommitsEach;) {
                int error;
                void *s = tmOpenSession(who[id] | eCfgReadWrite, &error);
                if (s == nullptr) {
                    refusals++;
                    taskDelay(0);
                    continue;
                }
                // Never two read-write sessions of these configurators at once.
                if (++holders != 1)
                    overlaps++;
                uint32_t tag = (uint32_t)(id + 1) << 16 | (uint32_t)n;
                bool ok = true;
                for (int k = 0; k < kKeys; k++) {
                    ok = ok && setU32(s, kBase + k, tag) == 0;
                    // Now and then hold the session across a wait, so the others meet it.
                    if (n % 10 == 0 && k == 2)
                        taskDelay(1);
                    else if (k == 3)
                        taskDelay(0);
                }
                holders--;
                if (!ok || tmCommit(s, &error) != 0)
                    failures++;
                else
                    commits++;
                n++;
            }
        });
    bodies.push_back([&] {
        for (uint32_t n = 1; !stop; n++) {
            int error;
            void *s = tmOpenSession(eCfgDhcp | eCfgReadWrite, &error);
            if (s == nullptr || setU32(s, kDhcpKey, n) != 0 || tmCommit(s, &error) != 0)
                failures++;
            else
                dhcpCommits++;
            taskDelay(0);
        }
    });
    bodies.push_back([&] {
        while (!stop) {
            int error;
            void *s = tmOpenSession(eCfgSnmp | eCfgReadOnly, &error);
            uint32_t v;
            if (s == nullptr || getU32(s, kBase, &v) != 4)
                failures++;
            tmAbort(s);
            reads++;
            taskDelay(0);
        }
    });
    std::vector<int> tids;
    for (size_t i = 0; i < bodies.size(); i++) {
        int tid = spawnTask(i < kWriters ? "tConfigurator" : "tHelper", 100, &bodies[i]);
        ASSERT_NE(tid, -1);
        tids.push_back(tid);
    }
    // Drain while they run so no record is dropped.
    auto drain = [&] {
        std::vector<NmRecord> more = w.drain();
        seen.insert(seen.end(), more.begin(), more.end());
    };
    ASSERT_TRUE(eventually(
        [&] {
            drain();
            return commits + failures >= kWriters * kCommitsEach && reads > 0 && dhcpCommits > 0;
        },
        120000));
    stop = 1;
    for (int tid : tids)
        ASSERT_TRUE(eventually([&] { return taskGone(tid); }, 10000));
    drain();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(refusals, 0); // the writers did meet
    EXPECT_EQ(badSessions, 0);
    EXPECT_EQ(commits, kWriters * kCommitsEach);
    EXPECT_GT(dhcpCommits, 0);
    EXPECT_GT(reads, 0);
    // The records come in whole sets, key by key, one tag per set.
    ASSERT_EQ(seen.size(), (size_t)(kWriters * kCommitsEach * kKeys));
    std::map<uint32_t, int> lastOf;
    for (size_t i = 0; i < seen.size(); i += kKeys) {
        uint32_t tag = seen[i].value;
        for (int k = 0; k < kKeys; k++) {
            EXPECT_EQ(seen[i + k].key, kBase + k);
            EXPECT_EQ(seen[i + k].value, tag);
        }
        // Each writer's commits arrive in its own order, each once.
        uint32_t writer = tag >> 16;
        EXPECT_EQ((int)(tag & 0xffff), lastOf[writer] + 1);
        lastOf[writer] = (int)(tag & 0xffff);
    }
    for (int k = 0; k < kKeys; k++)
        EXPECT_EQ(values[k], seen.back().value);
    EXPECT_EQ(dhcpValue, (uint32_t)dhcpCommits);
    EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u);
}

// Modules register their objects from their own tasks while sessions look registrations up:
// every look-up of a registered key finds it, whatever registration moves the list meanwhile.
TEST_F(TmStress, RegistrationsWhileSessionsLookThemUp)
{
    const int kRegistrars = 2, kEach = 4000;
    const uint32_t kFirst = 0x08790000;
    std::atomic<int> published[kRegistrars] = {};
    std::atomic<int> done{0}, misses{0}, lookups{0}, shortWalks{0};
    std::vector<std::function<void()>> bodies;
    for (int w = 0; w < kRegistrars; w++)
        bodies.push_back([&, w] {
            for (int n = 1; n <= kEach; n++) {
                tmObjectRegistration_t r = {kFirst + (uint32_t)(w << 12) + (uint32_t)n, 0, nullptr, nullptr};
                int error;
                if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
                    misses++;
                published[w] = n;
                if (n % 50 == 0)
                    taskDelay(0);
            }
            done++;
        });
    for (int reader = 0; reader < 2; reader++)
        bodies.push_back([&] {
            // On another processor than the registrars, a reader meets them at any point of a
            // registration, as a task that preempts one would.
            cpu_set_t all;
            CPU_ZERO(&all);
            for (int c = 0; c < CPU_SETSIZE; c++)
                CPU_SET(c, &all);
            sched_setaffinity(0, sizeof all, &all);
            while (done < kRegistrars) {
                for (int w = 0; w < kRegistrars; w++) {
                    int n = published[w];
                    if (n == 0)
                        continue;
                    uint32_t key = kFirst + (uint32_t)(w << 12) + (uint32_t)n;
                    TMRegDataObject *o = pTmRegDataObjects->find(key);
                    if (o == nullptr || o->reg.key != key)
                        misses++;
                    lookups++;
                }
                // A walk sees at least every registration published before it began.
                int before = published[0] + published[1];
                int seen = 0;
                while (pTmRegDataObjects->at((unsigned)seen) != nullptr)
                    seen++;
                if (seen < before)
                    shortWalks++;
                taskDelay(0);
            }
        });
    std::vector<int> tids;
    for (auto &body : bodies) {
        int tid = spawnTask("tRegistrar", 100, &body);
        ASSERT_NE(tid, -1);
        tids.push_back(tid);
    }
    for (int tid : tids)
        ASSERT_TRUE(eventually([&] { return taskGone(tid); }, 120000));
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(shortWalks, 0);
    EXPECT_GT(lookups, 0);
    EXPECT_NE(pTmRegDataObjects->find(kFirst + kEach), nullptr);
    EXPECT_NE(pTmRegDataObjects->find(kFirst + (1 << 12) + kEach), nullptr);
}

} // namespace
