/* Data-manager keys of group 0x4D: the TCP/IP status objects. The counters and peer addresses
 * are written by the print servers and read by the SNMP agent; the warning lists are those of
 * the status warnings (netcfgLib.h). */
#ifndef DM_KEYS_4D_H
#define DM_KEYS_4D_H

#include <stdint.h>

constexpr uint32_t cKeyTcpStat01 = 0x084D0001u;
constexpr uint32_t cKeyTcpStat02 = 0x084D0002u;
constexpr uint32_t cKeyTcpStatAddr03 = 0x204D0003u;
constexpr uint32_t cKeyTcpStat04 = 0x084D0004u;
constexpr uint32_t cKeyTcpStatText05 = 0x184D0005u;
constexpr uint32_t cKeyTcpStatAddr06 = 0x204D0006u;
constexpr uint32_t cKeyTcpStat07 = 0x084D0007u;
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
constexpr uint32_t cKeyTcpStatAddr13 = 0x204D0013u;
/* The configuration server as the status shows it. */
constexpr uint32_t cKeyTcpStatConfigServer = 0xA04D0014u;
/* The tick count of the last reconfiguration. */
constexpr uint32_t cKeyTcpStatLastReconfig = 0x084D0015u;
constexpr uint32_t cKeyTcpStat16 = 0x084D0016u;
constexpr uint32_t cKeyTcpStatAddr17 = 0x204D0017u;
constexpr uint32_t cKeyTcpStat18 = 0x084D0018u;
constexpr uint32_t cKeyTcpStat19 = 0x084D0019u;
constexpr uint32_t cKeyTcpStat1B = 0x084D001Bu;
constexpr uint32_t cKeyTcpStat1C = 0x084D001Cu;
constexpr uint32_t cKeyTcpStat1D = 0x084D001Du;
constexpr uint32_t cKeyTcpStat1E = 0x084D001Eu;
constexpr uint32_t cKeyTcpStat1F = 0x084D001Fu;
constexpr uint32_t cKeyTcpStat20 = 0x084D0020u;
constexpr uint32_t cKeyTcpStat21 = 0x084D0021u;
/* The IPv4 and IPv6 status warning lists (36-byte records). */
constexpr uint32_t cKeyTcpStatWarnIPv4 = 0x104D0022u;
constexpr uint32_t cKeyTcpStat23 = 0x084D0023u;
constexpr uint32_t cKeyTcpStatAlways25 = 0x484D0025u;
constexpr uint32_t cKeyTcpStat26 = 0x084D0026u;
constexpr uint32_t cKeyTcpStat27 = 0x084D0027u;
constexpr uint32_t cKeyTcpStatPers27 = 0x884D0027u;
constexpr uint32_t cKeyTcpStat28 = 0x084D0028u;
constexpr uint32_t cKeyTcpStatPers28 = 0x884D0028u;
constexpr uint32_t cKeyTcpStat29 = 0x084D0029u;
constexpr uint32_t cKeyTcpStat2A = 0x084D002Au;
constexpr uint32_t cKeyTcpStat2B = 0x084D002Bu;
constexpr uint32_t cKeyTcpStat2C = 0x084D002Cu;
constexpr uint32_t cKeyTcpStatWarnIPv6 = 0x104D002Du;

#endif
