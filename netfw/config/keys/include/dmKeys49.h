/* Data-manager keys of group 0x49: the diagnostics application. */
#ifndef DM_KEYS_49_H
#define DM_KEYS_49_H

#include <stdint.h>

constexpr uint32_t cKeyDaExecute = 0x08490000u; // 0 start, 1 stop
constexpr uint32_t cKeyDaTaskToExecute = 0x08490001u;
constexpr uint32_t cKeyDaPingDestinationIP = 0x20490002u;
constexpr uint32_t cKeyDaPingPacketSize = 0x08490003u;
constexpr uint32_t cKeyDaPingTimeout = 0x08490004u;
constexpr uint32_t cKeyDaPingCount = 0x08490005u;
constexpr uint32_t cKeyDaPingNoPrint = 0x08490006u;
constexpr uint32_t cKeyDaPingPacketsSent = 0x08490007u;
constexpr uint32_t cKeyDaPingPacketsReceived = 0x08490008u;
constexpr uint32_t cKeyDaPingPercentLost = 0x08490009u;
constexpr uint32_t cKeyDaPingRttMin = 0x0849000Au;
constexpr uint32_t cKeyDaPingRttMax = 0x0849000Bu;
constexpr uint32_t cKeyDaPingRttAverage = 0x0849000Cu;
constexpr uint32_t cKeyDaState = 0x0849000Du;
constexpr uint32_t cKeyDaLoopbackTimeout = 0x0849000Eu;
constexpr uint32_t cKeyDaDot1xMgrStatus = 0x8849000Fu;
constexpr uint32_t cKeyDaPingDestinationType = 0x08490010u;
constexpr uint32_t cKeyDaPingDestinationIPv6 = 0x18490011u;
constexpr uint32_t cKeyDaTaskState = 0x08490012u;
constexpr uint32_t cKeyDaHttpsSaved = 0x88490013u; // the HTTPS state the HTTP test changed; 0xFFFFFFFF: none

#endif
