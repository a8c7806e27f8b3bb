/* Data-manager keys of group 0x66: the IPP server. */
#ifndef DM_KEYS_66_H
#define DM_KEYS_66_H

#include <stdint.h>

constexpr uint32_t cKeyIppStorePrintJob = 0x08660003u;

#endif
