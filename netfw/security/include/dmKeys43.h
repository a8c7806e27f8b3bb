/* Data-manager keys of group 0x43: the security settings and items. */
#ifndef DM_KEYS_43_H
#define DM_KEYS_43_H

#include <stdint.h>

constexpr uint32_t mirlKeySSLCertState = 0x88430001u;
constexpr uint32_t mirlKeySSLObsoleteState = 0x88430002u; // of earlier firmware; removed at start
constexpr uint32_t mirlKeySSLWaitForCert = 0x89430004u;
constexpr uint32_t mirlKeySSLKeys = 0x68430005u; // the identity's RSA private key, DER
constexpr uint32_t mirlKeySSLCertificateRequest = 0x2843000Bu;
constexpr uint32_t mirlKeySSLRNGSeedLegacy = 0xA843000Cu;
constexpr uint32_t mirlKeycmStatus = 0x08430018u; // last certificate operation: 1 running, 2 finished
constexpr uint32_t mirlKeySSLUseHwAccel = 0x8843001Au;
constexpr uint32_t mirlKeySSLRNGState = 0xA9430021u;
constexpr uint32_t mirlKeySSLCertificate = 0x68430023u; // the identity certificate, DER
constexpr uint32_t mirlKeyTLSTrustedCACertificate = 0x68430025u;
constexpr uint32_t mirlKeySecStorageAddress = 0x08430026u;
constexpr uint32_t mirlKeySecStorageLength = 0x08430027u;
constexpr uint32_t mirlKeySSLCanExportPrivateKey = 0x89430029u;
constexpr uint32_t mirlKeySSLRTCEnforce = 0x88430030u;
constexpr uint32_t mirlKeySSLRSAModSize = 0x88430031u;
constexpr uint32_t mirlKeySSLAllowLegacyReneg = 0x8843004Fu;
constexpr uint32_t mirlKeySSLProtocolType = 0x88430051u; // bit 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2
constexpr uint32_t mirlKeyFipsMode = 0x88430052u;
constexpr uint32_t mirlKeySSLCSRPrivateKeyWithTPM = 0x89430056u;
constexpr uint32_t mirlKeySSLEncryptStrength = 0x88430068u; // 0 low, 1 medium, 2 high

#endif
