/* Data-manager keys of group 0x04: DLC/LLC. */
#ifndef DM_KEYS_04_H
#define DM_KEYS_04_H

#include <stdint.h>

constexpr uint32_t cKeyDlcStrict8022 = 0x88040004u;
constexpr uint32_t cKeyDlcControlFieldErrors = 0x08040003u;

constexpr uint32_t cKeyDlcConnState = 0x08040000u; // 3 while connected to an LLC server
constexpr uint32_t cKeyDlcServerAddr = 0x10040002u; // the LLC server's MAC address

#endif
