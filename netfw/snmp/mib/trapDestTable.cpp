// The trap destination group ENT.2.13.1: the destination count, the IPv4 trap destination
// table (one leaf whose instance is column.row), the test trap, the trap source, the filter
// delay, the FQDN count and the FQDN table (column.a.b.c.d). Writes work on a private copy of
// the record and store it whole with the count of its used rows.
#include <stdio.h>
#include <string.h>

#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpLeaf.h"
#include "snmpTrapDest.h"
#include "vslBytes.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr SnmpArc kGroup[] = {SNMP_ENT_ARCS, 2, 13, 1};
constexpr int kGroupLength = SNMP_ENT_LENGTH + 3;
enum { DEST_NUM = 1, DEST_TABLE = 2, TEST = 3, SOURCE = 4, FILTER_DELAY = 5, FQDN_NUM = 6, FQDN_TABLE = 7 };

constexpr uint32_t kTableSize = TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE;
constexpr uint32_t kFqdnSize = TRAP_FQDN_ROWS * TRAP_FQDN_ROW_SIZE;
constexpr int kPmlEntries = 10, kPmlEntrySize = 36;
constexpr int kQueryRow = 4; // the answer's row when the requester has none

uint16_t u16At(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void u16Put(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

uint8_t *rowOf(uint8_t *table, int row) { return table + (row - 1) * TRAP_DEST_ROW_SIZE; }

// The last column of a kind: its PML column.
int pmlColumn(uint8_t kind) { return kind == 2 ? 12 : 9; }

uint32_t usedRows(const uint8_t *table)
{
    uint32_t n = 0;
    for (int r = 0; r < TRAP_DEST_ROWS; r++)
        n += table[r * TRAP_DEST_ROW_SIZE + TRAP_DEST_KIND] != 0;
    return n;
}

bool integerTag(uint8_t tag)
{
    return tag == SNMP_TAG_INTEGER || tag == SNMP_TAG_COUNTER32 || tag == SNMP_TAG_GAUGE32 ||
           tag == SNMP_TAG_TIMETICKS || tag == SNMP_TAG_UINTEGER32;
}

// The requester as a destination row: kind 1 from an IPv4 source (IPX is not carried here);
// other families leave the row empty.
void trap_addr_save(uint8_t *row, const SnmpPkt *pkt)
{
    if (pkt->sender[1] != RTOS_AF_INET)
        return;
    row[TRAP_DEST_KIND] = 1;
    memcpy(row + TRAP_DEST_ADDRESS, pkt->sender + 4, 4);
    u16Put(row + TRAP_DEST_PORT, (uint16_t)(pkt->sender[2] << 8 | pkt->sender[3]));
    u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 2);
}

void net_addr_to_trap_addr(uint8_t *row)
{
    if (row[TRAP_DEST_KIND] == 1) {
        u16Put(row + TRAP_DEST_PORT, 162);
    } else if (row[TRAP_DEST_KIND] == 2) {
        row[TRAP_DEST_SOCKET] = 0x90;
        row[TRAP_DEST_SOCKET + 1] = 0x10;
    }
}

void addDefaults(uint8_t *row, const SnmpPkt *pkt)
{
    trapDestDefaults(row, pkt->priv != nullptr ? *(const uint8_t *)pkt->priv : 0, pkt->version == SNMP_VERSION_3);
}

// The record and its count stored: 0, or -1 after the genErr answer.
int storeTable(SnmpPkt *pkt, SnmpVb *vb, const uint8_t *table)
{
    if (dmSetStruct(cKeyTrapDestTableWithPml, table, kTableSize, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyTrapDestTableWithPml");
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return -1;
    }
    if (dmSetUint32(cKeyTrapDestNum, usedRows(table), 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyTrapDestNum");
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return -1;
    }
    return 0;
}

// The answer's name: trapDestTable.1.row.
int renameToRow(SnmpVb *vb, int row)
{
    uint32_t count = kGroupLength + 3;
    SnmpArc *arcs = (SnmpArc *)snmpdMemoryAlloc(count * sizeof(SnmpArc));
    if (arcs == nullptr)
        return -1;
    memcpy(arcs, kGroup, sizeof kGroup);
    arcs[kGroupLength] = DEST_TABLE;
    arcs[kGroupLength + 1] = 1;
    arcs[kGroupLength + 2] = (SnmpArc)row;
    snmpdMemoryFree(vb->name.arcs);
    vb->name.arcs = arcs;
    vb->name.count = count;
    return 0;
}

// A Set of the leaf itself: the requester removes (0), adds (1) or looks for (other) itself.
int requesterWrite(SnmpPkt *pkt, SnmpVb *vb, uint8_t *table)
{
    int32_t value = integerTag(vb->value.tag) ? vb->value.v.i32 : -1;
    uint8_t me[TRAP_DEST_ROW_SIZE] = {};
    trap_addr_save(me, pkt);
    int answerRow = kQueryRow;
    bool changed = false;
    if (value == 0) {
        for (int r = 1; r <= TRAP_DEST_ROWS; r++) {
            uint8_t *row = rowOf(table, r);
            if (!trap_addr_match(row, me))
                continue;
            uint16_t owner = u16At(row + TRAP_DEST_OWNER) & (uint16_t)~2u;
            u16Put(row + TRAP_DEST_OWNER, owner);
            if (owner == 0)
                memset(row, 0, TRAP_DEST_ROW_SIZE);
            answerRow = r;
            changed = true;
        }
    } else if (value == 1) {
        for (int r = 1; r <= TRAP_DEST_ROWS && answerRow == kQueryRow; r++)
            if (trap_addr_match(rowOf(table, r), me)) {
                uint8_t *row = rowOf(table, r);
                u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 2);
                answerRow = r;
            }
        for (int r = 1; r <= TRAP_DEST_ROWS && answerRow == kQueryRow && me[TRAP_DEST_KIND] != 0; r++) {
            uint8_t *row = rowOf(table, r);
            if (row[TRAP_DEST_KIND] != 0)
                continue;
            memcpy(row, me, TRAP_DEST_ROW_SIZE);
            net_addr_to_trap_addr(row);
            addDefaults(row, pkt);
            answerRow = r;
        }
        // no free row, or a source that gives no address
        if (answerRow == kQueryRow) {
            testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
            return -1;
        }
        changed = true;
    } else {
        value = 0;
        for (int r = TRAP_DEST_ROWS; r >= 1; r--)
            if (trap_addr_match(rowOf(table, r), me)) {
                answerRow = r;
                value = 1;
            }
    }
    vb->value.tag = SNMP_TAG_INTEGER;
    vb->value.v.i32 = value;
    if (renameToRow(vb, answerRow) != 0) {
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return -1;
    }
    return changed ? storeTable(pkt, vb, table) : 0;
}

// One column of a used row; 0, or the error status.
int columnWrite(const SnmpPkt *pkt, const SnmpVb *vb, uint8_t *row, SnmpArc column)
{
    bool ipx = row[TRAP_DEST_KIND] == 2;
    const SnmpValue &v = vb->value;
    bool isInt = v.tag == SNMP_TAG_INTEGER;
    int32_t n = v.v.i32;
    if (column == 1) {
        if (!isInt || n < 0 || n > 2)
            return SNMP_ERR_BADVALUE;
        if (n == 0) {
            memset(row, 0, TRAP_DEST_ROW_SIZE);
            return 0;
        }
        row[TRAP_DEST_KIND] = (uint8_t)n;
        u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 2);
        return 0;
    }
    // the columns after the address, common to both kinds
    int common = ipx ? (int)column - 3 : (int)column;
    if (!ipx && column == 2) {
        if (v.tag != SNMP_TAG_IPADDRESS)
            return SNMP_ERR_BADVALUE;
        memcpy(row + TRAP_DEST_ADDRESS, v.v.ip, 4);
        return 0;
    }
    if (!ipx && column == 3) {
        if (!isInt)
            return SNMP_ERR_BADVALUE;
        u16Put(row + TRAP_DEST_PORT, (uint16_t)n);
        return 0;
    }
    if (ipx && column >= 2 && column <= 6) {
        if (column == 3) {
            if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length != 6)
                return SNMP_ERR_BADVALUE;
            memcpy(row + TRAP_DEST_NODE, v.v.str.bytes, 6);
            return 0;
        }
        if (!isInt)
            return SNMP_ERR_BADVALUE;
        switch (column) {
        case 2:
            for (int i = 0; i < 4; i++)
                row[TRAP_DEST_ADDRESS + i] = (uint8_t)((uint32_t)n >> (24 - 8 * i));
            return 0;
        case 4:
            row[TRAP_DEST_SOCKET] = (uint8_t)((uint32_t)n >> 8);
            row[TRAP_DEST_SOCKET + 1] = (uint8_t)n;
            return 0;
        case 5:
            if (n < 1 || n > 4)
                return SNMP_ERR_BADVALUE;
            row[TRAP_DEST_IPX_TYPE] = (uint8_t)n;
            return 0;
        default:
            if (n < -128 || n > 127)
                return SNMP_ERR_BADVALUE;
            row[TRAP_DEST_IPX_SIGNED] = (uint8_t)(int8_t)n;
            return 0;
        }
    }
    switch (common) {
    case 4: // community
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length < 1 || v.v.str.length > 32)
            return SNMP_ERR_BADVALUE;
        memset(row + TRAP_DEST_COMMUNITY, 0, 33);
        memcpy(row + TRAP_DEST_COMMUNITY, v.v.str.bytes, v.v.str.length);
        return 0;
    case 5: // version code; SNMPv3 notifications only from an SNMPv3 request
        if (!isInt || n < 0 || n > 3 || (n == 2 && pkt->version != SNMP_VERSION_3))
            return SNMP_ERR_BADVALUE;
        row[TRAP_DEST_VERSION] = (uint8_t)n;
        return 0;
    case 6:
        if (!isInt || n < 0 || n > 65535)
            return SNMP_ERR_BADVALUE;
        u16Put(row + TRAP_DEST_TIMEOUT, (uint16_t)n);
        return 0;
    case 7:
        if (!isInt || n < 0 || n > 255)
            return SNMP_ERR_BADVALUE;
        row[TRAP_DEST_RETRIES] = (uint8_t)n;
        return 0;
    default: return SNMP_ERR_NOSUCHNAME; // the owner flags, the PML column, beyond
    }
}

} // namespace

