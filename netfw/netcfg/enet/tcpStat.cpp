// The TCP/IP status objects of group 0x4D: connection counters and peer addresses of the print
// servers, the values the TCP/IP manager and the address clients report, and the two status
// warning lists. Their values live in one record, read and written by the data manager's own
// handlers.
#include <string.h>

#include "dmLib.h"
#include "netcfgLib.h"

namespace {

const uint32_t kCounters[] = {
    cKeyTcpStat01, cKeyTcpStat02, cKeyTcpStat04,      cKeyTcpStat07,           cKeyTcpStat08, cKeyTcpStatIdleTimeouts,
    cKeyTcpStat0A, cKeyTcpStat0D, cKeyTcpStat0F,      cKeyTcpStatLastReconfig, cKeyTcpStat16, cKeyTcpStat18,
    cKeyTcpStat19, cKeyTcpStat1B, cKeyTcpStat1C,      cKeyTcpStat1D,           cKeyTcpStat1E, cKeyTcpStat1F,
    cKeyTcpStat20, cKeyTcpStat21, cKeyTcpStat23,      cKeyTcpStat26,           cKeyTcpStat29, cKeyTcpStat2A,
    cKeyTcpStat2B, cKeyTcpStat2C, cKeyTcpStatAlways25};
const uint32_t kUnchecked[] = {cKeyTcpStat27, cKeyTcpStatPers27, cKeyTcpStat28, cKeyTcpStatPers28};
const uint32_t kAddresses[] = {cKeyTcpStatAddr03, cKeyTcpStatAddr06,      cKeyTcpStatAddr0C, cKeyTcpStatAddr0E,
                               cKeyTcpStatAddr10, cKeyTcpStatAddr11,      cKeyTcpStatAddr12, cKeyTcpStatAddr13,
                               cKeyTcpStatAddr17, cKeyTcpStatConfigServer};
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
    result |= dmCreateString(cKeyTcpStatText05, dmGetDefault, dmSetDefault, dmValDefault, "none", sizeof tcpStat.name,
                             tcpStat.name, 1);
    for (unsigned i = 0; i < sizeof kLists / sizeof kLists[0]; i++)
        result |= dmCreateStruct(kLists[i], dmGetDefault, dmSetDefault, dmValDefault, &tcpStat.lists[i],
                                 sizeof(warn_node), &tcpStat.lists[i], 1);
    return result != 0 ? -1 : 0;
}
