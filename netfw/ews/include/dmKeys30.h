/* Data-manager keys of group 0x30: the web server. */
#ifndef DM_KEYS_30_H
#define DM_KEYS_30_H

#include <stdint.h>

constexpr uint32_t mirlKeyVoraWebRefreshInterval = 0x88300001u;
constexpr uint32_t mirlKeyVoraWebAdminName = 0x98300002u;
constexpr uint32_t mirlKeyVoraWebAdminPhoneNumber = 0x98300003u;
constexpr uint32_t mirlKeyVoraWebProductSupportURL = 0x98300004u;
constexpr uint32_t mirlKeyVoraWebTechnicalSupportURL = 0x98300005u;
constexpr uint32_t mirlKeyVoraWebCtrl = 0x88300006u;
constexpr uint32_t mirlKeyVoraWebSSLState = 0x8830000Du;
constexpr uint32_t mirlKeyVoraWebProxyServerId = 0x98300012u;
constexpr uint32_t mirlKeyVoraWebProxyConfigCtrl = 0x08300017u;

#endif
