// The private MIB's TCP group (ENT.2.4.3.6), DHCP group (ENT.2.4.3.16) and web group
// (ENT.2.4.3.18): leaves from their keys through the leaf routines; the TCP and web writes
// recorded in the agent's session or written straight with undo, the DHCP writes straight
// with undo, the proxy leaves only on a printer with proxy support.
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys4D.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "privCfg.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr uint8_t I = SNMP_KIND_INTEGER, C = SNMP_KIND_COUNTER, A = SNMP_KIND_IPADDRESS, S = SNMP_KIND_TEXT;
constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite;

enum Rule : uint8_t {
    NONE,
    DIRECT, // straight into the data manager, undo writes the old value
    SYSLOG_PRIORITY, // at most 8, records the requester
    AT_MOST_ONE,
    AT_MOST_FOUR,
    PROXY, // only with proxy support
    MISSING, // never answered
};

// One leaf of a group whose rules are ranges, write modes and the requester's record.
int ruledValue(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, void *session)
{
    if (l.rule == MISSING || (l.rule == PROXY && dmGetUint32Or(mirlKeyVoraWebPeriphProxyConfigured, 0, 0) == 0))
        return priv::refuse(step, pkt, vb, priv::kErrParamNotFound);
    if (step == SNMP_STEP_TEST) {
        uint32_t v = priv::vbWord(vb);
        uint32_t most = l.rule == SYSLOG_PRIORITY ? 8 : l.rule == AT_MOST_ONE ? 1 : l.rule == AT_MOST_FOUR ? 4 : ~0u;
        if (v > most)
            return priv::refuse(step, pkt, vb, priv::kErrOutOfRange);
    }
    bool direct = l.rule == DIRECT || l.rule == AT_MOST_ONE || l.rule == AT_MOST_FOUR;
    if (step == SNMP_STEP_UNDO && !direct)
        return priv::passed(step, pkt, vb);
    if (priv::serveLeaf(step, pkt, vb, l.key, l.kind, l.size, direct ? nullptr : session,
                        direct ? SNMP_MODE_DIRECT : SNMP_MODE_SESSION, priv::sessionUndo, 0) != 0)
        return -1;
    if (step == SNMP_STEP_SET && l.rule == SYSLOG_PRIORITY && priv::recordRequester(pkt, session) != 0)
        return priv::fail(step, pkt, vb, SNMP_ERR_COMMITFAILED);
    return priv::passed(step, pkt, vb);
}

const Leaf kNpTcp[] = {
    {1, mirlKeyTcpStatInSegInOrder, C, RO, 0},
    {2, mirlKeyTcpStatInSegOutOfOrder, C, RO, 0},
    {3, mirlKeyTcpStatInSegZeroProbe, C, RO, 0},
    {4, mirlKeyTcpStatInDiscards, C, RO, 0},
    {5, mirlKeyTcpConfigDhcpLeaseTime, I, RO, 0},
    {6, mirlKeyTcpConfigDhcpRebindTime, I, RO, 0},
    {7, mirlKeyTcpConfigDhcpRenewTime, I, RO, 0},
    {8, mirlKeyTcpStatLastConfigIP, A, RO, 0},
    {9, mirlKeyTcpConfigTFTPFileName, S, RO, 64},
    {10, mirlKeyTcpConfigTftpServerId, A, RO, 0},
    {11, mirlKeySyslogMax, I, RW, 0},
    {12, mirlKeySyslogPriority, I, RW, 0, SYSLOG_PRIORITY},
    {15, mirlKeyLPDDefaultQueue, S, RW, 33},
    {18, mirlKeyTcpLastJobInetAddress, S, RO, 46},
};

const Leaf kNpDhcp[] = {
    {2, mirlKeyTcpConfigServerId, A, RO, 0},
    {3, mirlKeyTcpConfigDhcpFqdn, I, RW, 0, AT_MOST_FOUR},
    {4, mirlKeyTcpConfigNoHostNameOption, I, RW, 0, AT_MOST_ONE},
    {5, mirlKeyTcpConfigStatelessDhcpv4, I, RW, 0, AT_MOST_ONE},
};

const Leaf kNpWeb[] = {
    {6, cKeySnmpIppURL, S, RW, 254, DIRECT},
    {7, mirlKeyVoraWebAdminName, S, RW, 255, DIRECT},
    {8, mirlKeyVoraWebAdminPhoneNumber, S, RW, 255, DIRECT},
    {9, mirlKeyVoraWebProductSupportURL, S, RW, 255, DIRECT},
    {10, mirlKeyVoraWebTechnicalSupportURL, S, RW, 255, DIRECT},
    {11, mirlKeyVoraWebRefreshInterval, I, RW, 0, DIRECT},
    {12, mirlKeyVoraWebProxyServerId, S, RW, 255, PROXY},
    {13, mirlKeyVoraWebProxyServerPort, I, RW, 0, PROXY},
    {14, mirlKeyVoraWebProxyUserName, S, RW, 64, PROXY},
    {15, mirlKeyVoraWebProxyUserPasswd, S, RW, 32, PROXY},
    {16, mirlKeyVoraWebProxyExceptionList, S, RW, 255, PROXY},
    {17, mirlKeyVoraWebCheckACL, I, RW, 0, DIRECT},
    {18, 0, S, RW, 0, MISSING},
    {19, 0, I, RW, 0, MISSING},
    {20, 0, S, RW, 0, MISSING},
};

constexpr SnmpArc kNpTcpOid[] = {2, 4, 3, 6}, kNpDhcpOid[] = {2, 4, 3, 16}, kNpWebOid[] = {2, 4, 3, 18};
const priv::SessionGroup kNpTcpGroup = {kNpTcpOid,  4, kNpTcp, sizeof kNpTcp / sizeof kNpTcp[0],
                                        ruledValue, 0, true,   SNMP_ERR_COMMITFAILED};
const priv::SessionGroup kNpDhcpGroup = {kNpDhcpOid, 4, kNpDhcp, sizeof kNpDhcp / sizeof kNpDhcp[0],
                                         ruledValue, 0, false,   SNMP_ERR_COMMITFAILED};
const priv::SessionGroup kNpWebGroup = {kNpWebOid,  4, kNpWeb, sizeof kNpWeb / sizeof kNpWeb[0],
                                        ruledValue, 0, true,   SNMP_ERR_GENERR};

} // namespace

int snmpPrivTcpInit(void)
{
    int r = priv::registerSessionGroup(kNpTcpGroup);
    r |= priv::registerSessionGroup(kNpDhcpGroup);
    r |= priv::registerSessionGroup(kNpWebGroup);
    r |= priv::lpdTablesInit();
    return r != 0 ? -1 : 0;
}
