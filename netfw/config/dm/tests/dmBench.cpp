// dmSetUint32 with 0 and 10 watchers, beside a std::unordered_map under a mutex that signals
// an eventfd per watcher; and four setters with 50 watchers each reading in a thread of its
// own (the notification path under contention, as the soak of nmTest runs it), beside the same
// over a map and record queues under one std::mutex.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "dmTestSupport.h"
#include "platformUp.h"

namespace {

constexpr uint32_t kKey = 0x08600001;
uint32_t variable;

void BM_dmSetUint32(benchmark::State &state)
{
    vslTestPlatformUp(); // the task library too: the writer task is spawned as on the card
    dmTestStoreClear();
    dmInit(DM_START_COLD, 4);
    dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &variable, 1);
    std::vector<Watcher *> watchers;
    for (int i = 0; i < state.range(0); i++) {
        watchers.push_back(new Watcher());
        watchers.back()->filter(kKey);
    }
    uint32_t v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dmSetUint32(kKey, ++v, 0));
        if ((v & 1023) == 0 && !watchers.empty()) {
            state.PauseTiming();
            for (Watcher *w : watchers)
                w->drain();
            state.ResumeTiming();
        }
    }
    for (Watcher *w : watchers)
        delete w;
    dmShutdown();
}
BENCHMARK(BM_dmSetUint32)->Arg(0)->Arg(10);

// The plain counterpart: a map under a mutex, a change check, and an eventfd per watcher.
void BM_unorderedMapEventfd(benchmark::State &state)
{
    std::unordered_map<uint32_t, uint32_t> map;
    std::mutex lock;
    map[kKey] = 0;
    std::vector<int> fds;
    for (int i = 0; i < state.range(0); i++)
        fds.push_back(eventfd(0, EFD_NONBLOCK));
    uint32_t v = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = map.find(kKey);
        uint32_t value = ++v;
        if (it != map.end() && it->second != value) {
            it->second = value;
            uint64_t one = 1;
            for (int fd : fds)
                benchmark::DoNotOptimize(write(fd, &one, sizeof one));
        }
        if ((v & 1023) == 0 && !fds.empty()) {
            uint64_t count;
            for (int fd : fds)
                benchmark::DoNotOptimize(read(fd, &count, sizeof count));
        }
    }
    for (int fd : fds)
        close(fd);
}
BENCHMARK(BM_unorderedMapEventfd)->Arg(0)->Arg(10);

constexpr int kSetters = 4, kReaders = 50;

constexpr uint32_t kSoakKey = 0x08600010, kSoakGroup = 0x0060FFFF;

