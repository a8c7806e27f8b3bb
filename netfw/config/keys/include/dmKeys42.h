/* Data-manager keys of group 0x42: the build information. */
#ifndef DM_KEYS_42_H
#define DM_KEYS_42_H

#include <stdint.h>

constexpr uint32_t cKeySuBuildDate = 0x18420001u;
constexpr uint32_t cKeySuBuildTime = 0x18420002u;
constexpr uint32_t cKeySuBuildView = 0x18420003u;
constexpr uint32_t cKeySuBuildOptions = 0x18420004u;
constexpr uint32_t cKeySuBuildComment = 0x18420005u;

#endif
