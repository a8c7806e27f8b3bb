// Data-manager keys of group 0x43: the security services' items and TLS settings.
#ifndef DM_KEYS_43_H
#define DM_KEYS_43_H

#include <stdint.h>

constexpr uint32_t mirlKeySSLObsoleteState = 0x88430002u; // of earlier firmware; removed at start
constexpr uint32_t mirlKeySSLKeys = 0x68430005u; // the identity's RSA private key, DER
constexpr uint32_t mirlKeycmStatus = 0x08430018u; // last certificate operation: 1 running, 2 finished
constexpr uint32_t mirlKeySSLCertificate = 0x68430023u; // the identity certificate, DER
constexpr uint32_t mirlKeyTLSTrustedCACertificate = 0x68430025u;
constexpr uint32_t mirlKeySSLAllowLegacyReneg = 0x8843004Fu;
constexpr uint32_t mirlKeySSLProtocolType = 0x88430051u; // bit 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2
constexpr uint32_t mirlKeySSLEncryptStrength = 0x88430068u; // 0 low, 1 medium, 2 high

// The largest item of the secure storage (certificates, keys).
constexpr uint32_t SEC_ITEM_MAX = 16347u;

#endif
