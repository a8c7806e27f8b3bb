/* Data-manager keys of group 0x01: the TCP/IP configuration. */
#ifndef DM_KEYS_01_H
#define DM_KEYS_01_H

#include <stdint.h>

/* Two of them are older macros of the start's header; the constants take their place. */
#ifdef mirlKeyTcpConfigTCPIPState
#undef mirlKeyTcpConfigTCPIPState
#endif
#ifdef mirlKeyTcpConfigIP
#undef mirlKeyTcpConfigIP
#endif

/* ---- the TCP/IP manager's parameters, in the order of its table */
constexpr uint32_t mirlKeyTcpConfigMssMode = 0x8801100Du;
// The second byte of a key is the group and the low 16 bits the object's number: 0x88011014 is
// number 0x1014 of group 0x01. The top byte is part of the key too. Its highest bit marks objects
// that are stored: the AES key further down, noted as not persistent, begins with 0x10 where its
// two stored neighbours begin with 0x90.
constexpr uint32_t mirlKeyTcpConfigDhcpLeaseTime = 0x88011014u;
// DHCP expects renewal to come before rebinding and both before the lease ends. The three times
// are separate objects, so the keys themselves do not enforce that order.
constexpr uint32_t mirlKeyTcpConfigDhcpRenewTime = 0x88011019u;
constexpr uint32_t mirlKeyTcpConfigDhcpRebindTime = 0x8801101Au;
// Shares number 0x103E with mirlKeyTcpConfigIpv4Multicast; only the top byte, 0x08 against 0x88,
// tells the two apart. Code that masks off the top byte would mix them up.
constexpr uint32_t mirlKeyTcpConfigDhcpControl = 0x0801103Eu;
constexpr uint32_t mirlKeyTcpConfigDhcpArbitration = 0x88012021u;
constexpr uint32_t mirlKeyTcpConfigIdleTimeout = 0x8801102Bu;
// Named after the low byte of the number. 2D is absent from this run because 0x8801102D is
// mirlKeyTcpConfigSlpTtl.
constexpr uint32_t mirlKeyTcpConfigDhcpClient2C = 0x8801102Cu;
constexpr uint32_t mirlKeyTcpConfigDhcpClient2E = 0x8801102Eu;
constexpr uint32_t mirlKeyTcpConfigDhcpClient2F = 0x8801102Fu;
constexpr uint32_t mirlKeyTcpConfigUserTimeout = 0x88011033u;
constexpr uint32_t mirlKeyTcpConfigMultTcpConn = 0x88011036u;
constexpr uint32_t mirlKeyTcpConfigSecurityReset = 0x08011044u;
constexpr uint32_t mirlKeyTcpConfigDefaultIp = 0x88012018u;
constexpr uint32_t mirlKeyTcpConfigWindowSize = 0x0801201Cu;
// The Kept names carry the object's number. The sequence 4008, 400B, 400A, 4009 is the table's and
// should not be sorted. The word does not imply storage: Kept2030 and Kept2035 lack the top bit.
constexpr uint32_t mirlKeyTcpConfigKept4004 = 0x88014004u;
constexpr uint32_t mirlKeyTcpConfigKept4005 = 0x88014005u;
constexpr uint32_t mirlKeyTcpConfigKept4008 = 0x88014008u;
constexpr uint32_t mirlKeyTcpConfigKept400B = 0x8801400Bu;
constexpr uint32_t mirlKeyTcpConfigKept400A = 0x8801400Au;
constexpr uint32_t mirlKeyTcpConfigKept4009 = 0x88014009u;
constexpr uint32_t mirlKeyTcpConfigTFTPInProgress = 0x08012013u;
constexpr uint32_t mirlKeyTcpConfigPrintBusy = 0x08012014u;
constexpr uint32_t mirlKeyTcpConfigServerObtained = 0x88011037u;
constexpr uint32_t mirlKeyTcpConfigTftpParamAttr = 0x08012016u;
constexpr uint32_t mirlKeyTcpConfigDhcpUserClassOn = 0x88012036u;
constexpr uint32_t mirlKeyTcpConfigUserClassReady = 0x88012037u;
// This key and the next have top byte 0x48, not the 0x08 of other unstored values, so the extra
// bit must be kept when the key is written out.
constexpr uint32_t mirlKeyTcpConfigAppAck = 0x48011041u;
constexpr uint32_t mirlKeyTcpConfigAppRegister = 0x48011042u;
constexpr uint32_t mirlKeyTcpConfigReconfigNeeded = 0x08014010u;
constexpr uint32_t mirlKeyTcpConfigKept201E = 0x8801201Eu;
constexpr uint32_t mirlKeyTcpConfigDnsCacheTtl = 0x08012023u;
constexpr uint32_t mirlKeyTcpConfigMethodVersion = 0x88011027u;
constexpr uint32_t mirlKeyTcpConfigDdnsUpdate = 0x88012040u;
constexpr uint32_t mirlKeyTcpConfigPrecedence = 0x88011046u;
constexpr uint32_t mirlKeyTcpConfigKept2030 = 0x08012030u;
constexpr uint32_t mirlKeyTcpConfigStatelessDhcpv4 = 0x88012029u;
constexpr uint32_t mirlKeyTcpConfigDhcpState = 0x08012031u;
constexpr uint32_t mirlKeyTcpConfigNoHostNameOption = 0x88012032u;
constexpr uint32_t mirlKeyTcpConfigKept2034 = 0x88012034u;
constexpr uint32_t mirlKeyTcpConfigKept2035 = 0x08012035u;
constexpr uint32_t mirlKeyTcpConfigConfiguredBy = 0x08011043u;
constexpr uint32_t mirlKeyTcpConfigManualMethod = 0x88011026u;
constexpr uint32_t mirlKeyTcpConfigMethod = 0x88011053u;
constexpr uint32_t mirlKeyTcpConfigSlpTtl = 0x8801102Du;
// With the older macro still defined, the preprocessor would replace this name and the declaration
// would not compile, hence the #undef above. The 0xA0 keys from here on hold addresses.
constexpr uint32_t mirlKeyTcpConfigIP = 0xA0011001u;
constexpr uint32_t mirlKeyTcpConfigSubnetMask = 0xA0011002u;
constexpr uint32_t mirlKeyTcpConfigGateway = 0xA0011003u;
constexpr uint32_t mirlKeyTcpConfigServer = 0xA0011004u;
// The one address in this run without the top bit, so it is not stored like its neighbours.
constexpr uint32_t mirlKeyTcpConfigKeptAddr = 0x20011029u;
constexpr uint32_t mirlKeyTcpConfigTftpServer = 0xA0011010u;
constexpr uint32_t mirlKeyTcpConfigPriDnsServer = 0xA0011018u;
constexpr uint32_t mirlKeyTcpConfigSecDnsServer = 0xA0011039u;
constexpr uint32_t mirlKeyTcpConfigLinkLocal = 0xA001201Au;
// Text objects: 0x98 when stored, 0x18 when not, as for the parameter file, the upgrade and the
// print client.
constexpr uint32_t mirlKeyTcpConfigSysName = 0x98011007u;
constexpr uint32_t mirlKeyTcpConfigDomainName = 0x98011008u;
constexpr uint32_t mirlKeyTcpConfigTftpFile = 0x9801100Fu;
constexpr uint32_t mirlKeyTcpConfigParmFile = 0x1801103Bu;
constexpr uint32_t mirlKeyTcpConfigSmtpServer = 0x98011035u;
constexpr uint32_t mirlKeyTcpConfigUpgrade = 0x18012017u;
constexpr uint32_t mirlKeyTcpConfigUserClass = 0x98012038u;
constexpr uint32_t mirlKeyTcpConfigPrintClient = 0x18012039u;
constexpr uint32_t mirlKeyTcpConfigBufferPacking = 0x88011011u;
constexpr uint32_t mirlKeyTcpConfigWriteMode = 0x88011012u;
constexpr uint32_t mirlKeyTcpConfigBootpEnable = 0x8801101Cu;
constexpr uint32_t mirlKeyTcpConfigDhcpEnable = 0x8801101Du;
constexpr uint32_t mirlKeyTcpConfigRarpEnable = 0x8801101Eu;
constexpr uint32_t mirlKeyTcpConfigArpPingEnable = 0x88011028u;
constexpr uint32_t mirlKeyTcpConfigColdReset = 0x0801101Fu;
constexpr uint32_t mirlKeyTcpConfigGwDisable = 0x88011022u;
// Depends on the #undef at the top in the same way as mirlKeyTcpConfigIP.
constexpr uint32_t mirlKeyTcpConfigTCPIPState = 0x08011024u;
constexpr uint32_t mirlKeyTcpConfigReconfig = 0x0801102Au;
constexpr uint32_t mirlKeyTcpConfigFirstApply = 0x08011030u;
constexpr uint32_t mirlKeyTcpConfigIpv4Multicast = 0x8801103Eu;
constexpr uint32_t mirlKeyTcpConfigDefaultIpDhcp = 0x88012019u;
constexpr uint32_t mirlKeyTcpConfigSenseEnable = 0x8801201Bu;
constexpr uint32_t mirlKeyTcpConfigIcmpTsConfig = 0x88012026u;
constexpr uint32_t mirlKeyTcpConfigIppJobAcct = 0x88012025u;
constexpr uint32_t mirlKeyTcpConfigAddrSetInSession = 0x0801400Eu;
// The list and the store differ in number as well as in the top bit, so they are two objects and
// not two views of one.
constexpr uint32_t mirlKeyTcpConfigDnsSuffixList = 0x28012027u;
constexpr uint32_t mirlKeyTcpConfigDnsSuffixStore = 0xA8012028u;
constexpr uint32_t mirlKeyTcpConfigSysMgrCommand = 0x10011040u;
constexpr uint32_t mirlKeyTcpConfigPeripheralUpgrade = 0x10012024u;
constexpr uint32_t mirlKeyTcpConfigDuid = 0x90011045u;

