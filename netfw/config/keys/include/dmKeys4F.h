/* Data-manager keys of group 0x4F: the IPsec and firewall policy. */
#ifndef DM_KEYS_4F_H
#define DM_KEYS_4F_H

#include <stdint.h>

constexpr uint32_t cKeyPmIpsecState = 0x884F0001u;
constexpr uint32_t cKeyPmIkeRetries = 0x884F0002u;
constexpr uint32_t cKeyPmIkeRetryTimer = 0x884F0003u;
constexpr uint32_t cKeyPmIpsecPolicy = 0x904F0004u;
constexpr uint32_t cKeyPmIpsecService = 0x904F0005u;
constexpr uint32_t mirlKeyPmRegService = 0x104F0006u; // 242 PmService: services registered since start
constexpr uint32_t cKeyPmServiceTemplate = 0x904F0007u;
constexpr uint32_t cKeyPmIdPolicy = 0x904F0008u;
constexpr uint32_t cKeyPmRule = 0x904F0009u;
constexpr uint32_t cKeyPmModified = 0x084F000Au;
constexpr uint32_t cKeyPmFailSafe = 0x884F0026u;
constexpr uint32_t cKeyPmPassXcastService = 0x904F0027u;
constexpr uint32_t mirlKeyPmHiLvlService = 0x104F0028u; // 64 PmService: services of the high-level rules

#endif
