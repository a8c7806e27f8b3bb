// What the FAT32 and exFAT volume code share: little-endian fields, names and path splitting.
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
inline void wr16(UINT8 *p, UINT16 v)
{
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}
inline void wr32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}
inline void wr64(UINT8 *p, UINT64 v)
{
    wr32(p, (UINT32)v);
    wr32(p + 4, (UINT32)(v >> 32));
}

// The components of a backslash path, empty ones left out.
std::vector<std::u16string> splitPath(const std::u16string &p);

// True for a long name both volume kinds store: 1 to 255 characters, none of them a control
// character or one of " * / : < > ? \ |, and not "." or "..".
bool validLongName(const std::u16string &n);

// A name without its trailing blanks and dots ("." and ".." stay).
std::u16string trimName(std::u16string n);

} // namespace simfat
