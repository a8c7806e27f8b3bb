/* Data-manager keys of group 0x52: the attribute store. */
#ifndef DM_KEYS_52_H
#define DM_KEYS_52_H

#include <stdint.h>

constexpr uint32_t cKeyDoaStore = 0x90520001u;

#endif
