/* Data-manager keys of group 0x47: Bonjour (mDNS). */
#ifndef DM_KEYS_47_H
#define DM_KEYS_47_H

#include <stdint.h>

/* Names the data-manager keys of the mDNS settings, each with 0x47 in bits 16 to 23 and a low half
   that no other key here shares. */
constexpr uint32_t mirlKeyMDNSServiceNameCurrent = 0x18470001u;
constexpr uint32_t mirlKeyMDNSDomainName = 0x98470002u;
constexpr uint32_t mirlKeyMDNSServiceNameConfigured = 0x98470003u;
constexpr uint32_t mirlKeyMDNSHighestPriorityServiceCurrent = 0x08470004u;
/* The top byte varies from key to key, so use the whole constant and do not build one from its low
   half. */
constexpr uint32_t mirlKeyMDNSHighestPriorityServiceConfigured = 0x88470005u;
constexpr uint32_t mirlKeyMDNSPrevModelNamePrivate = 0x98470006u;
constexpr uint32_t mirlKeyMDNSAirPrintStatus = 0x88470008u;
constexpr uint32_t mirlKeyMDNSDevGeoLocCtrl = 0x88470017u;
constexpr uint32_t mirlKeyMDNSDevGeoType = 0x88470018u;
constexpr uint32_t mirlKeyMDNSDevLatitutude = 0x98470019u;
constexpr uint32_t mirlKeyMDNSDevLongitude = 0x9847001Au;
constexpr uint32_t mirlKeyMDNSDevReconfigTimer = 0xC847001Bu;
constexpr uint32_t mirlKeyMDNSGoodByePktIn1W = 0x8847001Cu;
constexpr uint32_t mirlKeyMDNSCtrl = 0x8847001Eu;

#endif
