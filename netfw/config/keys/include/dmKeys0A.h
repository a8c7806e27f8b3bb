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
// The second default read community name (default "vostrank"; empty: none), read while
// cKeySnmpDefaultReadCmnty is 1, as "public" is.
constexpr uint32_t cKeySnmpDefaultCommunity2 = 0x980A0048u;
constexpr uint32_t cKeySnmpV3AuthAlgorithm = 0x880A0042u;
constexpr uint32_t cKeySnmpV3PrivAlgorithm = 0x880A0043u;
constexpr uint32_t cKeySnmpV3PassPhrase = 0x880A0044u;
constexpr uint32_t cKeySnmpSetCommunitySource = 0x880A0013u; // 1 not through SNMP, 2 last written through SNMP
constexpr uint32_t cKeySnmpGetCommunitySource = 0x880A0014u;
constexpr uint32_t cKeySnmpInternalSetCommunity = 0x180A0033u; // read only: the set community for the firmware
constexpr uint32_t cKeySnmpAdminPasswdAsSetCmnty = 0x880A0041u;
constexpr uint32_t cKeySnmpVersions = 0x180A002Eu;
constexpr uint32_t cKeySnmpGdPassword = 0xA80A0004u;
constexpr uint32_t cKeySnmpLaaChanging = 0x100A0028u;
constexpr uint32_t cKeySnmpAssetTracking2 = 0x990A0036u;
constexpr uint32_t cKeySnmpAssetTracking3 = 0x990A0037u;
constexpr uint32_t cKeySnmpLastPmlSetAddress = 0x180A0047u;
constexpr uint32_t iTrapReady = 0x080A0019u;
constexpr uint32_t cKeySnmpQvHttpMgDefaultURL = 0x180A0012u;
constexpr uint32_t cKeySnmpObsoleteWeb07 = 0x180A0007u;
constexpr uint32_t cKeySnmpObsoleteWeb08 = 0x180A0008u;
constexpr uint32_t cKeyTrapSource = 0x080A000Bu;
constexpr uint32_t cKeyAuthTrapEvent = 0x080A0017u;
constexpr uint32_t cKeyTrapFQDNNum = 0x880A0034u;
constexpr uint32_t cKeyTrapFQDNTable = 0x900A0035u;
constexpr uint32_t cKeyInetTrapDestNum = 0x880A0038u;
constexpr uint32_t cKeyInetTrapDestTable = 0x900A0039u;
constexpr uint32_t cKeyInetTrapDestTest = 0x880A003Au;
constexpr uint32_t cKeyInetTrapDestFilterDelay = 0x880A003Bu;
constexpr uint32_t cKeyInetTrapDestBaseTimeout = 0x880A003Cu;
constexpr uint32_t cKeyInetTrapDestRetryNum = 0x880A003Du;
constexpr uint32_t cKeyInetTrapDestFQDNResolution = 0x880A003Eu;
constexpr uint32_t cKeyInetTrapDestFQDNMultipleAddress = 0x880A003Fu;
constexpr uint32_t cKeyInetTrapDestUseDNSCache = 0x880A0040u;
constexpr uint32_t cKeyTrapExport = 0x080A000Eu;
constexpr uint32_t cKeyTrapFilterDelay = 0x880A000Fu;
constexpr uint32_t cKeyTrapTest = 0x080A0010u;
constexpr uint32_t cKeySnmpV3AuthParameter = 0x280A0045u;
constexpr uint32_t cKeySnmpV3PrivParameter = 0x280A0046u;
constexpr uint32_t cKeySnmpV3Default = 0x080A0032u;
constexpr uint32_t cKeySnmpAclAddress = 0x200A002Fu;
constexpr uint32_t cKeySnmpAclMask = 0x200A0030u;

#endif
