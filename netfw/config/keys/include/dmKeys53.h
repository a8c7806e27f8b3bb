/* Data-manager keys of group 0x53: WS-Discovery. */
#ifndef DM_KEYS_53_H
#define DM_KEYS_53_H

#include <stdint.h>

constexpr uint32_t cKeyWsdCtrl = 0x88530000u;
constexpr uint32_t cKeyWsdMetadataVersion = 0x88530001u;
constexpr uint32_t cKeyWsdInstanceId = 0x89530002u; // persistent
constexpr uint32_t cKeyWsdHopLimit = 0x88530003u;

#endif
