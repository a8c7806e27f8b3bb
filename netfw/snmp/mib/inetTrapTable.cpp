// The InetAddress trap destinations, ENT.2.4.3.22.1: the count of active rows, the table of six
// rows (entry ENT.2.4.3.22.1.2.1, one leaf per column, instance the row), the test trap and the
// resolution settings. A request's var-binds of one row are applied in their order to a copy of
// the record, which is stored whole even when some were refused, so their error values stay.
#include <string.h>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpLeaf.h"
#include "snmpTrapDest.h"
#include "sockLib.h"
#include "valLib.h"

namespace {

// Serves the trap destinations to an SNMP manager: eight integer scalars, each on its own data
// manager key, and a table of six rows held in one record. snmpInetTrapMibInit hangs the handlers
// on the engine's tree, and they are then called step by step. The scalars share inetTrapScalar
// for their steps and can be undone. A table write is done in the test step: the record is read,
// columnWrite changes the row in the copy for one var-bind after another, then the copy and the
// count of active rows are stored; the set step merely acknowledges. Table reads fetch the record
// afresh.
constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr SnmpArc kGroup[] = {SNMP_ENT_ARCS, 2, 4, 3, 22, 1};
// The 5 counts the arcs that follow SNMP_ENT_ARCS in kGroup and has to change with them: the OID
// buffer in snmpInetTrapMibInit is sized from this number but filled with sizeof kGroup.
constexpr int kGroupLength = SNMP_ENT_LENGTH + 5;
constexpr uint32_t kRecordSize = INET_TRAP_ROWS * INET_TRAP_ROW_SIZE;
constexpr uint32_t kOutOfRange = 0x8000000bu, kNotFound = 0x80000005u;

// The last arc of a column's OID, which the handlers receive as lastMatch. The registration loop
// runs from ROW_INDEX to ERROR_VALUE, so the numbers have to stay without a gap.
enum {
    ROW_INDEX = 1,
    ROW_STATUS,
    ADDRESS_TYPE,
    ADDRESS,
    PORT,
    COMMUNITY,
    VERSION,
    STYLE,
    PML_OIDS,
    ERROR_VALUE,
};

struct Scalar {
    SnmpArc arc;
    uint32_t key;
    uint32_t access;
};
// Drives both the registration and the key lookup, so another integer setting needs just a line
// here. Arc 2 is left out because the table is registered there.
const Scalar kScalars[] = {
    {1, cKeyInetTrapDestNum, SNMP_ACCESS_READ_ONLY},
    {3, cKeyInetTrapDestTest, SNMP_ACCESS_WRITE_ONLY},
    {4, cKeyInetTrapDestFilterDelay, SNMP_ACCESS_READ_WRITE},
    {5, cKeyInetTrapDestBaseTimeout, SNMP_ACCESS_READ_WRITE},
    {6, cKeyInetTrapDestRetryNum, SNMP_ACCESS_READ_WRITE},
    {7, cKeyInetTrapDestFQDNResolution, SNMP_ACCESS_READ_WRITE},
    {8, cKeyInetTrapDestFQDNMultipleAddress, SNMP_ACCESS_READ_WRITE},
    {9, cKeyInetTrapDestUseDNSCache, SNMP_ACCESS_READ_WRITE},
};

// Copied byte by byte because an offset in the row need not be aligned for a 16-bit access. The
// value lies in the processor's own byte order, not in network order.
uint16_t u16At(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void u16Put(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void setError(uint8_t *row, uint16_t e) { u16Put(row + INET_TRAP_ERROR, e); }

const char *textOf(const uint8_t *row) { return (const char *)row + INET_TRAP_ADDRESS; }

// Rows with status 1 count, those in another state do not: the statuses 1, 3, 1, 2, 3, 3 give 2.
uint32_t activeRows(const uint8_t *record)
{
    uint32_t n = 0;
    for (int r = 0; r < INET_TRAP_ROWS; r++)
        n += record[r * INET_TRAP_ROW_SIZE + INET_TRAP_STATUS] == 1;
    return n;
}

// A destroyed row: notReady, style 2, SNMPv2c traps, IPv4, UDP 162, no address, "public"; its
// PML object list stays.
void inetaddDefaults(uint8_t *row)
{
    // The memset below clears the whole row, so the list is carried across it in this buffer.
    uint8_t pml[256];
    memcpy(pml, row + INET_TRAP_PML, sizeof pml);
    memset(row, 0, INET_TRAP_ROW_SIZE);
    row[INET_TRAP_STATUS] = 3;
    row[INET_TRAP_STYLE] = 2;
    row[INET_TRAP_VERSION] = 1;
    row[INET_TRAP_TYPE] = 1;
    u16Put(row + INET_TRAP_PORT, 162);
    memcpy(row + INET_TRAP_COMMUNITY, "public", 6);
    memcpy(row + INET_TRAP_PML, pml, sizeof pml);
}

// 2 an IPv4 address, 28 an IPv6 address, 0 a domain name, -1 anything else.
int isInetAddressValid(const char *text)
{
    uint8_t a[16];
    // The address forms are tried before the name check, so a text that both would accept counts
    // as an address. An empty text matches none of the three and ends at -1.
    if (rtosInet_pton(RTOS_AF_INET, text, a) == 1)
        return RTOS_AF_INET;
    if (rtosInet_pton(RTOS_AF_INET6, text, a) == 1)
        return RTOS_AF_INET6;
    if (text[0] != 0 && tcpValidateDomainName(text) == 1)
        return 0;
    return -1;
}

// 0, or the error value (set in the row) that keeps the row from being active.
int validateInetTrapRow(const uint8_t *record, uint8_t *row, const char *text, uint16_t port, uint8_t type)
{
    // Address, port and type come as arguments so that a new value can be tried before it is
    // stored in the row. The first check that fails decides: 12 for no address, 51 for a type that
    // does not fit the text, 52 for a destination already taken. A domain name with type 1, for
    // instance, has kind 0 and gives 51.
    uint16_t error = 0;
    int kind = text[0] != 0 ? isInetAddressValid(text) : -1;
    if (text[0] == 0)
        error = 12;
    else if (!((kind == RTOS_AF_INET && type == 1) || (kind == RTOS_AF_INET6 && type == 2) ||
               (kind == 0 && type == 16)))
        error = 51;
    else
        for (int r = 0; r < INET_TRAP_ROWS && error == 0; r++) {
            // Only active rows with the same port and the same text clash. The texts are compared
            // byte by byte, so two spellings of one IPv6 address, or a name in another letter
            // case, count as different destinations.
            const uint8_t *other = record + r * INET_TRAP_ROW_SIZE;
            if (other[INET_TRAP_STATUS] == 1 && u16At(other + INET_TRAP_PORT) == port &&
                strncmp(textOf(other), text, 256) == 0)
                error = 52;
        }
    if (error != 0)
        setError(row, error);
    return error;
}

bool isInteger(const SnmpVb *vb) { return vb->value.tag == SNMP_TAG_INTEGER; }

// One column of the row in the copy: 0 answered good, 1 answered with an error (the row's error
// value may have been set), -1 a failure that drops the copy.
int columnWrite(SnmpPkt *pkt, SnmpVb *vb, uint8_t *record, uint8_t *row)
{
    // Refuses the var-bind but lets the request go on with the copy. An error of 0 leaves the
    // row's error value alone, either because validateInetTrapRow has just set it or because the
    // refusal has no value of its own.
    auto wrong = [&](uint16_t error) {
        if (error != 0)
            setError(row, error);
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, kOutOfRange);
        return 1;
    };
    const SnmpValue &v = vb->value;
    // Has a meaning only when the tag is INTEGER, so the cases that use n test the tag first.
    int32_t n = v.v.i32;
    switch (vb->lastMatch) {
    case ROW_STATUS:
        if (!isInteger(vb))
            return wrong(10);
        // States 2, 6 and 1 are taken; another one, such as notReady (3), is refused with 10.
        // Destroying (6) does not remove the row, it puts the defaults back and leaves status 3.
        if (n == 2) {
            row[INET_TRAP_STATUS] = 2;
        } else if (n == 6) {
            inetaddDefaults(row);
        } else if (n == 1) {
            // Tests what the copy holds by now, so in one request the address, type and port have
            // to come before the status that activates the row.
            if (validateInetTrapRow(record, row, textOf(row), u16At(row + INET_TRAP_PORT), row[INET_TRAP_TYPE]) != 0)
                return wrong(0);
            row[INET_TRAP_STATUS] = 1;
        } else {
            return wrong(10);
        }
        setError(row, 0);
        return 0;
    case ADDRESS_TYPE:
        if (!isInteger(vb) || (n != 1 && n != 2 && n != 16))
            return wrong(11);
        row[INET_TRAP_TYPE] = (uint8_t)n;
        setError(row, 0);
        return 0;
    case ADDRESS: {
        char text[256] = "";
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > 255)
            return wrong(12);
        // At most 255 bytes go into a zeroed buffer of 256, so the text is terminated.
        memcpy(text, v.v.str.bytes, v.v.str.length);
        // A zero byte inside makes strlen shorter than the length sent, which is refused. So is an
        // empty text, for which isInetAddressValid gives -1.
        if (strlen(text) != v.v.str.length || isInetAddressValid(text) < 0)
            return wrong(12);
        // an active row stays active only with an address it may have (it meets itself too)
        if (row[INET_TRAP_STATUS] == 1 &&
            validateInetTrapRow(record, row, text, u16At(row + INET_TRAP_PORT), row[INET_TRAP_TYPE]) != 0) {
            // The row keeps its old address but leaves the active state, and this is stored in
            // spite of the refusal. The new address was measured against the type already in the
            // copy, so a request that changes both on an active row has to send the type first.
            row[INET_TRAP_STATUS] = 3;
            return wrong(0);
        }
        // Cleared first so that the end of a longer old address does not stay behind the new one.
        memset(row + INET_TRAP_ADDRESS, 0, 256);
        memcpy(row + INET_TRAP_ADDRESS, text, strlen(text));
        setError(row, 0);
        return 0;
    }
    case PORT:
        if (!isInteger(vb) || n < 1 || n > 65535)
            return wrong(13);
        if (row[INET_TRAP_STATUS] == 1 &&
            validateInetTrapRow(record, row, textOf(row), (uint16_t)n, row[INET_TRAP_TYPE]) != 0) {
            // As with the address: the old port stays, and the row is no longer active.
            row[INET_TRAP_STATUS] = 3;
            return wrong(0);
        }
        u16Put(row + INET_TRAP_PORT, (uint16_t)n);
        setError(row, 0);
        return 0;
    case COMMUNITY: {
        char text[33] = "";
        // A wrong tag or more than 32 bytes refuses the var-bind and leaves the error value as it
        // was, whereas a name the validator rejects shows only as error value 14.
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > 32)
            return wrong(0);
        memcpy(text, v.v.str.bytes, v.v.str.length);
        if (strlen(text) != v.v.str.length || snmpCommunityNameValidate(0, text, v.v.str.length + 1) != 0) {
            setError(row, 14); // the community stays; the write itself succeeds
            return 0;
        }
        memset(row + INET_TRAP_COMMUNITY, 0, 33);
        memcpy(row + INET_TRAP_COMMUNITY, text, v.v.str.length);
        setError(row, 0);
        return 0;
    }
    case VERSION:
        if (!isInteger(vb) || (n != 0 && n != 1 && n != 3))
            return wrong(15);
        row[INET_TRAP_VERSION] = (uint8_t)n;
        return 0;
    case STYLE:
        if (!isInteger(vb) || n < 1 || n > 3)
            return wrong(16);
        row[INET_TRAP_STYLE] = (uint8_t)n;
        setError(row, 0);
        return 0;
    case PML_OIDS:
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length >= 256) {
            // The lambda answers this var-bind; the -1 then makes the caller drop the copy, along
            // with what earlier var-binds changed in it.
            wrong(0);
            return -1;
        }
        // registering PML traps with the printer is not carried here: no object is taken
        memset(row + INET_TRAP_PML, 0, 256);
        // Takes the lowest bit out of the style: 3 becomes 2, and 2 stays as it is.
        row[INET_TRAP_STYLE] &= (uint8_t)~1u;
        setError(row, v.v.str.length != 0 ? 17 : 0);
        vb->value.v.str.length = 0;
        return 0;
    // ERROR_VALUE is registered with the write handlers but has no case above, so a write to it
    // ends here and is refused.
    default: snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, kNotFound); return 1;
    }
}

