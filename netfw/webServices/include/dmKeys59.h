// Data-manager keys of group 0x59: the WS-Eventing service.
#ifndef DM_KEYS_59_H
#define DM_KEYS_59_H

#include <stdint.h>

constexpr uint32_t wseKeyRequestMailbox = 0x48590001u; // the address of a request's context
constexpr uint32_t wseKeyEventMailbox = 0x48590002u; // the address of the report packet

#endif
