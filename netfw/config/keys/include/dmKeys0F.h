/* Data-manager keys of group 0x0F: the shutdown notice. */
#ifndef DM_KEYS_0F_H
#define DM_KEYS_0F_H

#include <stdint.h>

constexpr uint32_t cKeySdShutdownNotice = 0x080F0000u;
constexpr uint32_t cKeySdShutdownAckCount = 0x080F0001u;

#endif
