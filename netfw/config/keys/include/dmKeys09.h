/* Data-manager keys of group 0x09: the system objects of the start-up. */
#ifndef DM_KEYS_09_H
#define DM_KEYS_09_H

#include <stdint.h>

constexpr uint32_t cKeySuNOVState = 0x08090001u;
constexpr uint32_t cKeySuDLCState = 0x08090002u;
constexpr uint32_t cKeySuTCPState = 0x08090003u;
constexpr uint32_t cKeySuATKState = 0x08090004u;
constexpr uint32_t cKeySuNOVStateAck = 0x08090005u;
constexpr uint32_t cKeySuDLCStateAck = 0x08090006u;
constexpr uint32_t cKeySuTCPStateAck = 0x08090007u;
constexpr uint32_t cKeySuATKStateAck = 0x08090008u;
constexpr uint32_t cKeySuNOVStateProto = 0x08090009u;
constexpr uint32_t cKeySuDLCStateProto = 0x0809000Au;
constexpr uint32_t cKeySuTCPStateProto = 0x0809000Bu;
constexpr uint32_t cKeySuATKStateProto = 0x0809000Cu;
constexpr uint32_t cKeySuProtoStateExt = 0x8809000Du;
constexpr uint32_t cKeySuPartitionPtr = 0x0809000Eu;
constexpr uint32_t cKeySuPartitionType = 0x0809000Fu;
constexpr uint32_t cKeySuProtocols = 0x08090010u;
constexpr uint32_t cKeySuCardId = 0x08090011u;
constexpr uint32_t cKeySuStartType = 0x08090012u;
constexpr uint32_t cKeySuHwType = 0x08090013u;
constexpr uint32_t mirlKeySuFwRev = 0x18090014u;
constexpr uint32_t cKeySuCardName = 0x18090015u;
constexpr uint32_t mirlKeySuPartNum = 0x18090016u;
constexpr uint32_t mirlKeySuMfgId = 0x18090017u;
constexpr uint32_t cKeySuConnBits = 0x08090018u;
constexpr uint32_t cKeySuCardType = 0x18090019u;
constexpr uint32_t cKeySuBiosRev = 0x1809001Au;
constexpr uint32_t cKeySuMfgDate = 0x1809001Bu;
constexpr uint32_t cKeySuTcpMSL = 0x8809001Cu;
constexpr uint32_t cKeySuHWSysMem = 0x08090029u;
constexpr uint32_t cKeySuCurSysMem = 0x0809002Fu;
constexpr uint32_t cKeySuFreeSysMem = 0x08090030u;
constexpr uint32_t cKeySuInitComplete = 0x08090031u;
constexpr uint32_t cKeySuCardServices1 = 0x08090032u;
constexpr uint32_t cKeySuCardServices2 = 0x08090033u;
constexpr uint32_t cKeySuCardServices3 = 0x08090034u;
constexpr uint32_t cKeySuIPv6State = 0x08090035u;
constexpr uint32_t cKeySuIPv6StateAck = 0x08090036u;
constexpr uint32_t cKeySuIPv6StateProto = 0x08090037u;
constexpr uint32_t cKeySuProdName = 0x18090038u;
constexpr uint32_t cKeySuPlatformVersion = 0x0809003Du;
constexpr uint32_t cKeySuDeviceExecutionMode = 0x0809003Eu;
constexpr uint32_t cKeySuDeviceName = 0x1809003Fu;
constexpr uint32_t cKeySuDebugExecMode = 0x88090040u;
constexpr uint32_t cKeySuDebugMemOn = 0x98090041u;
constexpr uint32_t cKeySuDebugMemShow = 0x08090042u;
constexpr uint32_t cKeySuDebugFdShow = 0x08090043u;
constexpr uint32_t cKeySuDebugSemShow = 0x08090044u;
constexpr uint32_t cKeySuDebugType = 0x88090045u;
constexpr uint32_t cKeySuDLCPkgState = 0x080900DCu;
constexpr uint32_t cKeySuLpdPkgState = 0x080900E9u;
constexpr uint32_t cKeySuFtpPkgState = 0x080900EAu;
constexpr uint32_t cKeySu9100PkgState = 0x080900EBu;
constexpr uint32_t cKeyPkgPrintIpp = 0x080900ECu; // IPP package: 1 the device can print, 2 it cannot
constexpr uint32_t cKeySuSmtpPkgState = 0x080900EEu;

#endif
