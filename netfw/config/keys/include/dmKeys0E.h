/* Data-manager keys of group 0x0E: the download images of the flash file system. */
#ifndef DM_KEYS_0E_H
#define DM_KEYS_0E_H

#include <stdint.h>

constexpr uint32_t cKeySfsImageAddress = 0x080E0000u;
constexpr uint32_t cKeySfsImageSize = 0x080E0001u;
constexpr uint32_t cKeyIcfDownloadAddress = 0x280E0008u; // legacy download table: server (Unicode)
constexpr uint32_t cKeyIcfDownloadDomain = 0x100E0009u; // its transport domain, an OID of 9 arcs
constexpr uint32_t cKeyIcfDownloadFilename = 0x180E000Au;
constexpr uint32_t cKeyIcfDownloadStatus = 0x080E000Bu;

#endif
