// The AppleTalk port table (RFC 1742 atportTable, 1.3.6.1.2.1.13.3.1.1): one read-only row,
// index 1, from the card's AppleTalk settings, each read at the request's value index. A walk
// answers the columns 1, 2, 3, 6, 7, 10 and 11 of row 1.
#include <string.h>

#include "dmKeys02.h"
#include "dmKeys09.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpEngine.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"

namespace {

constexpr SnmpArc kEntry[] = {1, 3, 6, 1, 2, 1, 13, 3, 1, 1};
constexpr int kEntryLength = 10;
constexpr uint32_t kTextSize = 34;

enum { INDEX = 1, DESCR = 2, TYPE = 3, NET_ADDRESS = 6, STATUS = 7, ZONE = 10, IF_INDEX = 11 };
constexpr SnmpArc kColumns[] = {INDEX, DESCR, TYPE, NET_ADDRESS, STATUS, ZONE, IF_INDEX};

uint32_t valueIndex(const SnmpPkt *pkt) { return pkt->priv != nullptr ? *(const uint8_t *)pkt->priv : 0; }

} // namespace

extern "C" {

int snmpApple_value(SnmpPkt *, SnmpVb *vb, int32_t *value, uint32_t index)
{
    uint32_t v = 0;
    switch (vb->lastMatch) {
    case INDEX:
        if (dmGetUint32(cKeyAppleTalkPortIndex, &v, index) < 0)
            return -1;
        break;
    case TYPE:
        if (dmGetUint32(cKeyAppleTalkPortType, &v, index) < 0)
            return -1;
        break;
    case STATUS:
        if (dmGetUint32(cKeySuATKState, &v, index) < 0)
            return -1;
        v = v == 1 ? 1 : 3; // operational, else off
        break;
    case IF_INDEX:
        if (dmGetUint32(cKeyAppleTalkIfIndex, &v, index) < 0)
            return -1;
        break;
    default: errnoSet(S_dm_NO_KEY); return -1;
    }
    *value = (int32_t)v;
    return 0;
}

int snmpAppleString_value(SnmpPkt *, SnmpVb *vb, uint8_t *buffer, uint32_t index)
{
    memset(buffer, 0, kTextSize);
    if (vb->lastMatch == NET_ADDRESS) {
        // the network number, high byte first, then the node
        uint32_t net = 0, node = 0;
        if (dmGetUint32(cKeyAppleTalkNetNumber, &net, index) < 0 || dmGetUint32(cKeyAppleTalkNode, &node, index) < 0)
            return -1;
        buffer[0] = (uint8_t)(net >> 8);
        buffer[1] = (uint8_t)net;
        buffer[2] = (uint8_t)node;
        return 3;
    }
    uint32_t key = vb->lastMatch == DESCR ? cKeyAppleTalkPortDescr : vb->lastMatch == ZONE ? cKeyAppleTalkZone : 0;
    if (key == 0) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    if (dmGetString(key, (char *)buffer, kTextSize - 1, index) < 0)
        return -1;
    return (int)strnlen((const char *)buffer, kTextSize - 1);
}

void snmpApple_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount != 1 || tlist[0] != 1) {
            getproc_nosuchins(pkt, v);
            continue;
        }
        if (v->lastMatch == DESCR || v->lastMatch == NET_ADDRESS || v->lastMatch == ZONE) {
            uint8_t text[kTextSize];
            int n = snmpAppleString_value(pkt, v, text, valueIndex(pkt));
            if (n < 0)
                snmpSendDmError(pkt, v, SNMP_STEP_GET);
            else
                getproc_got_string(pkt, v, (uint32_t)n, text, 0, SNMP_TAG_OCTET_STRING);
            continue;
        }
        int32_t value = 0;
        if (snmpApple_value(pkt, v, &value, valueIndex(pkt)) < 0)
            snmpSendDmError(pkt, v, SNMP_STEP_GET);
        else
            getproc_got_int32(pkt, v, value);
    }
}

// Each column is a leaf of its own: the row's instance 1 follows only a name without one (or
// below it); after it the engine goes on with the next column.
void snmpApple_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool before = tcount == 0 || tlist[0] < 1;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!before || v->lastMatch >= 12) {
            nextproc_no_next(pkt, v);
            continue;
        }
        SnmpArc one = 1;
        nextproc_next_instance(pkt, v, 1, &one);
        snmpApple_get(v->lastMatch, 1, &one, pkt, v);
    }
}

int snmpMib2AtportTableInit(void)
{
    SnmpArc oid[kEntryLength + 1];
    memcpy(oid, kEntry, sizeof kEntry);
    int result = 0;
    for (SnmpArc column : kColumns) {
        oid[kEntryLength] = column;
        SnmpMibLeaf leaf = {};
        bool text = column == DESCR || column == NET_ADDRESS || column == ZONE;
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | (text ? SNMP_TAG_OCTET_STRING : SNMP_TAG_INTEGER);
        leaf.get = snmpApple_get;
        leaf.next = snmpApple_next;
        int r = snmpdLeafAdd(kEntryLength + 1, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // extern "C"
