// Copy-in and copy-out throughput of zero-copy chains, and the lend-and-cut path of the
// backplane's write-buffer segments.
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "testOutcome.h"
#include "zbufLib.h"

namespace {

void noFree(void *) {}

// A chain built from copies of `chunk`-byte pieces up to 64 KB, then copied out whole.
void CopyInCopyOut(benchmark::State &state)
{
    const int chunk = (int)state.range(0);
    const int total = 65536;
    std::vector<char> in((size_t)chunk, 'x'), out((size_t)total);
    for (auto _ : state) {
        ZBUF_ID z = zbufCreate();
        for (int n = 0; n < total; n += chunk)
            zbufInsertCopy(z, nullptr, ZBUF_END, in.data(), chunk);
        benchmark::DoNotOptimize(zbufExtractCopy(z, nullptr, 0, out.data(), total));
        zbufDelete(z);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)total * 2);
}
BENCHMARK(CopyInCopyOut)->Arg(64)->Arg(1460)->Arg(8192);

// The peer: the same pieces copied into one flat buffer, then out whole.
void FlatCopyInCopyOut(benchmark::State &state)
{
    const int chunk = (int)state.range(0);
    const int total = 65536;
    std::vector<char> in((size_t)chunk, 'x'), flat((size_t)total), out((size_t)total);
    for (auto _ : state) {
        for (int n = 0; n < total; n += chunk)
            memcpy(flat.data() + n, in.data(), (size_t)(total - n < chunk ? total - n : chunk));
        memcpy(out.data(), flat.data(), (size_t)total);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)total * 2);
}
BENCHMARK(FlatCopyInCopyOut)->Arg(64)->Arg(1460)->Arg(8192);

// 1460-byte lent buffers appended at the end, each cut to what a transfer filled, walked.
void LendCutWalk(benchmark::State &state)
{
    std::vector<char> buffer(1460);
    for (auto _ : state) {
        ZBUF_ID z = zbufCreate();
        for (int i = 0; i < 44; ++i) {
            ZBUF_SEG s = zbufInsertBuf(z, nullptr, ZBUF_END, buffer.data(), 1460, noFree, nullptr);
            zbufCut(z, s, 1000, -1);
        }
        int bytes = 0;
        for (ZBUF_SEG s = zbufSegNext(z, nullptr); s != nullptr; s = zbufSegNext(z, s))
            bytes += zbufSegLength(z, s);
        benchmark::DoNotOptimize(bytes);
        zbufDelete(z);
    }
    state.SetBytesProcessed(state.iterations() * 44 * 1000);
}
BENCHMARK(LendCutWalk);

// Goals: chains of 8192-byte pieces at half the flat copy's speed, of 1460-byte pieces at 0.15,
// of 64-byte pieces at 0.03 (a segment per piece).
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("CopyInCopyOut/64", "FlatCopyInCopyOut/64", 0.03),
                                      zvkBenchVersus("CopyInCopyOut/1460", "FlatCopyInCopyOut/1460", 0.15),
                                      zvkBenchVersus("CopyInCopyOut/8192", "FlatCopyInCopyOut/8192", 0.5), true);

} // namespace
