// The engine's test MIB (see testMib.h).
#include "testMib.h"

#include <pthread.h>
#include <string.h>

const SnmpArc kTestMibBase[] = {1, 3, 6, 1, 3, 77};

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

struct State {
    int32_t number;
    char name[33];
    int32_t secret;
    int32_t bigLength;
    char labels[3][33]; // rows 1, 2, 5
    int32_t proxyInteger;
    char proxyText[33];
    uint32_t hookCalls;
    bool tableRepeats;
    bool busy;
};
State g_state;

const int kRows[] = {1, 2, 5};
constexpr int kRowCount = 3;

enum Scalar {
    S_DESCR = 1,
    S_COUNTER,
    S_NUMBER,
    S_NAME,
    S_SECRET,
    S_FAILING,
    S_BIG,
    S_BIGLENGTH,
    S_ADDRESS,
    S_OID,
    S_TICKS,
    S_GAUGE,
    S_C64,
    S_UNSIGNED,
    S_HOOKCALLS,
    S_LAST = S_HOOKCALLS
};

class Locked {
public:
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

int rowPlace(SnmpArc row)
{
    for (int i = 0; i < kRowCount; i++)
        if ((SnmpArc)kRows[i] == row)
            return i;
    return -1;
}

// ---- scalars

void scalarValue(SnmpPkt *pkt, SnmpVb *vb, SnmpArc arc)
{
    Locked lock;
    switch (arc) {
    case S_DESCR: getproc_got_string(pkt, vb, 17, (uint8_t *)"engine test agent", 0, SNMP_TAG_OCTET_STRING); break;
    case S_COUNTER: getproc_got_uint32(pkt, vb, 0xFFFFFFFFu, SNMP_TAG_COUNTER32); break;
    case S_NUMBER: getproc_got_int32(pkt, vb, g_state.number); break;
    case S_NAME:
        getproc_got_string(pkt, vb, (uint32_t)strlen(g_state.name), (uint8_t *)g_state.name, 0, SNMP_TAG_OCTET_STRING);
        break;
    case S_FAILING: getproc_got_int32(pkt, vb, 0); break;
    case S_BIG: {
        uint8_t *b = (uint8_t *)snmpdMemoryAlloc((uint32_t)g_state.bigLength + 1);
        if (b == nullptr) {
            getproc_error(pkt, vb, SNMP_ERR_GENERR);
            break;
        }
        memset(b, 'x', (size_t)g_state.bigLength);
        getproc_got_string(pkt, vb, (uint32_t)g_state.bigLength, b, 1, SNMP_TAG_OCTET_STRING);
        break;
    }
    case S_BIGLENGTH: getproc_got_int32(pkt, vb, g_state.bigLength); break;
    case S_ADDRESS: {
        const uint8_t a[4] = {192, 0, 2, 7};
        uint32_t word;
        memcpy(&word, a, 4);
        getproc_got_ip_address(pkt, vb, word);
        break;
    }
    case S_OID: {
        SnmpArc oid[] = {1, 3, 6, 1, 3, 77, 99};
        getproc_got_object_id(pkt, vb, 7, oid, 0);
        break;
    }
    case S_TICKS: getproc_got_uint32(pkt, vb, 4242, SNMP_TAG_TIMETICKS); break;
    case S_GAUGE: getproc_got_uint32(pkt, vb, 7, SNMP_TAG_GAUGE32); break;
    case S_C64: getproc_got_uint64(pkt, vb, 0x100000001ull); break;
    case S_UNSIGNED: getproc_got_uint32(pkt, vb, 4000000000u, SNMP_TAG_UINTEGER32); break;
    case S_HOOKCALLS: getproc_got_uint32(pkt, vb, g_state.hookCalls, SNMP_TAG_COUNTER32); break;
    default: getproc_error(pkt, vb, SNMP_ERR_GENERR); break;
    }
}

void scalarGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount != 1 || tlist[0] != 0)
            getproc_nosuchins(pkt, v);
        else
            scalarValue(pkt, v, v->lastMatch);
    }
}

