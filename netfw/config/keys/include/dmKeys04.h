/* Data-manager keys of group 0x04: DLC/LLC. */
#ifndef DM_KEYS_04_H
#define DM_KEYS_04_H

#include <stdint.h>

constexpr uint32_t cKeyDlcStrict8022 = 0x88040004u;
constexpr uint32_t cKeyDlcControlFieldErrors = 0x08040003u;

#endif
