/* Data-manager keys of group 0x59: WS-Eventing. */
#ifndef DM_KEYS_59_H
#define DM_KEYS_59_H

#include <stdint.h>

constexpr uint32_t cKeyWseRequestMailbox = 0x48590001u;
constexpr uint32_t cKeyWseEventMailbox = 0x48590002u;

#endif
