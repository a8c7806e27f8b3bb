/* Data-manager keys of group 0x4A: the 802.1X manager. */
#ifndef DM_KEYS_4A_H
#define DM_KEYS_4A_H

#include <stdint.h>

constexpr uint32_t cKeyDot1xMgrPackage = 0x084A0000u;
constexpr uint32_t cKeyDot1xMgrEnabled = 0x884A0001u; // 1 while 802.1X is on
constexpr uint32_t cKeyDot1xMgrFailSafe = 0x884A0002u; // the fail-safe setting, 0 or 1

#endif
