// Physical memory of the ARM board on a PC: one sparse memory file whose offsets, plus a
// base, are the board's physical addresses. Drivers that hand out physically contiguous
// memory take it here, and mmap of a physical address range maps this file, so every
// driver and program sees the same bytes at the same physical address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace armdev {

constexpr uint32_t kPhysBase = 0x10000000;   // first physical address handed out
constexpr uint32_t kPhysBytes = 0x10000000;  // 256 MiB, sparse

// Takes a page-aligned block of at least `bytes` (rounded up to whole pages), the lowest
// free range that fits. 0 and *phys set, -EINVAL for 0 bytes, -ENOMEM when no free range is
// large enough.
int physAlloc(uint32_t bytes, uint32_t* phys);

// Gives back the block that physAlloc returned at `phys`; its pages go back to the host, so
// a block taken there later reads zero. Mappings of it stay valid but no longer belong to
// anyone. 0, or -EINVAL when no block in use starts at `phys`.
int physFree(uint32_t phys);

// The memory file behind the physical addresses (made at the first call): a process at the
// far end of a link maps it to reach this board's memory, as the peer processor does through
// the link's window. Offset = physical address - kPhysBase. The descriptor stays owned here;
// -errno when the file cannot be made.
int physShareFd();

// Maps [phys, phys + len) into the caller (MAP_SHARED is forced, MAP_LOCKED dropped, the
// rest of flags and addr as given). 0 and *mapped set, or -EINVAL for a range outside the
// memory or an offset that is not page-aligned, or the mmap error.
int physMap(void* addr, size_t len, int prot, int flags, uint64_t phys, void** mapped);

}  // namespace armdev
