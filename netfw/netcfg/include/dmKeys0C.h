/* Data-manager keys of group 0x0C: the Ethernet port. (The device count, name and unit keys
 * and the MAC address in use are named by the platform and the start's headers.) */
#ifndef DM_KEYS_0C_H
#define DM_KEYS_0C_H

#include <stdint.h>

/* The interface type: 3 Ethernet, 12 wireless. */
constexpr uint32_t cKeyFpInterfaceType = 0x080C0001u;
/* The locally administered address's restart counter. */
constexpr uint32_t cKeyFpLAARestart = 0x080C0009u;
constexpr uint32_t mirlKeyIfHwAddress = 0x100C0007u; // the hardware-address structure
// The interface's running counters (their sum and values stir the random pool and the seed).
constexpr uint32_t mirlKeyIfCounter201 = 0x080C0201u;
constexpr uint32_t mirlKeyIfCounter202 = 0x080C0202u;
constexpr uint32_t mirlKeyIfCounter203 = 0x080C0203u;
constexpr uint32_t mirlKeyIfCounter204 = 0x080C0204u;
constexpr uint32_t mirlKeyIfCounter301 = 0x080C0301u;
constexpr uint32_t mirlKeyIfCounter302 = 0x080C0302u;
constexpr uint32_t mirlKeyIfCounter303 = 0x080C0303u;
constexpr uint32_t mirlKeyIfCounter304 = 0x080C0304u;

#endif
