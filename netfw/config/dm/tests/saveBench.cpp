// One save round of the persistence image: the SFS append of an 8 KiB image and the host's
// write of it (until "Flash" has passed it to the medium), compactions included.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "testOutcome.h"
#include "zvkhost.h"

namespace {

void SaveRound(benchmark::State &state)
{
    flashRuntimeUp();
    for (int s = 0; s < 3; s++)
        ezvPersistentStorageEraseExternal(s);
    ezvFlashOpForget();
    if (sfsInit() != 0) {
        state.SkipWithError("sfsInit");
        return;
    }
    std::string image(8192, 'i');
    int k = 0;
    for (auto _ : state) {
        image[k++ % image.size()] ^= 1;
        if (putFile("/sfs/dm", image) != (int)image.size()) {
            state.SkipWithError("save");
            return;
        }
        ezvFlashOpDrain();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)image.size());
}
BENCHMARK(SaveRound);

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
BENCHMARK(HostWriteAndSync)->Arg(8192);

// Goal: a save round within three times the plain write's time.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("SaveRound", "HostWriteAndSync/8192", 0.3), true);

} // namespace
