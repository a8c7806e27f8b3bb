/* Data-manager keys of group 0x34: the socket offload's state and port remapping. */
#ifndef DM_KEYS_34_H
#define DM_KEYS_34_H

#include <stdint.h>

constexpr uint32_t uKeyXip2ModTest = 0x08340000u;
constexpr uint32_t uKeyXip2StateActive = 0x08340001u; // 1 while a port has families to offer
constexpr uint32_t uKeyXip2MsgPipeResponseNotify = 0x08340002u;
constexpr uint32_t uKeyXip2SleepQuery = 0x08340005u; // counted up by each sleep query
constexpr uint32_t cKeyXip2PortRemapBase = 0x08340100u;
constexpr uint32_t cKeyXip2PrinterWebPort = 0x08340150u; // remap entry 80: the port of the printer's web server
constexpr uint32_t mirlKeyXip2PortDisableBase = 0x08349000u;
constexpr uint32_t mirlKeyXip2PrinterLevel = 0x08340003u;
constexpr uint32_t mirlKeyXip2CardLevel = 0x08340004u;
constexpr uint32_t cKeyXip2PortRemapBaseModified = 0x48340011u;
// Ports the card's own services hold: 10 records of {16-bit port, 16 reserved, 32-bit mask 1 TCP 2 UDP}.
constexpr uint32_t aKeyXip2RegisteredPorts = 0x90340010u;

#endif
