// Data-manager keys of group 0x4D (the print servers' connection statistics). The raw print
// server's own are named in p9100.h.
#ifndef DM_KEYS_4D_H
#define DM_KEYS_4D_H

#include <stdint.h>

constexpr uint32_t cKeyNpConnsIdleTimeouts = 0x084D0009u; // connections ended by the idle time-out

#endif