struct Saved {
    int32_t number;
    char text[33];
};

void scalarTestOne(SnmpPkt *pkt, SnmpVb *v, int tcount, const SnmpArc *tlist)
{
    if (tcount != 1 || tlist[0] != 0) {
        testproc_error(pkt, v, SNMP_ERR_NOCREATION);
        return;
    }
    Saved *saved = (Saved *)snmpdMemoryAlloc(sizeof(Saved));
    if (saved == nullptr) {
        testproc_error(pkt, v, SNMP_ERR_RESOURCEUNAVAILABLE);
        return;
    }
    memset(saved, 0, sizeof *saved);
    v->priv = saved;
    v->privRelease = snmpVbPrivFree;
    Locked lock;
    switch (v->lastMatch) {
    case S_NUMBER: saved->number = g_state.number; break;
    case S_SECRET: saved->number = g_state.secret; break;
    case S_BIGLENGTH:
        if (v->value.v.i32 < 0 || v->value.v.i32 > 8000) {
            testproc_error(pkt, v, SNMP_ERR_WRONGVALUE);
            return;
        }
        saved->number = g_state.bigLength;
        break;
    case S_NAME:
        if (v->value.v.str.length > 32) {
            testproc_error(pkt, v, SNMP_ERR_WRONGLENGTH);
            return;
        }
        memcpy(saved->text, g_state.name, sizeof saved->text);
        break;
    case S_FAILING: break;
    default: testproc_error(pkt, v, SNMP_ERR_NOTWRITABLE); return;
    }
    testproc_good(pkt, v);
}

void scalarTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        scalarTestOne(pkt, v, tcount, tlist);
}

void scalarUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const Saved *saved = (const Saved *)vb->priv;
    if (saved == nullptr) {
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
        return;
    }
    Locked lock;
    switch (vb->lastMatch) {
    case S_NUMBER: g_state.number = saved->number; break;
    case S_SECRET: g_state.secret = saved->number; break;
    case S_BIGLENGTH: g_state.bigLength = saved->number; break;
    case S_NAME: memcpy(g_state.name, saved->text, sizeof g_state.name); break;
    default: break;
    }
    undoproc_good(pkt, vb);
}

void scalarSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        v->undo = scalarUndo;
        Locked lock;
        switch (v->lastMatch) {
        case S_NUMBER: g_state.number = v->value.v.i32; break;
        case S_SECRET: g_state.secret = v->value.v.i32; break;
        case S_BIGLENGTH: g_state.bigLength = v->value.v.i32; break;
        case S_NAME:
            memset(g_state.name, 0, sizeof g_state.name);
            memcpy(g_state.name, v->value.v.str.bytes, v->value.v.str.length);
            break;
        case S_FAILING: setproc_error(pkt, v, SNMP_ERR_COMMITFAILED); continue;
        default: setproc_error(pkt, v, SNMP_ERR_COMMITFAILED); continue;
        }
        setproc_good(pkt, v);
    }
}

// ---- table

void cellValue(SnmpPkt *pkt, SnmpVb *v, int place)
{
    Locked lock;
    switch (v->lastMatch) {
    case 1: getproc_got_int32(pkt, v, kRows[place]); break;
    case 2:
        getproc_got_string(pkt, v, (uint32_t)strlen(g_state.labels[place]), (uint8_t *)g_state.labels[place], 0,
                           SNMP_TAG_OCTET_STRING);
        break;
    case 3: getproc_got_uint32(pkt, v, (uint32_t)kRows[place] * 100, SNMP_TAG_GAUGE32); break;
    default: getproc_error(pkt, v, SNMP_ERR_GENERR); break;
    }
}

void tableGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    int place = tcount == 1 ? rowPlace(tlist[0]) : -1;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (place < 0)
            getproc_nosuchins(pkt, v);
        else
            cellValue(pkt, v, place);
    }
}

void tableNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool repeats;
    {
        Locked lock;
        repeats = g_state.tableRepeats;
    }
    SnmpArc from = 0;
    int place = -1;
    if (repeats && tcount == 1 && rowPlace(tlist[0]) >= 0) {
        place = rowPlace(tlist[0]); // the faulty walker answers the row it was asked
    } else if (snmpNextIndex(tcount, tlist, &from, 1, 0xFFFFFFFFu) == 0) {
        for (int i = 0; i < kRowCount && place < 0; i++)
            if ((SnmpArc)kRows[i] >= from)
                place = i;
    }
    if (place < 0) {
        snmpNextError(pkt, vb);
        return;
    }
    SnmpArc row = (SnmpArc)kRows[place];
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        nextproc_next_instance(pkt, v, 1, &row);
        cellValue(pkt, v, place);
    }
}

void tableUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    const Saved *saved = (const Saved *)vb->priv;
    int place = vb->instCount == 1 ? rowPlace(vb->inst[0]) : -1;
    if (saved == nullptr || place < 0) {
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
        return;
    }
    Locked lock;
    memcpy(g_state.labels[place], saved->text, sizeof saved->text);
    undoproc_good(pkt, vb);
}

void tableTest(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int place = tcount == 1 ? rowPlace(tlist[0]) : -1;
    if (place < 0) {
        testproc_error(pkt, vb, SNMP_ERR_NOCREATION);
        return;
    }
    if (lastMatch != 2 || vb->value.v.str.length > 32) {
        testproc_error(pkt, vb, lastMatch != 2 ? SNMP_ERR_NOTWRITABLE : SNMP_ERR_WRONGLENGTH);
        return;
    }
    Saved *saved = (Saved *)snmpdMemoryAlloc(sizeof(Saved));
    if (saved == nullptr) {
        testproc_error(pkt, vb, SNMP_ERR_RESOURCEUNAVAILABLE);
        return;
    }
    memset(saved, 0, sizeof *saved);
    {
        Locked lock;
        memcpy(saved->text, g_state.labels[place], sizeof saved->text);
    }
    vb->priv = saved;
    vb->privRelease = snmpVbPrivFree;
    testproc_good(pkt, vb);
}

void tableSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int place = tcount == 1 ? rowPlace(tlist[0]) : -1;
    if (place < 0) {
        setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
        return;
    }
    vb->undo = tableUndo;
    Locked lock;
    memset(g_state.labels[place], 0, sizeof g_state.labels[place]);
    memcpy(g_state.labels[place], vb->value.v.str.bytes, vb->value.v.str.length);
    setproc_good(pkt, vb);
}

// ---- the subtree leaf (a proxied device)

struct ProxyInstance {
    int count;
    SnmpArc arcs[3];
};
const ProxyInstance kProxy[] = {{2, {1, 0}}, {2, {2, 0}}, {3, {3, 1, 0}}, {2, {4, 0}}};
constexpr int kProxyCount = 4;

int proxyFind(int tcount, const SnmpArc *tlist)
{
    for (int i = 0; i < kProxyCount; i++)
        if (oidcmp2(tcount, tlist, kProxy[i].count, kProxy[i].arcs) == 0)
            return i;
    return -1;
}

void proxyValue(SnmpPkt *pkt, SnmpVb *vb, int i)
{
    Locked lock;
    switch (i) {
    case 0: getproc_got_int32(pkt, vb, g_state.proxyInteger); break;
    case 1:
        getproc_got_string(pkt, vb, (uint32_t)strlen(g_state.proxyText), (uint8_t *)g_state.proxyText, 0,
                           SNMP_TAG_OCTET_STRING);
        break;
    case 2: getproc_got_uint32(pkt, vb, 31, SNMP_TAG_COUNTER32); break;
    default: {
        SnmpArc oid[] = {1, 3, 6, 1, 3, 77, 3, 4};
        getproc_got_object_id(pkt, vb, 8, oid, 0);
        break;
    }
    }
}

void proxyGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int i = proxyFind(tcount, tlist);
    if (i < 0)
        getproc_nosuchins(pkt, vb);
    else
        proxyValue(pkt, vb, i);
}

void proxyNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int i = 0;
    while (i < kProxyCount && oidcmp2(kProxy[i].count, kProxy[i].arcs, tcount, tlist) <= 0)
        i++;
    if (i == kProxyCount)
        i = 0; // the device starts over: an instance not above the one asked
    nextproc_next_instance(pkt, vb, kProxy[i].count, kProxy[i].arcs);
    proxyValue(pkt, vb, i);
}

void proxyTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int i = proxyFind(tcount, tlist);
    if (i == 0 && vb->value.tag == SNMP_TAG_INTEGER)
        testproc_good(pkt, vb);
    else if (i == 1 && vb->value.tag == SNMP_TAG_OCTET_STRING && vb->value.v.str.length <= 32)
        testproc_good(pkt, vb);
    else
        testproc_error(pkt, vb, i < 0 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_BADVALUE);
}

void proxySet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int i = proxyFind(tcount, tlist);
    Locked lock;
    if (i == 0) {
        g_state.proxyInteger = vb->value.v.i32;
    } else {
        memset(g_state.proxyText, 0, sizeof g_state.proxyText);
        memcpy(g_state.proxyText, vb->value.v.str.bytes, vb->value.v.str.length);
    }
    setproc_good(pkt, vb);
}

void busyGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    bool busy;
    {
        Locked lock;
        busy = g_state.busy;
    }
    if (busy)
        getproc_error(pkt, vb, 100);
    else if (tcount == 1 && tlist[0] == 0)
        getproc_got_int32(pkt, vb, 0);
    else
        getproc_nosuchins(pkt, vb);
}

void afterGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount == 1 && tlist[0] == 0)
        getproc_got_int32(pkt, vb, 4);
    else
        getproc_nosuchins(pkt, vb);
}

uint32_t scalarType(int arc)
{
    switch (arc) {
    case S_DESCR:
    case S_BIG: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_OCTET_STRING;
    case S_NAME: return SNMP_ACCESS_READ_WRITE | SNMP_TAG_OCTET_STRING;
    case S_NUMBER:
    case S_FAILING:
    case S_BIGLENGTH: return SNMP_ACCESS_READ_WRITE | SNMP_TAG_INTEGER;
    case S_SECRET: return SNMP_ACCESS_WRITE_ONLY | SNMP_TAG_INTEGER;
    case S_COUNTER:
    case S_HOOKCALLS: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_COUNTER32;
    case S_ADDRESS: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_IPADDRESS;
    case S_OID: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_OBJECT_ID;
    case S_TICKS: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_TIMETICKS;
    case S_GAUGE: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_GAUGE32;
    case S_C64: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_COUNTER64;
    case S_UNSIGNED: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_UINTEGER32;
    default: return SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    }
}

int add(std::initializer_list<SnmpArc> tail, const SnmpMibLeaf &leaf)
{
    SnmpArc oid[SNMP_MAX_OID_ARCS];
    int n = 0;
    for (int i = 0; i < kTestMibBaseCount; i++)
        oid[n++] = kTestMibBase[i];
    for (SnmpArc a : tail)
        oid[n++] = a;
    return snmpdLeafAdd(n, oid, &leaf);
}

void remove(std::initializer_list<SnmpArc> tail)
{
    SnmpArc oid[SNMP_MAX_OID_ARCS];
    int n = 0;
    for (int i = 0; i < kTestMibBaseCount; i++)
        oid[n++] = kTestMibBase[i];
    for (SnmpArc a : tail)
        oid[n++] = a;
    snmpdLeafRemove(n, oid);
}

} // namespace

void testMibReset(void)
{
    Locked lock;
    memset(&g_state, 0, sizeof g_state);
    g_state.number = -5;
    strcpy(g_state.name, "bench");
    g_state.bigLength = 1000;
    strcpy(g_state.labels[0], "first");
    strcpy(g_state.labels[1], "second");
    strcpy(g_state.labels[2], "fifth");
    g_state.proxyInteger = 11;
    strcpy(g_state.proxyText, "proxy");
}

