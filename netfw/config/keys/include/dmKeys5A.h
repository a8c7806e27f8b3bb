/* Data-manager keys of group 0x5A: WS-Transfer. */
#ifndef DM_KEYS_5A_H
#define DM_KEYS_5A_H

#include <stdint.h>

constexpr uint32_t cKeyWstRequestMailbox = 0x485A0001u;
constexpr uint32_t cKeyWstBktUrl = 0x185A0002u;

#endif