// One round of the contended road: each setter makes `sets` changes of its own key, keeping
// within half the queue bound of the slowest reader (as the soak does, so nothing is dropped);
// every reader takes every record, reading one at a time and pausing 500 us when it finds
// none. set(s, v) makes change v of key s; read(i, &record) takes one record of reader i.
// Returns the round's seconds, or -1 when a reader missed or reordered a change.
double contendedRound(int sets, const std::function<int(int, uint32_t)> &set,
                      const std::function<bool(int, NmRecord *)> &read)
{
    std::atomic<uint64_t> consumed[kReaders];
    for (auto &c : consumed)
        c = 0;
    std::atomic<int> setting{kSetters}, faults{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; i++)
        threads.emplace_back([&, i] {
            uint32_t last[kSetters] = {};
            NmRecord r;
            for (;;) {
                if (read(i, &r)) {
                    uint32_t s = (r.key & 0xFFFF) - (kSoakKey & 0xFFFF);
                    if (s >= (uint32_t)kSetters || r.value != last[s] + 1)
                        faults++;
                    else
                        last[s] = r.value;
                    consumed[i]++;
                } else if (setting.load() == 0 && consumed[i].load() == (uint64_t)kSetters * sets) {
                    break;
                } else {
                    usleep(500);
                }
            }
        });
    std::atomic<uint64_t> produced{0};
    for (int s = 0; s < kSetters; s++)
        threads.emplace_back([&, s] {
            for (uint32_t v = 1; v <= (uint32_t)sets; v++) {
                if (set(s, v) != kReaders)
                    faults++;
                produced++;
                if ((v & 255) == 0)
                    for (;;) {
                        uint64_t slowest = UINT64_MAX;
                        for (auto &c : consumed)
                            slowest = std::min<uint64_t>(slowest, c.load());
                        if (produced.load() - slowest < NM_QUEUE_LIMIT / 2)
                            break;
                        usleep(200);
                    }
            }
            setting--;
        });
    for (std::thread &t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return faults.load() == 0 ? seconds : -1;
}

void contended(benchmark::State &state, const std::function<int(int, uint32_t)> &set,
               const std::function<bool(int, NmRecord *)> &read)
{
    int sets = (int)state.range(0);
    for (auto _ : state) {
        double seconds = contendedRound(sets, set, read);
        if (seconds < 0) {
            state.SkipWithError("a reader missed or reordered a change");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kSetters * sets * kReaders);
}

// The card: dmSetUint32 on four keys, 50 descriptors of the notification core (half on the
// keys, half on their group), each read in a thread of its own.
void BM_fiftyWatchersReading(benchmark::State &state)
{
    vslTestPlatformUp(); // the task library too: the writer task is spawned as on the card
    dmTestStoreClear();
    dmInit(DM_START_COLD, 4);
    static uint32_t vars[kSetters];
    for (int s = 0; s < kSetters; s++)
        dmCreateUint32(kSoakKey + s, dmGetDefault, dmSetDefault, nullptr, 0, &vars[s], 1);
    std::vector<Watcher *> watchers;
    for (int i = 0; i < kReaders; i++) {
        watchers.push_back(new Watcher());
        if (i % 2 == 0)
            for (int s = 0; s < kSetters; s++)
                watchers[i]->filter(kSoakKey + s);
        else
            watchers[i]->filter(kSoakGroup);
    }
    // Each round sets 1, 2, ... again: every set is a change from the last round's value.
    contended(
        state, [&](int s, uint32_t v) { return dmSetUint32(kSoakKey + s, v, 0); },
        [&](int i, NmRecord *r) { return NotificationManager::readContext(watchers[i]->h, r, 16) == 16; });
    for (Watcher *w : watchers)
        delete w;
    dmShutdown();
}
BENCHMARK(BM_fiftyWatchersReading)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The plain counterpart: the values in a map and a record queue per reader, under one mutex.
void BM_mutexQueuesFiftyReading(benchmark::State &state)
{
    std::mutex lock;
    std::unordered_map<uint32_t, uint32_t> values;
    std::vector<std::deque<NmRecord>> queues(kReaders);
    contended(
        state,
        [&](int s, uint32_t v) {
            std::lock_guard<std::mutex> hold(lock);
            uint32_t &value = values[kSoakKey + s];
            if (value == v)
                return 0;
            value = v;
            for (auto &q : queues)
                q.push_back({kSoakKey + (uint32_t)s, 0, 0, v});
            return kReaders;
        },
        [&](int i, NmRecord *r) {
            std::lock_guard<std::mutex> hold(lock);
            if (queues[i].empty())
                return false;
            *r = queues[i].front();
            queues[i].pop_front();
            return true;
        });
}
BENCHMARK(BM_mutexQueuesFiftyReading)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
// Goals: a set without watchers at 0.04 of the plain map's speed (the data manager's checks and
// its notification), with ten at half of it (an eventfd each); the fifty readers at 0.12.
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("BM_dmSetUint32/0", "BM_unorderedMapEventfd/0", 0.04),
     zvkBenchVersus("BM_dmSetUint32/10", "BM_unorderedMapEventfd/10", 0.5),
     zvkBenchVersus("BM_fiftyWatchersReading/2000", "BM_mutexQueuesFiftyReading/2000", 0.12), true);

} // namespace
