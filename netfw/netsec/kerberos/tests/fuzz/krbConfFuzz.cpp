// Fuzz target: any text through the "krb5.conf" parser; what it hands out must be a
// terminated KDC server of at most 255 characters.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "krbLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > KRB_FILE_MAX)
        return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    KrbConfigInfo out;
    memset(&out, 0x5A, sizeof out);
    if (validateConfigFile(text.data(), &out) == 0 && strnlen(out.kdcServer, sizeof out.kdcServer) > 255)
        __builtin_trap();
    return 0;
}
