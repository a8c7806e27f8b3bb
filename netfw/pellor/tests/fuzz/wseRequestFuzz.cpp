// Fuzz target: the scan of a "/pellor" request's text for its resource and switch values, over a
// buffer of exactly the text's size (no terminator): each value is 'e', 'd' or none, and the
// scan agrees with the same text scanned from a terminated copy.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pellorWs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    WsePellorScan s;
    wsePellorScan(text.data(), text.size(), &s);
    for (char v : {s.optIn, s.emailService})
        if (v != 0 && v != 'e' && v != 'd')
            abort();
    text.push_back('\0');
    WsePellorScan again;
    wsePellorScan(text.data(), size, &again);
    if (memcmp(&s, &again, sizeof s) != 0)
        abort();
    return 0;
}
