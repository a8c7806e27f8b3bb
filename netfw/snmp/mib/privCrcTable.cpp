// The card-response messages (ENT.2.4.3.15): the last 20 messages of the backplane's
// card-response channel as table rows numbered from the first message, the next message to
// send and the channel filter; and the legacy download table (ENT.2.14.11.1.3.1.1), which
// takes writes but shows nothing.
#include <string.h>

#include "dmKeys0B.h"
#include "dmKeys0E.h"
#include "dmLib.h"
#include "iosLib.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr uint32_t kSlots = 20;
constexpr uint32_t kSlotSize = 80;

// Slot s of the ring: two numbered families of keys.
uint32_t slotKey(uint32_t s) { return s < 8 ? cKeyBpCrcSlot0 + s : cKeyBpCrcSlot8 + (s - 8); }

// Row n (message n, counting from 1) exists while it is one of the last 20 received; the
// arithmetic stays unsigned so that a count that wrapped keeps its rows.
bool rowExists(uint32_t n, uint32_t count) { return n >= 1 && n <= count && count - n < kSlots; }

enum { CRC_INDEX = 1, CRC_TEXT = 2, CRC_CHANNEL = 3 };

void answerRow(SnmpPkt *pkt, SnmpVb *vb, SnmpArc column, uint32_t n)
{
    if (column == CRC_INDEX) {
        getproc_got_int32(pkt, vb, (int32_t)n);
        return;
    }
    char slot[kSlotSize + 1] = {};
    if (dmGetString(slotKey((n - 1) % kSlots), slot, sizeof slot, 0) < 0) {
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
        return;
    }
    if (column == CRC_CHANNEL)
        getproc_got_int32(pkt, vb, (uint8_t)slot[0]);
    else
        getproc_got_string(pkt, vb, slot[0] == 0 ? 0 : (uint32_t)strnlen(slot + 1, kSlotSize - 1), (uint8_t *)slot + 1,
                           0, SNMP_TAG_OCTET_STRING);
}

void crcTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        uint32_t count = 0;
        if (dmGetUint32(cKeyBpCrcCount, &count, 0) < 0) {
            snmpSendDmError(pkt, v, SNMP_STEP_GET);
            continue;
        }
        if (tcount != 1 || !rowExists(tlist[0], count)) {
            getproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
            continue;
        }
        answerRow(pkt, v, v->lastMatch, tlist[0]);
    }
}

void crcTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        uint32_t count = 0;
        if (dmGetUint32(cKeyBpCrcCount, &count, 0) < 0 || count == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        uint32_t first = count < kSlots ? 1 : count - (kSlots - 1);
        uint32_t n;
        if (tcount == 0 || tlist[0] < first)
            n = first;
        else if (tlist[0] >= count)
            n = 0; // past the last row
        else
            n = tlist[0] + 1;
        if (!rowExists(n, count)) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &n);
        answerRow(pkt, v, v->lastMatch, n);
    }
}

// crcNextMessage (2) and crcBpChannel (3): written straight, undo does nothing.
enum { CRC_NEXT_MESSAGE = 2, CRC_BP_CHANNEL = 3 };
const Leaf kNpCrc[] = {{CRC_NEXT_MESSAGE, cKeyBpCrcRecord, SNMP_KIND_TEXT, Access::WriteOnly, 80},
                       {CRC_BP_CHANNEL, cKeyBpCrcFilter, SNMP_KIND_INTEGER, Access::ReadWrite, 0}};

void npCRC_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (step == SNMP_STEP_UNDO) {
        undoproc_good(pkt, vb);
        return;
    }
    if (l.arc == CRC_NEXT_MESSAGE && step == SNMP_STEP_GET) {
        getproc_good(pkt, vb); // never read: the engine reads no write-only leaf
        return;
    }
    if (l.arc == CRC_NEXT_MESSAGE && step == SNMP_STEP_NEXT) {
        nextproc_next_instance(pkt, vb, 0, nullptr);
        nextproc_good(pkt, vb);
        return;
    }
    priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kNpCrcOid[] = {2, 4, 3, 15};