extern "C" {

void trapDestDefaults(uint8_t *row, int port, int v3)
{
    char community[33] = "public";
    uint32_t ports = 1;
    if (dmGetUint32(cKeyBpNumPorts, &ports, 0) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "snmpParsePort, dmGet of cKeyBpNumPorts failed: %x",
                  (unsigned)errnoGet());
    else if (ports > 1)
        snprintf(community, sizeof community, "public.%u", (unsigned)(port & 0xFF) + 1u);
    memset(row + TRAP_DEST_COMMUNITY, 0, 33);
    memcpy(row + TRAP_DEST_COMMUNITY, community, strlen(community));
    row[TRAP_DEST_VERSION] = v3 ? 2 : 0;
    u16Put(row + TRAP_DEST_TIMEOUT, 2);
    row[TRAP_DEST_RETRIES] = 3;
}

int trap_addr_match(const uint8_t *a, const uint8_t *b)
{
    if (a[TRAP_DEST_KIND] != b[TRAP_DEST_KIND])
        return 0;
    if (a[TRAP_DEST_KIND] == 1)
        return memcmp(a + TRAP_DEST_ADDRESS, b + TRAP_DEST_ADDRESS, 4) == 0;
    if (a[TRAP_DEST_KIND] == 2)
        return memcmp(a + TRAP_DEST_NODE, b + TRAP_DEST_NODE, 6) == 0;
    return 0;
}

// ---- the scalars

void trap_get(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    uint32_t key = lastMatch == DEST_NUM       ? cKeyTrapDestNum
                   : lastMatch == SOURCE       ? cKeyTrapSource
                   : lastMatch == FILTER_DELAY ? cKeyTrapFilterDelay
                   : lastMatch == FQDN_NUM     ? cKeyTrapFQDNNum
                                               : 0;
    uint32_t v = 0;
    if (key == 0) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    if (dmGetUint32(key, &v, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
        return;
    }
    getproc_got_int32(pkt, vb, (int32_t)v);
}

void trap_next(SnmpArc lastMatch, int tcount, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    SnmpArc zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    trap_get(lastMatch, 1, &zero, pkt, vb);
}

void trap_test(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0) {
        testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        return;
    }
    uint32_t v = (uint32_t)vb->value.v.i32;
    int r;
    switch (lastMatch) {
    case SOURCE:
        if (vb->value.v.i32 < 0 || v > 3) {
            testproc_error(pkt, vb, SNMP_ERR_BADVALUE);
            return;
        }
        r = dmSetUint32(cKeyTrapSource, v, 0);
        break;
    case TEST: r = dmSetUint32(cKeyTrapTest, v, 0); break;
    case FILTER_DELAY:
        r = dmSetUint32(cKeyTrapFilterDelay, v, 0);
        if (r >= 0)
            trapFilterReset();
        break;
    default: testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME); return;
    }
    if (r < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
        return;
    }
    testproc_good(pkt, vb);
}

