/* Data-manager keys of group 0x30: the web server. */
#ifndef DM_KEYS_30_H
#define DM_KEYS_30_H

#include <stdint.h>

constexpr uint32_t mirlKeyVoraWebRefreshInterval = 0x88300001u; // 0 or 60 to 300 seconds
constexpr uint32_t mirlKeyVoraWebAdminName = 0x98300002u;
constexpr uint32_t mirlKeyVoraWebAdminPhoneNumber = 0x98300003u;
constexpr uint32_t mirlKeyVoraWebProductSupportURL = 0x98300004u;
constexpr uint32_t mirlKeyVoraWebTechnicalSupportURL = 0x98300005u;
constexpr uint32_t mirlKeyVoraWebCtrl = 0x88300006u; // web server enabled
constexpr uint32_t mirlKeyVoraWebObsoleteSSL = 0x88300007u; // of earlier firmware; removed at start
constexpr uint32_t mirlKeySSLCapable = 0x0830000Au;
constexpr uint32_t mirlKeyVoraWebCheckACL = 0x8830000Bu;
constexpr uint32_t mirlKeyVoraWebSPIEnable = 0x8830000Cu;
constexpr uint32_t mirlKeyVoraWebSSLState = 0x8830000Du; // HTTPS: 0 off, 1 on, 2 required
constexpr uint32_t mirlKeyVoraWebStarted = 0x0830000Eu;
constexpr uint32_t mirlKeyVoraWebPhoneHomeEnable = 0x8830000Fu;
constexpr uint32_t mirlKeyVoraWebPhoneHomeFirstSelection = 0x88300010u;
constexpr uint32_t mirlKeyVoraWebProxyServerPort = 0x88300011u;
constexpr uint32_t mirlKeyVoraWebProxyServerId = 0x98300012u;
constexpr uint32_t mirlKeyVoraWebProxyUserName = 0x98300013u;
constexpr uint32_t mirlKeyVoraWebProxyUserPasswd = 0x98300014u;
constexpr uint32_t mirlKeyVoraWebProxyExceptionList = 0x98300015u;
constexpr uint32_t mirlKeyVoraWebProxyConfigCtrl = 0x08300016u;
constexpr uint32_t mirlKeyVoraWebPeriphProxyConfigured = 0x08300017u; // the printer has a proxy
constexpr uint32_t mirlKeyVoraWebPhoneHomeId = 0x90300018u;
constexpr uint32_t mirlKeyVoraWebSyncCert = 0x48300019u;
constexpr uint32_t mirlKeyVoraWebHTTPIdleTimeout = 0x88300022u; // 0 or 5 to 60 seconds
constexpr uint32_t cKeyVoraWebPepriperalPrivateWSStatus = 0x08300023u;

#endif
