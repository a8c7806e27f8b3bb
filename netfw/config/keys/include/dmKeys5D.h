/* Data-manager keys of group 0x5D: LLMNR. */
#ifndef DM_KEYS_5D_H
#define DM_KEYS_5D_H

#include <stdint.h>

constexpr uint32_t mirlKeyLLMNRCtrl = 0x885D0000u;

#endif
