/* Data-manager keys of group 0x49: the diagnostics application (embedded loopback tests and
 * ping). */
#ifndef DM_KEYS_49_H
#define DM_KEYS_49_H

#include <stdint.h>

constexpr uint32_t cKeyDiagRunSwitch = 0x08490000u; // 0 run, 1 stop
constexpr uint32_t cKeyDiagTestMask = 0x08490001u; // 1 ping, 2 LAN, 4 HTTP, 8 SNMP, 16 data path
constexpr uint32_t cKeyDiagPingDestIPv4 = 0x20490002u;
constexpr uint32_t cKeyDiagPingPacketSize = 0x08490003u;
constexpr uint32_t cKeyDiagPingTimeout = 0x08490004u;
constexpr uint32_t cKeyDiagPingCount = 0x08490005u;
constexpr uint32_t cKeyDiagPrintResults = 0x08490006u; // 0 print
constexpr uint32_t cKeyDiagPingSent = 0x08490007u;
constexpr uint32_t cKeyDiagPingReceived = 0x08490008u;
constexpr uint32_t cKeyDiagPingLost = 0x08490009u;
constexpr uint32_t cKeyDiagPingRttMin = 0x0849000Au;
constexpr uint32_t cKeyDiagPingRttMax = 0x0849000Bu;
constexpr uint32_t cKeyDiagPingRttAverage = 0x0849000Cu;
constexpr uint32_t cKeyDiagState = 0x0849000Du; // 2 LAN test running, 3 ping in progress
constexpr uint32_t cKeyDiagExecutionHours = 0x0849000Eu;
constexpr uint32_t cKeyDiagPingDestType = 0x08490010u; // 0 IPv4, 1 IPv6
constexpr uint32_t cKeyDiagPingDestIPv6 = 0x18490011u;

#endif
