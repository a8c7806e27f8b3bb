// MIB-II's ip, icmp, tcp and udp groups (RFC 1213 1.3.6.1.2.1.4, .5, .6, .7): their scalars,
// instance .0, each group filled by one call of the network stack's MIB-II library.
// ipForwarding and ipDefaultTTL are writable; the tables are layerTables.cpp's.
#include <string.h>

#include "m2Lib.h"
#include "snmpEngine.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"

namespace {

constexpr int kGroupLength = 7;

// A scalar group: its arc under mib-2, its leaf arcs in order (each the next word of the
// library's record), the tag of each, and the library call that fills the record.
struct Group {
    SnmpArc arc;
    const SnmpArc *leaves;
    const uint8_t *tags;
    int count;
    int (*read)(uint32_t *words);
};

constexpr uint8_t I = SNMP_TAG_INTEGER, C = SNMP_TAG_COUNTER32, G = SNMP_TAG_GAUGE32;

constexpr SnmpArc kIpLeaves[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23};
constexpr uint8_t kIpTags[] = {I, I, C, C, C, C, C, C, C, C, C, C, I, C, C, C, C, C, C, C};
constexpr SnmpArc kIcmpLeaves[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                   14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
constexpr uint8_t kIcmpTags[] = {C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C};
constexpr SnmpArc kTcpLeaves[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15};
constexpr uint8_t kTcpTags[] = {I, I, I, I, C, C, C, C, G, C, C, C, C, C};
constexpr SnmpArc kUdpLeaves[] = {1, 2, 3, 4};
constexpr uint8_t kUdpTags[] = {C, C, C, C};

static_assert(sizeof kIpLeaves / sizeof kIpLeaves[0] == sizeof(M2_IP) / 4, "a word per leaf");
static_assert(sizeof kIcmpLeaves / sizeof kIcmpLeaves[0] == sizeof(M2_ICMP) / 4, "a word per leaf");
static_assert(sizeof kTcpLeaves / sizeof kTcpLeaves[0] == sizeof(M2_TCPINFO) / 4, "a word per leaf");
static_assert(sizeof kUdpLeaves / sizeof kUdpLeaves[0] == sizeof(M2_UDP) / 4, "a word per leaf");

int readIp(uint32_t *words)
{
    M2_IP ip;
    if (m2IpGroupInfoGet(&ip) != 0)
        return -1;
    if (ip.ipDefaultTTL > 255)
        ip.ipDefaultTTL = 255;
    memcpy(words, &ip, sizeof ip);
    return 0;
}

template <typename T, int (*call)(T *)> int readRecord(uint32_t *words)
{
    T record;
    if (call(&record) != 0)
        return -1;
    memcpy(words, &record, sizeof record);
    return 0;
}

const Group kGroups[] = {
    {4, kIpLeaves, kIpTags, (int)(sizeof kIpLeaves / sizeof kIpLeaves[0]), readIp},
    {5, kIcmpLeaves, kIcmpTags, (int)(sizeof kIcmpLeaves / sizeof kIcmpLeaves[0]),
     readRecord<M2_ICMP, m2IcmpGroupInfoGet>},
    {6, kTcpLeaves, kTcpTags, (int)(sizeof kTcpLeaves / sizeof kTcpLeaves[0]),
     readRecord<M2_TCPINFO, m2TcpGroupInfoGet>},
    {7, kUdpLeaves, kUdpTags, (int)(sizeof kUdpLeaves / sizeof kUdpLeaves[0]), readRecord<M2_UDP, m2UdpGroupInfoGet>},
};

// One get routine for every scalar group: the leaf's group is its cookie.
void layerGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool instance0 = tcount == 1 && tlist[0] == 0;
    const Group *group = (const Group *)vb->leaf.cookie;
    uint32_t words[32] = {};
    bool read = instance0 && group != nullptr && group->read(words) == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!instance0) {
            getproc_nosuchins(pkt, v);
            continue;
        }
        const Group *g = (const Group *)v->leaf.cookie;
        int at = -1;
        for (int k = 0; g == group && g != nullptr && k < g->count; k++)
            if (g->leaves[k] == v->lastMatch)
                at = k;
        if (!read || at < 0)
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        else if (g->tags[at] == SNMP_TAG_INTEGER)
            getproc_got_int32(pkt, v, (int32_t)words[at]);
        else
            getproc_got_uint32(pkt, v, words[at], g->tags[at]);
    }
}

