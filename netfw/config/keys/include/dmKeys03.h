/* Data-manager keys of group 0x03: NetWare (IPX/SPX). */
#ifndef DM_KEYS_03_H
#define DM_KEYS_03_H

#include <stdint.h>

constexpr uint32_t cKeyNwCfgUnitName = 0x58030037u;
constexpr uint32_t cKeyNwCfgNdsTree = 0x58030038u;
constexpr uint32_t cKeyNwCfgFrameType = 0x48030043u;
constexpr uint32_t cKeyNwCfgJobPollInterval = 0x48030044u;
constexpr uint32_t cKeyNwCfgSapInterval = 0x48030045u;
constexpr uint32_t cKeyNwCfgPjlFlags = 0x48030046u;
constexpr uint32_t cKeyNwCfgPjlTonerLow = 0x48030047u;
constexpr uint32_t cKeyNwCfgNetNumber = 0x08030048u;
constexpr uint32_t cKeyNwCfgNdsContext = 0x5803004Au;
constexpr uint32_t cKeyNwCfgSNMP_RPTRSvrName = 0x58030040u; // the print server the remote printer serves (32 bytes)
constexpr uint32_t cKeyNwCfgSNMP_RPTRNum = 0x48030041u; // its printer number
constexpr uint32_t cKeyNwCfgOperatingMode = 0x0803004Bu;
constexpr uint32_t cKeyNwCfgPkgState = 0x080300B0u;
constexpr uint32_t cKeyNwCfgQServerPrint = 0x080300B1u;
constexpr uint32_t cKeyNwCfgRPrinterPrint = 0x080300B2u;
constexpr uint32_t cKeyNwCfgDirectPrint = 0x080300B3u;
constexpr uint32_t cKeyNwCfgSourceRouting = 0x880300D0u;
constexpr uint32_t cKeyNwIpxState = 0x08038001u; // non-zero while the IPX stack is up
constexpr uint32_t cKeyNovellSecret3B = 0x5803003Bu; // a secret text: never kept for undo
constexpr uint32_t cKeyNwWarningCode = 0x08030000u;

constexpr uint32_t cKeyNwQueueServerConn = 0x5003004Fu; // queue-server connection record n is this key + n

#endif