/* ---- other keys of the group */
constexpr uint32_t mirlKeyTcpConfigPasswdAdmin = 0x98011020u;
// The stored-password protection (the security services create them).
constexpr uint32_t mirlKeySecUtilIntermediateKey = 0x90014011u; // 64 bytes
constexpr uint32_t mirlKeySecUtilEncryptedPassword = 0x90014012u; // 32 bytes
constexpr uint32_t mirlKeySecUtilAES256Key = 0x10014013u; // 32 bytes, not persistent
// Unlike the other Kept keys this one has top byte 0x10, the form used for blocks of bytes.
constexpr uint32_t mirlKeyTcpConfigKept400F = 0x1001400Fu;
constexpr uint32_t mirlKeyTcpConfigLpdTurbo = 0x88012003u;
constexpr uint32_t mirlKeyTcpConfigSyslogMaxMessages = 0x88012004u;
constexpr uint32_t mirlKeyTcpConfigSyslogPriority = 0x88012005u;
constexpr uint32_t mirlKeyTcpConfigPriWinsServer = 0xA0011016u;
constexpr uint32_t mirlKeyTcpConfigSecWinsServer = 0xA0011017u;
// The values are choices, not a bit mask: IPP is on for 1 and 3, IPPS for 1 and 2. Testing bit 1
// for IPPS would miss 1 and wrongly accept 3, so compare whole values.
constexpr uint32_t cKeyTcpAppIPPCtrl = 0x88012006u; // 0 off, 1 IPP and IPPS, 2 IPPS, 3 IPP
// Service switches the Bonjour advertiser follows; the old Bonjour switch, read once to move
// its value to the discovery group.
constexpr uint32_t mirlKeyp9100Ctrl = 0x8801200Cu;
constexpr uint32_t mirlKeyLPDCtrl = 0x8801200Bu;
constexpr uint32_t mirlKeypFTPCtrl = 0x8801200Au;
#ifndef mirlKeyTelnetCtrl
// Here an existing macro wins and the constant is left out, the reverse of the two names undefined
// at the top. The test sees macros only, not a constant of the same name.
constexpr uint32_t mirlKeyTelnetCtrl = 0x88012007u;
#endif
// The number stays taken: a new object using it could pick up a value stored under the old switch.
constexpr uint32_t mirlKeyMDNSCtrl_removed = 0x8801200Eu;

/* ---- the LPD queues (tables of 8 user strings and 10 queues, the default queue's name) */
constexpr uint32_t mirlKeyTcpConfigLpdStrings = 0x9001103Cu;
constexpr uint32_t mirlKeyTcpConfigLpdQueues = 0x9001103Au;
// Held as text, with top byte 0x98, while the two tables above are byte blocks with 0x90.
constexpr uint32_t mirlKeyTcpConfigLpdDefaultQueue = 0x98011038u;

#endif
