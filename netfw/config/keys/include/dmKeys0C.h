/* Data-manager keys of group 0x0C: the Ethernet port and the card's hardware addresses. */
#ifndef DM_KEYS_0C_H
#define DM_KEYS_0C_H

#include <stdint.h>

constexpr uint32_t cKeyFpNumberOfPorts = 0x080C0000u;
constexpr uint32_t cKeyFpMacAddress = 0x900C0000u;
constexpr uint32_t cKeyFpNetworkType = 0x080C0001u; // The interface type: 3 Ethernet, 12 wireless.
constexpr uint32_t cKeyFpDeviceName = 0x180C0002u;
constexpr uint32_t cKeyFpUnitNumber = 0x080C0003u;
constexpr uint32_t cKeyFpMacState = 0x080C0004u;
constexpr uint32_t cKeyFpWarningCode = 0x080C0006u;
constexpr uint32_t cKeyFpFactoryAddress = 0x100C0007u;
constexpr uint32_t cKeyFpDrvCtrl = 0x080C000Au; // the port's device handle
constexpr uint32_t cKeyFpLAARestart = 0x080C0009u; // The locally administered address's restart counter.
constexpr uint32_t cKeySuClientId = 0x910C000Cu;
constexpr uint32_t cKeySuFactoryAddress = 0x900C000Du;
constexpr uint32_t cKeyFpMacPortConfig = 0x080C0102u;
constexpr uint32_t cKeyFp1000TMasterSlave = 0x880C0501u;
constexpr uint32_t cKeyFpPauseFrame = 0x880C0502u;
constexpr uint32_t cKeyFpJpKey = 0x880C0A05u;
constexpr uint32_t cKeyFpRxOctets = 0x080C0200u;
constexpr uint32_t mirlKeyIfCounter201 = 0x080C0201u;
constexpr uint32_t mirlKeyIfCounter202 = 0x080C0202u;
constexpr uint32_t mirlKeyIfCounter203 = 0x080C0203u;
constexpr uint32_t mirlKeyIfCounter204 = 0x080C0204u;
constexpr uint32_t cKeyFpTxOctets = 0x080C0300u;
constexpr uint32_t mirlKeyIfCounter301 = 0x080C0301u;
constexpr uint32_t mirlKeyIfCounter302 = 0x080C0302u;
constexpr uint32_t mirlKeyIfCounter303 = 0x080C0303u;
constexpr uint32_t mirlKeyIfCounter304 = 0x080C0304u;
// the Ethernet port's counters and settings as the private MIB's 802.3 group reads them
constexpr uint32_t mirlKeyIfCounter207 = 0x080C0207u;
constexpr uint32_t mirlKeyIfCounter208 = 0x080C0208u;
constexpr uint32_t cKeyFpRxOverrunErrors = 0x080C0209u;
constexpr uint32_t mirlKeyIfCounter20D = 0x080C020Du;
constexpr uint32_t mirlKeyIfCounter30C = 0x080C030Cu;
constexpr uint32_t mirlKeyIfCounter30E = 0x080C030Eu;
constexpr uint32_t cKeyFpMacConfigStatus = 0x080C0005u;
constexpr uint32_t cKeyFpMacNumOfActiveMcas = 0x080C0702u;
constexpr uint32_t cKeyFpMacMcaTable = 0x100C0704u; // at most 8 addresses of 6 bytes

// The Ethernet port's objects: PHY information, error counters, link-setting components.
constexpr uint32_t cKeyFpPhyPartNum = 0x080C0008u;
constexpr uint32_t cKeyFpMacMauType = 0x080C0100u;
constexpr uint32_t cKeyFpMacJackType = 0x080C0101u;
constexpr uint32_t cKeyFpAutoNegAdminStatus = 0x080C0500u;
constexpr uint32_t cKeyFpRxCRCErrors = 0x080C0205u;
constexpr uint32_t cKeyFpRxAlignmentErrs = 0x080C0206u;
constexpr uint32_t cKeyFpRxFramingErrors = 0x080C020Au;
constexpr uint32_t cKeyFpRxNoHBeatErrors = 0x080C020Bu;
constexpr uint32_t cKeyFpRxDribbleBits = 0x080C020Cu;
constexpr uint32_t cKeyFpTxDeferred = 0x080C0305u;
constexpr uint32_t cKeyFpTxCollisions = 0x080C0306u;
constexpr uint32_t cKeyFpTxOneCollision = 0x080C0307u;
constexpr uint32_t cKeyFpTxMoreCollisions = 0x080C0308u;
constexpr uint32_t cKeyFpTxMaxCollisions = 0x080C0309u;
constexpr uint32_t cKeyFpTxLateCollisions = 0x080C030Au;
constexpr uint32_t cKeyFpTxInfDeferrals = 0x080C030Bu;
constexpr uint32_t cKeyFpTxLostCarrier = 0x080C030Du;
constexpr uint32_t cKeyFpJpAutoneg = 0x880C0A01u;
constexpr uint32_t cKeyFpJp10T100T = 0x880C0A02u;
constexpr uint32_t cKeyFpJpDuplex = 0x880C0A03u;
constexpr uint32_t cKeyFpLoopback = 0x480C0501u;

#endif
