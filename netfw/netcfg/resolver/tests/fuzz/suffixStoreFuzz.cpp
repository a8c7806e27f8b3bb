// Fuzz target: a suffix store from outside (DHCP option 119 or the stored key). Its names are
// read within the 258 bytes; names read encode into a store again that decodes to the same
// names; compaction keeps the entries within their buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "resolvLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char names[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN], again[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    memset(names, 0, sizeof names);
    uint8_t *d = (uint8_t *)malloc(size + 1);
    memcpy(d, data, size);
    int n = resolverStoreDecode(d, size, names, RESOLV_SUFFIX_MAX);
    if (n < 0 || n > RESOLV_SUFFIX_MAX)
        abort();
    for (int i = 0; i < n; i++)
        if (strnlen(names[i], RESOLV_SUFFIX_LEN) > 253)
            abort();
    uint8_t store[RESOLV_STORE_LEN];
    int failed = -1;
    int used = resolverStoreEncode(names, n, store, &failed);
    if (used > RESOLV_STORE_LEN || (used < 0 && (failed < 0 || failed >= n)))
        abort();
    if (used >= 0) {
        int m = resolverStoreDecode(store, sizeof store, again, RESOLV_SUFFIX_MAX);
        int expect = 0;
        for (int i = 0; i < n; i++)
            if (names[i][0] != '\0') {
                if (expect >= m || strcmp(names[i], again[expect]) != 0)
                    abort();
                expect++;
            }
        if (m != expect)
            abort();
    }
    int left = resolverCompactEntries(names, size > 0 && (d[0] & 1), size > 0 && (d[0] & 2));
    if (left < 0 || left > n)
        abort();
    free(d);
    return 0;
}
