// The persistence image's records, read with bounded reads, and the fit of a value to its key.
#include "dmImage.h"

#include <string.h>

#include "dmLib.h"

namespace {
// Walks the packed little-endian records of a stored image and decides whether a value suits its
// key's type. A walk is started once and then stepped until it returns 0, which marks the end or a
// record that does not fit.
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
} // namespace

extern "C" {

void dmImageWalkStart(DmImageWalk *walk, const uint8_t *image, uint32_t size)
{
    walk->image = image;
    walk->at = DM_IMAGE_HEADER;
    // With a total of 0 the first step returns 0, so a missing or short image needs no separate
    // error.
    walk->total = 0;
    if (image == nullptr || size < DM_IMAGE_HEADER)
        return;
    uint32_t total = get16(image + 1);
    walk->total = total < size ? total : size;
}

int dmImageWalkNext(DmImageWalk *walk, DmImageObject *object)
{
    uint32_t at = walk->at;
    // The first test keeps the unsigned subtraction from wrapping. 5 is the 4-byte key plus the
    // count byte.
    if (at > walk->total || walk->total - at < 5)
        return 0;
    uint32_t p = at + 5;
    uint32_t n = walk->image[at + 4];
    for (uint32_t i = 0; i < n; i++) {
        if (walk->total - p < 2)
            return 0;
        uint32_t l = get16(walk->image + p);
        if (l > DM_MAX_PERS_LEN || walk->total - p - 2 < l)
            return 0;
        // An offset into the image, not a pointer.
        object->value[i] = p + 2;
        object->valueLength[i] = (uint16_t)l;
        p += 2 + l;
    }
    object->key = get32(walk->image + at);
    object->count = n;
    object->start = at;
    object->length = p - at;
    walk->at = p;
    return 1;
}

int dmValueFits(uint32_t key, const void *value, uint32_t length, uint32_t maxSize)
{
    if (length > maxSize || (length > 0 && value == nullptr))
        return 0;
    switch (key & DM_KEY_TYPE_MASK) {
    case DM_TYPE_UINT32:
    case DM_TYPE_IPADDR: return length == 4 ? 1 : 0;
    // The terminator must lie within length: "abc" with length 3 is refused, with 4 it fits.
    case DM_TYPE_STRING: return length > 0 && memchr(value, 0, length) != nullptr ? 1 : 0;
    default: return 1;
    }
}

} // extern "C"
