/* Data-manager keys of group 0x50: IPv6. */
#ifndef DM_KEYS_50_H
#define DM_KEYS_50_H

#include <stdint.h>

constexpr uint32_t mirlKeyTcpConfigTCPIPv6State = 0x08501002u; // 0 until IPv6 is configured
constexpr uint32_t mirlKeyTcpConfigIPv6Addrs = 0x90501003u;
constexpr uint32_t mirlKeyTcpConfigIPv6DomainName = 0x98501004u;
constexpr uint32_t cKeyIpv6SysMgrCommand = 0x10501007u; // The IPv6 manager's command object from the system manager.
constexpr uint32_t mirlKeyTcpConfigIPv6AppRegister = 0x08501008u; // (id << 8) | 1 registers, | 0 leaves
constexpr uint32_t cKeyTcpConfigTCPIPv6StateAck = 0x08501009u; // (id << 8) | state acknowledges
constexpr uint32_t mirlKeyTcpConfigIPv6DNSAddrs = 0x9050100Bu;
constexpr uint32_t cKeyDhcpv6Policy = 0x88501001u;
constexpr uint32_t mirlKeyTcpConfigIPv6MSAddrs = 0x1050100Au;
constexpr uint32_t cKeyIpv6Slaac = 0x8850100Eu;

#endif
