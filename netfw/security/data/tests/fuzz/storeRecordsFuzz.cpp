// Fuzz target: a decrypted record area of the secure storage made of the input (zeros behind
// it); the walk and every record lookup stay inside the area, and a walking area has its
// records where the lookups find them.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "secStoreImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the area: a read past it is a fault the sanitizer reports.
    std::vector<unsigned char> area(SEC_STORE_PLAIN, 0);
    memcpy(area.data(), data, size < area.size() ? size : area.size());
    int walks = secStoreRecordsWalk(area.data(), (int)area.size());
    int previous = -1;
    for (int tag : {1, 2, 3, 4, 5, 0}) {
        int at = secStoreFindRecord(area.data(), tag);
        if (walks && (at < 0 || at <= previous))
            abort();
        if (at >= 0) {
            uint32_t n;
            memcpy(&n, &area[at + 4], 4);
            if ((size_t)at + 8 + n > area.size())
                abort();
        }
        previous = at;
    }
    return 0;
}
