/* Data-manager keys of group 0x0A: the system group of the SNMP agent. */
#ifndef DM_KEYS_0A_H
#define DM_KEYS_0A_H

#include <stdint.h>

constexpr uint32_t mirlKeySysContact = 0x980A0002u;
constexpr uint32_t mirlKeySysLocation = 0x980A0003u;

#endif
