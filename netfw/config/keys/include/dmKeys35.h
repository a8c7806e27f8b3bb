/* Data-manager keys of group 0x35: PJL. */
#ifndef DM_KEYS_35_H
#define DM_KEYS_35_H

#include <stdint.h>

constexpr uint32_t cKeyPjlEOJSupport = 0x08350001u;

#endif
