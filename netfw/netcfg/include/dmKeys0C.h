/* Data-manager keys of group 0x0C: the Ethernet port. (The device count, name and unit keys
 * and the MAC address in use are named by the platform and the start's headers.) */
#ifndef DM_KEYS_0C_H
#define DM_KEYS_0C_H

#include <stdint.h>

/* The interface type: 3 Ethernet, 12 wireless. */
constexpr uint32_t cKeyFpInterfaceType = 0x080C0001u;
/* The locally administered address's restart counter. */
constexpr uint32_t cKeyFpLAARestart = 0x080C0009u;

#endif
