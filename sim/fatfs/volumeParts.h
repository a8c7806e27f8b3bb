// What the FAT32 and exFAT volume code share: little-endian fields and path splitting.
#pragma once

#include <string>
#include <vector>

#include "Uefi.h"

namespace simfat {

inline UINT16 rd16(const UINT8 *p) { return (UINT16)(p[0] | (p[1] << 8)); }
inline UINT32 rd32(const UINT8 *p)
{
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}
inline UINT64 rd64(const UINT8 *p) { return rd32(p) | ((UINT64)rd32(p + 4) << 32); }

// The components of a backslash path, empty ones left out.
std::vector<std::u16string> splitPath(const std::u16string &p);

// A name without its trailing blanks and dots ("." and ".." stay).
std::u16string trimName(std::u16string n);

} // namespace simfat