const priv::Group kNpCrcGroup = {kNpCrcOid, 4, kNpCrc, 2, npCRC_value};

constexpr SnmpArc kCrcTable[] = {1, 3, 6, 1, 4, 1, 32473, 2, 4, 3, 15, 1};
constexpr int kCrcTableLength = 12;

// ---- download table, ENT.2.14.11.1.3.1.1.column

enum { DL_ADDRESS = 4, DL_DOMAIN = 5, DL_FILENAME = 6, DL_STATUS = 10 };
constexpr uint32_t kDomainArcs = 9;

struct DlColumn {
    SnmpArc column;
    uint32_t key;
    uint8_t tag;
    uint32_t size; // the key's bytes
    uint32_t longest; // the longest value taken
};
const DlColumn kDownload[] = {{DL_ADDRESS, cKeyIcfDownloadAddress, SNMP_TAG_OCTET_STRING, 128, 128},
                              {DL_DOMAIN, cKeyIcfDownloadDomain, SNMP_TAG_OBJECT_ID, 36, kDomainArcs},
                              {DL_FILENAME, cKeyIcfDownloadFilename, SNMP_TAG_OCTET_STRING, 65, 64},
                              {DL_STATUS, cKeyIcfDownloadStatus, SNMP_TAG_INTEGER, 4, 0}};

const DlColumn *dlColumn(SnmpArc column)
{
    for (const DlColumn &c : kDownload)
        if (c.column == column)
            return &c;
    return nullptr;
}

// The value as the key stores it: 0 and its length, or the refusal's errno.
int dlValue(const DlColumn &c, const SnmpVb *vb, uint8_t *out, uint32_t *length)
{
    memset(out, 0, c.size);
    switch (c.column) {
    case DL_ADDRESS:
    case DL_FILENAME:
        if (vb->value.v.str.length > c.longest)
            return S_dm_BAD_VALUE;
        memcpy(out, vb->value.v.str.bytes, vb->value.v.str.length);
        *length = c.column == DL_ADDRESS ? vb->value.v.str.length : vb->value.v.str.length + 1;
        return 0;
    case DL_DOMAIN:
        if (vb->value.v.oid.count > kDomainArcs)
            return S_dm_BAD_VALUE;
        memcpy(out, vb->value.v.oid.arcs, vb->value.v.oid.count * sizeof(SnmpArc));
        *length = c.size;
        return 0;
    default:
        memcpy(out, &vb->value.v.i32, 4);
        *length = 4;
        return 0;
    }
}

int dlWrite(const DlColumn &c, const uint8_t *value, uint32_t length)
{
    switch (c.column) {
    case DL_ADDRESS: return dmSetUniCode(c.key, value, length, 0);
    case DL_DOMAIN: return dmSetStruct(c.key, value, length, 0);
    case DL_FILENAME: return dmSetString(c.key, (const char *)value, 0);
    default: {
        uint32_t v;
        memcpy(&v, value, 4);
        return dmSetUint32(c.key, v, 0);
    }
    }
}

int dlRead(const DlColumn &c, uint8_t *out, uint32_t *length)
{
    memset(out, 0, c.size);
    *length = c.size;
    switch (c.column) {
    case DL_ADDRESS:
        if (dmGetUniCode(c.key, out, c.size, 0) < 0)
            return -1;
        return dmGetLength(c.key, length, 0);
    case DL_DOMAIN: return dmGetStruct(c.key, out, c.size, 0);
    case DL_FILENAME: return dmGetString(c.key, (char *)out, c.size, 0);
    default: return dmGetUint32(c.key, (uint32_t *)out, 0);
    }
}

// The undo copy: the old value's length, then its bytes.
struct DlSaved {
    uint32_t length;
    uint8_t bytes[128];
};

void downloadTable_undo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const DlColumn *c = dlColumn(vb->lastMatch);
    const DlSaved *saved = (const DlSaved *)vb->priv;
    if (c == nullptr || saved == nullptr || dlWrite(*c, saved->bytes, saved->length) < 0)
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
    else
        undoproc_good(pkt, vb);
}