// ---------------------------------------------------------------- ipForwarding, ipDefaultTTL

constexpr SnmpArc kForwarding = 1, kDefaultTtl = 2;

struct IpSave {
    int32_t forwarding;
    int32_t ttl;
};

void ipUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const IpSave *save = (const IpSave *)vb->priv;
    M2_IP back = {};
    if (save != nullptr) {
        back.ipForwarding = save->forwarding;
        back.ipDefaultTTL = save->ttl;
    }
    if (save != nullptr && m2IpGroupInfoSet(M2_IP_SET_FORWARDING | M2_IP_SET_DEFAULT_TTL, &back) == 0)
        undoproc_good(pkt, vb);
    else
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
}

void ipTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool instance0 = tcount == 1 && tlist[0] == 0;
    M2_IP now = {};
    bool read = instance0 && readIp((uint32_t *)&now) == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        int32_t i = v->value.v.i32;
        if (!instance0) {
            testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
        } else if (!read) {
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        } else if (snmpAllocatePrivate(SNMP_STEP_TEST, v, SNMP_KIND_STRUCT, sizeof(IpSave)) != 0 ||
                   v->priv == nullptr) {
            testproc_error(pkt, v, SNMP_ERR_RESOURCEUNAVAILABLE);
        } else {
            *(IpSave *)v->priv = {now.ipForwarding, now.ipDefaultTTL};
            if (v->lastMatch == kForwarding)
                i == 1 || i == 2 ? testproc_good(pkt, v) : testproc_error(pkt, v, SNMP_ERR_WRONGVALUE);
            else if (v->lastMatch == kDefaultTtl)
                i >= 1 && i <= 255 ? testproc_good(pkt, v) : testproc_error(pkt, v, SNMP_ERR_WRONGVALUE);
            else
                testproc_error(pkt, v, SNMP_ERR_GENERR);
        }
    }
}

// Both scalars of a request in one library call; the first var-bind carries the undo.
void ipSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    M2_IP change = {};
    int marks = 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (v->lastMatch == kForwarding) {
            change.ipForwarding = v->value.v.i32;
            marks |= M2_IP_SET_FORWARDING;
        } else if (v->lastMatch == kDefaultTtl) {
            change.ipDefaultTTL = v->value.v.i32;
            marks |= M2_IP_SET_DEFAULT_TTL;
        }
    }
    bool ok = vb->priv != nullptr && marks != 0 && m2IpGroupInfoSet(marks, &change) == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!ok) {
            if (v->priv != nullptr && v->privRelease != nullptr)
                v->privRelease(v);
            setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
            continue;
        }
        if (v == vb)
            v->undo = ipUndo;
        setproc_good(pkt, v);
    }
}

} // namespace

extern "C" {

int snmpMib2LayerGroupsInit(void)
{
    int result = 0;
    for (const Group &g : kGroups) {
        SnmpArc oid[kGroupLength + 1] = {1, 3, 6, 1, 2, 1, g.arc};
        for (int k = 0; k < g.count; k++) {
            oid[kGroupLength] = g.leaves[k];
            SnmpMibLeaf leaf = {};
            bool writable = g.arc == 4 && (g.leaves[k] == kForwarding || g.leaves[k] == kDefaultTtl);
            leaf.type = SNMP_LEAF | (writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | g.tags[k];
            leaf.get = layerGet;
            if (writable) {
                leaf.test = ipTest;
                leaf.set = ipSet;
            }
            leaf.cookie = (void *)&g;
            int r = snmpdLeafAdd(kGroupLength + 1, oid, &leaf);
            if (r != 0 && r != SNMP_TREE_EEXIST)
                result = -1;
        }
    }
    return result;
}

} // extern "C"
