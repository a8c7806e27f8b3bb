// Fuzz target: bytes as a persistence image, as the flash, a restore or an import brings it.
// The reader takes its records with bounded reads and hands on only values that fit their
// key's type (read here as the validators read them, from a copy of exactly their length);
// merged as a backup's image with a present one, for RESTORE and IMPORT, the result is a
// well-formed image that keeps the card's secrets and debug mode; a blanked image holds no
// secret.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "brImage.h"
#include "brLib.h"
#include "dmImage.h"
#include "dmKeys33.h"
#include "dmLib.h"

namespace {

void put(std::vector<uint8_t> &image, uint32_t key, const std::vector<uint8_t> &value)
{
    for (int k = 0; k < 4; k++)
        image.push_back((uint8_t)(key >> (8 * k)));
    image.push_back(1);
    image.push_back((uint8_t)value.size());
    image.push_back((uint8_t)(value.size() >> 8));
    image.insert(image.end(), value.begin(), value.end());
}

// The card's present image: a secret, the debug mode, the restore flag, the wipe flag and a key
// a backup may bring.
std::vector<uint8_t> presentImage()
{
    std::vector<uint8_t> image = {16, 0, 0};
    put(image, mirlKeySnmpSetCommunity, {'c', 'a', 'r', 'd', 0});
    put(image, cKeySuDebugExecMode, {0, 0, 0, 0});
    put(image, cKeyDmBackupRestoreFlag, {0, 0, 0, 0});
    put(image, cKeyDmColdResetWipe, {0, 0, 0, 0});
    put(image, 0x88011099u, {5, 0, 0, 0});
    image[1] = (uint8_t)image.size();
    image[2] = (uint8_t)(image.size() >> 8);
    image.resize(BR_IMAGE_SIZE, 0);
    return image;
}

// Reads a value as a validator of its type would, from a buffer of exactly its length.
void readAsValidator(uint32_t key, const uint8_t *value, uint32_t length)
{
    uint8_t *copy = (uint8_t *)malloc(length == 0 ? 1 : length);
    memcpy(copy, value, length);
    volatile size_t sink = 0;
    if (isType(key, DM_TYPE_UINT32) || isType(key, DM_TYPE_IPADDR)) {
        uint32_t v;
        memcpy(&v, copy, 4);
        sink = v;
    } else if (isType(key, DM_TYPE_STRING)) {
        sink = strlen((const char *)copy);
    }
    (void)sink;
    free(copy);
}

// Walks a whole image: every record lies inside the total length and inside the bytes held.
uint32_t walkAll(const uint8_t *image, uint32_t size, DmImageObject *o, bool readValues)
{
    DmImageWalk w;
    dmImageWalkStart(&w, image, size);
    if (w.total > size)
        abort();
    while (dmImageWalkNext(&w, o)) {
        if (o->start + o->length > w.total || o->start + o->length != w.at || o->count > DM_IMAGE_MAX_VALUES)
            abort();
        for (uint32_t i = 0; i < o->count; i++) {
            if (o->value[i] < o->start + 7 || o->value[i] + o->valueLength[i] > o->start + o->length)
                abort();
            if (readValues && dmValueFits(o->key, image + o->value[i], o->valueLength[i], 64))
                readAsValidator(o->key, image + o->value[i], o->valueLength[i]);
        }
    }
    return w.at;
}

bool firstValue(const uint8_t *image, uint32_t key, DmImageObject *o, std::vector<uint8_t> *value)
{
    DmImageWalk w;
    dmImageWalkStart(&w, image, BR_IMAGE_SIZE);
    while (dmImageWalkNext(&w, o))
        if (o->key == key && o->count > 0) {
            value->assign(image + o->value[0], image + o->value[0] + o->valueLength[0]);
            return true;
        }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> present = presentImage();
    static DmImageObject *o = (DmImageObject *)malloc(sizeof(DmImageObject));
    // The image exactly as long as the input: a read past it is a fault.
    uint8_t *held = (uint8_t *)malloc(size == 0 ? 1 : size);
    memcpy(held, data, size);
    walkAll(held, (uint32_t)size, o, true);
    free(held);

    std::vector<uint8_t> backup(data, data + (size < BR_IMAGE_SIZE ? size : BR_IMAGE_SIZE));
    backup.resize(BR_IMAGE_SIZE, 0);
    for (int restore = 0; restore <= 1; restore++) {
        std::vector<uint8_t> out(BR_IMAGE_SIZE, 0);
        if (!brMergeImages(present.data(), backup.data(), out.data(), restore, 1))
            continue;
        uint32_t total = (uint32_t)(out[1] | out[2] << 8);
        if (out[0] != 16 || walkAll(out.data(), BR_IMAGE_SIZE, o, false) != total)
            abort(); // the merge writes whole records only
        for (uint32_t key : {mirlKeySnmpSetCommunity, cKeySuDebugExecMode}) {
            std::vector<uint8_t> mine, merged;
            if (!firstValue(present.data(), key, o, &mine) || !firstValue(out.data(), key, o, &merged) ||
                mine != merged)
                abort(); // the card's own secret and debug mode stay
        }
    }

    brBlankSecrets(backup.data());
    DmImageWalk w;
    dmImageWalkStart(&w, backup.data(), BR_IMAGE_SIZE);
    while (dmImageWalkNext(&w, o))
        for (uint32_t i = 0; brSecretKey(o->key) && i < o->count; i++)
            for (uint32_t b = 0; b < o->valueLength[i]; b++)
                if (backup[o->value[i] + b] != 0)
                    abort(); // no secret is left in a blanked image
    return 0;
}
