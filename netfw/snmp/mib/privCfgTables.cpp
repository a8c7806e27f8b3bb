// The configuration group's tables, each column a leaf walked over its rows: the host access
// list (ENT.2.4.3.5.9.1), the IPv4 and IPv6 addresses (.53.1), the IPv6 default routers
// (.58.1) and the DNS suffixes (.61.1).
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "privCfg.h"
#include "snmpCfgText.h"
#include "privMib.h"
#include "qvApi.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "sockLib.h"
#include "tmLib.h"

namespace {

constexpr uint32_t kErrOutOfRange = 0x8000000bu, kErrParamNotFound = 0x80000005u;

} // namespace

namespace priv {

bool oneRow(int tcount, const SnmpArc *tlist) { return tcount == 1 && tlist[0] != 0; }

uint32_t nextRow(int tcount, const SnmpArc *tlist, uint32_t rows)
{
    if (tcount == 0)
        return 1;
    return tlist[0] < rows ? tlist[0] + 1 : 0;
}

void tableUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (snmpAbortTmSession() < 0)
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
    else
        undoproc_good(pkt, vb);
}

void testTableGroup(SnmpPkt *pkt, SnmpVb *vb, uint32_t row, TableValue value)
{
    bool own = false;
    void *session = openTestSession(&own);
    bool failed = session == nullptr;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (failed)
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        else
            failed = value(SNMP_STEP_TEST, pkt, v, row, session) != 0;
    }
    if (closeTestSession(session, own) != 0 && pkt->errorStatus == 0)
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
}

void setTableGroup(SnmpPkt *pkt, SnmpVb *vb, uint32_t row, TableValue value)
{
    bool failed = snmpStartTmSession() != 0;
    bool aborted = failed;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (failed) {
            setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
            continue;
        }
        failed = value(SNMP_STEP_SET, pkt, v, row, pSnmpTmContext) != 0;
    }
    if (failed && !aborted)
        snmpAbortTmSession();
}

int tableSettled(int step, SnmpPkt *pkt, SnmpVb *vb, int r)
{
    if (r != 0)
        return -1;
    if (step == SNMP_STEP_TEST) {
        testproc_good(pkt, vb);
    } else {
        vb->undo = tableUndo;
        setproc_good(pkt, vb);
    }
    return 0;
}

} // namespace priv

namespace {

using priv::nextRow;
using priv::oneRow;
using priv::setTableGroup;
using priv::tableSettled;
using priv::tableUndo;
using priv::testTableGroup;

void answerRow(SnmpPkt *pkt, SnmpVb *vb, uint32_t row) { getproc_got_int32(pkt, vb, (int32_t)row); }

void answerText(SnmpPkt *pkt, SnmpVb *vb, const char *text)
{
    snmpProcessConstStrLeaf(SNMP_STEP_GET, pkt, vb, text, (uint32_t)strlen(text), SNMP_KIND_TEXT, 0);
}

// ---- access list

uint32_t aclCount(bool *ok)
{
    uint32_t count = 0;
    *ok = dmGetUint32(mirlKeyAccessListNum, &count, 0) >= 0;
    return count;
}

int npCfgAccessList_value(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row, void *session)
{
    if (vb->lastMatch == 1) {
        answerRow(pkt, vb, row);
        return 0;
    }
    uint32_t key = vb->lastMatch == 2 ? cKeySnmpAclAddress : cKeySnmpAclMask;
    int r = priv::serveLeaf(step, pkt, vb, key, SNMP_KIND_IPADDRESS, 0, session, SNMP_MODE_SESSION, tableUndo, row - 1);
    return step >= SNMP_STEP_TEST ? tableSettled(step, pkt, vb, r) : r;
}

void npCfgAccessList_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool ok = false;
    uint32_t count = aclCount(&ok);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!ok || !oneRow(tcount, tlist) || tlist[0] > count)
            getproc_nosuchins(pkt, v);
        else
            npCfgAccessList_value(SNMP_STEP_GET, pkt, v, tlist[0], nullptr);
    }
}

// An empty list still shows row 1 in a walk.
void npCfgAccessList_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool ok = false;
    uint32_t count = aclCount(&ok);
    uint32_t row = ok ? nextRow(tcount, tlist, count) : 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        npCfgAccessList_value(SNMP_STEP_NEXT, pkt, v, row, nullptr);
    }
}

bool writableCell(int tcount, SnmpVb *vb, SnmpArc first, SnmpArc last)
{
    return tcount >= 1 && vb->lastMatch >= first && vb->lastMatch <= last;
}

