// Stand-in for the portability API's resource records until it lands (built only while its
// header qvApi.h is missing): records with magic words, and the bank of 100 descriptors.
#include <stdlib.h>
#include <string.h>

#include "vantorResourceStandIn.h"
#include "vslTaskLib.h"

namespace {
vantor_resource_t *bank[VANTOR_NG_BANK_SLOTS];

bool intact(const vantor_resource_t *r, uint32_t kind)
{
    return r != nullptr && r->startMagic == VANTOR_RESOURCE_START_MAGIC && r->endMagic == VANTOR_RESOURCE_END_MAGIC &&
           r->descriptor >= 1 && r->descriptor <= VANTOR_RESOURCE_MAX_FD && (kind == 0 || r->kind == kind);
}

vantor_resource_t *fresh()
{
    vantor_resource_t *r = (vantor_resource_t *)calloc(1, sizeof *r);
    if (r != nullptr) {
        r->startMagic = VANTOR_RESOURCE_START_MAGIC;
        r->endMagic = VANTOR_RESOURCE_END_MAGIC;
    }
    return r;
}
}  // namespace

extern "C" {

int vantorResourceMalloc(vantor_resource_t **out)
{
    if (out == nullptr)
        return -1;
    *out = fresh();
    return *out != nullptr ? 0 : -1;
}

int vantorResourceValidate(vantor_resource_t *r, uint32_t kind) { return intact(r, kind) ? 0 : 1; }

int vantorResourceFree(vantor_resource_t *r)
{
    if (!intact(r, 0))
        return 1;
    r->startMagic = r->endMagic = 0;
    free(r);
    return 0;
}

vantor_resource_t *vantorNgResourceMalloc(int descriptor)
{
    vantor_resource_t *r = fresh();
    if (r == nullptr)
        return nullptr;
    r->descriptor = descriptor;
    bool kept = false;
    taskLock();
    for (vantor_resource_t *&slot : bank)
        if (slot == nullptr) {
            slot = r;
            kept = true;
            break;
        }
    taskUnlock();
    if (!kept) {
        free(r);
        return nullptr;
    }
    return r;
}

vantor_resource_t *vantorNgResourcePtr(int descriptor)
{
    if (descriptor < 1)
        return nullptr;
    vantor_resource_t *found = nullptr;
    taskLock();
    for (vantor_resource_t *slot : bank)
        if (slot != nullptr && slot->descriptor == descriptor)
            found = slot;
    taskUnlock();
    return found;
}

int vantorNgResourceValidate(int descriptor, uint32_t kind) { return intact(vantorNgResourcePtr(descriptor), kind) ? 0 : 1; }

int vantorNgResourceFree(int descriptor)
{
    vantor_resource_t *r = vantorNgResourcePtr(descriptor);
    if (!intact(r, 0))
        return 1;
    taskLock();
    for (vantor_resource_t *&slot : bank)
        if (slot == r)
            slot = nullptr;
    taskUnlock();
    r->startMagic = r->endMagic = 0;
    free(r);
    return 0;
}

}  // extern "C"