void trap_set(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { setproc_good(pkt, vb); }

// ---- trapDestTable

void trapDestTable_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount == 1) {
        testproc_error(pkt, vb, vb->value.tag == SNMP_TAG_INTEGER ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_BADVALUE);
        return;
    }
    if (tcount > 2 || (tcount == 2 && (tlist[1] < 1 || tlist[1] > TRAP_DEST_ROWS))) {
        testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        return;
    }
    uint8_t *table = (uint8_t *)snmpdMemoryAlloc(kTableSize);
    if (table == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "trapDestTable_test() trapAddr cacheDmaMalloc failed");
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    if (dmGetStruct(cKeyTrapDestTableWithPml, table, kTableSize, 0) < 0) {
        snmpdMemoryFree(table);
        snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
        return;
    }
    int done = 0;
    if (tcount == 0) {
        done = requesterWrite(pkt, vb, table);
    } else {
        SnmpArc column = tlist[0];
        uint8_t *row = rowOf(table, (int)tlist[1]);
        int status = 0;
        if (row[TRAP_DEST_KIND] == 0) {
            // an empty row takes only its kind
            int32_t n = vb->value.v.i32;
            if (column != 1)
                status = SNMP_ERR_NOSUCHNAME;
            else if (vb->value.tag != SNMP_TAG_INTEGER || n < 0 || n > 2)
                status = SNMP_ERR_BADVALUE;
            else if (n != 0) {
                row[TRAP_DEST_KIND] = (uint8_t)n;
                u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 2);
                if (n == 1)
                    u16Put(row + TRAP_DEST_PORT, 162);
                addDefaults(row, pkt);
            }
        } else {
            status = columnWrite(pkt, vb, row, column);
        }
        if (status != 0) {
            testproc_error(pkt, vb, status);
            done = -1;
        } else {
            done = storeTable(pkt, vb, table);
        }
    }
    snmpdMemoryFree(table);
    if (done == 0)
        testproc_good(pkt, vb);
}

