// Fuzz target of the request parser: the input (after a first byte that seeds the split) is
// fed to a request context over the fake connection layer in pieces of random sizes, each
// piece followed by a scheduler run, so it goes through ewsParse, ewsServeStart, the chunk
// decoder and the body skip. The connection then ends; contexts and buffers must all be back.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ewsContext.h"
#include "fakeNet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool up = false;
    if (!up) {
        fakeNetSetUp();
        ewsInit();
        up = true;
    }
    if (size == 0)
        return 0;
    uint32_t seed = data[0] | 1u;
    uint32_t before = fakeNetFreeDescriptors();
    {
        FakeConnection f(seed & 2u, seed & 4u);
        f.upgradeRefused = (seed & 8u) != 0;
        size_t at = 1;
        while (at < size && f.context() != nullptr) {
            seed = seed * 1103515245u + 12345u;
            size_t n = 1 + (seed >> 16) % 64;
            if (n > size - at)
                n = size - at;
            f.receive(std::string((const char *)data + at, n));
            at += n;
        }
    }
    if (ewsContextCount() != 0 || fakeNetFreeDescriptors() != before)
        abort();
    return 0;
}
