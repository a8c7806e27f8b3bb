// Contiguous memory of the channel driver in this process: its allocations, the callers'
// mappings of them, the driver's own view of the board's memory and of a far end's, and
// the descriptors the driver holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shmio.h"

namespace shmiosim {

// size / SHMIO_PAGE whole pages; 0 and *phys, -ENOMEM (also for fewer than one page).
int memAlloc(uint32_t size, uint32_t* phys);
// The allocation at phys whose size gave the same pages: 0, -EINVAL (no such allocation),
// -EBUSY (a held descriptor's buffer lies in it). Recorded mappings inside it are dropped.
int memFree(uint32_t size, uint32_t phys);
// Maps [phys, phys + len) for the caller when it lies inside one allocation (-EINVAL
// otherwise) and records the mapping.
int memMap(void* addr, size_t len, int prot, int flags, uint64_t phys, void** mapped);
// The physical address of [addr, addr + len) when it lies inside one recorded mapping.
int memTranslate(const void* addr, uint32_t len, uint32_t* phys);

// A whole mapping of a board's memory (kPhysBytes from kPhysBase).
class View {
 public:
  explicit View(uint8_t* base) : base_(base) {}
  ~View();
  // The bytes [phys, phys + len), or null when the range is outside the memory.
  uint8_t* at(uint32_t phys, uint32_t len) const;

 private:
  uint8_t* base_;
};

// The driver's view of this process's board memory.
std::shared_ptr<View> ownView();
// A view of the memory file a far end shared (its physShareFd); this process's own view
// when it is the same file. Null when it cannot be mapped. Takes no ownership of fd.
std::shared_ptr<View> viewOf(int fd);

// A descriptor the driver holds, with the physical address of its buffer.
struct Held {
  shmiobuf* d;
  uint32_t phys;
  uint32_t seq;  // write buffers: the order of hand-over
};

// Takes a list handed over (all or nothing, see shmio.h "Lists"): 0 and *out in list order,
// or -EINVAL. `write` chooses the range checked (the larger of len and maxlen).
int holdList(shmiobuf* head, bool write, std::vector<Held>* out);
// The driver gives a descriptor back.
void release(const shmiobuf* d);
// Descriptors the driver holds in this process.
size_t heldCount();
// Bytes of contiguous memory allocated and not yet freed in this process.
uint64_t allocatedBytes();

}  // namespace shmiosim