void npCfgAccessList_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    if (!writableCell(tcount, vb, 2, 3) || tlist[0] == 0) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            snmpSendTcpTransError(pkt, v, SNMP_STEP_TEST, kErrParamNotFound);
        return;
    }
    testTableGroup(pkt, vb, tlist[0], npCfgAccessList_value);
}

void npCfgAccessList_set(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    setTableGroup(pkt, vb, tlist[0], npCfgAccessList_value);
}

// ---- IPv4 and IPv6 addresses

constexpr uint32_t kMaxAddressRow = 8;

struct Addresses {
    qvIPv6Info_t records[priv::kIpv6InfoBytes / sizeof(qvIPv6Info_t)];
    int bytes = -1;
    uint32_t count() const
    {
        return bytes > 0 ? ((uint32_t)bytes + sizeof(qvIPv6Info_t) - 1) / sizeof(qvIPv6Info_t) : 0;
    }
};

void readAddresses(Addresses *a)
{
    memset(a->records, 0, sizeof a->records);
    a->bytes = priv::ipv6Info(a->records, (int)sizeof a->records);
}

uint32_t configuredBy(uint8_t kind)
{
    switch (kind) {
    case 0: return 6;
    case 1: return 13;
    case 2: return 12;
    case 3: return 11;
    case QV_IPV6_KIND_MANUAL: return 1;
    default: return kind;
    }
}

uint32_t ipv4Method()
{
    uint32_t m = 0;
    dmGetUint32(mirlKeyTcpConfigMethod, &m, 0);
    switch (m) {
    case 0x8000: return 3;
    case 8: return 4;
    case 0x10: return 5;
    case 0x80: return 10;
    case 0x20: return 7;
    case 0x40: return 8;
    case 1: return 6;
    case 4: return 9;
    default: return m;
    }
}

void lifetimeText(int32_t seconds, const char *never, char *text, size_t size)
{
    if (seconds == -1) {
        snprintf(text, size, "%s", never);
        return;
    }
    const char *t = sec2str((uint32_t)seconds);
    size_t n = t != nullptr ? strnlen(t, 79) : 0;
    if (n >= size)
        n = size - 1;
    if (n > 0)
        memcpy(text, t, n);
    text[n] = 0;
}

int npCfgIPAddr_value(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row, const Addresses &a)
{
    SnmpArc column = vb->lastMatch;
    char text[80];
    if (row == 1) {
        uint32_t word = 0;
        switch (column) {
        case 1: answerRow(pkt, vb, row); return 0;
        case 2:
        case 4:
        case 6: getproc_got_int32(pkt, vb, 1); return 0;
        case 3:
            if (dmGetIpAddr(mirlKeyTcpConfigIP, &word, 0) < 0) {
                snmpSendDmError(pkt, vb, step);
                return -1;
            }
            getproc_got_ip_address(pkt, vb, word);
            return 0;
        case 5: getproc_got_int32(pkt, vb, (int32_t)ipv4Method()); return 0;
        case 7:
            dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &word, 0);
            getproc_got_int32(pkt, vb, priv::prefixOfMask(word));
            return 0;
        case 8: answerText(pkt, vb, "Never"); return 0;
        default: answerText(pkt, vb, "Always"); return 0;
        }
    }
    const qvIPv6Info_t &r = a.records[row - 2];
    switch (column) {
    case 1: answerRow(pkt, vb, row); return 0;
    case 2: getproc_got_int32(pkt, vb, 2); return 0;
    case 3:
        if (qvInet_ntop(RTOS_AF_INET6, r.info.addr.addr, text, sizeof text) == nullptr)
            snprintf(text, sizeof text, "::");
        answerText(pkt, vb, text);
        return 0;
    case 4: getproc_got_int32(pkt, vb, 1); return 0;
    case 5: getproc_got_int32(pkt, vb, (int32_t)configuredBy(r.info.kind)); return 0;
    case 6: getproc_got_int32(pkt, vb, r.info.state); return 0;
    case 7: getproc_got_int32(pkt, vb, r.info.addr.prefixLen); return 0;
    case 8: lifetimeText(r.valid, "Never", text, sizeof text); break;
    default: lifetimeText(r.preferred, "Always", text, sizeof text); break;
    }
    answerText(pkt, vb, text);
    return 0;
}

void npCfgIPAddr_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Addresses a;
    bool ipv6Row = oneRow(tcount, tlist) && tlist[0] >= 2 && tlist[0] <= kMaxAddressRow;
    if (ipv6Row)
        readAddresses(&a);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!oneRow(tcount, tlist))
            getproc_nosuchins(pkt, v);
        else if (tlist[0] > kMaxAddressRow || (ipv6Row && (a.bytes < 0 || a.bytes > priv::kIpv6InfoBytes)))
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        else if (ipv6Row && tlist[0] - 2 >= a.count())
            getproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
        else
            npCfgIPAddr_value(SNMP_STEP_GET, pkt, v, tlist[0], a);
    }
}

