// The writes of MIB-II's ip and tcp tables: ipRouteTable (routes made, changed and removed),
// ipNetToMediaTable and atTable (address translations), tcpConnTable (deleteTCB). The test step
// checks every var-bind of a row and saves the row as it was; the set step applies the row's
// var-binds in one library call; undo puts the saved row back. The library changes only the
// card's own stack (m2Lib.h): anything else is commitFailed.
#include <string.h>

#include "m2Lib.h"
#include "mib2Internal.h"
#include "snmpEngine.h"
#include "snmpLeaf.h"
#include "vslBytes.h"

namespace {

enum RouteColumn : SnmpArc {
    ROUTE_DEST = 1,
    ROUTE_IF_INDEX = 2,
    ROUTE_METRIC1 = 3,
    ROUTE_METRIC2 = 4,
    ROUTE_METRIC3 = 5,
    ROUTE_METRIC4 = 6,
    ROUTE_NEXT_HOP = 7,
    ROUTE_TYPE = 8,
    ROUTE_AGE = 10,
    ROUTE_MASK = 11,
    ROUTE_METRIC5 = 12,
};

enum TranslationColumn : SnmpArc { NTM_IF_INDEX = 1, NTM_PHYS_ADDRESS = 2, NTM_NET_ADDRESS = 3, NTM_TYPE = 4 };

constexpr int32_t kInvalid = 2;
constexpr int32_t kDeleteTcb = 12;

uint32_t hostOrderOf(const SnmpVb *v) { return getBe32(v->value.v.ip); }

bool carries(const SnmpVb *group, SnmpArc column)
{
    for (const SnmpVb *v = group; v != nullptr; v = v->groupNext)
        if (v->lastMatch == column)
            return true;
    return false;
}

// The save area of a var-bind: its row before the request (type invalid when there was none).
template <typename R> struct Save {
    R row;
    uint8_t existed;
};

template <typename R> Save<R> *reserve(SnmpVb *v)
{
    if (snmpAllocatePrivate(SNMP_STEP_TEST, v, SNMP_KIND_STRUCT, sizeof(Save<R>)) != 0 || v->priv == nullptr)
        return nullptr;
    return (Save<R> *)v->priv;
}

void answerTest(SnmpPkt *pkt, SnmpVb *v, int status)
{
    if (status == SNMP_ERR_NOERROR)
        testproc_good(pkt, v);
    else
        testproc_error(pkt, v, status);
}

// A failed set: every var-bind of the row frees its save area and answers commitFailed.
void commitFailed(SnmpPkt *pkt, SnmpVb *group)
{
    for (SnmpVb *v = group; v != nullptr; v = v->groupNext) {
        if (v->priv != nullptr && v->privRelease != nullptr)
            v->privRelease(v);
        setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
    }
}

// The row's first var-bind carries the undo of the whole row.
void setGood(SnmpPkt *pkt, SnmpVb *group, SnmpLeafRoutine undo)
{
    for (SnmpVb *v = group; v != nullptr; v = v->groupNext) {
        if (v == group)
            v->undo = undo;
        setproc_good(pkt, v);
    }
}

// ---------------------------------------------------------------- ipRouteTable

// The test pass over a row's varbinds: each keeps the row as it was for the undo and gets its
// column's status; a new row without the column it needs is inconsistent.
template <typename R> void testColumns(SnmpPkt *pkt, SnmpVb *vb, const R &row, bool instance, bool existed, bool needed,
                                       int (*columnStatus)(const SnmpVb *, const R &, bool))
{
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        Save<R> *save = reserve<R>(v);
        if (save == nullptr) {
            testproc_error(pkt, v, SNMP_ERR_RESOURCEUNAVAILABLE);
            continue;
        }
        if (!instance) {
            testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
            continue;
        }
        save->row = row;
        save->existed = existed;
        int status = columnStatus(v, row, existed);
        if (status == 0 && !existed && !needed)
            status = SNMP_ERR_INCONSISTENTVALUE;
        answerTest(pkt, v, status);
    }
}

using RouteSave = Save<M2_IPROUTETBL>;

