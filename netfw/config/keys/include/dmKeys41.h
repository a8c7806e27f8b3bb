/* Data-manager keys of group 0x41: the print managers. */
#ifndef DM_KEYS_41_H
#define DM_KEYS_41_H

#include <stdint.h>

constexpr uint32_t cKeyCfgPrintRequest = 0x48410000u; // the page to print (set-always)
constexpr uint32_t cKeyCfgPrintPort = 0x08410001u;
constexpr uint32_t cKeyCfgPrintCurrPdl = 0x08410002u;
constexpr uint32_t cKeyPdlSelectOverride = 0x88410003u;
constexpr uint32_t cKeyCfgPrintPdlSelectMask = 0x88410004u;
constexpr uint32_t cKeyCfgPageBitMapReq = 0x08410005u;

#endif