void npCfgIPAddr_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Addresses a;
    readAddresses(&a);
    uint32_t rows = 1 + (a.bytes > 0 && a.bytes <= priv::kIpv6InfoBytes ? a.count() : 0);
    if (rows > kMaxAddressRow)
        rows = kMaxAddressRow;
    uint32_t row = nextRow(tcount, tlist, rows);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        npCfgIPAddr_value(SNMP_STEP_NEXT, pkt, v, row, a);
    }
}

// ---- IPv6 default routers

struct Routers {
    qvIPv6RouterInfo_t records[priv::kIpv6RouterBytes / sizeof(qvIPv6RouterInfo_t)];
    int bytes = -1;
    uint32_t count() const { return bytes > 0 ? (uint32_t)bytes / sizeof(qvIPv6RouterInfo_t) : 0; }
    bool ok() const { return bytes >= 0 && bytes <= priv::kIpv6RouterBytes; }
};

void readRouters(Routers *r)
{
    memset(r->records, 0, sizeof r->records);
    r->bytes = priv::ipv6Routers(r->records, (int)sizeof r->records);
}

void npCfgIPv6DefaultRoute_value(SnmpPkt *pkt, SnmpVb *vb, uint32_t row, const Routers &r)
{
    qvIPv6RouterInfo_t none = {};
    const qvIPv6RouterInfo_t &e = row - 1 < r.count() ? r.records[row - 1] : none;
    char text[80];
    switch (vb->lastMatch) {
    case 1: answerRow(pkt, vb, row); return;
    case 2:
        if (qvInet_ntop(RTOS_AF_INET6, e.addr, text, sizeof text) == nullptr)
            snprintf(text, sizeof text, "::");
        break;
    default:
        if (row - 1 >= r.count())
            snprintf(text, sizeof text, "0s");
        else
            lifetimeText(e.lifetime, "Never", text, sizeof text);
        break;
    }
    answerText(pkt, vb, text);
}

void npCfgIPv6DefaultRoute_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Routers r;
    readRouters(&r);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!r.ok())
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        else if (!oneRow(tcount, tlist))
            getproc_nosuchins(pkt, v);
        else
            npCfgIPv6DefaultRoute_value(pkt, v, tlist[0], r);
    }
}

// An empty list is walked as one empty row.
void npCfgIPv6DefaultRoute_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    Routers r;
    readRouters(&r);
    uint32_t rows = r.count() == 0 ? 1 : r.count();
    uint32_t row = r.ok() ? nextRow(tcount, tlist, rows) : 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        npCfgIPv6DefaultRoute_value(pkt, v, row, r);
    }
}

// ---- DNS suffixes

constexpr uint32_t kMaxSuffixes = 32, kSuffixSize = 257;

bool suffixCount(uint32_t *count) { return dmGetUint32(mirlKeyTcpConfigKept2030, count, 0) >= 0; }

int npCfgDNSSuffixList_value(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row, void *session)
{
    if (vb->lastMatch == 1) {
        answerRow(pkt, vb, row);
        return 0;
    }
    int r = priv::serveLeaf(step, pkt, vb, mirlKeyTcpConfigDnsSuffixList, SNMP_KIND_UNICODE, kSuffixSize, session,
                            SNMP_MODE_SESSION, tableUndo, row - 1);
    return step >= SNMP_STEP_TEST ? tableSettled(step, pkt, vb, r) : r;
}

void npCfgDNSSuffixList_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t count = 0;
    bool ok = suffixCount(&count);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!oneRow(tcount, tlist))
            getproc_nosuchins(pkt, v);
        else if (!ok)
            getproc_error(pkt, v, SNMP_ERR_GENERR);
        else if (tlist[0] > count || tlist[0] > kMaxSuffixes)
            getproc_nosuchins(pkt, v);
        else
            npCfgDNSSuffixList_value(SNMP_STEP_GET, pkt, v, tlist[0], nullptr);
    }
}

void npCfgDNSSuffixList_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t count = 0;
    bool ok = suffixCount(&count);
    uint32_t rows = count > kMaxSuffixes ? kMaxSuffixes : count;
    uint32_t row = ok ? nextRow(tcount, tlist, rows == 0 ? 1 : rows) : 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        if (v->lastMatch == 2 && count == 0)
            getproc_got_string(pkt, v, 0, nullptr, 0, SNMP_TAG_OCTET_STRING);
        else
            npCfgDNSSuffixList_value(SNMP_STEP_NEXT, pkt, v, row, nullptr);
    }
}

