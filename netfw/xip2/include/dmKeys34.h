// Data-manager keys of group 0x34: the socket offload.
#ifndef DM_KEYS_34_H
#define DM_KEYS_34_H

#include <stdint.h>

// + port: while it exists the printer may take that port of the card.
constexpr uint32_t mirlKeyXip2PortDisableBase = 0x08349000u;

#endif
