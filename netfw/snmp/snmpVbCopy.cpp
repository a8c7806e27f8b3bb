// The var-bind list copy of the notification sender.
#include "snmpLeaf.h"

namespace {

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

extern "C" int copyVarBindList(SnmpVbList **target, const SnmpVbList *source, int keepAll)
{
    if (target == nullptr)
        return 0;
    *target = nullptr;
    uint32_t skip = keepAll ? 0 : 2;
    uint32_t count = source == nullptr || source->count <= skip ? 0 : source->count - skip;
    SnmpVbList *list = VBList_Allocate((int)count);
    if (list == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        if (copyOne(list, (int)i, &source->vbs[i + skip]) != 0) {
            VBList_Free(list);
            return 0;
        }
    }
    *target = list;
    return 1;
}
