/* Data-manager keys of group 0x36: the 802.1X supplicant. */
#ifndef DM_KEYS_36_H
#define DM_KEYS_36_H

#include <stdint.h>

constexpr uint32_t cKeyDot1xSuppPackage = 0x08360000u;
constexpr uint32_t cKeyDot1xSuppHeldPeriod = 0x88360002u; // seconds held after a failure, at least 30
constexpr uint32_t cKeyDot1xSuppAuthPeriod = 0x88360003u; // seconds to wait for a request, at least 15
constexpr uint32_t cKeyDot1xSuppStartPeriod = 0x88360004u; // seconds between EAPOL-Starts, at least 15
constexpr uint32_t cKeyDot1xSuppMaxStart = 0x88360005u; // EAPOL-Starts before giving up
constexpr uint32_t cKeyDot1xSuppRequireSuccess = 0x88360006u; // 1: authorised only by an EAP-Success
constexpr uint32_t cKeyDot1xSuppDestAddr = 0x10360015u; // 6 bytes: where EAPOL frames go
constexpr uint32_t cKeyDot1xSuppEapType = 0x08360016u; // one byte per port: 0, 4, 13, 17 or 25
constexpr uint32_t cKeyDot1xPaePortProtocolVersion = 0x08360031u; // always 1
constexpr uint32_t cKeyDot1xPaePortCapabilities = 0x28360032u; // one byte 0x40: a supplicant
constexpr uint32_t cKeyDot1xSuppEapolFramesRx = 0x08360034u; // the first of the ten counters, in record order
constexpr uint32_t cKeyDot1xSuppLastEapolFrameVersion = 0x0836003Eu;
constexpr uint32_t cKeyDot1xSuppLastEapolFrameSource = 0x1036003Fu; // 6 bytes
constexpr uint32_t cKeyDot1xTunnelAuthBits = 0x88360042u; // plain storage, at least 15
constexpr uint32_t cKeyDot1xIdentityCleartext = 0x98360043u; // the identity sent in EAP-Response/Identity
constexpr uint32_t cKeyDot1xSuppEapolSeen = 0x08360051u; // 1: an EAP packet came while the port was off
constexpr uint32_t cKeyDot1xSuppInitialize = 0x08360012u; // re-initialisation of the supplicant
constexpr uint32_t cKeyDot1xSuppPortEnabled = 0x08360013u; // the PAE's portEnabled, 0 or 1
constexpr uint32_t cKeyDot1xSuppLogon = 0x08360014u; // 1 minus the PAE's userLogoff
constexpr uint32_t cKeyDot1xSuppStatus = 0x08360021u; // 1 authorised, 0 unauthorised
constexpr uint32_t cKeyDot1xSuppInProgress = 0x08360022u; // 1 while connecting, acquired or authenticating
constexpr uint32_t cKeyDot1xSuppPaeState = 0x08360033u; // the PAE state, 1 to 7
constexpr uint32_t cKeyDot1xSuppEapMethod = 0x08360044u; // 13 TLS, 17 LEAP, 25 PEAP

#endif
