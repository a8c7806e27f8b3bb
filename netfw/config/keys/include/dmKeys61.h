/* Data-manager keys of group 0x61: the cloud connector's web service ("/pellor"). */
#ifndef DM_KEYS_61_H
#define DM_KEYS_61_H

#include <stdint.h>

constexpr uint32_t cKeyPellorWsEnable = 0x88610000u; // 0 or 1: the web service answers requests

#endif