// The row number is answered from the instance, not from the record. The default case is the error
// value, the one registered column without a case of its own.
void answerColumn(SnmpPkt *pkt, SnmpVb *vb, const uint8_t *row, SnmpArc index)
{
    switch (vb->lastMatch) {
    case ROW_INDEX: getproc_got_int32(pkt, vb, (int32_t)index); break;
    case ROW_STATUS: getproc_got_int32(pkt, vb, row[INET_TRAP_STATUS]); break;
    case ADDRESS_TYPE: getproc_got_int32(pkt, vb, row[INET_TRAP_TYPE]); break;
    case ADDRESS:
        // The bound keeps the read inside the 256-byte field even when no zero byte ends the text;
        // the community and the PML list are bounded in the same way.
        getproc_got_string(pkt, vb, (uint32_t)strnlen(textOf(row), 255), (uint8_t *)textOf(row), 0,
                           SNMP_TAG_OCTET_STRING);
        break;
    case PORT: getproc_got_int32(pkt, vb, u16At(row + INET_TRAP_PORT)); break;
    case COMMUNITY: {
        const char *c = (const char *)row + INET_TRAP_COMMUNITY;
        getproc_got_string(pkt, vb, (uint32_t)strnlen(c, 32), (uint8_t *)c, 0, SNMP_TAG_OCTET_STRING);
        break;
    }
    case VERSION: getproc_got_int32(pkt, vb, row[INET_TRAP_VERSION]); break;
    case STYLE: getproc_got_int32(pkt, vb, row[INET_TRAP_STYLE]); break;
    case PML_OIDS: {
        const char *p = (const char *)row + INET_TRAP_PML;
        getproc_got_string(pkt, vb, (uint32_t)strnlen(p, 255), (uint8_t *)p, 0, SNMP_TAG_OCTET_STRING);
        break;
    }
    default: getproc_got_int32(pkt, vb, u16At(row + INET_TRAP_ERROR)); break;
    }
}

