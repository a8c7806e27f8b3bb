// The private MIB's card control group (ENT.2.4.3.7) and scan group (ENT.2.4.3.17). Control
// sets are tested in a configuration session of the test's own, then recorded in the agent's
// session, which the post-set step commits; the services that own the keys act on the commit.
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys31.h"
#include "dmKeys33.h"
#include "dmKeys40.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys4D.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys5F.h"
#include "dmKeys60.h"
#include "dmKeys63.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr uint32_t kErrOutOfRange = 0x8000000bu, kErrParamNotFound = 0x80000005u;
constexpr uint8_t I = SNMP_KIND_INTEGER, T = SNMP_KIND_TIMETICKS, A = SNMP_KIND_IPADDRESS, S = SNMP_KIND_TEXT;
constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite;
constexpr uint32_t kAddressText = 47;

enum Rule : uint8_t {
    NONE,
    AT_MOST_ONE, // values above 1 out of range
    FTP, // above 1: the data manager's out-of-range error
    PROTOCOL_SET, // bit 0x8 must be set
    ERROR_BEHAVIOR, // 512 is the cold reset
    CLOSE_CONNECTION,
    RECONFIG,
    CRC_CONTROL,
    SNMP_SWITCH,
    SYSLOG, // at most 1, records the manager's address
    IPSEC,
    ADDRESS_TEXT, // records the manager's address
    DIRECT, // written straight, not in the session
    AIR_FAX,
    DEVICE_MODE,
    TEXT_UNDO, // text whose undo restores the previous one
};

const Leaf kNpCtl[] = {
    {1, cKeyTcpStatAddr0C, A, RO, 0},
    {2, cKeyTcpStat0D, I, RO, 0},
    {3, cKeyTcpStatLastReconfig, T, RO, 0},
    {4, cKeyTcpStatAddr0E, A, RO, 0},
    {5, cKeyTcpStat0F, I, RO, 0},
    {7, mirlKeyp9100Reset, I, RW, 0, CLOSE_CONNECTION},
    {8, mirlKeyTcpConfigReconfig, I, RW, 0, RECONFIG},
    {9, cKeySuProtoStateExt, I, RW, 0, PROTOCOL_SET},
    {12, cKeyLmErrorBehavior, I, RW, 0, ERROR_BEHAVIOR},
    {13, cKeyBpCrcParsing, I, RW, 0, CRC_CONTROL},
    {14, cKeySNMPEnableDisable, I, RW, 0, SNMP_SWITCH},
    {16, cKeyBpDisableLCB, I, RW, 0},
    {17, cKeyBpTknobCommandRequest, S, RW, 128, TEXT_UNDO},
    {18, cKeyBpTknobCommandResponse, S, RO, 128},
    {19, mirlKeyTelnetCtrl, I, RW, 0},
    {20, cKeyTcpAppFTPCtrl, I, RW, 0, FTP},
    {21, mirlKeySlpCtrl, I, RW, 0, AT_MOST_ONE},
    {22, mirlKeyLPDCtrl, I, RW, 0, AT_MOST_ONE},
    {23, mirlKeyLPDTurbo, I, RW, 0, AT_MOST_ONE},
    {24, mirlKeyp9100Ctrl, I, RW, 0, AT_MOST_ONE},
    {25, mirlKeyVoraWebCtrl, I, RW, 0},
    {26, mirlKeySyslogCtrl, I, RW, 0, SYSLOG},
    {27, cKeySnmpAccess, I, RW, 0},
    {28, cKeySnmpV3AccountState, I, RW, 0},
    {29, mirlKeyMDNSCtrl, I, RW, 0, AT_MOST_ONE},
    {30, mirlKeyTcpConfigIPv4MCast, I, RW, 0},
    {34, cKeyPmIpsecState, I, RW, 0, IPSEC},
    {35, cKeyXmlServicesCtrl, I, RW, 0, DIRECT},
    {36, cKeyWsdCtrl, I, RW, 0},
    {37, cKeyWsPrintCtrl, I, RW, 0},
    {38, mirlKeyLLMNRCtrl, I, RW, 0, AT_MOST_ONE},
    {40, mirlKeyVoraWebHTTPIdleTimeout, I, RW, 0},
    {41, mirlKeyWINSCtrl, I, RW, 0},
    {42, mirlKeyWINSRegCtrl, I, RW, 0},
    {43, mirlKeySlpClientMode, I, RW, 0},
    {44, mirlKeyTcpTftpFilePullDownEnable, I, RW, 0},
    {45, mirlKeyTcpConfigIPv6Stateless, I, RW, 0},
    {64, mirlKeySyslogLoggingStatus, I, RW, 0, ADDRESS_TEXT},
    {65, cKeyQvDapAnnounceState, I, RW, 0},
    {66, cKeyQvDapRequireTrustedAuth, I, RW, 0},
    {67, 0, I, RO, 0, DEVICE_MODE},
    {68, mirlKeyMDNSAirPrintStatus, I, RW, 0},
    {70, mirlKeySSLAllowLegacyReneg, I, RW, 0},
    {71, cKeyPellorPrintUriCertCheck, I, RW, 0},
    {72, cKeyCertMgmtService, I, RW, 0},
    {75, mirlKeyMDNSDevGeoLocCtrl, I, RW, 0},
    {76, mirlKeyMDNSDevGeoType, I, RW, 0},
    {77, mirlKeyTcpConfigDdnsUpdate, I, RW, 0},
    {78, mirlKeyMDNSGoodByePktIn1W, I, RW, 0},
    {80, cKeyIppFaxStatus, I, RW, 0, AIR_FAX},
};

