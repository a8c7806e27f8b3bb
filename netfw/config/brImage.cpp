// The backup and restore service's image work: the merge of a backup's image with the present
// one, and the secrets a backup never carries.
#include "brImage.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brLib.h"
#include "dmImage.h"
#include "dmLib.h"

namespace {

const uint32_t kRestoreExceptions[] = {
    0x98011020, 0x90014011, 0x90014012, 0x89430029, 0x2843000B, 0x89430056, 0x88600001, 0x88600002, 0x88600003,
    0x88600005, 0x88600006, 0x88600007, 0x88600008, 0x98600010, 0x98600016, 0x98600017, 0x98600020, 0x98600021,
    0x98600022, 0x98600023, 0x98600024, 0x98600025, 0x88600026, 0x88600027, 0x88600051, 0x88600052, 0x90600053,
    0x88600054, 0x08600055, 0x88600056, 0x98600057, 0x88600075, 0x98600076, 0x98600077, 0x88330005,
};
static_assert(sizeof kRestoreExceptions / sizeof kRestoreExceptions[0] == 35, "restore exception list");

const uint32_t kImportExceptions[] = {
    0x98011007, 0x98011008, 0x98501004, 0x98470003, 0x98470002, 0x88012037, 0x98012038, 0xA0011018, 0xA0011039,
    0x9050100B, 0xA8012028, 0xA001201A, 0x90011045, 0x8801101D, 0x8801101C, 0x8801101E, 0x88011053, 0x88011026,
    0xA0011001, 0xA0011002, 0xA0011003, 0x90501003, 0x900C0000, 0x98011020, 0x90014011, 0x90014012, 0x88011046,
    0x90520001, 0x88600001, 0x88600002, 0x88600003, 0x88600005, 0x88600006, 0x88600007, 0x88600008, 0x98600010,
    0x98600016, 0x98600017, 0x98600020, 0x98600021, 0x98600022, 0x98600023, 0x98600024, 0x98600025, 0x88600026,
    0x88600027, 0x88600051, 0x88600052, 0x90600053, 0x88600054, 0x08600055, 0x88600056, 0x98600057, 0x88600075,
    0x98600076, 0x98600077, 0x900A001E, 0x900A001F, 0x900A0020, 0x900A0021, 0x900A0022, 0x900A0023, 0x900A0024,
    0x880A0029, 0x980A002A, 0xA80A002B, 0xA80A002C, 0x880A0042, 0x880A0043, 0x880A0044, 0x880A001B, 0x900A001C,
    0x900A001D, 0x880A0025, 0x88470017, 0x88470018, 0x98470019, 0x9847001A, 0x98470006, 0x99560020, 0xA843000C,
    0x8843001A, 0xA9430021, 0x89430004, 0x88430001, 0x89430029, 0x88430031, 0x2843000B, 0x89430056, 0x88430052,
    0x88430051, 0x88330005,
};
static_assert(sizeof kImportExceptions / sizeof kImportExceptions[0] == 92, "import exception list");

uint32_t g_secrets[34] = {BR_KEY_ADMIN_PASSWORD, BR_KEY_SET_COMMUNITY};
int g_secretCount = 2;

bool inList(const uint32_t *list, size_t n, uint32_t key)
{
    for (size_t i = 0; i < n; i++)
        if (list[i] == key)
            return true;
    return false;
}

// Whether the command keeps the key's present value.
bool kept(uint32_t key, bool restore, bool takeExportKey)
{
    if (restore && key == BR_KEY_EXPORT_KEY && takeExportKey)
        return false;
    if (brSecretKey(key) || key == BR_KEY_DEBUG_EXEC_MODE)
        return true;
    return restore ? inList(kRestoreExceptions, sizeof kRestoreExceptions / 4, key)
                   : inList(kImportExceptions, sizeof kImportExceptions / 4, key);
}

} // namespace

extern "C" {

int brMarkSecret(uint32_t key)
{
    if (brSecretKey(key))
        return 0;
    if (g_secretCount >= (int)(sizeof g_secrets / sizeof g_secrets[0]))
        return -1;
    g_secrets[g_secretCount++] = key;
    return 0;
}

int brSecretKey(uint32_t key) { return inList(g_secrets, (size_t)g_secretCount, key) ? 1 : 0; }

void brBlankSecrets(uint8_t *image)
{
    DmImageWalk w;
    dmImageWalkStart(&w, image, BR_IMAGE_SIZE);
    DmImageObject *o = (DmImageObject *)malloc(sizeof(DmImageObject));
    while (o != nullptr && dmImageWalkNext(&w, o))
        if (brSecretKey(o->key))
            for (uint32_t i = 0; i < o->count; i++)
                memset(image + o->value[i], 0, o->valueLength[i]);
    free(o);
}

int brMergeImages(const uint8_t *present, const uint8_t *backup, uint8_t *out, int restore, int takeExportKey)
{
    DmImageObject *o = (DmImageObject *)malloc(2 * sizeof(DmImageObject));
    if (o == nullptr)
        return 0;
    DmImageObject *b = o + 1;
    uint32_t at = DM_IMAGE_HEADER;
    bool fits = true;
    DmImageWalk w;
    dmImageWalkStart(&w, present, BR_IMAGE_SIZE);
    while (fits && dmImageWalkNext(&w, o)) {
        const uint8_t *source = present + o->start;
        uint32_t size = o->length;
        bool fromPresent = true;
        if (!kept(o->key, restore != 0, takeExportKey != 0)) {
            DmImageWalk bw;
            dmImageWalkStart(&bw, backup, BR_IMAGE_SIZE);
            bool found = false;
            while (!found && dmImageWalkNext(&bw, b))
                found = b->key == o->key;
            if (found) {
                source = backup + b->start;
                size = b->length;
                fromPresent = false;
            } else {
                printf("[%s:%d] this key [0x%x] not present in backup file \n", "tcp_transfer_restore", __LINE__,
                       (unsigned)o->key);
            }
        }
        if (size > BR_IMAGE_SIZE - at) {
            fits = false;
            break;
        }
        memcpy(out + at, source, size);
        if (o->key == cKeyDmBackupRestoreFlag && fromPresent) {
            // The next start learns of the restore: every value of the flag becomes 1.
            for (uint32_t i = 0; i < o->count; i++) {
                uint32_t v = at + (o->value[i] - o->start);
                memset(out + v, 0, o->valueLength[i]);
                if (o->valueLength[i] > 0)
                    out[v] = 1;
            }
        }
        at += size;
    }
    free(o);
    if (!fits)
        return 0;
    out[0] = 16;
    out[1] = (uint8_t)at;
    out[2] = (uint8_t)(at >> 8);
    return 1;
}

} // extern "C"
