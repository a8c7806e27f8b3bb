// Running checksum of the module framework.
#include "mirlCrc.h"

#include <unistd.h>

namespace {

struct CrcTable {
    uint32_t entry[256];
};

constexpr CrcTable makeTable()
{
    CrcTable t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.entry[n] = c;
    }
    t.entry[0] = 0x7FFFFFFFu;
    return t;
}

constexpr CrcTable kTable = makeTable();
static_assert(kTable.entry[1] == 0x77073096u && kTable.entry[255] == 0x2D02EF8Du, "checksum table");

// The rolling index of crcbuf's computation; one for the whole system.
uint32_t g_rolling;

uint32_t step(uint32_t value, const uint8_t *bytes, uint32_t length, uint32_t *rolling)
{
    for (uint32_t k = 0; k < length; k++) {
        uint32_t i = (bytes[k] ^ (value >> 24)) & 0xFFu;
        uint32_t e;
        if (i == 0) {
            e = kTable.entry[*rolling];
            *rolling = (*rolling + 1) & 0xFFu;
        } else {
            e = kTable.entry[i];
        }
        value = e ^ (value << 8);
    }
    return value;
}

} // namespace

extern "C" int crcbuf(const void *buffer, uint32_t length, uint32_t *value, uint32_t *count)
{
    if (length == 0)
        return 1;
    if (*value == 0 && *count == 0)
        g_rolling = 0;
    *value = step(*value, (const uint8_t *)buffer, length, &g_rolling);
    *count += length;
    return 0;
}

extern "C" int crc(int descriptor, uint32_t *value, uint32_t *length)
{
    static uint8_t block[8192];
    uint32_t c = 0, total = 0, rolling = 0;
    for (;;) {
        ssize_t n = read(descriptor, block, sizeof block);
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        c = step(c, block, (uint32_t)n, &rolling);
        total += (uint32_t)n;
    }
    *value = c;
    *length = total;
    return 0;
}
