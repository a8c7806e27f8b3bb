/* Data-manager keys of group 0x47: Bonjour (mDNS). */
#ifndef DM_KEYS_47_H
#define DM_KEYS_47_H

#include <stdint.h>

constexpr uint32_t mirlKeyMDNSServiceNameCurrent = 0x18470001u;
constexpr uint32_t mirlKeyMDNSDomainName = 0x98470002u;
constexpr uint32_t mirlKeyMDNSServiceNameConfigured = 0x98470003u;
constexpr uint32_t mirlKeyMDNSHighestPriorityServiceCurrent = 0x08470004u;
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
constexpr uint32_t mirlKeyMDNSHighestPriorityServiceManualConfiguration = 0x8847000Au;
constexpr uint32_t mirlKeyMDNSURF = 0x18470007u;
constexpr uint32_t mirlKeyMDNSIppsStatus = 0x08470009u;
constexpr uint32_t mirlKeyMDNSAdminUrl = 0x1847000Bu;
constexpr uint32_t mirlKeyMDNSAir = 0x1847000Cu;
constexpr uint32_t mirlKeyMDNSNote = 0x1847000Du;
constexpr uint32_t mirlKeyMDNSPdl = 0x1847000Eu;
constexpr uint32_t mirlKeyMDNSPriority = 0x0847000Fu;
constexpr uint32_t mirlKeyMDNSRfo = 0x18470010u;
constexpr uint32_t mirlKeyMDNSRp = 0x18470011u;
constexpr uint32_t mirlKeyMDNSFax = 0x08470012u;
constexpr uint32_t mirlKeyMDNSScan = 0x08470013u;
constexpr uint32_t mirlKeyMDNSJFIF = 0x18470014u;
constexpr uint32_t mirlKeyMDNSPdf = 0x18470015u;
constexpr uint32_t mirlKeyMDNSUUID = 0x18470016u;
constexpr uint32_t mirlKeyMDNSEsclVersion = 0x18470020u;
constexpr uint32_t mirlKeyMDNSEsclAdminUrl = 0x18470021u;
constexpr uint32_t mirlKeyMDNSEsclRepresentation = 0x18470022u;
constexpr uint32_t mirlKeyMDNSEsclRs = 0x18470023u;
constexpr uint32_t mirlKeyMDNSEsclCs = 0x18470024u;
constexpr uint32_t mirlKeyMDNSEsclIs = 0x18470025u;
constexpr uint32_t mirlKeyMDNSEsclDuplex = 0x08470026u;
constexpr uint32_t mirlKeyMDNSEsclPdl = 0x18470027u;
constexpr uint32_t mirlKeyMDNSEsclSupport = 0x08470028u;
constexpr uint32_t mirlKeyMDNSEsclState = 0x8847001Fu;
constexpr uint32_t mirlKeyMDNSSecureEsclState = 0x08470029u;

#endif