// The registered scalars come from the same table, so their arcs are found; 0 is for an arc that
// is not in it.
uint32_t scalarKey(SnmpArc arc)
{
    for (const Scalar &s : kScalars)
        if (s.arc == arc)
            return s.key;
    return 0;
}

} // namespace

extern "C" {

// ---- the scalars: integer leaves straight on their keys, with undo

void inetTrap_undo(SnmpArc lastMatch, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    // The key is found again from lastMatch, and vb->priv hands over the area that inetTrapScalar
    // had set aside. No new value is passed.
    snmpProcessIntLeaf(SNMP_STEP_UNDO, pkt, vb, scalarKey(lastMatch), nullptr, (uint32_t *)vb->priv, inetTrap_undo,
                       SNMP_KIND_INTEGER, nullptr, SNMP_MODE_DIRECT, 0, 0);
}

namespace {
void inetTrapScalar(int step, SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0) {
        if (step == SNMP_STEP_GET)
            getproc_nosuchins(pkt, vb);
        else {
            // snmpSendDmError is given no error code, so errno has to be set before the call.
            errnoSet(S_dm_NO_KEY);
            snmpSendDmError(pkt, vb, step);
        }
        return;
    }
    // The 4 bytes are for the one integer the undo works from. Without them the step ends here,
    // before the key is touched.
    if (snmpAllocatePrivate(step, vb, SNMP_KIND_INTEGER, 4) != 0) {
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    uint32_t value = 0;
    if (snmpProcessIntLeaf(step, pkt, vb, scalarKey(lastMatch), &value, (uint32_t *)vb->priv, inetTrap_undo,
                           SNMP_KIND_INTEGER, nullptr, SNMP_MODE_DIRECT, 0, 0) != 0)
        return;
    // Only test and set are confirmed here. For get and next the value is not used any further, so
    // their answer has to come from snmpProcessIntLeaf.
    if (step == SNMP_STEP_TEST)
        testproc_good(pkt, vb);
    else if (step == SNMP_STEP_SET)
        setproc_good(pkt, vb);
}
} // namespace

void inetTrap_get(SnmpArc m, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    inetTrapScalar(SNMP_STEP_GET, m, tcount, tlist, pkt, vb);
}
void inetTrap_test(SnmpArc m, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    inetTrapScalar(SNMP_STEP_TEST, m, tcount, tlist, pkt, vb);
}
void inetTrap_set(SnmpArc m, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    inetTrapScalar(SNMP_STEP_SET, m, tcount, tlist, pkt, vb);
}
void inetTrap_next(SnmpArc m, int tcount, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    // Instance .0 is the only one, so a name that already has an arc below the leaf has no
    // successor in this scalar.
    if (tcount != 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    SnmpArc zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    inetTrapScalar(SNMP_STEP_NEXT, m, 1, &zero, pkt, vb);
}

// ---- the table

void inetTrapDestTable_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    // The index becomes a byte offset into the record further down (row 3 starts at 2 *
    // INET_TRAP_ROW_SIZE), so it is checked before anything else.
    if (tcount != 1 || tlist[0] < 1 || tlist[0] > INET_TRAP_ROWS) {
        errnoSet(S_dm_NO_KEY);
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, kNotFound);
        return;
    }
    // Links the request's var-binds for this row through groupNext. One read and one store then
    // serve them together, and a later column sees what an earlier one changed.
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint8_t *record = (uint8_t *)snmpdMemoryAlloc(kRecordSize);
    if (record == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "inetTrapDestTable_test() inetTrapAddr cacheDmaMalloc failed");
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        return;
    }
    if (dmGetStruct(cKeyInetTrapDestTable, record, kRecordSize, 0) < 0) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
        snmpdMemoryFree(record);
        return;
    }
    uint8_t *row = record + (tlist[0] - 1) * INET_TRAP_ROW_SIZE;
    // Turns false when columnWrite returns -1, and the var-binds that follow are refused without
    // being looked at. A result of 1 leaves it true, since the error value set in the row has to
    // be stored.
    bool store = true;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!store) {
            testproc_error(pkt, v, SNMP_ERR_GENERR);
            continue;
        }
        int r = columnWrite(pkt, v, record, row);
        if (r == 0)
            testproc_good(pkt, v);
        else if (r < 0)
            store = false;
    }
    if (store) {
        // The count follows only when the table itself was stored, so it does not run ahead of
        // rows that were not.
        if (dmSetStruct(cKeyInetTrapDestTable, record, kRecordSize, 0) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyInetTrapDestTable");
        else if (dmSetUint32(cKeyInetTrapDestNum, activeRows(record), 0) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyInetTrapDestNum");
    }
    snmpdMemoryFree(record);
}

void inetTrapDestTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t record[kRecordSize];
    if (tcount != 1 || tlist[0] < 1 || tlist[0] > INET_TRAP_ROWS) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    if (dmGetStruct(cKeyInetTrapDestTable, record, sizeof record, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
        return;
    }
    answerColumn(pkt, vb, record + (tlist[0] - 1) * INET_TRAP_ROW_SIZE, tlist[0]);
}

// Every row exists, whatever its status: rows 1 to 6 of each column.
void inetTrapDestTable_next(SnmpArc m, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    // Row 6 or above ends the column, which also keeps tlist[0] + 1 from overflowing. Without an
    // index the walk starts at row 1; after index 2 it goes on with row 3.
    if (tcount > 0 && tlist[0] >= INET_TRAP_ROWS) {
        nextproc_no_next(pkt, vb);
        return;
    }
    SnmpArc row = tcount == 0 ? 1 : tlist[0] + 1;
    nextproc_next_instance(pkt, vb, 1, &row);
    inetTrapDestTable_get(m, 1, &row, pkt, vb);
}

// The test step has already stored the table, so nothing is left to write here.
void inetTrapDestTable_set(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { setproc_good(pkt, vb); }

// A leaf that cannot be added makes the result -1, but the loops go on and register the others.
// One OID buffer serves them all: a scalar uses one arc after the group, a column three (2, 1 and
// its number).
int snmpInetTrapMibInit(void)
{
    SnmpArc oid[kGroupLength + 3];
    memcpy(oid, kGroup, sizeof kGroup);
    int result = 0;
    for (const Scalar &s : kScalars) {
        oid[kGroupLength] = s.arc;
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | s.access | SNMP_TAG_INTEGER;
        leaf.get = inetTrap_get;
        leaf.next = inetTrap_next;
        if (s.access != SNMP_ACCESS_READ_ONLY) {
            leaf.test = inetTrap_test;
            leaf.set = inetTrap_set;
        }
        if (snmpdLeafAdd(kGroupLength + 1, oid, &leaf) != 0)
            result = -1;
    }
    oid[kGroupLength] = 2;
    oid[kGroupLength + 1] = 1;
    for (SnmpArc column = ROW_INDEX; column <= ERROR_VALUE; column++) {
        oid[kGroupLength + 2] = column;
        bool text = column == ADDRESS || column == COMMUNITY || column == PML_OIDS;
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | (column == ROW_INDEX ? SNMP_ACCESS_READ_ONLY : SNMP_ACCESS_READ_WRITE) |
                    (text ? SNMP_TAG_OCTET_STRING : SNMP_TAG_INTEGER);
        leaf.get = inetTrapDestTable_get;
        leaf.next = inetTrapDestTable_next;
        if (column != ROW_INDEX) {
            leaf.test = inetTrapDestTable_test;
            leaf.set = inetTrapDestTable_set;
        }
        if (snmpdLeafAdd(kGroupLength + 3, oid, &leaf) != 0)
            result = -1;
    }
    return result;
}

} // extern "C"
