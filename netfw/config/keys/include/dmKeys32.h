/* Data-manager keys of group 0x32: the configuration pages, the language packages and the printer UI. */
#ifndef DM_KEYS_32_H
#define DM_KEYS_32_H

#include <stdint.h>

constexpr uint32_t cKeyConfigPageIndex = 0x08320001u;
constexpr uint32_t cKeyPruiNetworkName = 0x98320002u;
constexpr uint32_t cKeyNlsPackageState = 0x08320003u; // the first of five package state words
constexpr uint32_t cKeyNlsPagesServedBy = 0x08320006u; // the fourth: 1 the printer serves the pages, 2 the card
constexpr uint32_t cKeyPruiFlexMenuEnable = 0x08320008u;

#endif
