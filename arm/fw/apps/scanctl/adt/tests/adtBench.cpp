// Message throughput between two threads, and the buffer pool beside the C library's heap.
#include "threadMessage.h"

#include <atomic>
#include <benchmark/benchmark.h>

#include "testOutcome.h"
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

void ensurePools() {
  static bool made = [] {
    bufInit(0x3B2000);
    static std::vector<uint8_t> messages(64 * 1024);
    messagePowerOnInit(messages.data(), static_cast<uint32_t>(messages.size()));
    return true;
  }();
  (void)made;
}

constexpr uint32_t kStop = 0x0D0DFFFF;

// The producer takes messages from the pool and sends them; the consumer receives each and
// gives it back to the pool.
void BM_MessageBetweenThreads(benchmark::State& state) {
  ensurePools();
  const int q = thdMqCreate();
  std::thread consumer([q] {
    for (;;) {
      ThreadMessage* m = thdMqReceive(q);
      const bool stop = m->type == kStop;
      messageDealloc(m);
      if (stop) return;
    }
  });
  uint32_t n = 0;
  for (auto _ : state) {
    ThreadMessage* m;
    while ((m = messageAlloc()) == nullptr) sched_yield();
    m->type = ++n;
    thdMqSend(q, m);
  }
  ThreadMessage* stop;
  while ((stop = messageAlloc()) == nullptr) sched_yield();
  stop->type = kStop;
  thdMqSend(q, stop);
  consumer.join();
  thdMqDestroy(q);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBetweenThreads)->UseRealTime();

// A batch of allocations, then their release, of one size.
template <typename Alloc, typename Free>
void batch(benchmark::State& state, Alloc alloc, Free release) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  void* held[64];
  for (auto _ : state) {
    for (void*& p : held) {
      p = alloc(size);
      benchmark::DoNotOptimize(p);
    }
    for (int i = 0; i < 64; i += 2) release(held[i]);  // every other first: holes to merge
    for (int i = 1; i < 64; i += 2) release(held[i]);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_BufAllocFree(benchmark::State& state) {
  ensurePools();
  batch(
      state, [](uint32_t n) { return bufAlloc(n); }, [](void* p) { bufFree(p); });
}
BENCHMARK(BM_BufAllocFree)->Arg(12)->Arg(256)->Arg(4096);

void BM_MallocFree(benchmark::State& state) {
  batch(
      state, [](uint32_t n) { return malloc(n); }, [](void* p) { free(p); });
}
BENCHMARK(BM_MallocFree)->Arg(12)->Arg(256)->Arg(4096);

// Goals: the pool within twice the heap's time, at 12 bytes (where the heap is quickest)
// within three times.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_BufAllocFree/12", "BM_MallocFree/12", 0.3),
                                      zvkBenchVersus("BM_BufAllocFree/256", "BM_MallocFree/256", 0.5),
                                      zvkBenchVersus("BM_BufAllocFree/4096", "BM_MallocFree/4096", 0.5), true);

}  // namespace
