// dmSetUint32 with 0 and 10 watchers, beside a std::unordered_map under a mutex that signals
// an eventfd per watcher.
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "dmTestSupport.h"

namespace {

constexpr uint32_t kKey = 0x08600001;
uint32_t variable;

void BM_dmSetUint32(benchmark::State &state)
{
    registerTaskLock();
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

} // namespace
