// Data-manager keys of group 0x34: the socket offload.
#ifndef DM_KEYS_34_H
#define DM_KEYS_34_H

#include <stdint.h>

// The socket-offload level that the printer reported in its state response (0 until then).
constexpr uint32_t mirlKeyXip2PrinterLevel = 0x08340003u;
// The card's own socket-offload level (1280).
constexpr uint32_t mirlKeyXip2CardLevel = 0x08340004u;
// + port: while it exists the printer may take that port of the card.
constexpr uint32_t mirlKeyXip2PortDisableBase = 0x08349000u;
// + port: non-zero once that port of the printer is relayed to the card.
constexpr uint32_t mirlKeyXip2PortRelayBase = 0x08340100u;
// Set non-zero when the port remapping changes.
constexpr uint32_t cKeyXip2PortRemapBaseModified = 0x48340011u;

#endif