int routeColumnStatus(const SnmpVb *v, const M2_IPROUTETBL &row, bool existed)
{
    int32_t i = v->value.v.i32;
    switch (v->lastMatch) {
    case ROUTE_DEST: return hostOrderOf(v) == row.ipRouteDest ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_IF_INDEX: return i == row.ipRouteIfIndex ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_METRIC1: return i == row.ipRouteMetric1 ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_METRIC2: return i == row.ipRouteMetric2 ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_METRIC3: return i == row.ipRouteMetric3 ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_METRIC4: return i == row.ipRouteMetric4 ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_METRIC5: return i == row.ipRouteMetric5 ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_AGE: return i == row.ipRouteAge ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    case ROUTE_NEXT_HOP: {
        uint32_t hop = hostOrderOf(v);
        return hop == 0 || hop == 0xFFFFFFFFu ? SNMP_ERR_WRONGVALUE : 0;
    }
    case ROUTE_TYPE:
        if (i < 1 || i > 4)
            return SNMP_ERR_WRONGVALUE;
        return i == kInvalid && !existed ? SNMP_ERR_NOSUCHNAME : 0;
    case ROUTE_MASK: return 0;
    default: return SNMP_ERR_GENERR;
    }
}

void ipRouteEntryUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const RouteSave *save = (const RouteSave *)vb->priv;
    bool ok = save != nullptr;
    if (ok) {
        // a route that was not there goes again (its saved type is invalid); one that was comes
        // back with its next hop, type and mask
        M2_IPROUTETBL back = save->row;
        int marks = M2_IP_ROUTE_DESTINATION | M2_IP_ROUTE_NEXT_HOP | M2_IP_ROUTE_TYPE;
        if (save->existed)
            marks |= M2_IP_ROUTE_MASK;
        ok = m2IpRouteTblEntrySet(marks, &back) == 0;
    }
    if (ok)
        undoproc_good(pkt, vb);
    else
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
}

} // namespace

void ipRouteEntryTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t destination = 0;
    bool instance = tcount == 4 && snmpOidToIpHostOrder(tcount, tlist, &destination) == 0;
    M2_IPROUTETBL row = {};
    row.ipRouteDest = destination;
    bool existed = instance && m2IpRouteTblEntryGet(M2_EXACT_VALUE, &row) == 0;
    if (!existed) {
        row = {};
        row.ipRouteDest = destination;
        row.ipRouteType = kInvalid;
    }
    bool nextHop = carries(vb, ROUTE_NEXT_HOP);
    // a new route needs its next hop
    testColumns(pkt, vb, row, instance, existed, nextHop, routeColumnStatus);
}

void ipRouteEntrySet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    const RouteSave *save = (const RouteSave *)vb->priv;
    if (save == nullptr) {
        commitFailed(pkt, vb);
        return;
    }
    M2_IPROUTETBL change = save->row;
    int marks = 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        switch (v->lastMatch) {
        case ROUTE_DEST: marks |= M2_IP_ROUTE_DESTINATION; break;
        case ROUTE_NEXT_HOP:
            change.ipRouteNextHop = hostOrderOf(v);
            marks |= M2_IP_ROUTE_NEXT_HOP;
            break;
        case ROUTE_TYPE:
            change.ipRouteType = v->value.v.i32;
            marks |= M2_IP_ROUTE_TYPE;
            break;
        case ROUTE_MASK:
            change.ipRouteMask = hostOrderOf(v);
            marks |= M2_IP_ROUTE_MASK;
            break;
        default: break; // the values the test found equal to the route's
        }
    }
    // a new route is made through its next hop (the test saw to it), with or without a type
    if (!save->existed && (marks & M2_IP_ROUTE_TYPE) == 0) {
        change.ipRouteType = 4;
        marks |= M2_IP_ROUTE_TYPE;
    }
    if (marks != 0 && m2IpRouteTblEntrySet(marks, &change) != 0) {
        commitFailed(pkt, vb);
        return;
    }
    setGood(pkt, vb, marks != 0 ? ipRouteEntryUndo : nullptr);
}

// ---------------------------------------------------------------- ipNetToMediaTable, atTable