int record(void *session, uint32_t key, uint32_t type, const void *value, uint32_t length)
{
    tmSessionObject_t o = {key, type, (void *)value, length, 0, 0, 0};
    return tmSet(session, &o);
}

int recordWord(void *session, uint32_t key, uint32_t value) { return record(session, key, 0, &value, 4); }

// The back-channel CRC parsing switch through the leaf routines (no key: special 3); the
// test keeps the old state for undo.
void crcControl(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    if (snmpAllocatePrivate(step, vb, SNMP_KIND_INTEGER, 4) != 0) {
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    uint32_t word = 0;
    if (snmpProcessIntLeaf(step, pkt, vb, cKeyBpCrcParsing, &word, (uint32_t *)vb->priv, nullptr, SNMP_KIND_INTEGER,
                           nullptr, SNMP_MODE_DIRECT, SNMP_SPECIAL_CRC_PARSING, 0) == 0)
        priv::good(step, pkt, vb);
}

bool airFaxPresent() { return dmGetUint32Or(cKeyIppFaxSupported, 0, 0) == 1; }

// The group's range rules: 0, or the answer already given.
int ranges(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    uint32_t v = priv::vbWord(vb);
    uint32_t refusal = 0;
    switch (l.rule) {
    case AT_MOST_ONE:
    case SYSLOG: refusal = v > 1 ? kErrOutOfRange : 0; break;
    case FTP:
        if (v > 1) {
            errnoSet(S_dm_BAD_VALUE);
            snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
            return -1;
        }
        break;
    case PROTOCOL_SET: refusal = (v & 0x8u) == 0 ? kErrOutOfRange : 0; break;
    case ERROR_BEHAVIOR:
        refusal = v == 512 && dmGetUint32Or(cKeySuDeviceExecutionMode, 0, 0) == 1 ? kErrOutOfRange : 0;
        break;
    case IPSEC:
        if (v == 1) {
            testproc_error(pkt, vb, SNMP_ERR_GENERR);
            return -1;
        }
        break;
    case AIR_FAX: refusal = airFaxPresent() ? 0 : kErrParamNotFound; break;
    default: break;
    }
    if (refusal != 0) {
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, refusal);
        return -1;
    }
    return 0;
}

// The key the value goes to: the cold reset in place of error behaviour 512.
uint32_t target(const Leaf &l, uint32_t v) { return l.rule == ERROR_BEHAVIOR && v == 512 ? cKeyDmColdReset : l.key; }

// The var-bind's value as the key's type takes it.
struct Value {
    uint32_t type, length, word;
    char text[130];
    const void *bytes() const { return type == 0 ? (const void *)&word : (const void *)text; }
};

bool valueOf(const SnmpVb *vb, const Leaf &l, Value *out)
{
    memset(out, 0, sizeof *out);
    if (l.kind != SNMP_KIND_TEXT) {
        out->word = priv::vbWord(vb);
        out->length = 4;
        return true;
    }
    if (vb->value.v.str.length > l.size)
        return false;
    out->type = 1;
    memcpy(out->text, vb->value.v.str.bytes, vb->value.v.str.length);
    out->length = vb->value.v.str.length + 1;
    return true;
}

