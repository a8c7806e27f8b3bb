// The private MIB's device status group (ENT.2.3.9.1.1) and its status entries, and the card's
// system, fatal-error, connection, interface-attribute, port and socket-offload groups
// (ENT.2.4.3.1 to .14) with the status page table: leaves read from the keys that the
// backplane, the network configuration and the print services keep.
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys32.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nls.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "configPageText.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

constexpr uint8_t I = SNMP_KIND_INTEGER, C = SNMP_KIND_COUNTER, T = SNMP_KIND_TIMETICKS, A = SNMP_KIND_IPADDRESS,
                  S = SNMP_KIND_TEXT, B = SNMP_KIND_STRUCT, U = SNMP_KIND_UNICODE;
constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite;

// ---- device status, ENT.2.3.9.1.1

enum { GD_LAA_SUPPORT = 12, GD_PASSWORD = 13, GD_AT_NAME = 18, GD_AT_TYPE = 19 };

const Leaf kGdStatus[] = {
    {1, cKeyBpStatusLength, I, RO, 0},
    {3, cKeyBpStatusText0, S, RO, 255},
    {4, cKeyBpStatusText1, S, RO, 255},
    {5, cKeyBpStatusText2, S, RO, 255},
    {6, cKeyBpStatusText3, S, RO, 255},
    {7, cKeyBpDeviceId, S, RO, 1023},
    {9, cKeyBpNlsLanguage, I, RO, 0},
    {10, cKeyBpJobTimeout, I, RW, 0},
    {GD_LAA_SUPPORT, 0, I, RO, 0},
    {GD_PASSWORD, cKeySnmpGdPassword, U, RW, 256},
    {GD_AT_NAME, cKeyBpPeripheralName, S, RW, 255},
    {GD_AT_TYPE, cKeyBpPeripheralType1, S, RO, 1023},
};

void gdStatus_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    switch (l.arc) {
    case GD_LAA_SUPPORT: priv::serveConst(step, pkt, vb, 0); return;
    case GD_PASSWORD:
        // reads say only whether a password is set; writes go through as they are
        if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT) {
            uint8_t buffer[257];
            uint32_t length = 0;
            int r = dmGetUniCode(l.key, buffer, sizeof buffer, 0);
            if (r < 0 || dmGetLength(l.key, &length, 0) < 0) {
                memset(buffer, 0, sizeof buffer);
                snmpSendDmError(pkt, vb, step);
                return;
            }
            bool set = length > 0 && buffer[0] != 0;
            memset(buffer, 0, sizeof buffer);
            const char *text = set ? "SET" : "NOT_SET";
            snmpProcessConstStrLeaf(step, pkt, vb, text, (uint32_t)strlen(text), SNMP_KIND_TEXT, 0);
            return;
        }
        break;
    case GD_AT_NAME:
    case GD_AT_TYPE:
        if (dmGetUint32Or(cKeyBpType, 0, 0) != 6) {
            priv::noSuchKey(step, pkt, vb);
            return;
        }
        break;
    default: break;
    }
    priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kGdStatusOid[] = {2, 3, 9, 1, 1};
const priv::Group kGdStatusGroup = {kGdStatusOid, 5, kGdStatus, sizeof kGdStatus / sizeof kGdStatus[0], gdStatus_value};

// ENT.2.3.9.1.1.2.arc
const Leaf kGdsEntry[] = {
    {1, cKeyBpPeriphStatOffline, I, RO, 0},
    {2, cKeyBpPeriphStatAttention, I, RO, 0},
    {3, cKeyBpPeriphStatIntervNeeded, I, RO, 0},
    {4, 0, I, RO, 0},
    {5, 0, I, RO, 0},
    {6, cKeyBpPeriphFatalError, I, RO, 0},
    {8, cKeyBpPeriphStatNeedPaper, I, RO, 0},
    {9, cKeyBpPeriphStatPaperJam, I, RO, 0},
    {10, cKeyBpPeriphStatTonerOut, I, RO, 0},
    {11, cKeyBpPeriphStatPrintOverrun, I, RO, 0},
    {12, cKeyBpPeriphStatMemoryOut, I, RO, 0},
    {13, 0, I, RO, 0},
    {14, cKeyBpPeriphStatBusy, I, RO, 0},
    {15, cKeyBpPeriphStatWait, I, RO, 0},
    {16, cKeyBpPeriphStatInitialize, I, RO, 0},
    {17, cKeyBpPeriphStatCoverOpen, I, RO, 0},
    {18, cKeyBpPeriphStatPrinting, I, RO, 0},
    {19, cKeyBpPeriphStatOutputError, I, RO, 0},
};

