// Fuzz target of the key decoder: the first byte picks the terminal type, the rest is decoded in
// chunks whose sizes come from the input; the keys must not depend on the chunking, and no key
// carries both a scan code and a character.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "TelnetTerminal.h"

namespace {
using Keys = std::vector<uint32_t>;
VOID collect(VOID *c, const EFI_INPUT_KEY *k)
{
    if (k->ScanCode && k->UnicodeChar)
        abort();
    if (k->ScanCode > 23)
        abort();
    static_cast<Keys *>(c)->push_back((uint32_t)k->ScanCode << 16 | k->UnicodeChar);
}
Keys run(UINT8 type, const uint8_t *in, size_t size, bool chunked)
{
    TELNET_KEY_DECODER d;
    TelnetKeyDecoderInit(&d, type);
    Keys k;
    size_t at = 0;
    while (at < size) {
        size_t n = chunked ? 1 + in[at] % 5 : size - at;
        if (n > size - at)
            n = size - at;
        TelnetDecodeKeys(&d, in + at, n, collect, &k);
        if (k.size() > 2 * (at + n) + 1)
            abort();
        at += n;
    }
    TelnetFlushKeys(&d, collect, &k);
    if (TelnetKeysPending(&d))
        abort();
    return k;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    if (size < 1)
        return 0;
    UINT8 type = in[0] & 3;
    if (run(type, in + 1, size - 1, false) != run(type, in + 1, size - 1, true))
        abort();
    return 0;
}
