// The TCP group's LPD tables, each one leaf that takes the whole name (ENT.2.4.3.6.16.column.row
// the queues, .17.column.row the strings): walked in name order, column by column over the
// rows in use; a write checked and built in the test step, written and committed in its own
// session in the set step, the record before written back by undo.
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "lpdQueue.h"
#include "netcfgBase.h"
#include "privCfg.h"
#include "snmpCfgText.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "tmLib.h"
#include "vslTaskLib.h"

namespace {

using priv::LpdCell;
using priv::LpdTable;

constexpr uint32_t kNameMax = 33, kStringValueMax = 81;

struct QueueRecord {
    char name[33];
    char prepend[33];
    char append[33];
    uint8_t reserved;
    uint32_t type;
};
static_assert(sizeof(QueueRecord) == LPD_QUEUE_RECORD, "queue record");
static_assert(sizeof(QueueRecord) == sizeof(lpdQueueRecord_t), "queue record");

struct StringRecord {
    char name[33];
    char value[241];
};
static_assert(sizeof(StringRecord) == LPD_STRING_EXPANDED, "string record");

union Record {
    QueueRecord queue;
    StringRecord string;
};

struct Table {
    uint32_t key;
    uint32_t rows, columns;
    uint32_t bytes;
    uint32_t firstWritable;
    eSessionConfigurator writer;
};

const Table kQueues = {mirlKeyLPDQueueEntries, LPD_QUEUE_ROWS, 5, sizeof(QueueRecord), 5, eCfgSnmp | eCfgReadWrite};
const Table kStrings = {mirlKeyLPDQueueStrings,      LPD_STRING_ROWS, 3, sizeof(StringRecord), 1,
                        eCfgPrintApp | eCfgReadWrite};

const Table &tableOf(LpdTable t) { return t == LpdTable::Queue ? kQueues : kStrings; }

// The row's record: true when it could be read.
bool readRow(const Table &t, uint32_t row, Record *out)
{
    memset(out, 0, sizeof *out);
    if (row < 1 || row > t.rows || lpdQgetValue(t.key, out, (int)t.bytes, (int)row - 1) != 0)
        return false;
    out->queue.name[32] = 0;
    if (&t == &kStrings)
        out->string.value[sizeof out->string.value - 1] = 0;
    else
        out->queue.prepend[32] = out->queue.append[32] = 0;
    return true;
}

bool named(const Table &t, uint32_t row, Record *out) { return readRow(t, row, out) && out->queue.name[0] != 0; }

void answerCell(SnmpPkt *pkt, SnmpVb *vb, const Table &t, uint32_t column, uint32_t row, const Record &r)
{
    const char *text = nullptr;
    if (column == 1) {
        getproc_got_int32(pkt, vb, (int32_t)row);
        return;
    }
    if (&t == &kQueues) {
        switch (column) {
        case 2: text = r.queue.name; break;
        case 3: text = r.queue.prepend; break;
        case 4: text = r.queue.append; break;
        default: getproc_got_int32(pkt, vb, (int32_t)r.queue.type); return;
        }
    } else {
        text = column == 2 ? r.string.name : r.string.value;
    }
    priv::answerText(pkt, vb, text);
}

LpdCell cellOf(const SnmpVb *vb) { return priv::lpdCellDecode(vb->name.arcs, (int)vb->name.count); }

void lpdGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    LpdCell c = cellOf(vb);
    const Table &t = tableOf(c.table);
    Record r;
    if (c.table == LpdTable::None || c.depth != 2 || c.column < 1 || c.column > t.columns || !named(t, c.row, &r)) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    answerCell(pkt, vb, t, c.column, c.row, r);
}