void gdsEntryGetIntVal(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.key == 0)
        priv::serveConst(step, pkt, vb, 0);
    else
        priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kGdsEntryOid[] = {2, 3, 9, 1, 1, 2};
const priv::Group kGdsEntryGroup = {kGdsEntryOid, 6, kGdsEntry, sizeof kGdsEntry / sizeof kGdsEntry[0],
                                    gdsEntryGetIntVal};

// ---- card system, ENT.2.4.3.1

enum { SYS_ROHS = 24 };

const Leaf kNpSys[] = {
    {1, cKeyBpState, I, RO, 0},
    {2, mirlKeyTcpConfigSyslogLastMsg, S, RO, 255},
    {3, cKeyBpPeriphFatalError, I, RO, 0},
    {7, mirlKeyTcpStatTotalBytesRecvd, C, RO, 0},
    {8, mirlKeyTcpStatTotalBytesSent, C, RO, 0},
    {10, mirlKeySuPartNum, S, RO, 8},
    {11, cKeySuConnBits, I, RO, 0},
    {13, mirlKeySuMfgId, S, RO, 18},
    {16, cKeySuCardServices1, I, RO, 0},
    {17, cKeySuCardServices2, I, RO, 0},
    // the memory figures are measured, not settings: read-only, so a set answers notWritable
    {18, cKeySuHWSysMem, I, RO, 0},
    {19, cKeySuCurSysMem, I, RO, 0},
    {20, cKeySuFreeSysMem, I, RO, 0},
    {21, cKeySuTcpMSL, I, RW, 0},
    {22, cKeySuCardServices3, I, RO, 0},
    {23, cKeyFpFactoryAddress, B, RO, 6},
    {SYS_ROHS, 0, I, RO, 0},
    {26, cKeySnmpLastPmlSetAddress, S, RO, 46},
};

void npSys_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.arc == SYS_ROHS)
        priv::serveConst(step, pkt, vb, 2);
    else
        priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kNpSysOid[] = {2, 4, 3, 1};
const priv::Group kNpSysGroup = {kNpSysOid, 4, kNpSys, sizeof kNpSys / sizeof kNpSys[0], npSys_value};

// ---- card fatal errors, ENT.2.4.3.2 and .3

const Leaf kNpCard[] = {{2, cKeyBpPeriphFatalError, I, RO, 0}, {3, 0, I, RO, 0}};

void npCardGet_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.key == 0)
        priv::serveConst(step, pkt, vb, 0);
    else
        priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kNpCardOid[] = {2, 4, 3};
const priv::Group kNpCardGroup = {kNpCardOid, 3, kNpCard, 2, npCardGet_value};

// ---- connections, ENT.2.4.3.4

enum { CONNS_ABORT_TIME = 9, CONNS_STATE = 10 };

const Leaf kNpConns[] = {
    {1, mirlKeyTcpStatConnsAccepts, C, RO, 0},
    {2, mirlKeyTcpStatConnsRefused, C, RO, 0},
    {3, mirlKeyTcpStatConnsDenied, C, RO, 0},
    {4, mirlKeyTcpStatDeniedIP, A, RO, 0},
    {5, mirlKeyTcpStatConnsAborts, C, RO, 0},
    {6, mirlKeyTcpStatAbortReason, S, RO, 32},
    {7, mirlKeyTcpStatAbortIP, A, RO, 0},
    {8, mirlKeyTcpStatAbortPort, I, RO, 0},
    {CONNS_ABORT_TIME, mirlKeyTcpStatAbortTime, T, RO, 0},
    {CONNS_STATE, mirlKeyp9100Busy, I, RO, 0},
    {11, mirlKeyTcpStatConnsIP, A, RO, 0},
    {12, cKeyTcpStat1B, I, RO, 0},
    {13, cKeyTcpStat08, I, RO, 0},
    {14, cKeyTcpStatIdleTimeouts, I, RO, 0},
    {15, cKeyTcpStat0A, I, RO, 0},
    {16, mirlKeyTcpStatBytesRecvd, C, RO, 0},
    {17, mirlKeyTcpStatBytesSent, C, RO, 0},
};

