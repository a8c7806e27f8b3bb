// The arena's part of the page allocator and the memory map (arena.cpp).
#pragma once

#include <vector>

#include "Uefi.h"

namespace uefisim {

bool arenaContains(UINT64 address, UINT64 bytes);
// Pages at an address inside the arena: EFI_NOT_FOUND when any is taken.
EFI_STATUS arenaAllocate(UINT64 address, UINTN pages, EFI_MEMORY_TYPE type);
EFI_STATUS arenaFree(UINT64 address, UINTN pages);
// The arena's ranges, free ones as conventional memory, in address order.
void arenaDescriptors(std::vector<EFI_MEMORY_DESCRIPTOR> &out);
void arenaReset();

} // namespace uefisim
