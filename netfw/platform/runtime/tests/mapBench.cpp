// Map lookups at 1,000 and 100,000 entries, beside std::unordered_map with the same keys.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "platformUp.h"
#include "vslMap.h"

namespace {

// Distinct non-zero keys in random order, and the order in which they are looked up.
struct Keys {
    // values[i] and texts[i] stand for the same key; order holds the indices 0 to n-1 that select
    // from either.
    std::vector<uint32_t> values;
    std::vector<std::string> texts;
    std::vector<uint32_t> order;
    explicit Keys(int n)
    {
        std::mt19937 rng(12345);
        std::unordered_set<uint32_t> seen;
        // A zero or a repeated number is dropped and drawn again, so the loop ends with exactly n
        // keys. Zero has to go because the integer maps refuse it as a key.
        while ((int)values.size() < n) {
            uint32_t k = rng();
            if (k != 0 && seen.insert(k).second)
                values.push_back(k);
        }
        for (uint32_t k : values)
            texts.push_back("key" + std::to_string(k));
        for (int k = 0; k < n; k++)
            order.push_back((uint32_t)k);
        // Lookups then follow a different order from the adds, so they do not simply step through
        // entries in the order of allocation.
        std::shuffle(order.begin(), order.end(), rng);
    }
};

const Keys &keys(int n)
{
    static auto *cache = new std::map<int, Keys *>; // kept for the run
    // operator[] creates a null pointer for a size not seen before. k refers to that slot, so the
    // assignment below also fills the cache.
    Keys *&k = (*cache)[n];
    if (k == nullptr)
        k = new Keys(n);
    return *k;
}

// Deriving gives access to the map's bucketCount, and this-> is needed because the base class
// depends on the template parameter.
template <class M> struct Sized : M {
    using M::M;
    uint32_t buckets() const { return this->bucketCount; }
};

// A map filled once per size and kept for the run.
template <class M, class E, bool Text> struct Filled {
    Sized<M> map{"bench", 29, 60};
    // Owns the entries. The map is given plain pointers, so these must live as long as the map is
    // searched.
    std::vector<std::unique_ptr<E>> entries;
    explicit Filled(int n)
    {
        const Keys &k = keys(n);
        for (int i = 0; i < n; i++) {
            // The argument 1 lets an entry join one map, which is enough because no entry is
            // shared between two Filled objects.
            entries.push_back(std::make_unique<E>(1));
            if constexpr (Text)
                map.base_add(k.texts[i].c_str(), entries.back().get());
            else
                map.base_add(k.values[i], entries.back().get());
        }
    }
    static Filled &get(int n)
    {
        // Each instantiation of the template has its own cache, so integer and text maps of the
        // same size stay apart.
        static auto *cache = new std::map<int, Filled *>;
        Filled *&f = (*cache)[n];
        if (f == nullptr)
            f = new Filled(n);
        return *f;
    }
};

template <class M, class E> void integerLookups(benchmark::State &state)
{
    int n = (int)state.range(0);
    // The first call for a size fills the map here, outside the timed loop; later calls reuse it.
    auto &f = Filled<M, E, false>::get(n);
    const Keys &k = keys(n);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        sMapEntry *e = f.map.base_lookup(k.values[k.order[i]]);
        benchmark::DoNotOptimize(e);
        found += e != nullptr;
        // Wraps from the last index to 0 by comparison, so the loop can run longer than the key
        // list without timing a division.
        i = i + 1 == k.order.size() ? 0 : i + 1;
    }
    // The keys looked up were all added, so a hit is due in each iteration. One miss turns the run
    // into an error instead of a misleading time.
    if (found != (size_t)state.iterations())
        state.SkipWithError("a key was not found");
    // Adds grow the table from its initial 29 buckets: 1,000 entries at threshold 60 take it
    // through 59, 127, 257, 521 and 1049 to 2099.
    state.counters["buckets"] = (double)f.map.buckets();
}

template <class M, class E> void textLookups(benchmark::State &state)
{
    int n = (int)state.range(0);
    auto &f = Filled<M, E, true>::get(n);
    const Keys &k = keys(n);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // The 0 asks for a match of the whole key; partial lookups are not timed here.
        sMapEntry *e = f.map.base_lookup(k.texts[k.order[i]].c_str(), 0);
        benchmark::DoNotOptimize(e);
        found += e != nullptr;
        i = i + 1 == k.order.size() ? 0 : i + 1;
    }
    if (found != (size_t)state.iterations())
        state.SkipWithError("a key was not found");
}

void BM_sMapInt(benchmark::State &state)
{
    // Called ahead of integerLookups(), which builds the map and its entries on first use.
    vslTestPlatformUpWithHeap(0x10000000);
    integerLookups<sMapInt, sMapEntry>(state);
}
void BM_MapInt(benchmark::State &state)
{
    vslTestPlatformUpWithHeap(0x10000000);
    integerLookups<MapInt, MapEntry>(state);
}
void BM_sMapString(benchmark::State &state)
{
    vslTestPlatformUpWithHeap(0x10000000);
    textLookups<sMapString, sMapEntry>(state);
}
void BM_MapString(benchmark::State &state)
{
    vslTestPlatformUpWithHeap(0x10000000);
    textLookups<MapString, MapEntry>(state);
}

void BM_StdUnorderedMapInt(benchmark::State &state)
{
    int n = (int)state.range(0);
    const Keys &k = keys(n);
    // Built anew on each call, unlike the cached Filled maps, but still before the timed loop
    // starts.
    std::unordered_map<uint32_t, int> map;
    for (int i = 0; i < n; i++)
        map.emplace(k.values[i], i);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(k.values[k.order[i]]);
        benchmark::DoNotOptimize(it);
        i = i + 1 == k.order.size() ? 0 : i + 1;
    }
}

void BM_StdUnorderedMapString(benchmark::State &state)
{
    int n = (int)state.range(0);
    const Keys &k = keys(n);
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < n; i++)
        map.emplace(k.texts[i], i);
    size_t i = 0;
    for (auto _ : state) {
        // The key is a std::string already, so no temporary string is built inside the timed loop.
        auto it = map.find(k.texts[k.order[i]]);
        benchmark::DoNotOptimize(it);
        i = i + 1 == k.order.size() ? 0 : i + 1;
    }
}

// Arg() supplies the part after the slash in a name such as BM_sMapInt/1000, and the goals below
// refer to benchmarks by these names.
BENCHMARK(BM_sMapInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapInt)->Arg(1000)->Arg(100000);
BENCHMARK(BM_sMapString)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapString)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapString)->Arg(1000)->Arg(100000);

// Goals: lookups at 0.1 to 0.2 of std::unordered_map's speed at 1,000 entries and string keys,
// 0.015 at 100,000 integer keys (the map's buckets are fixed).
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("BM_sMapInt/1000", "BM_StdUnorderedMapInt/1000", 0.1),
     zvkBenchVersus("BM_MapInt/100000", "BM_StdUnorderedMapInt/100000", 0.015),
     zvkBenchVersus("BM_sMapString/1000", "BM_StdUnorderedMapString/1000", 0.2),
     zvkBenchVersus("BM_MapString/100000", "BM_StdUnorderedMapString/100000", 0.15), true);

} // namespace