int testMibRegister(void)
{
    testMibReset();
    for (int arc = 1; arc <= S_LAST; arc++) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | scalarType(arc);
        leaf.get = scalarGet;
        leaf.test = scalarTest;
        leaf.set = scalarSet;
        int rc = add({1, (SnmpArc)arc}, leaf);
        if (rc != 0)
            return rc;
    }
    for (SnmpArc col = 1; col <= 3; col++) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | (col == 2 ? SNMP_ACCESS_READ_WRITE | SNMP_TAG_OCTET_STRING
                                          : SNMP_ACCESS_READ_ONLY | (col == 1 ? SNMP_TAG_INTEGER : SNMP_TAG_GAUGE32));
        leaf.get = tableGet;
        leaf.next = tableNext;
        leaf.test = tableTest;
        leaf.set = tableSet;
        int rc = add({2, 1, col}, leaf);
        if (rc != 0)
            return rc;
    }
    SnmpMibLeaf proxy = {};
    proxy.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_ANY;
    proxy.get = proxyGet;
    proxy.next = proxyNext;
    proxy.test = proxyTest;
    proxy.set = proxySet;
    int rc = add({3}, proxy);
    if (rc != 0)
        return rc;
    SnmpMibLeaf after = {};
    after.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    after.get = afterGet;
    rc = add({4}, after);
    if (rc != 0)
        return rc;
    SnmpMibLeaf busy = {};
    busy.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    busy.get = busyGet;
    rc = add({5}, busy);
    if (rc != 0)
        return rc;
    snmpdValidateInstall(testCommunityValidate, nullptr);
    snmpdPostSetInstall(testPostSet);
    return 0;
}

void testMibRemove(void)
{
    for (int arc = 1; arc <= S_LAST; arc++)
        remove({1, (SnmpArc)arc});
    for (SnmpArc col = 1; col <= 3; col++)
        remove({2, 1, col});
    remove({3});
    remove({4});
    remove({5});
    snmpdValidateInstall(nullptr, nullptr);
    snmpdPostSetInstall(nullptr);
}

int32_t testMibNumber(void)
{
    Locked lock;
    return g_state.number;
}

std::string testMibName(void)
{
    Locked lock;
    return g_state.name;
}

std::string testMibLabel(int row)
{
    int place = rowPlace((SnmpArc)row);
    Locked lock;
    return place < 0 ? std::string() : std::string(g_state.labels[place]);
}

int32_t testMibProxyInteger(void)
{
    Locked lock;
    return g_state.proxyInteger;
}

uint32_t testMibHookCalls(void)
{
    Locked lock;
    return g_state.hookCalls;
}

void testMibSetBigLength(int32_t length)
{
    Locked lock;
    g_state.bigLength = length;
}

void testMibSetBusy(bool on)
{
    Locked lock;
    g_state.busy = on;
}

void testMibTableRepeats(bool on)
{
    Locked lock;
    g_state.tableRepeats = on;
}

int testCommunityValidate(SnmpPkt *pkt, const void *, const void *)
{
    bool isPublic = pkt->communityLength == 6 && memcmp(pkt->community, "public", 6) == 0;
    bool isPrivate = pkt->communityLength == 7 && memcmp(pkt->community, "private", 7) == 0;
    switch (pkt->pduType) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_GETBULK:
    case SNMP_PDU_RESPONSE:
        if (isPublic || isPrivate)
            return 0;
        break;
    case SNMP_PDU_SET:
        if (isPrivate)
            return 0;
        break;
    default: break;
    }
    snmpdStatInc(&snmpStats.snmpInBadCommunityNames);
    return 1;
}

int testPostSet(SnmpPkt *)
{
    Locked lock;
    g_state.hookCalls++;
    return 0;
}