void snmpNpConnsGetValue(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.arc != CONNS_ABORT_TIME && l.arc != CONNS_STATE) {
        priv::serveKey(step, pkt, vb, l);
        return;
    }
    uint32_t v = 0;
    if (dmGetUint32(l.key, &v, 0) < 0) {
        snmpSendDmError(pkt, vb, step);
        return;
    }
    if (l.arc == CONNS_STATE) {
        priv::serveConst(step, pkt, vb, v != 0 ? 1 : 2);
        return;
    }
    // hundredths of a second since the tick of the abort
    uint32_t rate = (uint32_t)sysClkRateGet();
    uint32_t since = rate == 0 ? 0 : (uint32_t)((uint64_t)(uint32_t)(tickGet() - v) * 100u / rate);
    priv::serveConst(step, pkt, vb, (int32_t)since, SNMP_KIND_TIMETICKS);
}

constexpr SnmpArc kNpConnsOid[] = {2, 4, 3, 4};
const priv::Group kNpConnsGroup = {kNpConnsOid, 4, kNpConns, sizeof kNpConns / sizeof kNpConns[0], snmpNpConnsGetValue};

// ---- interface attributes, ENT.2.4.3.8

const Leaf kZavCse[] = {{6, cKeyFpWarningCode, I, RO, 0},
                        {8, cKeyNwWarningCode, I, RO, 0},
                        {9, 0, I, RO, 0},
                        {10, cKeyTcpStatWarnIPv4, I, RO, 0},
                        {11, cKeyAppleTalkWarningCode, I, RO, 0}};
const Leaf kZavCount[] = {{2, cKeyBpStatusLength, I, RO, 0}};
const Leaf kZavPae[] = {{2, cKeyBpDeviceClass, I, RO, 0},
                        {3, cKeyBpPeripheralAttributeId, I, RO, 0},
                        {8, cKeyBpMultichanFlag, I, RO, 0},
                        {9, cKeyBpDatagramFlag, I, RO, 0}};
const Leaf kZavCae[] = {{2, cKeyFpNetworkType, I, RO, 0}, {3, cKeySuCardId, I, RO, 0}};

// Warning codes pass through the language support's conversion.
void npZavCse_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.key == 0) {
        priv::serveConst(step, pkt, vb, 0);
        return;
    }
    uint32_t code = 0;
    if (l.key == cKeyTcpStatWarnIPv4) {
        uint8_t record[36];
        if (dmGetStruct(l.key, record, sizeof record, 0) < 0) {
            snmpSendDmError(pkt, vb, step);
            return;
        }
        memcpy(&code, record, sizeof code);
    } else if (dmGetUint32(l.key, &code, 0) < 0) {
        snmpSendDmError(pkt, vb, step);
        return;
    }
    priv::serveConst(step, pkt, vb, nlsConvertErrorCode((int)code));
}

void npZav_get(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l) { priv::serveKey(step, pkt, vb, l); }

constexpr SnmpArc kZavCseOid[] = {2, 4, 3, 8, 1};
constexpr SnmpArc kZavOid[] = {2, 4, 3, 8};
constexpr SnmpArc kZavPaeOid[] = {2, 4, 3, 8, 3};
constexpr SnmpArc kZavCaeOid[] = {2, 4, 3, 8, 4};
const priv::Group kZavGroups[] = {
    {kZavCseOid, 5, kZavCse, sizeof kZavCse / sizeof kZavCse[0], npZavCse_value},
    {kZavOid, 4, kZavCount, 1, npZav_get},
    {kZavPaeOid, 5, kZavPae, sizeof kZavPae / sizeof kZavPae[0], npZav_get},
    {kZavCaeOid, 5, kZavCae, sizeof kZavCae / sizeof kZavCae[0], npZav_get},
};

