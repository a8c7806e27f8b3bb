// One save round of the persistence image: the SFS append of an 8 KiB image and the host's
// write of it (until "Flash" has passed it to the medium), compactions included.
#include <string>

#include <benchmark/benchmark.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sfsLib.h"
#include "sysFlash.h"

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

} // namespace
