// The deferred background set, the var-bind list copy of the notification sender and the
// agent's log lines.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpAgentShared.h"
#include "snmpLeaf.h"
#include "vslTaskLib.h"

namespace {

// Heap copy of one deferred set's arguments, needed because the caller returns before bgTask reads
// them. snmpProcessLeafSetInBg fills it; once the spawn succeeds, the task owns it and frees it.
struct BgJob {
    int step;
    int kind;
    uint32_t key;
    int mode;
    uint32_t extra;
    uint32_t value;
};

// The job pointer travels as an int task argument, so it must survive the cast to int and back. A
// job other than a direct integer set writes nothing and is just freed.
int bgTask(int job, int, int, int, int, int, int, int, int, int)
{
    BgJob *j = (BgJob *)(intptr_t)job;
    taskDelay(sysClkRateGet()); // the reply leaves first
    if (j->kind == SNMP_KIND_INTEGER && j->mode == SNMP_MODE_DIRECT && j->step == SNMP_STEP_SET)
        dmSetUint32(j->key, j->value, j->extra);
    snmpdMemoryFree(j);
    return 0;
}

// The text is cut at 159 characters and handed on through "%s", so a percent sign in it is not
// taken for a conversion.
void logAt(int level, const char *format, va_list args)
{
    char text[160];
    vsnprintf(text, sizeof text, format, args);
    lmcLog(level, kSnmpLogModule, __FILE__, __LINE__, kSnmpLogModule, 0, 0, "%s", text);
}

// Returns the binder's own result, or -1 for a tag without a case; copyVarBindList takes anything
// but 0 as failure.
int copyOne(SnmpVbList *list, int index, const SnmpVb *vb)
{
    int n = (int)vb->name.count;
    const SnmpArc *name = vb->name.arcs;
    const SnmpValue &v = vb->value;
    switch (v.tag) {
    case SNMP_TAG_INTEGER: return VBL_Bind_Integer(list, index, n, name, v.v.i32);
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE: return VBL_Bind_String(list, index, n, name, v.tag, v.v.str.length, v.v.str.bytes);
    case SNMP_TAG_NULL: return VBL_Bind_Null(list, index, n, name);
    case SNMP_TAG_OBJECT_ID: return VBL_Bind_Object_ID(list, index, n, name, (int)v.v.oid.count, v.v.oid.arcs);
    case SNMP_TAG_IPADDRESS: return VBL_Bind_IP_Address(list, index, n, name, v.v.ip);
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32: return VBL_Bind_Unsigned_Integer(list, index, n, name, v.tag, v.v.u32);
    case SNMP_TAG_COUNTER64: return VBL_Bind_Unsigned_Integer64(list, index, n, name, v.v.u64);
    default: return -1;
    }
}

} // namespace

void snmpLogFatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(LM_LEVEL_FATAL, format, args);
    va_end(args);
}

void snmpLogError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(LM_LEVEL_ERROR, format, args);
    va_end(args);
}

extern "C" {

int snmpProcessLeafSetInBg(int step, int kind, uint32_t key, SnmpVb *, int mode, uint32_t extra, uint32_t valueWord)
{
    BgJob *job = (BgJob *)snmpdMemoryAlloc(sizeof(BgJob));
    if (job == nullptr) {
        snmpLogFatal("taskCreate failed");
        return -1;
    }
    *job = {step, kind, key, mode, extra, valueWord};
    // Until the spawn succeeds the job belongs to this function, which frees it on failure.
    // Returning 0 says that the task started, not that the value was stored.
    if (taskSpawn("snmpBgTask", 68, 0, 8192, bgTask, (int)(intptr_t)job, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        snmpdMemoryFree(job);
        snmpLogFatal("taskCreate failed");
        return -1;
    }
    return 0;
}

int copyVarBindList(SnmpVbList **target, const SnmpVbList *source, int keepAll)
{
    if (target == nullptr)
        return 0;
    *target = nullptr;
    // Without keepAll the first two var-binds are left out: 5 in the source give 3, with source
    // index 2 landing at index 0. Two or fewer give an empty list, not a wrapped unsigned count.
    uint32_t skip = keepAll ? 0 : 2;
    uint32_t count = source == nullptr || source->count <= skip ? 0 : source->count - skip;
    SnmpVbList *list = VBList_Allocate((int)count);
    if (list == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        // One failed bind discards the partial list, so *target is either complete or null.
        if (copyOne(list, (int)i, &source->vbs[i + skip]) != 0) {
            VBList_Free(list);
            return 0;
        }
    }
    *target = list;
    return 1;
}

} // extern "C"
