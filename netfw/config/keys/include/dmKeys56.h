/* Data-manager keys of group 0x56: WS-Print. */
#ifndef DM_KEYS_56_H
#define DM_KEYS_56_H

#include <stdint.h>

constexpr uint32_t cKeyWsPrintCtrl = 0x88560001u;
constexpr uint32_t cKeyWsPrintUUID = 0x99560020u;

#endif
