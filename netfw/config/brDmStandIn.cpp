// Stand-in for the persistence image's export and import, until the image and its writer are
// built: the image is made from the persistent objects' stored copies, and an import replaces
// those copies and saves them, so the next start of the data manager reads the imported
// values. Weak: the real persistence module replaces both.
#include <string.h>

#include "brLib.h"
#include "dmInternal.h"

#define BR_WEAK __attribute__((weak))

namespace {
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
uint32_t get16(const uint8_t *p) { return (uint32_t)(p[0] | p[1] << 8); }
}  // namespace

extern "C" {

BR_WEAK int exportDm(void *destination)
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr || destination == nullptr)
        return 0;
    uint8_t *out = (uint8_t *)destination;
    memset(out, 0, BR_IMAGE_SIZE);
    uint32_t at = 3;
    dm->lock();
    for (KeyInfoEntry *e = dm->persKeyTable->getFirst(); e != nullptr; e = dm->persKeyTable->getNext()) {
        PersKeyInfo *p = static_cast<PersKeyInfo *>(e);
        uint32_t key = (uint32_t)(uintptr_t)p->getMEKey();
        uint32_t need = 5;
        for (uint32_t i = 0; i < p->count; i++) {
            uint32_t length = 0;
            need += 2 + (p->copyOf(i, &length) != nullptr ? length : 0);
        }
        if (at + need > BR_IMAGE_SIZE)
            break;
        memcpy(out + at, &key, 4);
        out[at + 4] = p->count;
        at += 5;
        for (uint32_t i = 0; i < p->count; i++) {
            uint32_t length = 0;
            const uint8_t *v = p->copyOf(i, &length);
            if (v == nullptr)
                length = 0;
            put16(out + at, length);
            if (length > 0)
                memcpy(out + at + 2, v, length);
            at += 2 + length;
        }
    }
    dm->unlock();
    out[0] = 16;
    put16(out + 1, at);
    return (int)BR_IMAGE_SIZE;
}

BR_WEAK int importDm(const void *image, uint32_t length)
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr || image == nullptr || length < 3)
        return -1;
    const uint8_t *in = (const uint8_t *)image;
    uint32_t total = get16(in + 1);
    if (in[0] != 16 || total > length)
        return -1;
    dm->lock();
    uint32_t at = 3;
    while (at + 5 <= total) {
        uint32_t key;
        memcpy(&key, in + at, 4);
        uint32_t n = in[at + 4];
        at += 5;
        KeyInfoEntry *e = dm->persKeyTable->lookupHeld(key);
        for (uint32_t i = 0; i < n && at + 2 <= total; i++) {
            uint32_t l = get16(in + at);
            if (at + 2 + l > total)
                break;
            if (e != nullptr && i < e->count)
                static_cast<PersKeyInfo *>(e)->storeCopy(i, in + at + 2, l);
            at += 2 + l;
        }
    }
    dm->persKeyTable->setMapDirty();
    int r = dm->persKeyTable->save();
    dm->unlock();
    return r == 0 ? 0 : -1;
}

}  // extern "C"
