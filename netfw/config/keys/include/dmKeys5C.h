/* Data-manager keys of group 0x5C: the certificate management service. */
#ifndef DM_KEYS_5C_H
#define DM_KEYS_5C_H

#include <stdint.h>

constexpr uint32_t cKeyCertMgmtService = 0x885C0001u;
constexpr uint32_t cKeyCertChangeState = 0x085C0002u; // 0 idle, 1 the certificates changed, 2 answered

#endif
