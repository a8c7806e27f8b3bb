/* Data-manager keys of group 0x66: the IPP server. */
#ifndef DM_KEYS_66_H
#define DM_KEYS_66_H

#include <stdint.h>

constexpr uint32_t cKeyIppMobileCaps = 0x08660001u; // bit 0 cloud-print capable, bit 1 AirPrint capable
constexpr uint32_t cKeyPaperMax = 0x18660002u; // largest paper class, at most 16 bytes
constexpr uint32_t cKeyIppStorePrintJob = 0x08660003u; // store-print-job switch, 0 or 1
constexpr uint32_t cKeyIppAuth = 0x88660004u; // 1: IPP requests need the user name and password
constexpr uint32_t cKeyIppAuthUsername = 0x98660005u; // at most 32 bytes
constexpr uint32_t cKeyIppAuthPassword = 0x98660006u; // at most 32 bytes
constexpr uint32_t cKeyIppFaxSupported = 0x88660007u; // copied from the printer, 0 or 1
constexpr uint32_t cKeyIppFaxStatus = 0x88660008u; // fax-out service enabled, 0 or 1

#endif
