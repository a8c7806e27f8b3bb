/* Data-manager keys of group 0x63: the device-announcement agent. */
#ifndef DM_KEYS_63_H
#define DM_KEYS_63_H

#include <stdint.h>

constexpr uint32_t cKeyQvDapAnnounceState = 0x88630001u;
constexpr uint32_t cKeyQvDapRequireTrustedAuth = 0x88630002u;
constexpr uint32_t cKeyQdapAgentConnectedIP = 0x10630005u; // 52 bytes: IPv6 address text char[48], its index
constexpr uint32_t cKeyQdapAgentCurrentStatus = 0x10630006u; // 52 bytes: server address text char[48], status
constexpr uint32_t cKeyQvDapManualServer = 0x98630003u; // manually configured announcement server

#endif
