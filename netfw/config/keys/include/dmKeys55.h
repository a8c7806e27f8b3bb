/* Data-manager keys of group 0x55: Kerberos. */
#ifndef DM_KEYS_55_H
#define DM_KEYS_55_H

#include <stdint.h>

constexpr uint32_t mirlKeyKrbConfigInfo = 0x10550001u;
constexpr uint32_t mirlKeyKrbConfigFile = 0x98550002u;
constexpr uint32_t mirlKeyKrbKeytabFile = 0xA8550003u;
constexpr uint32_t mirlKeyKrbSntpInfo = 0x90550004u;
constexpr uint32_t mirlKeyKrbState = 0x08550005u;

#endif
