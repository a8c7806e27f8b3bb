// The deferred background set: a leaf's set applied by its own task once the reply has left.
#include <stdint.h>

#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpLeaf.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

// Lives on the heap because the call that fills it returns before the task reads it.
struct BgJob {
    int step;
    int kind;
    uint32_t key;
    int mode;
    uint32_t extra;
    uint32_t value;
};

int bgTask(int job, int, int, int, int, int, int, int, int, int)
{
    BgJob *j = (BgJob *)(intptr_t)job;
    // As many ticks as the clock makes in a second, so the wait is one second at any rate.
    taskDelay(sysClkRateGet()); // the reply leaves first
    // Any other kind, mode or step stores nothing; the job is freed all the same.
    if (j->kind == SNMP_KIND_INTEGER && j->mode == SNMP_MODE_DIRECT && j->step == SNMP_STEP_SET)
        dmSetUint32(j->key, j->value, j->extra);
    snmpdMemoryFree(j);
    return 0;
}

} // namespace

extern "C" int snmpProcessLeafSetInBg(int step, int kind, uint32_t key, SnmpVb *, int mode, uint32_t extra,
                                      uint32_t valueWord)
{
    BgJob *job = (BgJob *)snmpdMemoryAlloc(sizeof(BgJob));
    if (job == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "taskCreate failed");
        return -1;
    }
    *job = {step, kind, key, mode, extra, valueWord};
    // A started task takes over the job and frees it; after a failed spawn it must be freed here.
    if (taskSpawn("snmpBgTask", 68, 0, 8192, bgTask, (int)(intptr_t)job, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        snmpdMemoryFree(job);
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "taskCreate failed");
        return -1;
    }
    return 0;
}
