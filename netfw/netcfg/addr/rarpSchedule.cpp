// The RARP request schedule's arithmetic. No platform calls.
#include "rarpLib.h"

namespace {

constexpr uint32_t kMethodNone = 1, kMethodDefault = 32;

} // namespace

extern "C" {

uint16_t rarpNextInterval(uint16_t interval, uint32_t method, uint32_t random)
{
    uint32_t next;
    if (interval < 201)
        next = method == kMethodNone || method == kMethodDefault ? interval + 30u : (uint16_t)(2u * interval);
    else
        next = 300;
    return (uint16_t)(next + (random & 1));
}

uint32_t rarpExtraTicks(uint32_t r) { return (r - 4 * (r / 100)) % 8; }

} // extern "C"
