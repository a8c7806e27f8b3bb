// MIB-II's read-only tables of the ip, tcp and udp groups: ipAddrTable (1.3.6.1.2.1.4.20),
// ipNetToMediaTable (4.22) and atTable (3.1) over the same rows, tcpConnTable (6.13) and
// udpTable (7.5), from the network stack's MIB-II library. A get looks its row up exactly; a
// get-next answers the row whose index is the smallest above the instance, whatever the order
// the library keeps its rows in (the address translation table keeps the kernel's).
#include <arpa/inet.h>
#include <string.h>

#include <utility>
#include <vector>

#include "m2Lib.h"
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
    Cell cells[6] = {};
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
};

const Table kTables[] = {
    {{1, 3, 6, 1, 2, 1, 3, 1, 1}, 9, 3, 5, atRows},           {{1, 3, 6, 1, 2, 1, 4, 20, 1}, 9, 5, 4, addressRows},
    {{1, 3, 6, 1, 2, 1, 4, 22, 1}, 9, 4, 5, translationRows}, {{1, 3, 6, 1, 2, 1, 6, 13, 1}, 9, 5, 10, tcpRows},
    {{1, 3, 6, 1, 2, 1, 7, 5, 1}, 9, 2, 5, udpRows},
};

void answer(SnmpPkt *pkt, SnmpVb *v, const Row &row)
{
    SnmpArc column = v->lastMatch;
    const Cell &c = row.cells[column < 6 ? column : 0];
    switch (c.tag) {
    case SNMP_TAG_INTEGER: getproc_got_int32(pkt, v, (int32_t)c.number); break;
    case SNMP_TAG_IPADDRESS: getproc_got_ip_address(pkt, v, htonl(c.number)); break;
    case SNMP_TAG_OCTET_STRING:
        getproc_got_string(pkt, v, c.bytes.addrLength, (uint8_t *)c.bytes.phyAddress, 0, SNMP_TAG_OCTET_STRING);
        break;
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
            leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_ANY;
            leaf.get = tableGet;
            leaf.next = tableNext;
            leaf.cookie = (void *)&t;
            int r = snmpdLeafAdd(t.entryLength + 1, oid, &leaf);
            if (r != 0 && r != SNMP_TREE_EEXIST)
                result = -1;
        }
    }
    return result;
}

} // extern "C"
