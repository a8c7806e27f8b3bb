/* Data-manager keys of group 0x5E: WINS. */
#ifndef DM_KEYS_5E_H
#define DM_KEYS_5E_H

#include <stdint.h>

constexpr uint32_t mirlKeyWINSCtrl = 0x885E0000u; // the WINS client on (1) or off
constexpr uint32_t mirlKeyWINSRegCtrl = 0x885E0001u; // registration on (1) or off

#endif