void npCfgDNSSuffixList_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t count = 0;
    uint32_t code = 0;
    if (!writableCell(tcount, vb, 2, 2)) {
        code = kErrParamNotFound;
    } else if (!suffixCount(&count)) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        return;
    } else if (tlist[0] == 0 || tlist[0] > count + 1 || tlist[0] > kMaxSuffixes) {
        code = kErrParamNotFound;
    } else if (tlist[0] == count + 1 && vb->value.tag == SNMP_TAG_OCTET_STRING && vb->value.v.str.length == 0) {
        code = kErrOutOfRange; // a new suffix must not be empty
    }
    if (code != 0) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            snmpSendTcpTransError(pkt, v, SNMP_STEP_TEST, code);
        return;
    }
    testTableGroup(pkt, vb, tlist[0], npCfgDNSSuffixList_value);
}

void npCfgDNSSuffixList_set(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    setTableGroup(pkt, vb, tlist[0], npCfgDNSSuffixList_value);
}

// ---- registration

struct Column {
    SnmpArc table; // arc below ENT.2.4.3.5
    SnmpArc column;
    uint8_t tag;
    bool writable;
    SnmpLeafRoutine get, next, test, set;
};

const Column kColumns[] = {
    {9, 1, SNMP_TAG_INTEGER, false, npCfgAccessList_get, npCfgAccessList_next, nullptr, nullptr},
    {9, 2, SNMP_TAG_IPADDRESS, true, npCfgAccessList_get, npCfgAccessList_next, npCfgAccessList_test,
     npCfgAccessList_set},
    {9, 3, SNMP_TAG_IPADDRESS, true, npCfgAccessList_get, npCfgAccessList_next, npCfgAccessList_test,
     npCfgAccessList_set},
    {53, 1, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 2, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 3, SNMP_TAG_OCTET_STRING, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 4, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 5, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 6, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 7, SNMP_TAG_INTEGER, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 8, SNMP_TAG_OCTET_STRING, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {53, 9, SNMP_TAG_OCTET_STRING, false, npCfgIPAddr_get, npCfgIPAddr_next, nullptr, nullptr},
    {58, 1, SNMP_TAG_INTEGER, false, npCfgIPv6DefaultRoute_get, npCfgIPv6DefaultRoute_next, nullptr, nullptr},
    {58, 2, SNMP_TAG_OCTET_STRING, false, npCfgIPv6DefaultRoute_get, npCfgIPv6DefaultRoute_next, nullptr, nullptr},
    {58, 3, SNMP_TAG_INTEGER, false, npCfgIPv6DefaultRoute_get, npCfgIPv6DefaultRoute_next, nullptr, nullptr},
    {61, 1, SNMP_TAG_INTEGER, false, npCfgDNSSuffixList_get, npCfgDNSSuffixList_next, nullptr, nullptr},
    {61, 2, SNMP_TAG_OCTET_STRING, true, npCfgDNSSuffixList_get, npCfgDNSSuffixList_next, npCfgDNSSuffixList_test,
     npCfgDNSSuffixList_set},
};

priv::Ipv6InfoReader gInfo;
priv::Ipv6RouterReader gRouters;

} // namespace

namespace priv {

void setIpv6Readers(Ipv6InfoReader info, Ipv6RouterReader routers)
{
    __atomic_store_n(&gInfo, info, __ATOMIC_RELEASE);
    __atomic_store_n(&gRouters, routers, __ATOMIC_RELEASE);
}

} // namespace priv

void snmpPrivIpv6ReadersSet(int (*info)(qvIPv6Info_t *, int), int (*routers)(qvIPv6RouterInfo_t *, int))
{
    priv::setIpv6Readers(info, routers);
}

namespace priv {

int ipv6Info(qvIPv6Info_t *records, int size)
{
    Ipv6InfoReader r = __atomic_load_n(&gInfo, __ATOMIC_ACQUIRE);
    return r != nullptr ? r(records, size) : ipv6GetIPv6Info(records, size);
}

int ipv6Routers(qvIPv6RouterInfo_t *records, int size)
{
    Ipv6RouterReader r = __atomic_load_n(&gRouters, __ATOMIC_ACQUIRE);
    return r != nullptr ? r(records, size) : ipv6GetIPv6RouterInfo(records, size);
}

int configTablesInit()
{
    int r = 0;
    for (const Column &c : kColumns) {
        SnmpArc below[6] = {2, 4, 3, 5, c.table, 1};
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | (c.writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | c.tag;
        leaf.get = c.get;
        leaf.next = c.next;
        leaf.test = c.test;
        leaf.set = c.set;
        r |= addLeaf(below, 6, c.column, leaf);
    }
    return r != 0 ? -1 : 0;
}

} // namespace priv
