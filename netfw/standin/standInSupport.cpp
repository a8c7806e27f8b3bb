// The shared helpers of the subsystems' stand-ins (standInSupport.h).
#include "standInSupport.h"

#include <stdlib.h>
#include <string.h>

#include "dmLib.h"
#include "vslTaskLib.h"

namespace {
int idle(int, int, int, int, int, int, int, int, int, int)
{
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}
// A value of several elements: the element size, then the elements.
struct Elements {
    uint32_t size;
    uint8_t bytes[1];
};

int elementGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    Elements *e = (Elements *)context;
    memcpy(buffer, e->bytes + index * e->size, length < e->size ? length : e->size);
    return 0;
}

int elementSet(void *context, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    Elements *e = (Elements *)context;
    memcpy(e->bytes + index * e->size, value, length < e->size ? length : e->size);
    return 0;
}
} // namespace

extern "C" int zvStandInTask(const char *name, int priority, int stackSize)
{
    return taskSpawn(name, priority, 0, stackSize, idle, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

int zvStandInKeyU(uint32_t key, uint32_t def) { return dmCreateOwn(key, 4, &def); }

int zvStandInKeyIp(uint32_t key, uint32_t def) { return dmCreateOwn(key, 4, &def); }

int zvStandInKeyS(uint32_t key, const char *def, uint32_t maxBytes) { return dmCreateOwn(key, maxBytes, def); }

int zvStandInKeyB(uint32_t key, const void *def, uint32_t size, uint32_t count)
{
    Elements *value = (Elements *)calloc(1, sizeof(Elements) + size * count);
    value->size = size;
    void *zero = nullptr;
    if (def == nullptr)
        def = zero = calloc(1, size);
    int rc = dmCreateStruct(key, elementGet, elementSet, dmValDefault, def, size, value, count);
    free(zero);
    return rc;
}
