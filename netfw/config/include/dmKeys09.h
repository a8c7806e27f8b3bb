// Data-manager keys of group 0x09 (the start-up states) named outside zvStartup.h.
#ifndef DM_KEYS_09_H
#define DM_KEYS_09_H

#include <stdint.h>

constexpr uint32_t cKeyIppPkgState = 0x080900ECu; // IPP package: 1 the device can print, 2 it cannot

#endif
