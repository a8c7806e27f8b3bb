// Data-manager keys of group 0x60 that the IPP server creates.
#ifndef DM_KEYS_60_H
#define DM_KEYS_60_H

#include <stdint.h>

constexpr uint32_t cKeyIppPrintUriCertCheck = 0x88600056u; // 1: the Print-URI fetch verifies the server

#endif
