// Data-manager keys of group 0x03 named by the SNMP agent.
#ifndef DM_KEYS_03_H
#define DM_KEYS_03_H

#include <stdint.h>

constexpr uint32_t cKeyNovellSecret3B = 0x5803003Bu; // a secret text: never kept for undo

#endif
