// MIB-II's tables of the ip, tcp and udp groups: ipAddrTable (1.3.6.1.2.1.4.20), ipRouteTable
// (4.21), ipNetToMediaTable (4.22) and atTable (3.1) over the same rows, tcpConnTable (6.13)
// and udpTable (7.5), from the network stack's MIB-II library. A get looks its row up exactly;
// a get-next answers the row whose index is the smallest above the instance, whatever the
// order the library keeps its rows in (the address translation table keeps the kernel's). The
// writes are tableWrites.cpp's.
#include <arpa/inet.h>
#include <string.h>

#include <utility>
#include <vector>

#include "m2Lib.h"
#include "mib2Internal.h"
#include "snmpEngine.h"
#include "snmpMib2.h"

namespace {

constexpr int kMaxIndex = 10;

// One row: its index arcs and its column values (ipAddr, integers, strings).
struct Cell {
    uint8_t tag;
    uint32_t number;
    M2_PHYADDR bytes;
};

struct Row {
    int arcs = 0;
    SnmpArc index[kMaxIndex] = {};
    Cell cells[14] = {};
};

void addAddress(Row &r, uint32_t hostOrder)
{
    ip_to_rlist(hostOrder, r.index + r.arcs);
    r.arcs += 4;
}

Cell ip(uint32_t hostOrder) { return {SNMP_TAG_IPADDRESS, hostOrder, {}}; }
Cell integer(int32_t v) { return {SNMP_TAG_INTEGER, (uint32_t)v, {}}; }

// The rows of a table, in the library's order; false when the library fails.
using Reader = bool (*)(std::vector<Row> &rows);

bool addressRows(std::vector<Row> &rows)
{
    M2_IPADDRTBL e = {};
    while (m2IpAddrTblEntryGet(M2_NEXT_VALUE, &e) == 0) {
        Row r;
        addAddress(r, e.ipAdEntAddr);
        r.cells[1] = ip(e.ipAdEntAddr);
        r.cells[2] = integer(e.ipAdEntIfIndex);
        r.cells[3] = ip(e.ipAdEntNetMask);
        r.cells[4] = integer(e.ipAdEntBcastAddr);
        r.cells[5] = integer(1500);
        rows.push_back(r);
    }
    return true;
}

// ipNetToMediaTable's columns 1 to 4; atTable's 1 to 3 are the first three.
bool translationRows(std::vector<Row> &rows)
{
    M2_IPATRANSTBL e = {};
    // the library's next lookups walk its table from the start (a row not there: the first)
    e.ipNetToMediaIfIndex = -1;
    for (int guard = 0; guard < 65536 && m2IpAtransTblEntryGet(M2_NEXT_VALUE, &e) == 0; guard++) {
        Row r;
        r.index[r.arcs++] = (SnmpArc)e.ipNetToMediaIfIndex;
        addAddress(r, e.ipNetToMediaNetAddress);
        r.cells[1] = integer(e.ipNetToMediaIfIndex);
        r.cells[2] = {SNMP_TAG_OCTET_STRING, 0, e.ipNetToMediaPhysAddress};
        r.cells[3] = ip(e.ipNetToMediaNetAddress);
        r.cells[4] = integer(e.ipNetToMediaType);
        rows.push_back(r);
    }
    return true;
}

bool atRows(std::vector<Row> &rows)
{
    if (!translationRows(rows))
        return false;
    for (Row &r : rows)
        r.cells[4] = {};
    return true;
}

bool routeRows(std::vector<Row> &rows)
{
    // the default route first: the next lookups start above destination 0
    M2_IPROUTETBL e = {};
    bool found = m2IpRouteTblEntryGet(M2_EXACT_VALUE, &e) == 0;
    if (!found)
        e = {};
    for (int guard = 0; guard < 65536 && (found || m2IpRouteTblEntryGet(M2_NEXT_VALUE, &e) == 0); guard++) {
        found = false;
        Row r;
        addAddress(r, e.ipRouteDest);
        r.cells[1] = ip(e.ipRouteDest);
        r.cells[2] = integer(e.ipRouteIfIndex);
        r.cells[3] = integer(e.ipRouteMetric1);
        r.cells[4] = integer(e.ipRouteMetric2);
        r.cells[5] = integer(e.ipRouteMetric3);
        r.cells[6] = integer(e.ipRouteMetric4);
        r.cells[7] = ip(e.ipRouteNextHop);
        r.cells[8] = integer(e.ipRouteType);
        r.cells[9] = integer(e.ipRouteProto);
        r.cells[10] = integer(e.ipRouteAge);
        r.cells[11] = ip(e.ipRouteMask);
        r.cells[12] = integer(e.ipRouteMetric5);
        r.cells[13] = {SNMP_TAG_OBJECT_ID, 0, {}};
        rows.push_back(r);
    }
    return true;
}

bool tcpRows(std::vector<Row> &rows)
{
    M2_TCPCONNTBL e = {};
    while (m2TcpConnEntryGet(M2_NEXT_VALUE, &e) == 0) {
        Row r;
        addAddress(r, e.tcpConnLocalAddress);
        r.index[r.arcs++] = (SnmpArc)e.tcpConnLocalPort;
        addAddress(r, e.tcpConnRemAddress);
        r.index[r.arcs++] = (SnmpArc)e.tcpConnRemPort;
        r.cells[1] = integer(e.tcpConnState);
        r.cells[2] = ip(e.tcpConnLocalAddress);
        r.cells[3] = integer(e.tcpConnLocalPort);
        r.cells[4] = ip(e.tcpConnRemAddress);
        r.cells[5] = integer(e.tcpConnRemPort);
        rows.push_back(r);
    }
    return true;
}

bool udpRows(std::vector<Row> &rows)
{
    M2_UDPTBL e = {};
    while (m2UdpTblEntryGet(M2_NEXT_VALUE, &e) == 0) {
        Row r;
        addAddress(r, e.udpLocalAddress);
        r.index[r.arcs++] = (SnmpArc)e.udpLocalPort;
        r.cells[1] = ip(e.udpLocalAddress);
        r.cells[2] = integer(e.udpLocalPort);
        rows.push_back(r);
    }
    return true;
}

struct Table {
    SnmpArc entry[9]; // the entry's OID under 1.3.6.1.2.1
    int entryLength;
    int columns;
    int indexArcs;
    Reader read;
    uint32_t writable; // bit c: column c is read-write
    SnmpLeafRoutine test, set;
};

constexpr uint32_t kRouteWritable = 0x3FFEu & ~(1u << 9) & ~(1u << 13); // all but ipRouteProto and ipRouteInfo

const Table kTables[] = {
    {{1, 3, 6, 1, 2, 1, 3, 1, 1}, 9, 3, 5, atRows, 0xE, ipNetToMediaEntryTest, ipNetToMediaEntrySet},
    {{1, 3, 6, 1, 2, 1, 4, 20, 1}, 9, 5, 4, addressRows, 0, nullptr, nullptr},
    {{1, 3, 6, 1, 2, 1, 4, 21, 1}, 9, 13, 4, routeRows, kRouteWritable, ipRouteEntryTest, ipRouteEntrySet},
    {{1, 3, 6, 1, 2, 1, 4, 22, 1}, 9, 4, 5, translationRows, 0x1E, ipNetToMediaEntryTest, ipNetToMediaEntrySet},
    {{1, 3, 6, 1, 2, 1, 6, 13, 1}, 9, 5, 10, tcpRows, 0x2, tcpConnEntryTest, tcpConnEntrySet},
    {{1, 3, 6, 1, 2, 1, 7, 5, 1}, 9, 2, 5, udpRows, 0, nullptr, nullptr},
};

void answer(SnmpPkt *pkt, SnmpVb *v, const Row &row)
{
    SnmpArc column = v->lastMatch;
    const Cell &c = row.cells[column < 14 ? column : 0];
    switch (c.tag) {
    case SNMP_TAG_INTEGER: getproc_got_int32(pkt, v, (int32_t)c.number); break;
    case SNMP_TAG_IPADDRESS: getproc_got_ip_address(pkt, v, htonl(c.number)); break;
    case SNMP_TAG_OCTET_STRING:
        getproc_got_string(pkt, v, c.bytes.addrLength, (uint8_t *)c.bytes.phyAddress, 0, SNMP_TAG_OCTET_STRING);
        break;
    case SNMP_TAG_OBJECT_ID: {
        SnmpArc none[2] = {0, 0};
        getproc_got_object_id(pkt, v, 2, none, 0);
        break;
    }
    default: getproc_error(pkt, v, SNMP_ERR_GENERR); break;
    }
}

// The rows of each table a request's group reaches, read once per routine call.
struct Rows {
    std::vector<std::pair<const Table *, std::vector<Row>>> read;
    const std::vector<Row> *of(const Table *t)
    {
        for (auto &r : read)
            if (r.first == t)
                return &r.second;
        read.push_back({t, {}});
        if (t == nullptr || !t->read(read.back().second))
            read.back().second.clear();
        return &read.back().second;
    }
};

void tableGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Rows rows;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        const Table *t = (const Table *)v->leaf.cookie;
        const Row *found = nullptr;
        if (t != nullptr && tcount == t->indexArcs)
            for (const Row &r : *rows.of(t))
                if (oidcmp2(r.arcs, r.index, tcount, tlist) == 0)
                    found = &r;
        if (found != nullptr)
            answer(pkt, v, *found);
        else
            getproc_nosuchins(pkt, v);
    }
}

void tableNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Rows rows;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        const Row *best = nullptr;
        for (const Row &r : *rows.of((const Table *)v->leaf.cookie))
            if (oidcmp2(r.arcs, r.index, tcount, tlist) > 0 &&
                (best == nullptr || oidcmp2(r.arcs, r.index, best->arcs, best->index) < 0))
                best = &r;
        if (best == nullptr) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, best->arcs, best->index);
        answer(pkt, v, *best);
    }
}

// The value tag a Set of a writable column must carry (the engine answers wrongType else).
uint8_t tagOf(const Table &t, int column)
{
    static const uint8_t kIpRoute[14] = {0,
                                         SNMP_TAG_IPADDRESS,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_IPADDRESS,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_IPADDRESS,
                                         SNMP_TAG_INTEGER,
                                         SNMP_TAG_OBJECT_ID};
    static const uint8_t kTranslation[5] = {0, SNMP_TAG_INTEGER, SNMP_TAG_OCTET_STRING, SNMP_TAG_IPADDRESS,
                                            SNMP_TAG_INTEGER};
    if (t.read == routeRows)
        return kIpRoute[column];
    if (t.read == translationRows || t.read == atRows)
        return kTranslation[column];
    if (t.read == tcpRows && column == 1)
        return SNMP_TAG_INTEGER;
    return SNMP_TAG_ANY;
}

} // namespace

extern "C" {

int snmpMib2LayerTablesInit(void)
{
    int result = 0;
    for (const Table &t : kTables) {
        SnmpArc oid[10];
        memcpy(oid, t.entry, sizeof t.entry);
        for (int column = 1; column <= t.columns; column++) {
            oid[t.entryLength] = (SnmpArc)column;
            SnmpMibLeaf leaf = {};
            bool writable = (t.writable >> column) & 1u;
            leaf.type = SNMP_LEAF | (writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | tagOf(t, column);
            leaf.get = tableGet;
            leaf.next = tableNext;
            if (writable) {
                leaf.test = t.test;
                leaf.set = t.set;
            }
            leaf.cookie = (void *)&t;
            int r = snmpdLeafAdd(t.entryLength + 1, oid, &leaf);
            if (r != 0 && r != SNMP_TREE_EEXIST)
                result = -1;
        }
    }
    return result;
}

} // extern "C"
