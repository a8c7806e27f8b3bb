/* Data-manager keys of group 0x0A: the SNMP agent. */
#ifndef DM_KEYS_0A_H
#define DM_KEYS_0A_H

#include <stdint.h>

constexpr uint32_t mirlKeySnmpSetCommunity = 0x980A0000u;
constexpr uint32_t mirlKeySnmpGetCommunity = 0x980A0001u;
constexpr uint32_t mirlKeySysContact = 0x980A0002u;
constexpr uint32_t mirlKeySysLocation = 0x980A0003u;
constexpr uint32_t cKeySnmpFleetMgmtUrl = 0x980A0005u;
constexpr uint32_t cKeySnmpFleetMgmtFrameName = 0x980A0006u;
constexpr uint32_t cKeySnmpIppURL = 0x180A0009u;
constexpr uint32_t cKeyTrapDestNum = 0x880A000Au;
constexpr uint32_t cKeySnmpEnableAuthenTraps = 0x880A000Cu;
constexpr uint32_t cKeySnmpSysUpTime = 0x080A0015u;
constexpr uint32_t cKeyTrapDestTableWithPml = 0x900A0016u;
constexpr uint32_t cKeySNMPEnableDisable = 0x880A0018u;
constexpr uint32_t cKeySnmpV3EngineBoots = 0x880A001Bu;
constexpr uint32_t cKeySnmpV3ViewTreeFamilyTable = 0x900A001Cu;
constexpr uint32_t cKeySnmpV3AccessTable = 0x900A001Du;
constexpr uint32_t cKeySnmpV3SecToGroupTable = 0x900A001Eu;
constexpr uint32_t cKeySnmpV3TargetAddrTable = 0x900A001Fu;
constexpr uint32_t cKeySnmpV3TargetParamsTable = 0x900A0020u;
constexpr uint32_t cKeySnmpV3NotifyTable = 0x900A0021u;
constexpr uint32_t cKeySnmpV3NotifyFilterTable = 0x900A0022u;
constexpr uint32_t cKeySnmpV3NotifyFilterProfileTable = 0x900A0023u;
constexpr uint32_t cKeySnmpV3UsmUserTable = 0x900A0024u;
constexpr uint32_t cKeySnmpAccess = 0x880A0025u;
constexpr uint32_t cKeySnmpV3AccountState = 0x880A0029u;
constexpr uint32_t cKeySnmpV3UserName = 0x980A002Au;
constexpr uint32_t cKeySnmpV3AuthKey = 0xA80A002Bu;
constexpr uint32_t cKeySnmpV3PrivKey = 0xA80A002Cu;
constexpr uint32_t cKeySnmpDefaultReadCmnty = 0x880A0031u;
constexpr uint32_t cKeySnmpV3AuthAlgorithm = 0x880A0042u;
constexpr uint32_t cKeySnmpV3PrivAlgorithm = 0x880A0043u;
constexpr uint32_t cKeySnmpV3PassPhrase = 0x880A0044u;

#endif