// Test: the range rules, then the key's own validation in a session of the test's own. When
// this task already holds the agent's session (another var-bind of the request was set) no
// second one opens: the key's validator judges the value then.
void npCtl_test(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (ranges(pkt, vb, l) != 0)
        return;
    Value value;
    if (!valueOf(vb, l, &value)) {
        errnoSet(S_dm_BAD_LEN);
        snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
        return;
    }
    if (l.rule == CRC_CONTROL) {
        crcControl(SNMP_STEP_TEST, pkt, vb);
        return;
    }
    if (l.rule == TEXT_UNDO) {
        // the undo copy
        if (snmpAllocatePrivate(SNMP_STEP_TEST, vb, SNMP_KIND_TEXT, (uint32_t)l.size + 1) != 0) {
            testproc_error(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        if (dmGetString(l.key, (char *)vb->priv, (uint32_t)l.size + 1, 0) < 0) {
            snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
            return;
        }
    }
    if (l.rule == SNMP_SWITCH && value.word == 0) {
        testproc_good(pkt, vb);
        return;
    }
    uint32_t key = target(l, value.word);
    int error = 0;
    void *session = tmOpenSession(eCfgSnmp | eCfgReadWrite, &error);
    if (session != nullptr && error != 0) {
        // not read-write: another read-write session is open
        tmAbort(session);
        session = nullptr;
    }
    if (session == nullptr) {
        bool held = __atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) && snmpTmTaskId == taskIdSelf();
        if (!held) {
            testproc_error(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        int r = value.type == 0 ? dmValidateUint32(key, value.word) : dmValidateString(key, value.text);
        if (r < 0 && errnoGet() != S_dm_NO_VALIDATE) {
            snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
            return;
        }
        testproc_good(pkt, vb);
        return;
    }
    int r = record(session, key, value.type, value.bytes(), value.length);
    int a = tmAbort(session);
    if (r != 0 || a != 0) {
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, (uint32_t)(r != 0 ? r : a));
        return;
    }
    testproc_good(pkt, vb);
}

// The writes that come with some leaves, in the agent's session.
int companions(SnmpPkt *pkt, const Leaf &l, void *session)
{
    uint32_t ip = pkt->sender[1] == RTOS_AF_INET ? snmpConvertIpToInt(pkt->sender + 2) : 0;
    switch (l.rule) {
    case CLOSE_CONNECTION: {
        uint32_t closes = dmGetUint32Or(cKeyTcpStat0A, 0, 0) + 1;
        if (recordWord(session, cKeyTcpStat0F, priv::managerPort(pkt)) != 0 ||
            record(session, cKeyTcpStatAddr0E, 2, &ip, 4) != 0)
            return -1;
        return recordWord(session, cKeyTcpStat0A, closes);
    }
    case RECONFIG:
        if (recordWord(session, cKeyTcpStat0D, priv::managerPort(pkt)) != 0)
            return -1;
        return record(session, cKeyTcpStatAddr0C, 2, &ip, 4);
    case IPSEC: return recordWord(session, cKeyPmModified, 1);
    default: return 0;
    }
}

// The manager's address as the last configuring client, recorded before the leaf's own value:
// the audit that the value's change makes names it, whichever task runs first after the commit.
int source(SnmpPkt *pkt, const Leaf &l, void *session)
{
    if (l.rule != IPSEC && l.rule != SYSLOG && l.rule != ADDRESS_TEXT)
        return 0;
    char address[kAddressText] = {};
    priv::managerAddress(pkt, address, sizeof address);
    return record(session, mirlKeySyslogLastClientIP, 1, address, (uint32_t)strlen(address) + 1);
}

void npCtl_set(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    Value value;
    valueOf(vb, l, &value);
    if (l.rule == CRC_CONTROL) {
        crcControl(SNMP_STEP_SET, pkt, vb);
        return;
    }
    if (l.rule == SNMP_SWITCH && value.word == 0) {
        // after the reply has left, so that the answer still goes out
        if (snmpProcessLeafSetInBg(SNMP_STEP_SET, SNMP_KIND_INTEGER, l.key, vb, SNMP_MODE_DIRECT, 0, 0) != 0)
            setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
        else
            priv::good(SNMP_STEP_SET, pkt, vb);
        return;
    }
    if (l.rule == DIRECT) {
        if (dmSetUint32(l.key, value.word, 0) < 0)
            setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
        else
            priv::good(SNMP_STEP_SET, pkt, vb);
        return;
    }
    if (snmpStartTmSession() != 0) {
        setproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    uint32_t word = l.rule == RECONFIG ? 1 : value.word;
    int r = source(pkt, l, pSnmpTmContext);
    if (r == 0)
        r = record(pSnmpTmContext, target(l, value.word), value.type,
                   value.type == 0 ? (const void *)&word : value.text, value.length);
    if (r == 0)
        r = companions(pkt, l, pSnmpTmContext);
    if (r != 0) {
        bool aborted = snmpAbortTmSession() == 0;
        if (aborted)
            snmpSendTcpTransError(pkt, vb, SNMP_STEP_SET, (uint32_t)r);
        else
            setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
        return;
    }
    priv::good(SNMP_STEP_SET, pkt, vb);
}

void npCtl_undo(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.rule == CRC_CONTROL) {
        crcControl(SNMP_STEP_UNDO, pkt, vb);
        return;
    }
    bool failed = snmpAbortTmSession() < 0;
    if (l.rule == TEXT_UNDO && vb->priv != nullptr) {
        failed |= dmSetString(l.key, (const char *)vb->priv, 0) < 0;
    }
    if (failed)
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
    else
        undoproc_good(pkt, vb);
}

void npCtl_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    switch (step) {
    case SNMP_STEP_TEST: npCtl_test(pkt, vb, l); return;
    case SNMP_STEP_SET: npCtl_set(pkt, vb, l); return;
    case SNMP_STEP_UNDO: npCtl_undo(pkt, vb, l); return;
    default: break;
    }
    if (l.rule == DEVICE_MODE) {
        priv::serveConst(step, pkt, vb, dmGetUint32Or(cKeyFpNetworkType, 0, 0) == 12 ? 2 : 1);
        return;
    }
    if (l.rule == AIR_FAX && !airFaxPresent()) {
        snmpSendTcpTransError(pkt, vb, step, kErrParamNotFound);
        return;
    }
    if (l.rule == CRC_CONTROL) {
        crcControl(step, pkt, vb);
        return;
    }
    priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kNpCtlOid[] = {2, 4, 3, 7};
const priv::Group kNpCtlGroup = {kNpCtlOid, 4, kNpCtl, sizeof kNpCtl / sizeof kNpCtl[0], npCtl_value};

// ---- scan, ENT.2.4.3.17

const Leaf kNpScan[] = {
    {1, cKeyMfpScanIdleTimeout, I, RW, 0},
    {2, cKeyScanTimeRemaining, I, RO, 0},
    {3, cKeyScanCurrentAddr, SNMP_KIND_UNICODE, RO, 10},
    {4, cKeyScanCurrentName, SNMP_KIND_UNICODE, RW, 40},
    {6, cKeyMfpWebScanCtrl, I, RW, 0},
    {7, cKeyMfpScanToEmailCtrl, I, RW, 0},
    {8, cKeySuMFPCtrl, I, RW, 0},
    {10, cKeySuMFPFeatures, I, RO, 0},
};

bool isWebScan() { return dmGetUint32Or(cKeyMfpMultiFunction, 0, 0) == 1; }

// Reads on every printer; sets only on one that scans.
void npScan_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if ((step == SNMP_STEP_TEST || step == SNMP_STEP_SET) && !isWebScan()) {
        priv::noSuchKey(step, pkt, vb);
        return;
    }
    priv::serveKey(step, pkt, vb, l);
}

constexpr SnmpArc kNpScanOid[] = {2, 4, 3, 17};
const priv::Group kNpScanGroup = {kNpScanOid, 4, kNpScan, sizeof kNpScan / sizeof kNpScan[0], npScan_value};

} // namespace

int snmpPrivControlInit(void)
{
    int r = priv::registerGroup(kNpCtlGroup);
    r |= priv::registerGroup(kNpScanGroup);
    return r != 0 ? -1 : 0;
}
