// Data-manager keys of group 0x4f: the IPsec and firewall policy and its service tables.
#ifndef DM_KEYS_4F_H
#define DM_KEYS_4F_H

#include <stdint.h>

constexpr uint32_t mirlKeyPmIpsecService = 0x904f0005u; // 64 PmService: services the stored policy names
constexpr uint32_t mirlKeyPmRegService = 0x104f0006u; // 242 PmService: services registered since start
constexpr uint32_t mirlKeyPmServicePolicy = 0x904f0007u; // 10 PmServicePolicy: service templates
constexpr uint32_t mirlKeyPmRule = 0x904f0009u; // 12 PmRule: configured rules
constexpr uint32_t mirlKeyPmPassXcastService = 0x904f0027u; // 64 words: broadcast/multicast switches
constexpr uint32_t mirlKeyPmHiLvlService = 0x104f0028u; // 64 PmService: services of the high-level rules

#endif
