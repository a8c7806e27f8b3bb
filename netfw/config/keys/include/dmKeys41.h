/* Data-manager keys of group 0x41: the print managers. */
#ifndef DM_KEYS_41_H
#define DM_KEYS_41_H

#include <stdint.h>

constexpr uint32_t cKeyConfigPageRequest = 0x48410000u; // the page to print (24: the first security page)
constexpr uint32_t cKeyPdlSelectOverride = 0x88410003u;

#endif
