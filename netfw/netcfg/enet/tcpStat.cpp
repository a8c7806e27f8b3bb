// The TCP/IP status objects of group 0x4D: connection counters and peer addresses of the print
// servers, the values the TCP/IP manager and the address clients report, and the two status
// warning lists. Their values live in one record, read and written by the data manager's own
// handlers.
#include <string.h>

#include "dmLib.h"
#include "netcfgLib.h"

namespace {

const uint32_t kCounters[] = {mirlKeyTcpStatConnsRefused,
                              mirlKeyTcpStatConnsDenied,
                              mirlKeyTcpStatConnsAborts,
                              mirlKeyTcpStatAbortPort,
                              cKeyTcpStat08,
                              cKeyTcpStatIdleTimeouts,
                              cKeyTcpStat0A,
                              cKeyTcpStat0D,
                              cKeyTcpStat0F,
                              cKeyTcpStatLastReconfig,
                              mirlKeyTcpStatAbortTime,
                              mirlKeyTcpStatBytesRecvd,
                              mirlKeyTcpStatBytesSent,
                              cKeyTcpStat1B,
                              mirlKeyTcpStatInSegInOrder,
                              mirlKeyTcpStatInSegOutOfOrder,
                              mirlKeyTcpStatInSegZeroProbe,
                              mirlKeyTcpStatInDiscards,
                              mirlKeyTcpStatTotalBytesRecvd,
                              mirlKeyTcpStatTotalBytesSent,
                              mirlKeyTcpStatConnsAccepts,
                              mirlKeyTcpStatActiveConns,
                              cKeyTcpStat29,
                              cKeyTcpStat2A,
                              mirlKeyTcpStatIPv6Peers,
                              cKeyTcpStat2C,
                              cKeyTcpStatDhcpLeaseState};
const uint32_t kUnchecked[] = {mirlKeyTcpStatOptionsSet, cKeyTcpStatPers27, cKeyTcpStat28, cKeyTcpStatPers28};
const uint32_t kAddresses[] = {mirlKeyTcpStatDeniedIP,    mirlKeyTcpStatAbortIP,   cKeyTcpStatAddr0C,
                               cKeyTcpStatAddr0E,         cKeyTcpStatAddr10,       cKeyTcpStatAddr11,
                               cKeyTcpStatAddr12,         mirlKeyTcpStatCurrentIP, mirlKeyTcpStatConnsIP,
                               mirlKeyTcpStatLastConfigIP};
const uint32_t kLists[] = {cKeyTcpStatWarnIPv4, cKeyTcpStatWarnIPv6};

struct TcpStatRecord {
    uint32_t counters[sizeof kCounters / sizeof kCounters[0]];
    uint32_t unchecked[sizeof kUnchecked / sizeof kUnchecked[0]];
    uint32_t addresses[sizeof kAddresses / sizeof kAddresses[0]];
    char name[33];
    warn_node lists[sizeof kLists / sizeof kLists[0]];
};

TcpStatRecord tcpStat;

} // namespace

extern "C" int tcpStat_init(void)
{
    memset(&tcpStat, 0, sizeof tcpStat);
    int result = 0;
    for (unsigned i = 0; i < sizeof kCounters / sizeof kCounters[0]; i++)
        result |= dmCreateUint32(kCounters[i], dmGetDefault, dmSetDefault, dmValDefault, 0, &tcpStat.counters[i], 1);
    for (unsigned i = 0; i < sizeof kUnchecked / sizeof kUnchecked[0]; i++)
        result |= dmCreateUint32(kUnchecked[i], dmGetDefault, dmSetDefault, nullptr, 0, &tcpStat.unchecked[i], 1);
    for (unsigned i = 0; i < sizeof kAddresses / sizeof kAddresses[0]; i++)
        result |= dmCreateIpAddr(kAddresses[i], dmGetDefault, dmSetDefault, dmValDefault, 0, &tcpStat.addresses[i], 1);
    result |= dmCreateString(mirlKeyTcpStatAbortReason, dmGetDefault, dmSetDefault, dmValDefault, "none",
                             sizeof tcpStat.name, tcpStat.name, 1);
    for (unsigned i = 0; i < sizeof kLists / sizeof kLists[0]; i++)
        result |= dmCreateStruct(kLists[i], dmGetDefault, dmSetDefault, dmValDefault, &tcpStat.lists[i],
                                 sizeof(warn_node), &tcpStat.lists[i], 1);
    return result != 0 ? -1 : 0;
}
