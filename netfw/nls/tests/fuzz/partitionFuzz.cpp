// Fuzz target of the partition loader: any image 2 is checked, its table read and its packs
// loaded on demand without a fault, and every lookup gives a terminated text.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "mirlCrc.h"

#include "nls.h"
#include "nlsInternal.h"

extern "C" void setImage2(const uint8_t *data, size_t size);

#define CHECK(c)              \
    do {                      \
        if (!(c))             \
            __builtin_trap(); \
    } while (0)

// Most inputs would stop at the checksum: when the input starts with a header line of five
// fields whose first three are kept, its length and checksum are made right for the rest
// (the input's last byte chooses whether, so refused checksums stay covered).
static std::string withChecksum(const uint8_t *data, size_t size)
{
    std::string image((const char *)data, size);
    size_t end = image.find("\r\n");
    if (size == 0 || (data[size - 1] & 1) == 0 || end == std::string::npos || end > 1000)
        return image;
    std::string header = image.substr(0, end);
    size_t comma = 0;
    for (int k = 0; k < 3 && comma != std::string::npos; k++)
        comma = header.find(',', comma + (k > 0));
    if (comma == std::string::npos)
        return image;
    std::string area = image.substr(end + 2);
    uint32_t value = 0, count = 0;
    crcbuf(area.data(), (uint32_t)area.size(), &value, &count);
    char fields[32];
    snprintf(fields, sizeof fields, ",0x%X,0x%X", (unsigned)area.size(), (unsigned)value);
    return header.substr(0, comma) + fields + "\r\n" + area;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string image = withChecksum(data, size);
    setImage2((const uint8_t *)image.data(), image.size());
    nlsShutdown();
    nlsInit();
    static const int languages[] = {2, 1, 3, 4, 5, 6, 7, 13, 17, 20, 2, 1, 0};
    static const int ids[] = {46, 718, 1800, 3305, 7000, 8281, 12288, 12544};
    char buffer[NLS_MAX_PACK_SIZE + 1];
    for (int language : languages) {
        for (int id : ids) {
            const char *p = nlsGetStrPtr(id, language);
            CHECK(p != nullptr && strlen(p) <= NLS_MAX_PACK_SIZE);
            int n = nlsGetStringSized(id, buffer, sizeof buffer, language, 0);
            CHECK(n >= 0 && (size_t)n == strlen(buffer));
        }
        const char *q = nlsGetNonblockingStrPtr(46, language);
        CHECK(q != nullptr);
    }
    nlsShutdown();
    return 0;
}
