/* Data-manager keys of group 0x0E: the download images of the flash file system. */
#ifndef DM_KEYS_0E_H
#define DM_KEYS_0E_H

#include <stdint.h>

constexpr uint32_t cKeySfsImageAddress = 0x080E0000u;
constexpr uint32_t cKeySfsImageSize = 0x080E0001u;

#endif
