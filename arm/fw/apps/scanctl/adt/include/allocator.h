// The allocator record both pools are built on, and the fixed-size block allocator.
#pragma once

#include "sqList.h"

#include <cstdint>
#include <semaphore.h>

struct Allocator;

// What an allocation asks for: bytes and the owner tag (the fixed-size allocator ignores it).
struct AllocRequest {
  uint32_t bytes;
  uint32_t tag;
};

using AllocAddBuffers = int (*)(Allocator* a, void* segment, uint32_t bytes);
using AllocAllocate = void* (*)(Allocator* a, const AllocRequest* request);
using AllocDeallocate = int (*)(Allocator* a, void* block);
using AllocStatus = void (*)(Allocator* a, uint32_t out[3]);
using AllocInventory = void (*)(Allocator* a);

struct Allocator {
  AllocAddBuffers addBuffers;
  AllocAllocate allocate;
  AllocDeallocate deallocate;
  AllocStatus status;  // free block count, free bytes, largest free block
  AllocInventory inventory;
  sem_t lock;
};

// Takes and gives back an allocator's lock: retries on EINTR, stops in die otherwise.
void allocatorLock(Allocator* a);
void allocatorUnlock(Allocator* a);

struct FstsSegment {
  FstsSegment* next;
  void* lowest;
  void* highest;
};
static_assert(sizeof(FstsSegment) == 12);

struct FstsAllocator {
  Allocator base;
  SqHead freeList;
  uint32_t blockSize;
  int32_t freeCount;
  SqHead segments;
  FstsSegment firstSegment;
};

// A fixed-size allocator at base over the region, or null.
Allocator* fstsAllocator(void* base, uint32_t bytes, uint32_t blockSize);
