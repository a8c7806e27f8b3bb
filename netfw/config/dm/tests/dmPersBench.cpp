// One save round of the persistence image: build under the lock, encrypt the 47983 bytes,
// append the 47985-byte file to "/sfs" (a compaction each time, the store's sector holds one
// image) and the host's write of it.
#include <benchmark/benchmark.h>

#include "dmTestSupport.h"
#include "ezvHost.h"
#include "flashTestEnv.h"
#include "platformUp.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "sysFlash.h"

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

} // namespace
