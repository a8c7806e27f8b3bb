// MIB-II's interfaces group (RFC 1213 1.3.6.1.2.1.2): ifNumber and ifTable from the network
// stack's MIB-II library; ifDescr is the card's description. Writable: ifPhysAddress of row 1
// (the card's LAA request, written in the set step) and ifAdminStatus (the library changes only
// the card's own device).
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "m2Lib.h"
#include "mib2Internal.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"

namespace {

// Answers ifNumber and the 22 columns of ifTable and takes writes to two of them. Reads go through
// tableOf, which keeps one IfTable per request; rowOf picks the row for get and get-next, and
// ifEntryInfoGet answers the column. A write passes through test and set, with an undo to take it
// back, and each var-bind carries its old state between these steps in a Save under vb->priv. The
// administrative state a write starts from is read live from the library, not from the kept table.
constexpr SnmpArc kGroup[] = {1, 3, 6, 1, 2, 1, 2};
constexpr int kGroupLength = 7;
constexpr SnmpArc kNumber = 1, kTable = 2, kEntry = 1;
// Has to equal IF_SPECIFIC, the last column: the registration loop stops at this number.
constexpr SnmpArc kColumns = 22;

// IF_IN_OCTETS to IF_OUT_ERRORS have to stay together and in this order. tagOf treats that range
// as counters, and ifEntryInfoGet uses the distance from IF_IN_OCTETS as an array index.
enum {
    IF_INDEX = 1,
    IF_DESCR,
    IF_TYPE,
    IF_MTU,
    IF_SPEED,
    IF_PHYS_ADDRESS,
    IF_ADMIN_STATUS,
    IF_OPER_STATUS,
    IF_LAST_CHANGE,
    IF_IN_OCTETS,
    IF_IN_UCAST,
    IF_IN_NUCAST,
    IF_IN_DISCARDS,
    IF_IN_ERRORS,
    IF_IN_UNKNOWN_PROTOS,
    IF_OUT_OCTETS,
    IF_OUT_UCAST,
    IF_OUT_NUCAST,
    IF_OUT_DISCARDS,
    IF_OUT_ERRORS,
    IF_OUT_QLEN,
    IF_SPECIFIC,
};

// Gives the type a column is registered with, which has to agree with the one ifEntryInfoGet
// answers. Columns 10 to 20 come out as Counter32; 1, 3, 4, 7 and 8 are left as INTEGER.
uint8_t tagOf(SnmpArc column)
{
    switch (column) {
    case IF_DESCR:
    case IF_PHYS_ADDRESS: return SNMP_TAG_OCTET_STRING;
    case IF_SPEED:
    case IF_OUT_QLEN: return SNMP_TAG_GAUGE32;
    case IF_LAST_CHANGE: return SNMP_TAG_TIMETICKS;
    case IF_SPECIFIC: return SNMP_TAG_OBJECT_ID;
    default: return column >= IF_IN_OCTETS && column <= IF_OUT_ERRORS ? SNMP_TAG_COUNTER32 : SNMP_TAG_INTEGER;
    }
}

// The interfaces table of one request: read from the library once, at the request's first cell
// of the group, and kept in the request's area until the request ends. Every var-bind and every
// round of a GetBulk answers from that one moment without asking the kernel again; the next
// request reads afresh, so its counters are those of its own moment.
struct IfTable {
    // Tells an empty table from one the library failed to deliver.
    bool read = false;
    std::vector<M2_INTERFACETBL> rows; // in ifIndex order
};

// The request area holds the table as a plain pointer, so the cast has to name the type that
// tableOf allocated; otherwise the vector's memory would not be released properly.
void tableRelease(void *table) { delete (IfTable *)table; }

// The callback of m2IfTblEach. It copies the row, so the kept table does not depend on the
// library's storage.
void tableKeep(const M2_INTERFACETBL *row, void *table) { ((IfTable *)table)->rows.push_back(*row); }

// The request's table; without a request area (no memory) it is read into own for this call.
const IfTable &tableOf(SnmpPkt *pkt, IfTable &own)
{
    SnmpRequestArea *area = snmpRequestArea(pkt);
    if (area != nullptr && area->ifTable != nullptr)
        return *(const IfTable *)area->ifTable;
    // With nothrow a lack of memory gives null instead of an exception, and the rows go into own.
    // The result may therefore refer to the caller's own object, which has to live as long as a
    // row taken from it is in use.
    IfTable *kept = area != nullptr ? new (std::nothrow) IfTable : nullptr;
    IfTable &table = kept != nullptr ? *kept : own;
    table.read = m2IfTblEach(tableKeep, &table) == 0;
    // A failed read is kept too, so later cells of the request meet the same outcome instead of
    // asking the library again. The release function is set along with the table so that the area
    // can free it.
    if (kept != nullptr) {
        area->ifTable = kept;
        area->ifTableRelease = tableRelease;
    }
    return table;
}

// The row of the index (exact), or the first row at or after it; null when there is none.
const M2_INTERFACETBL *rowOf(const IfTable &table, SnmpArc index, bool exact)
{
    // The rows are in ifIndex order, so the first one that passes the >= test is also the lowest.
    // With rows 1 and 3, index 2 gives null when exact and row 3 otherwise.
    for (const M2_INTERFACETBL &row : table.rows)
        if (exact ? (SnmpArc)row.ifIndex == index : (SnmpArc)row.ifIndex >= index)
            return &row;
    return nullptr;
}

void interfacesGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool instance0 = tcount == 1 && tlist[0] == 0;
    IfTable own;
    // For an instance other than .0 the table is not read at all.
    const IfTable *table = instance0 ? &tableOf(pkt, own) : nullptr;
    bool read = table != nullptr && table->read;
    // A failed read is answered with genErr below, so a count of 0 stands for an empty table
    // alone.
    int32_t number = read ? (int32_t)table->rows.size() : 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!instance0)
            getproc_nosuchins(pkt, v);
        else if (!read)
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        else
            getproc_got_int32(pkt, v, number);
    }
}

