/* Data-manager keys of group 0x36: the 802.1X supplicant. */
#ifndef DM_KEYS_36_H
#define DM_KEYS_36_H

#include <stdint.h>

constexpr uint32_t cKeyDot1xSuppPackage = 0x08360000u;
constexpr uint32_t cKeyDot1xSuppInitialize = 0x08360012u; // re-initialisation of the supplicant
constexpr uint32_t cKeyDot1xSuppPortEnabled = 0x08360013u; // the PAE's portEnabled, 0 or 1
constexpr uint32_t cKeyDot1xSuppLogon = 0x08360014u; // 1 minus the PAE's userLogoff
constexpr uint32_t cKeyDot1xSuppStatus = 0x08360021u; // 1 authorised, 0 unauthorised
constexpr uint32_t cKeyDot1xSuppInProgress = 0x08360022u; // 1 while connecting, acquired or authenticating
constexpr uint32_t cKeyDot1xSuppPaeState = 0x08360033u; // the PAE state, 1 to 7
constexpr uint32_t cKeyDot1xSuppEapMethod = 0x08360044u; // 13 TLS, 17 LEAP, 25 PEAP

#endif