namespace {

using TranslationSave = Save<M2_IPATRANSTBL>;

int translationColumnStatus(const SnmpVb *v, const M2_IPATRANSTBL &row, bool existed)
{
    int32_t i = v->value.v.i32;
    switch (v->lastMatch) {
    case NTM_IF_INDEX: return i == row.ipNetToMediaIfIndex ? 0 : SNMP_ERR_WRONGVALUE;
    case NTM_PHYS_ADDRESS:
        return v->value.v.str.length >= 1 && v->value.v.str.length <= M2_MAX_PHYADDR ? 0 : SNMP_ERR_WRONGVALUE;
    case NTM_NET_ADDRESS: return hostOrderOf(v) == row.ipNetToMediaNetAddress ? 0 : SNMP_ERR_WRONGVALUE;
    case NTM_TYPE:
        if (i < 1 || i > 4)
            return SNMP_ERR_WRONGVALUE;
        if (i == kInvalid)
            return existed ? 0 : SNMP_ERR_NOSUCHNAME;
        return !existed || i == row.ipNetToMediaType ? 0 : SNMP_ERR_INCONSISTENTVALUE;
    default: return SNMP_ERR_GENERR;
    }
}

void ipNetToMediaEntryUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const TranslationSave *save = (const TranslationSave *)vb->priv;
    bool ok = save != nullptr;
    if (ok) {
        M2_IPATRANSTBL back = save->row; // a translation that was not there is invalid: removed
        ok = m2IpAtransTblEntrySet(&back) == 0;
    }
    if (ok)
        undoproc_good(pkt, vb);
    else
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
}

} // namespace

void ipNetToMediaEntryTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t address = 0;
    bool instance = tcount == 5 && tlist[0] <= 0x7FFFFFFFu && snmpOidToIpHostOrder(4, tlist + 1, &address) == 0;
    M2_IPATRANSTBL row = {};
    row.ipNetToMediaIfIndex = instance ? (int32_t)tlist[0] : 0;
    row.ipNetToMediaNetAddress = address;
    bool existed = instance && m2IpAtransTblEntryGet(M2_EXACT_VALUE, &row) == 0;
    if (!existed) {
        row = {};
        row.ipNetToMediaIfIndex = instance ? (int32_t)tlist[0] : 0;
        row.ipNetToMediaNetAddress = address;
        row.ipNetToMediaType = kInvalid;
    }
    bool physical = carries(vb, NTM_PHYS_ADDRESS);
    // a new translation needs its physical address
    testColumns(pkt, vb, row, instance, existed, physical, translationColumnStatus);
}

void ipNetToMediaEntrySet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    const TranslationSave *save = (const TranslationSave *)vb->priv;
    if (save == nullptr) {
        commitFailed(pkt, vb);
        return;
    }
    M2_IPATRANSTBL change = save->row;
    bool apply = false;
    // a new translation without a type is static: a manager made it
    if (!save->existed)
        change.ipNetToMediaType = 4;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (v->lastMatch == NTM_PHYS_ADDRESS) {
            change.ipNetToMediaPhysAddress.addrLength = v->value.v.str.length;
            memcpy(change.ipNetToMediaPhysAddress.phyAddress, v->value.v.str.bytes, v->value.v.str.length);
            apply = true;
        } else if (v->lastMatch == NTM_TYPE) {
            change.ipNetToMediaType = v->value.v.i32;
            apply = true;
        }
    }
    if (apply && m2IpAtransTblEntrySet(&change) != 0) {
        commitFailed(pkt, vb);
        return;
    }
    setGood(pkt, vb, apply ? ipNetToMediaEntryUndo : nullptr);
}

// ---------------------------------------------------------------- tcpConnTable

namespace {

// The connection an instance names: local address, local port, remote address, remote port.
bool connectionOf(int tcount, const SnmpArc *tlist, M2_TCPCONNTBL *c)
{
    if (tcount != 10 || tlist[4] > 65535 || tlist[9] > 65535 ||
        snmpOidToIpHostOrder(4, tlist, &c->tcpConnLocalAddress) != 0 ||
        snmpOidToIpHostOrder(4, tlist + 5, &c->tcpConnRemAddress) != 0)
        return false;
    c->tcpConnLocalPort = (int32_t)tlist[4];
    c->tcpConnRemPort = (int32_t)tlist[9];
    return true;
}

} // namespace

void tcpConnEntryTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    M2_TCPCONNTBL c = {};
    bool exists = connectionOf(tcount, tlist, &c) && m2TcpConnEntryGet(M2_EXACT_VALUE, &c) == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (v->lastMatch != 1 || !exists)
            testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
        else
            answerTest(pkt, v, v->value.v.i32 == kDeleteTcb ? 0 : SNMP_ERR_WRONGVALUE);
    }
}

void tcpConnEntrySet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    M2_TCPCONNTBL c = {};
    bool ok = connectionOf(tcount, tlist, &c);
    c.tcpConnState = kDeleteTcb;
    ok = ok && m2TcpConnEntrySet(&c) == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (ok)
            setproc_good(pkt, v);
        else
            setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
    }
}
