// Fuzz target of the stream parser: the first byte picks the mode (bit 0: production) and seeds
// the chunk lengths; the rest is the bundle, fed in chunks (the first holds up to 4096 bytes, as
// the sources read it).
#include <stdint.h>

#include <vector>

#include "FuzzEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzenv::state() = fuzzenv::State();
    fuzzenv::state().production = data[0] & 1;
    uint32_t seed = data[0] * 2654435761u + 1;
    std::vector<uint8_t> bundle(data + 1, data + size);
    PARSER_ENV e = fuzzenv::env();
    BUNDLE_PARSER p;
    ParserInit(&p, &e);
    size_t at = 0;
    bool first = true;
    while (at < bundle.size() && p.Remaining > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t n = first ? 4096 : 1 + (seed >> 16) % 700;
        first = false;
        if (n > bundle.size() - at)
            n = bundle.size() - at;
        // each chunk in a buffer of its own, so a read past it is caught
        std::vector<uint8_t> chunk(bundle.begin() + (long)at, bundle.begin() + (long)(at + n));
        at += n;
        if (EFI_ERROR(ParserProcessChunk(&p, chunk.data(), chunk.size())))
            break;
    }
    ParserFree(&p);
    if (fuzzenv::state().allocs != 0)
        abort(); // every buffer of the parse is freed
    return 0;
}