// The test checks the value and keeps the old one; the set writes, so that a later var-bind's
// failure leaves nothing changed.
void downloadTable_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        const DlColumn *c = dlColumn(v->lastMatch);
        uint8_t value[128];
        uint32_t length = 0;
        if (c == nullptr) {
            priv::noSuchKey(SNMP_STEP_TEST, pkt, v);
            continue;
        }
        int refused = dlValue(*c, v, value, &length);
        if (refused != 0) {
            errnoSet(refused);
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
            continue;
        }
        if (snmpAllocatePrivate(SNMP_STEP_TEST, v, SNMP_KIND_STRUCT, sizeof(DlSaved)) != 0) {
            testproc_error(pkt, v, SNMP_ERR_GENERR);
            continue;
        }
        DlSaved *saved = (DlSaved *)v->priv;
        if (dlRead(*c, saved->bytes, &saved->length) < 0) {
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
            continue;
        }
        testproc_good(pkt, v);
    }
}

void downloadTable_set(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        const DlColumn *c = dlColumn(v->lastMatch);
        uint8_t value[128];
        uint32_t length = 0;
        if (c == nullptr || dlValue(*c, v, value, &length) != 0 || dlWrite(*c, value, length) < 0) {
            setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
            continue;
        }
        v->undo = downloadTable_undo;
        setproc_good(pkt, v);
    }
}

// The table's keys: nothing else keeps them.
uint8_t g_downloadAddress[128];

int downloadAddressGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    memcpy(buffer, g_downloadAddress, length < sizeof g_downloadAddress ? length : sizeof g_downloadAddress);
    return 0;
}

int downloadAddressSet(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    memset(g_downloadAddress, 0, sizeof g_downloadAddress);
    memcpy(g_downloadAddress, value, length < sizeof g_downloadAddress ? length : sizeof g_downloadAddress);
    return 0;
}

void downloadKeysUp()
{
    if (dmCreateUniCode(cKeyIcfDownloadAddress, downloadAddressGet, downloadAddressSet, nullptr,
                        (const unsigned char *)"", 0, sizeof g_downloadAddress, nullptr, 1) != 0 &&
        errnoGet() != S_dm_KEY_EXISTS)
        return;
    dmEnsure(cKeyIcfDownloadDomain, 36, nullptr);
    dmEnsure(cKeyIcfDownloadFilename, 65, nullptr);
    dmEnsure(cKeyIcfDownloadStatus, 4, nullptr);
}

constexpr SnmpArc kDownloadTable[] = {1, 3, 6, 1, 4, 1, 32473, 2, 14, 11, 1, 3, 1, 1};
constexpr int kDownloadLength = 14;

int addColumn(const SnmpArc *table, int length, SnmpArc column, SnmpMibLeaf leaf)
{
    SnmpArc oid[16];
    memcpy(oid, table, (size_t)length * sizeof(SnmpArc));
    oid[length] = column;
    int r = snmpdLeafAdd(length + 1, oid, &leaf);
    return r == 0 || r == SNMP_TREE_EEXIST ? 0 : -1;
}

} // namespace

int snmpPrivCrcInit(void)
{
    int r = priv::registerGroup(kNpCrcGroup);
    for (SnmpArc column = CRC_INDEX; column <= CRC_CHANNEL; column++) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | (column == CRC_TEXT ? SNMP_TAG_OCTET_STRING : SNMP_TAG_INTEGER);
        leaf.get = crcTable_get;
        leaf.next = crcTable_next;
        r |= addColumn(kCrcTable, kCrcTableLength, column, leaf);
    }
    downloadKeysUp();
    for (const DlColumn &c : kDownload) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | c.tag;
        leaf.get = priv::noInstanceGet;
        leaf.next = priv::noInstanceNext;
        leaf.test = downloadTable_test;
        leaf.set = downloadTable_set;
        r |= addColumn(kDownloadTable, kDownloadLength, c.column, leaf);
    }
    return r != 0 ? -1 : 0;
}
