/* Data-manager keys of group 0x4E: the transaction manager. */
#ifndef DM_KEYS_4E_H
#define DM_KEYS_4E_H

#include <stdint.h>

constexpr uint32_t mirlKeyTmSessionObject = 0x484E0001u;
constexpr uint32_t mirlKeyTmCurSessionConfigurator = 0x084E0002u;

#endif