namespace {

// The value of column.row[.entry] of the record; false when there is none.
bool destValue(SnmpPkt *pkt, SnmpVb *vb, const uint8_t *table, int tcount, const SnmpArc *tlist, bool answer)
{
    if (tcount < 2 || tcount > 3 || tlist[1] < 1 || tlist[1] > TRAP_DEST_ROWS)
        return false;
    const uint8_t *row = table + (tlist[1] - 1) * TRAP_DEST_ROW_SIZE;
    uint8_t kind = row[TRAP_DEST_KIND];
    SnmpArc column = tlist[0];
    if (kind == 0 || column < 1 || (int)column > pmlColumn(kind))
        return false;
    if ((int)column == pmlColumn(kind)) {
        if (tcount != 3 || tlist[2] < 1 || tlist[2] > kPmlEntries)
            return false;
        const uint8_t *entry = row + TRAP_DEST_PML + (tlist[2] - 1) * kPmlEntrySize;
        uint32_t count;
        memcpy(&count, entry, 4);
        if (!answer)
            return true;
        SnmpArc arcs[8];
        count = count > 8 ? 8 : count;
        memcpy(arcs, entry + 4, count * 4);
        getproc_got_object_id(pkt, vb, (int)count, arcs, 0);
        return true;
    }
    if (tcount != 2)
        return false;
    if (!answer)
        return true;
    bool ipx = kind == 2;
    int common = ipx ? (int)column - 3 : (int)column;
    if (column == 1) {
        getproc_got_int32(pkt, vb, kind);
    } else if (!ipx && column == 2) {
        uint32_t a;
        memcpy(&a, row + TRAP_DEST_ADDRESS, 4);
        getproc_got_ip_address(pkt, vb, a);
    } else if (!ipx && column == 3) {
        getproc_got_int32(pkt, vb, u16At(row + TRAP_DEST_PORT));
    } else if (ipx && column == 2) {
        getproc_got_int32(pkt, vb, (int32_t)getBe32(row + TRAP_DEST_ADDRESS));
    } else if (ipx && column == 3) {
        getproc_got_string(pkt, vb, 6, (uint8_t *)row + TRAP_DEST_NODE, 0, SNMP_TAG_OCTET_STRING);
    } else if (ipx && column == 4) {
        getproc_got_int32(pkt, vb, (int16_t)(row[TRAP_DEST_SOCKET] << 8 | row[TRAP_DEST_SOCKET + 1]));
    } else if (ipx && column == 5) {
        getproc_got_int32(pkt, vb, row[TRAP_DEST_IPX_TYPE]);
    } else if (ipx && column == 6) {
        getproc_got_int32(pkt, vb, (int8_t)row[TRAP_DEST_IPX_SIGNED]);
    } else if (common == 4) {
        uint32_t n = (uint32_t)strnlen((const char *)row + TRAP_DEST_COMMUNITY, 32);
        getproc_got_string(pkt, vb, n, (uint8_t *)row + TRAP_DEST_COMMUNITY, 0, SNMP_TAG_OCTET_STRING);
    } else if (common == 5) {
        getproc_got_int32(pkt, vb, row[TRAP_DEST_VERSION]);
    } else if (common == 6) {
        getproc_got_int32(pkt, vb, u16At(row + TRAP_DEST_TIMEOUT));
    } else if (common == 7) {
        getproc_got_int32(pkt, vb, row[TRAP_DEST_RETRIES]);
    } else {
        getproc_got_int32(pkt, vb, (int16_t)u16At(row + TRAP_DEST_OWNER));
    }
    return true;
}

// An instance of the walk exists: a used row's column of its kind, or a used PML entry of a row
// that carries registrations.
bool destInstance(const uint8_t *table, SnmpArc column, int row, int entry)
{
    const uint8_t *r = table + (row - 1) * TRAP_DEST_ROW_SIZE;
    uint8_t kind = r[TRAP_DEST_KIND];
    if (kind == 0 || (int)column > pmlColumn(kind))
        return false;
    if ((int)column < pmlColumn(kind))
        return entry == 0;
    if (entry == 0 || (u16At(r + TRAP_DEST_OWNER) & 1) == 0)
        return false;
    uint32_t count;
    memcpy(&count, r + TRAP_DEST_PML + (entry - 1) * kPmlEntrySize, 4);
    return count != 0;
}

} // namespace

void trapDestTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t table[kTableSize];
    if (dmGetStruct(cKeyTrapDestTableWithPml, table, sizeof table, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
        return;
    }
    if (!destValue(pkt, vb, table, tcount, tlist, true))
        getproc_nosuchins(pkt, vb);
}

// The walk answers the instances in their order: column by column, the rows of each column,
// the PML entries of a row in entry order.
void trapDestTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t table[kTableSize];
    if (dmGetStruct(cKeyTrapDestTableWithPml, table, sizeof table, 0) < 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    for (SnmpArc column = 1; column <= 12; column++)
        for (int row = 1; row <= TRAP_DEST_ROWS; row++)
            for (int entry = 0; entry <= kPmlEntries; entry++) {
                if (!destInstance(table, column, row, entry))
                    continue;
                SnmpArc inst[3] = {column, (SnmpArc)row, (SnmpArc)entry};
                int n = entry == 0 ? 2 : 3;
                if (oidcmp2(n, inst, tcount, tlist) <= 0)
                    continue;
                nextproc_next_instance(pkt, vb, n, inst);
                destValue(pkt, vb, table, n, inst, true);
                return;
            }
    nextproc_no_next(pkt, vb);
}

// ---- trapFQDNTable

namespace {

uint32_t fqdnAddress(const uint8_t *fqdn, int row)
{
    uint32_t a;
    memcpy(&a, fqdn + row * TRAP_FQDN_ROW_SIZE, 4);
    return a;
}

int resolveTrapIpToRow(const uint8_t *fqdn, uint32_t address)
{
    for (int r = 0; r < TRAP_FQDN_ROWS; r++)
        if (address != 0 && fqdnAddress(fqdn, r) == address)
            return r;
    return -1;
}

// The address (network order) of instance arcs 1 to 4; false when an arc is above 255.
bool instanceAddress(const SnmpArc *arcs, uint32_t *address)
{
    uint8_t b[4];
    for (int i = 0; i < 4; i++) {
        if (arcs[i] > 255)
            return false;
        b[i] = (uint8_t)arcs[i];
    }
    memcpy(address, b, 4);
    return true;
}

int ipAddrInTrapDestTable(uint32_t address)
{
    if (address == 0)
        return 0;
    uint8_t table[kTableSize];
    if (dmGetStruct(cKeyTrapDestTableWithPml, table, sizeof table, 0) < 0)
        return 0;
    // every IPv4 row: a row freed before it does not hide a later one
    for (int r = 0; r < TRAP_DEST_ROWS; r++) {
        const uint8_t *row = table + r * TRAP_DEST_ROW_SIZE;
        if (row[TRAP_DEST_KIND] == 1 && memcmp(row + TRAP_DEST_ADDRESS, &address, 4) == 0)
            return 1;
    }
    return 0;
}

bool fqdnValue(SnmpPkt *pkt, SnmpVb *vb, const uint8_t *fqdn, int tcount, const SnmpArc *tlist)
{
    uint32_t address;
    if (tcount != 5 || (tlist[0] != 1 && tlist[0] != 2) || !instanceAddress(tlist + 1, &address))
        return false;
    int r = resolveTrapIpToRow(fqdn, address);
    if (r < 0)
        return false;
    if (tlist[0] == 1) {
        getproc_got_ip_address(pkt, vb, address);
    } else {
        const char *name = (const char *)fqdn + r * TRAP_FQDN_ROW_SIZE + 4;
        getproc_got_string(pkt, vb, (uint32_t)strnlen(name, 255), (uint8_t *)name, 0, SNMP_TAG_OCTET_STRING);
    }
    return true;
}

} // namespace

