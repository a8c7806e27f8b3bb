// Boundary-tag memory manager: clients, segments, 32-byte granules, next-fit allocation
// from a circular free list, immediate merging, owner marks at both block ends.
#pragma once

#include "allocator.h"
#include "sqList.h"

#include <cstdint>

struct MemFreeEntry {
  int32_t size;
  MemFreeEntry* next;
  MemFreeEntry* prev;
};

struct MemClient {
  int32_t id;
  MemFreeEntry* rover;
  MemFreeEntry sentinel;
  SqHead segments;
};
static_assert(sizeof(MemClient) == 28);

constexpr uint32_t kMemSegmentHeadBytes = 60;
constexpr uint32_t kMemSegmentGuardBytes = 36;
constexpr uint32_t kMemGuardTag = 0x11110;

int memPowerOnInit(int supportedClients);
int memInitClient(uint32_t bytes, void* region);
int memAddClientSegment(uint32_t bytes, void* base, int id);
void* memAllocate(uint32_t bytes, int id, uint32_t tag);
int memDeallocate(void* payload);
void memStatusSummary(int id, uint32_t* freeBlocks, uint32_t* freeBytes, uint32_t* largest);
void memOutputMemoryMap(int id);
void memAllClientDump();

struct VsAllocator {
  Allocator base;
  int32_t clientId;
  // the client record follows, then its first segment
};
static_assert(sizeof(VsAllocator) == 40);

Allocator* allocatorVS(void* region, uint32_t bytes);