// In name order: the rows in use of the column after the asked row, then the next columns.
void lpdNext(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    LpdCell c = cellOf(vb);
    if (c.table == LpdTable::None) {
        nextproc_no_next(pkt, vb);
        return;
    }
    const Table &t = tableOf(c.table);
    uint32_t column = c.depth == 0 || c.column == 0 ? 1 : c.column;
    uint32_t after = c.depth >= 2 && c.column != 0 ? c.row : 0;
    Record rows[LPD_QUEUE_ROWS];
    bool used[LPD_QUEUE_ROWS + 1] = {};
    for (uint32_t row = 1; row <= t.rows; row++)
        used[row] = named(t, row, &rows[row - 1]);
    for (; column <= t.columns; column++, after = 0) {
        for (uint32_t row = after + 1; row <= t.rows && after < t.rows; row++) {
            if (!used[row])
                continue;
            SnmpArc instance[2] = {column, row};
            nextproc_next_instance(pkt, vb, 2, instance);
            answerCell(pkt, vb, t, column, row, rows[row - 1]);
            return;
        }
    }
    nextproc_no_next(pkt, vb);
}

// The write a test built: the record before and the one to write, for the set and the undo.
struct Write {
    Record before;
    Record after;
    uint32_t row;
    bool ownSession; // written in a session of its own (else in the agent's)
};

// A zero-terminated copy of at most size - 1 bytes; a value of size bytes loses its last.
bool takeText(const SnmpVb *vb, char *field, uint32_t size, uint32_t most)
{
    if (vb->value.tag != SNMP_TAG_OCTET_STRING || vb->value.v.str.length > most)
        return false;
    uint32_t n = vb->value.v.str.length < size - 1 ? vb->value.v.str.length : size - 1;
    memset(field, 0, size);
    if (n > 0)
        memcpy(field, vb->value.v.str.bytes, n);
    return true;
}

// The write an earlier var-bind of the request made to the same row, or null.
const Write *earlierWrite(const SnmpPkt *pkt, const SnmpVb *vb, const LpdCell &c)
{
    const Write *found = nullptr;
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        const SnmpVb *v = &pkt->vbl.vbs[i];
        if (v == vb)
            break;
        LpdCell o = cellOf(v);
        if (o.table == c.table && o.depth == 2 && o.row == c.row && v->leaf.test == vb->leaf.test &&
            v->privRelease == snmpVbPrivFree && v->priv != nullptr)
            found = (const Write *)v->priv;
    }
    return found;
}

// The cell's new record over the stored one (or over an earlier var-bind's write to the row):
// 0, or the status that refuses the write.
int build(const Table &t, const LpdCell &c, const SnmpVb *vb, const Write *earlier, Write *w)
{
    if (c.depth != 2)
        return SNMP_ERR_NOSUCHNAME;
    if (c.row < t.firstWritable || c.row > t.rows)
        return &t == &kQueues ? SNMP_ERR_BADVALUE : SNMP_ERR_NOSUCHNAME;
    if (c.column < 2 || c.column > t.columns)
        return SNMP_ERR_NOSUCHNAME;
    if (earlier != nullptr)
        w->before = earlier->after;
    else if (!readRow(t, c.row, &w->before))
        return SNMP_ERR_BADVALUE;
    w->after = w->before;
    w->row = c.row;
    bool hasName = w->before.queue.name[0] != 0;
    if (&t == &kQueues) {
        QueueRecord &q = w->after.queue;
        switch (c.column) {
        case 2:
            if (!hasName) {
                memset(&q, 0, sizeof q);
                q.type = 0;
            }
            return takeText(vb, q.name, sizeof q.name, kNameMax) && q.name[0] != 0 ? 0 : SNMP_ERR_BADVALUE;
        case 3: return hasName && takeText(vb, q.prepend, sizeof q.prepend, kNameMax) ? 0 : SNMP_ERR_BADVALUE;
        case 4: return hasName && takeText(vb, q.append, sizeof q.append, kNameMax) ? 0 : SNMP_ERR_BADVALUE;
        default:
            if (!hasName || vb->value.tag != SNMP_TAG_INTEGER || vb->value.v.i32 < 0 || vb->value.v.i32 > 3)
                return SNMP_ERR_BADVALUE;
            q.type = (uint32_t)vb->value.v.i32;
            return 0;
        }
    }
    StringRecord &s = w->after.string;
    if (c.column == 2) {
        if (!hasName)
            memset(s.value, 0, sizeof s.value);
        return takeText(vb, s.name, sizeof s.name, kNameMax) && s.name[0] != 0 ? 0 : SNMP_ERR_BADVALUE;
    }
    return hasName && takeText(vb, s.value, kStringValueMax + 1, kStringValueMax) ? 0 : SNMP_ERR_BADVALUE;
}

