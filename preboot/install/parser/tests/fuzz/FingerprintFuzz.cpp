// Fuzz target of the fingerprint reader: the input is what follows the last pak (one or two
// blocks), fed through the fingerprint states in chunks seeded by the first byte; the block
// verifier also reads the input as one whole block.
#include <stdint.h>

#include <vector>

#include "FuzzEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzenv::state() = fuzzenv::State();
    fuzzenv::state().production = true;
    PARSER_ENV e = fuzzenv::env();
    BUNDLE_PARSER p;
    ParserInit(&p, &e);
    p.Header.FingerprintFlags = (data[0] & 0x80) ? 0x02 : 0x03;
    if (EFI_ERROR(FingerprintSetUp(&p)))
        abort();
    p.State = FingerprintHead;
    p.Remaining = p.ExpectedTotal = FP_ALLOWANCE * p.BlocksExpected;
    uint32_t seed = data[0] + 7u;
    size_t at = 1;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 300;
        if (n > size - at)
            n = size - at;
        std::vector<uint8_t> chunk(data + at, data + at + n);
        at += n;
        if (EFI_ERROR(ParserProcessChunk(&p, chunk.data(), chunk.size())) || p.State == Discard)
            break;
    }
    if (size - 1 <= FP_BUFFER_SIZE) {
        std::vector<uint8_t> block(data + 1, data + size);
        UINT8 digest[32] = {0};
        UINT8 sig[FP_SIGNATURE_MAX];
        FingerprintVerifyBlock(&e, HashSha256, digest, block.data(), block.size(), sig);
    }
    ParserFree(&p);
    if (fuzzenv::state().allocs != 0)
        abort();
    return 0;
}
