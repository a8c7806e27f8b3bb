// Data-manager keys of group 0x57: the web-services dispatcher.
#ifndef DM_KEYS_57_H
#define DM_KEYS_57_H

#include <stdint.h>

constexpr uint32_t dspEnable = 0x08570001u; // 1 while the listener on port 3910 is to be open

#endif