void lpdTest(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    LpdCell c = cellOf(vb);
    if (c.table == LpdTable::None) {
        testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        return;
    }
    Write *w = (Write *)snmpdMemoryAlloc(sizeof(Write));
    if (w == nullptr) {
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    memset(w, 0, sizeof *w);
    int status = build(tableOf(c.table), c, vb, earlierWrite(pkt, vb, c), w);
    if (status != 0) {
        snmpdMemoryFree(w);
        testproc_error(pkt, vb, status);
        return;
    }
    if (vb->priv != nullptr && vb->privRelease != nullptr)
        vb->privRelease(vb);
    vb->priv = w;
    vb->privRelease = snmpVbPrivFree;
    testproc_good(pkt, vb);
}

// The record into the table: in a session of the table's writer committed at once, or, when
// this task holds the agent's session for the request's other writes, in that one. 0, or -1.
int writeRecord(const Table &t, const Record &r, uint32_t row, bool *own)
{
    int error = 0;
    void *session = tmOpenSession(t.writer, &error);
    if (session != nullptr && error != 0) {
        tmAbort(session);
        session = nullptr;
    }
    *own = session != nullptr;
    if (session == nullptr) {
        bool held = __atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) && snmpTmTaskId == taskIdSelf();
        if (!held)
            return -1;
        session = pSnmpTmContext;
    }
    tmSessionObject_t o = {t.key, 2, (void *)&r, t.bytes, 1, row - 1, 0};
    if (tmSet(session, &o) != 0) {
        if (*own)
            tmAbort(session);
        return -1;
    }
    if (!*own)
        return 0;
    return tmCommit(session, &error) == 0 ? 0 : -1;
}

void lpdUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    Write *w = (Write *)vb->priv;
    LpdCell c = cellOf(vb);
    bool own = false;
    if (w == nullptr || c.table == LpdTable::None) {
        undoproc_good(pkt, vb);
        return;
    }
    if (!w->ownSession) {
        // the agent's session takes it back
        if (snmpAbortTmSession() < 0)
            undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
        else
            undoproc_good(pkt, vb);
        return;
    }
    if (writeRecord(tableOf(c.table), w->before, w->row, &own) != 0)
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
    else
        undoproc_good(pkt, vb);
}

void lpdSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    Write *w = (Write *)vb->priv;
    LpdCell c = cellOf(vb);
    if (w == nullptr || c.table == LpdTable::None) {
        setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
        return;
    }
    if (writeRecord(tableOf(c.table), w->after, w->row, &w->ownSession) != 0) {
        setproc_error(pkt, vb, SNMP_ERR_BADVALUE);
        return;
    }
    vb->undo = lpdUndo;
    setproc_good(pkt, vb);
}

} // namespace

namespace priv {

int lpdTablesInit()
{
    static constexpr SnmpArc kTcp[] = {2, 4, 3, 6};
    int r = 0;
    for (SnmpArc arc : {16u, 17u}) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_ANY;
        leaf.get = lpdGet;
        leaf.next = lpdNext;
        leaf.test = lpdTest;
        leaf.set = lpdSet;
        r |= addLeaf(kTcp, 4, arc, leaf);
    }
    return r != 0 ? -1 : 0;
}

} // namespace priv
