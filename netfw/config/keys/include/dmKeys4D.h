/* Data-manager keys of group 0x4D: the TCP/IP statistics. */
#ifndef DM_KEYS_4D_H
#define DM_KEYS_4D_H

#include <stdint.h>

constexpr uint32_t mirlKeyTcpStatConnsRefused = 0x084D0001u;
constexpr uint32_t mirlKeyTcpStatConnsDenied = 0x084D0002u;
constexpr uint32_t mirlKeyTcpStatDeniedIP = 0x204D0003u;
constexpr uint32_t mirlKeyTcpStatConnsAborts = 0x084D0004u;
constexpr uint32_t mirlKeyTcpStatAbortReason = 0x184D0005u;
constexpr uint32_t mirlKeyTcpStatAbortIP = 0x204D0006u;
constexpr uint32_t mirlKeyTcpStatAbortPort = 0x084D0007u;
constexpr uint32_t cKeyTcpStat08 = 0x084D0008u;
constexpr uint32_t cKeyTcpStatIdleTimeouts = 0x084D0009u;
constexpr uint32_t cKeyTcpStat0A = 0x084D000Au;
constexpr uint32_t cKeyTcpStatAddr0C = 0x204D000Cu;
constexpr uint32_t cKeyTcpStat0D = 0x084D000Du;
constexpr uint32_t cKeyTcpStatAddr0E = 0x204D000Eu;
constexpr uint32_t cKeyTcpStat0F = 0x084D000Fu;
constexpr uint32_t cKeyTcpStatAddr10 = 0x204D0010u;
constexpr uint32_t cKeyTcpStatAddr11 = 0x204D0011u;
constexpr uint32_t cKeyTcpStatAddr12 = 0x204D0012u;
constexpr uint32_t mirlKeyTcpStatCurrentIP = 0x204D0013u;
constexpr uint32_t mirlKeyTcpStatLastConfigIP = 0xA04D0014u; // The configuration server as the status shows it.
constexpr uint32_t cKeyTcpStatLastReconfig = 0x084D0015u; // The tick count of the last reconfiguration.
constexpr uint32_t mirlKeyTcpStatAbortTime = 0x084D0016u;
constexpr uint32_t mirlKeyTcpStatConnsIP = 0x204D0017u;
constexpr uint32_t mirlKeyTcpStatBytesRecvd = 0x084D0018u;
constexpr uint32_t mirlKeyTcpStatBytesSent = 0x084D0019u;
constexpr uint32_t cKeyTcpStat1B = 0x084D001Bu;
constexpr uint32_t mirlKeyTcpStatInSegInOrder = 0x084D001Cu;
constexpr uint32_t mirlKeyTcpStatInSegOutOfOrder = 0x084D001Du;
constexpr uint32_t mirlKeyTcpStatInSegZeroProbe = 0x084D001Eu;
constexpr uint32_t mirlKeyTcpStatInDiscards = 0x084D001Fu;
constexpr uint32_t mirlKeyTcpStatTotalBytesRecvd = 0x084D0020u;
constexpr uint32_t mirlKeyTcpStatTotalBytesSent = 0x084D0021u;
constexpr uint32_t cKeyTcpStatWarnIPv4 = 0x104D0022u; // The IPv4 and IPv6 status warning lists (36-byte records).
constexpr uint32_t mirlKeyTcpStatConnsAccepts = 0x084D0023u;
constexpr uint32_t cKeyTcpStatDhcpLeaseState = 0x484D0025u;
constexpr uint32_t mirlKeyTcpStatActiveConns = 0x084D0026u;
constexpr uint32_t mirlKeyTcpStatOptionsSet = 0x084D0027u;
constexpr uint32_t cKeyTcpStatPers27 = 0x884D0027u;
constexpr uint32_t cKeyTcpStat28 = 0x084D0028u;
constexpr uint32_t cKeyTcpStatPers28 = 0x884D0028u;
constexpr uint32_t cKeyTcpStat29 = 0x084D0029u;
constexpr uint32_t cKeyTcpStat2A = 0x084D002Au;
constexpr uint32_t mirlKeyTcpStatIPv6Peers = 0x084D002Bu;
constexpr uint32_t cKeyTcpStat2C = 0x084D002Cu;
constexpr uint32_t cKeyTcpStatWarnIPv6 = 0x104D002Du;

#endif
