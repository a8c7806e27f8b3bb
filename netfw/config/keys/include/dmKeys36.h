/* Data-manager keys of group 0x36: the 802.1X supplicant. */
#ifndef DM_KEYS_36_H
#define DM_KEYS_36_H

#include <stdint.h>

constexpr uint32_t cKeyDot1xSuppPackage = 0x08360000u;
constexpr uint32_t cKeyDot1xSuppInitialize = 0x08360012u; // re-initialisation of the supplicant
constexpr uint32_t cKeyDot1xSuppEapMethod = 0x08360044u; // 13 TLS, 17 LEAP, 25 PEAP

#endif