// ---- ports and socket offload, ENT.2.4.3.13.1 and .14.1

const Leaf kNpPort[] = {{1, cKeyBpNumPorts, I, RO, 0}};
const Leaf kNpXip[] = {{1, uKeyXip2StateActive, I, RO, 0}};
constexpr SnmpArc kNpPortOid[] = {2, 4, 3, 13};
constexpr SnmpArc kNpXipOid[] = {2, 4, 3, 14};
const priv::Group kPortGroups[] = {{kNpPortOid, 4, kNpPort, 1, npZav_get}, {kNpXipOid, 4, kNpXip, 1, npZav_get}};

// ---- status page table, ENT.2.4.3.1.12.1.column.row

constexpr SnmpArc kStatusPage[] = {1, 3, 6, 1, 4, 1, 32473, 2, 4, 3, 1, 12, 1};
constexpr int kStatusPageLength = 13;
constexpr uint32_t kLineSize = 256;

bool pageLine(uint32_t row, char *line)
{
    memset(line, 0, kLineSize);
    return row >= 1 && configPageText()->getLine((int)row, line) >= 0;
}

void answerPageRow(SnmpPkt *pkt, SnmpVb *vb, SnmpArc column, uint32_t row)
{
    if (column == 1) {
        getproc_got_int32(pkt, vb, (int32_t)row);
        return;
    }
    char line[kLineSize];
    pageLine(row, line);
    getproc_got_string(pkt, vb, (uint32_t)strnlen(line, kLineSize - 1), (uint8_t *)line, 0, SNMP_TAG_OCTET_STRING);
}

void npSysStatusPage_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (v->lastMatch != 1 && v->lastMatch != 2) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "in npSysStatusPage_get: Unknown branch = %d\n",
                      (int)v->lastMatch);
            getproc_nosuchins(pkt, v);
            continue;
        }
        uint32_t lines = 0;
        bool known = dmGetUint32(cKeyConfigPageIndex, &lines, 0) >= 0;
        char line[kLineSize];
        bool exists =
            tcount == 1 && tlist[0] >= 1 && (v->lastMatch == 1 ? known && tlist[0] <= lines : pageLine(tlist[0], line));
        if (exists)
            answerPageRow(pkt, v, v->lastMatch, tlist[0]);
        else
            getproc_nosuchins(pkt, v);
    }
}

void npSysStatusPage_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t row = tcount == 0 ? 1 : tlist[0] + 1;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        uint32_t lines = 0;
        bool known = dmGetUint32(cKeyConfigPageIndex, &lines, 0) >= 0;
        char line[kLineSize];
        bool exists = row >= 1 && (tcount == 0 || tlist[0] != 0xFFFFFFFFu) &&
                      (v->lastMatch == 1 ? known && row <= lines : pageLine(row, line));
        if (!exists) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        answerPageRow(pkt, v, v->lastMatch, row);
    }
}

int registerStatusPage()
{
    SnmpArc oid[kStatusPageLength + 1];
    memcpy(oid, kStatusPage, sizeof kStatusPage);
    int result = 0;
    for (SnmpArc column = 1; column <= 2; column++) {
        oid[kStatusPageLength] = column;
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | (column == 1 ? SNMP_TAG_INTEGER : SNMP_TAG_OCTET_STRING);
        leaf.get = npSysStatusPage_get;
        leaf.next = npSysStatusPage_next;
        int r = snmpdLeafAdd(kStatusPageLength + 1, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // namespace

int snmpPrivStatusInit(void)
{
    int r = 0;
    for (const priv::Group *g : {&kGdStatusGroup, &kGdsEntryGroup, &kNpSysGroup, &kNpCardGroup, &kNpConnsGroup})
        r |= priv::registerGroup(*g);
    for (const priv::Group &g : kZavGroups)
        r |= priv::registerGroup(g);
    for (const priv::Group &g : kPortGroups)
        r |= priv::registerGroup(g);
    r |= registerStatusPage();
    return r != 0 ? -1 : 0;
}
