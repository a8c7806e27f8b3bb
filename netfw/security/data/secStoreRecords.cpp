// The record area's walk: the records in their order, each within the area, the free record
// ending it with zero data. Bounded reads only: the area may be anything.
#include <string.h>

#include "secStoreImage.h"
#include "vslBytes.h"

namespace {

constexpr int kArea = SEC_STORE_PLAIN;

} // namespace

extern "C" {

// Finds the record of tag in the record area (tags in order 1..5, 0): its offset in the area,
// or -1 when a record on the way is out of place.
int secStoreFindRecord(const unsigned char *area, int tag)
{
    static const int order[6] = {1, 2, 3, 4, 5, 0};
    int at = 0;
    for (int k = 0; k < 6; k++) {
        if (at + 8 > kArea || (int)getLe32(area + at) != order[k])
            return -1;
        uint32_t n = getLe32(area + at + 4);
        if (n > (uint32_t)(kArea - at - 8))
            return -1;
        if (order[k] == tag)
            return at;
        at += 8 + (int)n;
    }
    return -1;
}

int secStoreRecordsWalk(const unsigned char *records, int length)
{
    if (records == nullptr || length != kArea)
        return 0;
    int free = secStoreFindRecord(records, 0);
    if (free < 0)
        return 0;
    uint32_t n = getLe32(records + free + 4);
    if (free + 8 + (int)n != kArea)
        return 0;
    for (int k = free + 8; k < kArea; k++)
        if (records[k] != 0)
            return 0;
    return 1;
}

} // extern "C"
