/* Data-manager keys of group 0x60: the cloud connector. */
#ifndef DM_KEYS_60_H
#define DM_KEYS_60_H

#include <stdint.h>

constexpr uint32_t cKeyPellorMgrCommand = 0x88600001u;
constexpr uint32_t cKeyPellorConnectionCtrl = 0x88600002u;
constexpr uint32_t cKeyPellorWebServiceStatus = 0x88600003u;
constexpr uint32_t cKeyPellorConnectionState = 0x08600004u; // 2 while connected
constexpr uint32_t cKeyPellorOptInCtrl = 0x88600005u;
constexpr uint32_t cKeyPellorMobileAppCtrl = 0x88600006u;
constexpr uint32_t cKeyPellorWebServicesFeature = 0x08600050u; // 1 when the web services are offered
constexpr uint32_t cKeyPellorSIPsCtrl = 0x88600007u;
constexpr uint32_t cKeyPellorEmailCtrl = 0x88600008u;
constexpr uint32_t cKeyPellorCloudServerAddr = 0x98600010u;
constexpr uint32_t cKeyPellorEmailAddr = 0x98600016u;
constexpr uint32_t cKeyPellorPrinterCode = 0x98600017u;
constexpr uint32_t cKeyPellorXMPPVer = 0x98600020u;
constexpr uint32_t cKeyPellorXMPPServHostName = 0x98600021u;
constexpr uint32_t cKeyPellorXMPPServDomainName = 0x98600022u;
constexpr uint32_t cKeyPellorXMPPServNodeName = 0x98600023u;
constexpr uint32_t cKeyPellorXMPPPrnNodeName = 0x98600024u;
constexpr uint32_t cKeyPellorXMPPQdmResName = 0x98600025u;
constexpr uint32_t cKeyPellorXMPPTcpNumPort = 0x88600026u;
constexpr uint32_t cKeyPellorXMPPTcpPort = 0x88600027u;
constexpr uint32_t cKeyPellorOfframpServerIndx = 0x88600051u;
constexpr uint32_t cKeyPellorOffRampCertValidation = 0x88600052u;
constexpr uint32_t cKeyPellorEncKeys = 0x90600053u;
constexpr uint32_t cKeyPellorUseDevCredentials = 0x88600054u;
constexpr uint32_t cKeyPellorMyInterface = 0x08600055u;
constexpr uint32_t cKeyPellorPrintUriCertCheck = 0x88600056u; // 1: the Print-URI fetch verifies the server
constexpr uint32_t cKeyPellorCloudModelNumber = 0x98600057u;
constexpr uint32_t cKeyPellorAgingStamp = 0x88600075u;
constexpr uint32_t cKeyPellorFirmwareVersion = 0x98600076u;
constexpr uint32_t cKeyPellorSubscribeIdentifier = 0x98600077u;

#endif
