// MIB-II's ip, icmp, tcp and udp groups (RFC 1213 1.3.6.1.2.1.4, .5, .6, .7): their scalars,
// instance .0, each group filled by one call of the network stack's MIB-II library. Read-only
// so far; the tables (ipAddrTable, ipRouteTable, ipNetToMediaTable, tcpConnTable, udpTable) are
// not served yet.
#include <string.h>

#include "m2Lib.h"
#include "snmpEngine.h"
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
            leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | g.tags[k];
            leaf.get = layerGet;
            leaf.cookie = (void *)&g;
            int r = snmpdLeafAdd(kGroupLength + 1, oid, &leaf);
            if (r != 0 && r != SNMP_TREE_EEXIST)
                result = -1;
        }
    }
    return result;
}

} // extern "C"
