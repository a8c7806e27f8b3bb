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
constexpr uint32_t mirlKeyFipsModeStatus = 0x08430054u; // the mode in force since start
constexpr uint32_t mirlKeyCAType = 0x88430032u;
constexpr uint32_t mirlKeySecurityKeyCreationDone = 0x08430020u;
constexpr uint32_t mirlKeySSLProxyLoopback = 0x88430028u;
constexpr uint32_t mirlKeySSLIdKeyBytes = 0x08430022u;
constexpr uint32_t mirlKeySSLReqInProg = 0x08430011u;
constexpr uint32_t mirlKeySecurityRequest = 0x10430017u; // code, argument
constexpr uint32_t mirlKeySSLLegacyKeys = 0xA9430005u; // of earlier firmware: moved to the store
constexpr uint32_t mirlKeySSLLegacyNewKeys = 0xA9430007u;
constexpr uint32_t mirlKeySSLOldestCertificate = 0xA9430003u;
constexpr uint32_t mirlKeySSLLegacyCertificate = 0xA9430023u;
constexpr uint32_t mirlKeySSLStartDate = 0x18430009u;
constexpr uint32_t mirlKeySSLEndDate = 0x1843000Au;
constexpr uint32_t mirlKeySSLCertSubjectName = 0x1043000Du;
constexpr uint32_t mirlKeySSLNewStartDate = 0x1843000Eu;
constexpr uint32_t mirlKeySSLNewEndDate = 0x1843000Fu;
constexpr uint32_t mirlKeySSLNewCertSubjectName = 0x10430010u;
constexpr uint32_t mirlKeySSLObsoleteStartDate = 0x98430014u; // obsolete: removed at start
constexpr uint32_t mirlKeySSLObsoleteEndDate = 0x98430015u;
constexpr uint32_t mirlKeySSLObsoleteSubjectName = 0x90430013u;
constexpr uint32_t mirlKeyTLSOldestCACertificate = 0xA8430012u;
constexpr uint32_t mirlKeyTLSLegacyCACertificate = 0xA8430025u;
constexpr uint32_t mirlKeySSLCertificateType = 0x08430016u;
constexpr uint32_t mirlKeySSLSpareKeys = 0x28430019u;
constexpr uint32_t mirlKeySSLNewKeys = 0x68430007u;
constexpr uint32_t mirlKeySSLNewCertificate = 0x68430024u;
constexpr uint32_t mirlKeyCertificateHashType = 0x88430050u;
constexpr uint32_t mirlKeySSLOldEncryptStrength = 0x88430008u; // of earlier firmware
constexpr uint32_t mirlKeyFipsValidationErrCode = 0x08430053u;
constexpr uint32_t mirlKeySSLFingerPrint = 0x2843001Bu;
constexpr uint32_t mirlKeyPasswdValidationStatus = 0x48430065u;

#endif
