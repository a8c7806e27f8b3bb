// Channel names and the socket-option numbering of the relay descriptors.
#include <stdio.h>
#include <string.h>

#include "xip2Fd.h"
#include "vslBytes.h"

namespace {

uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

struct OptionPair {
    uint32_t netLevel, netOption, hostLevel, hostOption;
    bool valueInNetOrder;
};

constexpr uint32_t kHostSocket = 0xFFFF;

const OptionPair kOptions[] = {
    {0, 0, kHostSocket, 32, false},
    {0, 1, kHostSocket, 4, false},
    {0, 2, kHostSocket, 0x1002, false},
    {0, 3, kHostSocket, 0x1001, false},
    {6, 1, 6, 1, false},
    {41, 4, 41, 4, false},
    {41, 9, 41, 9, false},
    {41, 10, 41, 10, false},
    {41, 11, 41, 11, false},
    {41, 12, 41, 12, false},
    {41, 13, 41, 13, false},
    {41, 27, 41, 27, false},
    {100, 9, 0, 9, true},
    {100, 10, 0, 10, true},
    {100, 11, 0, 11, true},
    {100, 12, 0, 12, true},
    {100, 13, 0, 13, true},
};

} // namespace

int FormatDevStr(char *out, size_t size, const char *prefix, const uint8_t *id, int idLength, unsigned suffix)
{
    if (out == nullptr || size == 0)
        return -1;
    int n;
    switch (idLength) {
    case 1: n = snprintf(out, size, "%s%X.%X", prefix, id[0], suffix); break;
    case 2: n = snprintf(out, size, "%s%02X.%X", prefix, (unsigned)getBe16(id), suffix); break;
    case 4: n = snprintf(out, size, "%s%04X.%X", prefix, (unsigned)getBe32(id), suffix); break;
    default: out[0] = 0; return -1;
    }
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return idLength;
}

namespace Xip2SODirect {

int MapToHost(uint32_t code, Xip2SockOptRecord *r)
{
    if (code == kXip2OptConvertOnly) {
        r->level = swap32(r->level);
        r->option = swap32(r->option);
        r->length = swap32(r->length);
        return 0;
    }
    uint32_t level = swap32(r->level), option = swap32(r->option);
    for (const OptionPair &p : kOptions)
        if (p.netLevel == level && p.netOption == option) {
            r->level = p.hostLevel;
            r->option = p.hostOption;
            r->length = swap32(r->length);
            if (!p.valueInNetOrder)
                r->value = swap32(r->value);
            return 0;
        }
    return -1;
}

int MapToNet(uint32_t code, Xip2SockOptRecord *r)
{
    if (code == kXip2OptConvertOnly) {
        r->level = swap32(r->level);
        r->option = swap32(r->option);
        r->length = swap32(r->length);
        return 0;
    }
    for (const OptionPair &p : kOptions)
        if (p.hostLevel == r->level && p.hostOption == r->option) {
            r->level = swap32(p.netLevel);
            r->option = swap32(p.netOption);
            r->length = swap32(r->length);
            if (!p.valueInNetOrder)
                r->value = swap32(r->value);
            return 0;
        }
    return -1;
}

} // namespace Xip2SODirect
