// One save round of the persistence image: build under the lock, encrypt the 47983 bytes,
// append the 47985-byte file to "/sfs" (a compaction each time, the store's sector holds one
// image) and the host's write of it.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "dmTestSupport.h"
#include "ezvHost.h"
#include "flashTestEnv.h"
#include "platformUp.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "testOutcome.h"
#include "zvkhost.h"

namespace {

uint32_t values[20];

void SaveRound(benchmark::State &state)
{
    vslTestPlatformUp();
    for (int s = 0; s < 3; s++)
        ezvPersistentStorageEraseExternal(s);
    ezvFlashOpForget();
    secUtilsTestAutoStore(1); // the security module's start is not part of the round
    if (sfsInit() != 0 || dmInit(DM_START_COLD, 2) != 0) {
        state.SkipWithError("start");
        return;
    }
    for (uint32_t k = 0; k < 20; k++)
        dmCreateUint32(0x88790100 + k, dmGetDefault, dmSetDefault, nullptr, 0, &values[k], 1);
    uint32_t v = 0;
    for (auto _ : state) {
        dmSetUint32(0x88790100 + v % 20, v, 0);
        v++;
        if (Dm::pToMe->persKeyTable->save() != 0) {
            state.SkipWithError("save");
            break;
        }
        ezvFlashOpDrain();
    }
    state.SetBytesProcessed(state.iterations() * 47985);
    dmShutdown();
}
BENCHMARK(SaveRound)->Unit(benchmark::kMillisecond);

// The peer: the same bytes written to a file of the run folder and synced to the disk, as a
// plain program saves them.
void HostWriteAndSync(benchmark::State &state)
{
    std::string path = std::string(zvkhostRoot()) + "/plain-save.bin", bytes((size_t)state.range(0), 'i');
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        state.SkipWithError("open");
        return;
    }
    for (auto _ : state) {
        if (pwrite(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size() || fdatasync(fd) != 0) {
            state.SkipWithError("write");
            break;
        }
    }
    close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(HostWriteAndSync)->Arg(47985)->Unit(benchmark::kMillisecond);

// Goal: a save round within seven times the plain write's time.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("SaveRound", "HostWriteAndSync/47985", 0.15), true);

} // namespace