// The column reader: answers v with its column of the row.
void ifEntryInfoGet(SnmpPkt *pkt, SnmpVb *v, const M2_INTERFACETBL &row)
{
    // Listed in the order of columns 10 to 20, so that the column minus IF_IN_OCTETS is the index:
    // IF_OUT_OCTETS gives 16 - 10 = 6, which is row.ifOutOctets.
    const uint32_t counters[] = {row.ifInOctets,      row.ifInUcastPkts,     row.ifInNUcastPkts, row.ifInDiscards,
                                 row.ifInErrors,      row.ifInUnknownProtos, row.ifOutOctets,    row.ifOutUcastPkts,
                                 row.ifOutNUcastPkts, row.ifOutDiscards,     row.ifOutErrors};
    switch (v->lastMatch) {
    case IF_INDEX: getproc_got_int32(pkt, v, row.ifIndex); break;
    case IF_DESCR: {
        char d[160];
        // The row plays no part here: each interface shows the same description of the card.
        if (snmpMib2Describe(d, sizeof d, 0) < 0) {
            snmpSendDmError(pkt, v, SNMP_STEP_GET);
            break;
        }
        getproc_got_string(pkt, v, (uint32_t)strlen(d), (uint8_t *)d, 0, SNMP_TAG_OCTET_STRING);
        break;
    }
    case IF_TYPE: getproc_got_int32(pkt, v, row.ifType); break;
    case IF_MTU: getproc_got_int32(pkt, v, row.ifMtu); break;
    case IF_SPEED: getproc_got_uint32(pkt, v, row.ifSpeed, SNMP_TAG_GAUGE32); break;
    case IF_PHYS_ADDRESS:
        getproc_got_string(pkt, v, row.ifPhysAddress.addrLength, (uint8_t *)row.ifPhysAddress.phyAddress, 0,
                           SNMP_TAG_OCTET_STRING);
        break;
    case IF_ADMIN_STATUS: getproc_got_int32(pkt, v, row.ifAdminStatus); break;
    case IF_OPER_STATUS: getproc_got_int32(pkt, v, row.ifOperStatus); break;
    case IF_LAST_CHANGE: getproc_got_uint32(pkt, v, row.ifLastChange, SNMP_TAG_TIMETICKS); break;
    case IF_OUT_QLEN: getproc_got_uint32(pkt, v, row.ifOutQLen, SNMP_TAG_GAUGE32); break;
    case IF_SPECIFIC: {
        SnmpArc id[M2_MAX_OID];
        // At least two arcs are sent, so an empty identifier becomes 0.0 and a single arc gets a 0
        // after it. More than M2_MAX_OID arcs are cut off, which keeps the loop and the length
        // inside id.
        uint32_t n = row.ifSpecific.idLength < 2 ? 2 : row.ifSpecific.idLength;
        for (uint32_t i = 0; i < n && i < M2_MAX_OID; i++)
            id[i] = i < row.ifSpecific.idLength ? row.ifSpecific.idArray[i] : 0;
        getproc_got_object_id(pkt, v, (int)(n < M2_MAX_OID ? n : M2_MAX_OID), id, 0);
        break;
    }
    default:
        if (v->lastMatch >= IF_IN_OCTETS && v->lastMatch <= IF_OUT_ERRORS)
            getproc_got_uint32(pkt, v, counters[v->lastMatch - IF_IN_OCTETS], SNMP_TAG_COUNTER32);
        else
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        break;
    }
}

void ifEntryGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    IfTable own;
    const M2_INTERFACETBL *row = nullptr;
    // ifIndex is signed but is compared as unsigned; the limit keeps a large arc from matching a
    // negative index.
    if (tcount == 1 && tlist[0] <= 0x7FFFFFFFu)
        row = rowOf(tableOf(pkt, own), tlist[0], true);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        if (row != nullptr)
            ifEntryInfoGet(pkt, v, *row);
        else
            getproc_nosuchins(pkt, v);
}

void ifEntryNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    SnmpArc from = 0;
    IfTable own;
    const M2_INTERFACETBL *row = nullptr;
    // rowOf also accepts an equal index, so from has to lie past the instance asked after already.
    // One row then serves the whole group, whose var-binds differ by column.
    if (snmpNextIndex(tcount, tlist, &from, 1, 0x7FFFFFFFu) == 0)
        row = rowOf(tableOf(pkt, own), from, false);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == nullptr) {
            nextproc_no_next(pkt, v);
            continue;
        }
        SnmpArc index = (SnmpArc)row->ifIndex;
        nextproc_next_instance(pkt, v, 1, &index);
        ifEntryInfoGet(pkt, v, *row);
    }
}

// The save area of a write: the row's administrative state and the LAA request before it.
struct Save {
    int32_t adminStatus;
    uint8_t laa[6];
    // 0 when the key could not be read in the test step; the undo then has nothing to put back.
    uint8_t haveLaa;
    uint8_t changed; // the set step changed the state
};

void ifEntryTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount != 1 || tlist[0] > 0x7FFFFFFFu) {
            testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
            continue;
        }
        // Each var-bind gets a Save of its own, because ifEntryUndo deals with one var-bind at a
        // time and not with the group.
        if (snmpAllocatePrivate(SNMP_STEP_TEST, v, SNMP_KIND_STRUCT, sizeof(Save)) != 0) {
            testproc_error(pkt, v, SNMP_ERR_RESOURCEUNAVAILABLE);
            continue;
        }
        Save *save = (Save *)v->priv;
        if (v->lastMatch == IF_PHYS_ADDRESS) {
            // the card's own interface only; the address is written in the set step
            if (tlist[0] != 1) {
                testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
            } else if (v->value.tag != SNMP_TAG_OCTET_STRING || v->value.v.str.length != sizeof save->laa) {
                // A value of the wrong type gets this answer too, not just one that is not 6 bytes
                // long.
                testproc_error(pkt, v, SNMP_ERR_WRONGLENGTH);
            } else {
                save->haveLaa = dmGetStruct(cKeySnmpLaaChanging, save->laa, sizeof save->laa, 0) >= 0;
                testproc_good(pkt, v);
            }
        } else if (v->lastMatch == IF_ADMIN_STATUS) {
            // Only the index is filled in, as the key of the lookup. The state is fetched at this
            // moment because the set step compares the new value with it and the undo restores it.
            M2_INTERFACETBL row = {};
            row.ifIndex = (int32_t)tlist[0];
            if (v->value.v.i32 < 1 || v->value.v.i32 > 3) {
                testproc_error(pkt, v, SNMP_ERR_WRONGVALUE);
            } else if (m2IfTblEntryGet(M2_EXACT_VALUE, &row) != 0) {
                testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
            } else {
                save->adminStatus = row.ifAdminStatus;
                testproc_good(pkt, v);
            }
        } else {
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        }
    }
}

