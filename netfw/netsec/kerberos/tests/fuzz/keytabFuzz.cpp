// Fuzz target: any bytes through the key-table reader (in a buffer of exactly their size);
// the principal it hands out must be terminated within its field, the key within the bytes.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "krbLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    KrbConfigInfo out;
    memset(&out, 0x5A, sizeof out);
    const unsigned char *key = nullptr;
    uint32_t keyLength = 0;
    uint16_t version, components;
    uint32_t type, stamp;
    if (keytabFirstKey(bytes.data(), bytes.size(), &out, &version, &components, &type, &stamp, &key, &keyLength) == 0) {
        if (memchr(out.principalRealm, 0, sizeof out.principalRealm) == nullptr)
            __builtin_trap();
        if (key < bytes.data() || key + keyLength > bytes.data() + bytes.size())
            __builtin_trap();
    }
    return 0;
}
