// The allocator lock and the fixed-size block allocator.
#include "allocator.h"

#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void allocatorLock(Allocator* a) {
  while (sem_wait(&a->lock) != 0) {
    if (errno != EINTR) die(__FILE_NAME__, __LINE__);
  }
}

void allocatorUnlock(Allocator* a) {
  if (sem_post(&a->lock) != 0) die(__FILE_NAME__, __LINE__);
}

namespace {

FstsAllocator* fsts(Allocator* a) { return reinterpret_cast<FstsAllocator*>(a); }

int fstsAddBuffers(Allocator* a, void* segment, uint32_t bytes) {
  FstsAllocator* f = fsts(a);
  auto* seg = static_cast<FstsSegment*>(segment);
  const uintptr_t start = reinterpret_cast<uintptr_t>(segment);
  uintptr_t first = start + sizeof(FstsSegment);
  while (first % f->blockSize != 0) first++;
  const uintptr_t used = first - start;
  if (used >= bytes) return 0;
  const uint32_t count = static_cast<uint32_t>((bytes - used) / f->blockSize);
  if (count == 0) return 0;
  memset(reinterpret_cast<void*>(first), 0, bytes - used);
  SqHead blocks;
  initSQ(&blocks);
  for (uint32_t i = 0; i < count; i++) addfirstSQ(reinterpret_cast<void*>(first + i * f->blockSize), &blocks);
  seg->next = nullptr;
  seg->lowest = reinterpret_cast<void*>(first);
  seg->highest = reinterpret_cast<void*>(first + (count - 1) * f->blockSize);

  allocatorLock(a);
  catlastSQ(&f->freeList, &blocks);
  f->freeCount += static_cast<int32_t>(count);
  // Segment list in ascending address order.
  FstsSegment* prev = nullptr;
  for (auto* s = static_cast<FstsSegment*>(f->segments.first); s != nullptr && s < seg; s = s->next) prev = s;
  if (prev == nullptr)
    addfirstSQ(seg, &f->segments);
  else
    addafterSQ(prev, seg, &f->segments);
  allocatorUnlock(a);
  return static_cast<int>(count);
}

void* fstsAllocate(Allocator* a, const AllocRequest*) {
  FstsAllocator* f = fsts(a);
  allocatorLock(a);
  void* block = remfirstSQ(&f->freeList);
  if (block != nullptr) f->freeCount--;
  allocatorUnlock(a);
  return block;
}

int fstsDeallocate(Allocator* a, void* block) {
  FstsAllocator* f = fsts(a);
  allocatorLock(a);
  addlastSQ(block, &f->freeList);
  f->freeCount++;
  allocatorUnlock(a);
  return 1;
}

void fstsStatus(Allocator* a, uint32_t out[3]) {
  FstsAllocator* f = fsts(a);
  allocatorLock(a);
  out[0] = static_cast<uint32_t>(f->freeCount);
  out[1] = static_cast<uint32_t>(f->freeCount) * f->blockSize;
  out[2] = f->blockSize;
  printf("FSTS: (freeBlocks, freeBytes, largest) = (%d, %d, %d)\n", static_cast<int>(out[0]),
         static_cast<int>(out[1]), static_cast<int>(out[2]));
  allocatorUnlock(a);
}

// Rebuilds the free list in ascending address order.
void fstsInventory(Allocator* a) {
  FstsAllocator* f = fsts(a);
  allocatorLock(a);
  SqHead sorted;
  initSQ(&sorted);
  while (void* b = remfirstSQ(&f->freeList)) {
    SqElement* prev = nullptr;
    for (auto* p = static_cast<SqElement*>(sorted.first); p != nullptr && p < b; p = p->next) prev = p;
    if (prev == nullptr)
      addfirstSQ(b, &sorted);
    else
      addafterSQ(prev, b, &sorted);
  }
  f->freeList = sorted;
  allocatorUnlock(a);
}

}  // namespace

Allocator* fstsAllocator(void* base, uint32_t bytes, uint32_t blockSize) {
  if (base == nullptr) return nullptr;
  if (bytes < sizeof(FstsAllocator) || blockSize == 0) return nullptr;
  auto* f = static_cast<FstsAllocator*>(base);
  f->base.addBuffers = fstsAddBuffers;
  f->base.allocate = fstsAllocate;
  f->base.deallocate = fstsDeallocate;
  f->base.status = fstsStatus;
  f->base.inventory = fstsInventory;
  f->freeCount = 0;
  f->blockSize = (blockSize + 3) & ~3u;
  initSQ(&f->freeList);
  initSQ(&f->segments);
  if (sem_init(&f->base.lock, 0, 1) != 0) die(__FILE_NAME__, __LINE__);
  const uint32_t segmentBytes =
      bytes - static_cast<uint32_t>(reinterpret_cast<uint8_t*>(&f->firstSegment) - static_cast<uint8_t*>(base));
  if (fstsAddBuffers(&f->base, &f->firstSegment, segmentBytes) == 0) return nullptr;
  return &f->base;
}
