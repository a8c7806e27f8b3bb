/* Data-manager keys of group 0x4C: the system manager. */
#ifndef DM_KEYS_4C_H
#define DM_KEYS_4C_H

#include <stdint.h>

// The reply object every configuration manager acknowledges a command in (8 bytes).
constexpr uint32_t cKeySysMgrReply = 0x504C0000u;

#endif