void trapFQDNTable_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint32_t address;
    if (tcount != 5 || tlist[0] != 2) {
        testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        return;
    }
    if (!instanceAddress(tlist + 1, &address) || vb->value.tag != SNMP_TAG_OCTET_STRING ||
        vb->value.v.str.length > 255) {
        testproc_error(pkt, vb, SNMP_ERR_BADVALUE);
        return;
    }
    uint8_t fqdn[kFqdnSize];
    if (dmGetStruct(cKeyTrapFQDNTable, fqdn, sizeof fqdn, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
        return;
    }
    int r = resolveTrapIpToRow(fqdn, address);
    uint32_t length = vb->value.v.str.length;
    if (length == 0) {
        if (r < 0) {
            testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
            return;
        }
        memset(fqdn + r * TRAP_FQDN_ROW_SIZE, 0, TRAP_FQDN_ROW_SIZE);
    } else {
        if (r < 0) {
            if (ipAddrInTrapDestTable(address))
                for (int k = 0; k < TRAP_FQDN_ROWS && r < 0; k++)
                    if (fqdnAddress(fqdn, k) == 0)
                        r = k;
            if (r < 0) {
                testproc_error(pkt, vb, SNMP_ERR_BADVALUE);
                return;
            }
            memcpy(fqdn + r * TRAP_FQDN_ROW_SIZE, &address, 4);
        }
        char *name = (char *)fqdn + r * TRAP_FQDN_ROW_SIZE + 4;
        memset(name, 0, 256);
        memcpy(name, vb->value.v.str.bytes, length);
    }
    uint32_t used = 0;
    for (int k = 0; k < TRAP_FQDN_ROWS; k++)
        used += fqdnAddress(fqdn, k) != 0 || fqdn[k * TRAP_FQDN_ROW_SIZE + 4] != 0;
    if (dmSetStruct(cKeyTrapFQDNTable, fqdn, sizeof fqdn, 0) < 0 || dmSetUint32(cKeyTrapFQDNNum, used, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyTrapFQDNTable");
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    testproc_good(pkt, vb);
}

void trapFQDNTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t fqdn[kFqdnSize];
    if (dmGetStruct(cKeyTrapFQDNTable, fqdn, sizeof fqdn, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
        return;
    }
    if (!fqdnValue(pkt, vb, fqdn, tcount, tlist))
        getproc_nosuchins(pkt, vb);
}

// In instance order: the addresses of column 1, then the names of column 2, rows by address.
void trapFQDNTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t fqdn[kFqdnSize];
    if (dmGetStruct(cKeyTrapFQDNTable, fqdn, sizeof fqdn, 0) < 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    bool found = false;
    SnmpArc best[5] = {};
    for (SnmpArc column = 1; column <= 2; column++)
        for (int r = 0; r < TRAP_FQDN_ROWS; r++) {
            uint32_t a = fqdnAddress(fqdn, r);
            if (a == 0)
                continue;
            SnmpArc inst[5] = {column};
            ip_to_llist((const uint8_t *)&a, inst + 1);
            if (oidcmp2(5, inst, tcount, tlist) > 0 && (!found || oidcmp2(5, inst, 5, best) < 0)) {
                memcpy(best, inst, sizeof inst);
                found = true;
            }
        }
    if (!found) {
        nextproc_no_next(pkt, vb);
        return;
    }
    nextproc_next_instance(pkt, vb, 5, best);
    fqdnValue(pkt, vb, fqdn, 5, best);
}

void trapTable_set(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { setproc_good(pkt, vb); }

int snmpTrapDestMibInit(void)
{
    struct Arc {
        SnmpArc arc;
        uint32_t access;
        uint32_t tag;
        SnmpLeafRoutine test, get, set, next;
    };
    const Arc arcs[] = {
        {DEST_NUM, SNMP_ACCESS_READ_ONLY, SNMP_TAG_INTEGER, nullptr, trap_get, nullptr, trap_next},
        {DEST_TABLE, SNMP_ACCESS_READ_WRITE, SNMP_TAG_ANY, trapDestTable_test, trapDestTable_get, trapTable_set,
         trapDestTable_next},
        {TEST, SNMP_ACCESS_WRITE_ONLY, SNMP_TAG_INTEGER, trap_test, trap_get, trap_set, trap_next},
        {SOURCE, SNMP_ACCESS_READ_WRITE, SNMP_TAG_INTEGER, trap_test, trap_get, trap_set, trap_next},
        {FILTER_DELAY, SNMP_ACCESS_READ_WRITE, SNMP_TAG_INTEGER, trap_test, trap_get, trap_set, trap_next},
        {FQDN_NUM, SNMP_ACCESS_READ_ONLY, SNMP_TAG_INTEGER, nullptr, trap_get, nullptr, trap_next},
        {FQDN_TABLE, SNMP_ACCESS_READ_WRITE, SNMP_TAG_ANY, trapFQDNTable_test, trapFQDNTable_get, trapTable_set,
         trapFQDNTable_next},
    };
    SnmpArc oid[kGroupLength + 1];
    memcpy(oid, kGroup, sizeof kGroup);
    int result = 0;
    for (const Arc &a : arcs) {
        oid[kGroupLength] = a.arc;
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | a.access | a.tag;
        leaf.test = a.test;
        leaf.get = a.get;
        leaf.set = a.set;
        leaf.next = a.next;
        if (snmpdLeafAdd(kGroupLength + 1, oid, &leaf) != 0)
            result = -1;
    }
    return result;
}

} // extern "C"
