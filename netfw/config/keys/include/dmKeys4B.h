/* Data-manager keys of group 0x4B: the UDR objects. */
#ifndef DM_KEYS_4B_H
#define DM_KEYS_4B_H

#include <stdint.h>

constexpr uint32_t mirlKeyPeriphModel = 0x184B0001u;
constexpr uint32_t mirlKeyPeriphManufacturer = 0x184B0002u;
constexpr uint32_t mirlKeyPeriphSupportedLang = 0x084B0003u;
constexpr uint32_t mirlKeyPeriphCapabilities = 0x084B0004u;
constexpr uint32_t mirlKeySysEWSProxyPort = 0x084B0005u;
constexpr uint32_t mirlKeyInterfaceState = 0x084B0006u;
constexpr uint32_t mirlKeyFpStateToggle = 0x084B0007u;
constexpr uint32_t mirlKeyInterfaceInfoChange = 0x084B0008u;
constexpr uint32_t mirlKeyInterfaceModeCurrent = 0x084B0009u;
constexpr uint32_t mirlKeyInterfaceModeConfigured = 0x084B000Au;
constexpr uint32_t mirlKeyInterfaceMacAddress = 0x104B000Cu;
constexpr uint32_t mirlKeySnmpSetCommunitySource = 0x084B000Du;
constexpr uint32_t mirlKeyInterfaceDefaultMacAddress = 0x104B000Eu;

#endif
