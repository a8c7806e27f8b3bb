/* Data-manager keys of group 0x43: the security settings and items. */
#ifndef DM_KEYS_43_H
#define DM_KEYS_43_H

#include <stdint.h>

constexpr uint32_t mirlKeySSLCertState = 0x88430001u;
constexpr uint32_t mirlKeySSLWaitForCert = 0x89430004u;
constexpr uint32_t mirlKeySSLKeys = 0x68430005u;
constexpr uint32_t mirlKeySSLCertificateRequest = 0x2843000Bu;
constexpr uint32_t mirlKeySSLRNGSeedLegacy = 0xA843000Cu;
constexpr uint32_t mirlKeySSLUseHwAccel = 0x8843001Au;
constexpr uint32_t mirlKeySSLRNGState = 0xA9430021u;
constexpr uint32_t mirlKeySSLCertificate = 0x68430023u;
constexpr uint32_t mirlKeyTLSTrustedCACertificate = 0x68430025u;
constexpr uint32_t mirlKeySecStorageAddress = 0x08430026u;
constexpr uint32_t mirlKeySecStorageLength = 0x08430027u;
constexpr uint32_t mirlKeySSLCanExportPrivateKey = 0x89430029u;
constexpr uint32_t mirlKeySSLRTCEnforce = 0x88430030u;
constexpr uint32_t mirlKeySSLRSAModSize = 0x88430031u;
constexpr uint32_t mirlKeySSLProtocolType = 0x88430051u;
constexpr uint32_t mirlKeyFipsMode = 0x88430052u;
constexpr uint32_t mirlKeySSLCSRPrivateKeyWithTPM = 0x89430056u;

#endif