// Reached through v->undo, which ifEntrySet installs after a successful write. An LAA request that
// had no readable old value, and a state the set step left as it was, count as undone without a
// write.
void ifEntryUndo(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    const Save *save = (const Save *)vb->priv;
    bool ok = save != nullptr && tcount == 1;
    if (ok && vb->lastMatch == IF_PHYS_ADDRESS)
        ok = !save->haveLaa || dmSetStruct(cKeySnmpLaaChanging, save->laa, sizeof save->laa, 0) >= 0;
    else if (ok && save->changed) {
        M2_IFSETTBL back = {(int32_t)tlist[0], save->adminStatus};
        ok = m2IfTblEntrySet(M2_IF_SET_ADMIN_STATUS, &back) == 0;
    }
    if (ok)
        undoproc_good(pkt, vb);
    else
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
}

void ifEntrySet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        // Without its saved state a write could not be taken back, so a null pointer ends in
        // commitFailed.
        Save *save = (Save *)v->priv;
        bool ok = save != nullptr && tcount == 1;
        if (ok && v->lastMatch == IF_PHYS_ADDRESS) {
            // the agent's task turns the request into the card's new MAC address
            ok = dmSetStruct(cKeySnmpLaaChanging, v->value.v.str.bytes, v->value.v.str.length, 0) >= 0;
        } else if (ok && v->lastMatch == IF_ADMIN_STATUS) {
            // the library changes only the card's own device: any other is commitFailed
            M2_IFSETTBL change = {(int32_t)tlist[0], v->value.v.i32};
            // Writing the state an interface already has makes no library call and succeeds on
            // other interfaces too: 1 over 1 is good, while 2 over 1 depends on the library. The
            // flag tells the undo whether there is a state to restore.
            save->changed = v->value.v.i32 != save->adminStatus;
            ok = !save->changed || m2IfTblEntrySet(M2_IF_SET_ADMIN_STATUS, &change) == 0;
        } else {
            ok = false;
        }
        if (!ok) {
            // No undo is installed for a var-bind that failed, so its private area is given back
            // here. The loop then goes on with the rest of the group.
            if (v->priv != nullptr && v->privRelease != nullptr)
                v->privRelease(v);
            setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
            continue;
        }
        v->undo = ifEntryUndo;
        setproc_good(pkt, v);
    }
}

} // namespace

extern "C" {

int snmpMib2InterfacesGroupInit(void)
{
    SnmpArc oid[kGroupLength + 3];
    memcpy(oid, kGroup, sizeof kGroup);
    int result = 0;
    SnmpMibLeaf number = {};
    number.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    number.get = interfacesGet;
    oid[kGroupLength] = kNumber;
    int r = snmpdLeafAdd(kGroupLength + 1, oid, &number);
    // A leaf that is already in the tree is not a failure, so the group can be registered again
    // without a -1 for it.
    if (r != 0 && r != SNMP_TREE_EEXIST)
        result = -1;
    oid[kGroupLength] = kTable;
    oid[kGroupLength + 1] = kEntry;
    for (SnmpArc column = IF_INDEX; column <= kColumns; column++) {
        oid[kGroupLength + 2] = column;
        SnmpMibLeaf leaf = {};
        bool writable = column == IF_PHYS_ADDRESS || column == IF_ADMIN_STATUS;
        leaf.type = SNMP_LEAF | (writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | tagOf(column);
        leaf.get = ifEntryGet;
        leaf.next = ifEntryNext;
        // ifEntryTest and ifEntrySet know these two columns and refuse others, so another writable
        // column needs a branch in both and in the undo.
        if (writable) {
            leaf.test = ifEntryTest;
            leaf.set = ifEntrySet;
        }
        r = snmpdLeafAdd(kGroupLength + 3, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // extern "C"
