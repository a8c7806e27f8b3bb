// Boundary-tag memory manager.
//
// A segment starts on a 32-byte boundary with a 60-byte head block and ends with a 36-byte
// guard block, both marked allocated, so every block between them starts 4 bytes before a
// 32-byte boundary and its payload is 32-byte aligned. A block's first word is its size
// (negative while allocated); its last byte names the owner (inverted while allocated), so
// the byte before a header tells whether the block before is free.
#include "memManager.h"

#include "threadSupport.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct MemSegmentHead {
  int32_t header;
  DqElement link;
  uint8_t* firstFree;
  uint32_t bytes;
  uint32_t unused[9];
  uint32_t tagWord;
};
static_assert(sizeof(MemSegmentHead) == kMemSegmentHeadBytes);

int supportedClients = 0;
int nextClientId = 0;
MemClient** clientTable = nullptr;
uint32_t segmentHeadSize = 0;
uint32_t segmentGuardSize = 0;

// A word at a signed offset from p (the block before b lies at negative offsets).
int32_t& word(uint8_t* p, int32_t at) { return *reinterpret_cast<int32_t*>(p + at); }
uint32_t blockSize(uint8_t* b) { return static_cast<uint32_t>(std::abs(word(b, 0))); }
uint8_t& lastByte(uint8_t* b, uint32_t size) { return b[size - 1]; }
uint8_t ownerMark(int id) { return static_cast<uint8_t>(~id); }
MemFreeEntry* entry(uint8_t* b) { return reinterpret_cast<MemFreeEntry*>(b); }
uint8_t* block(MemFreeEntry* e) { return reinterpret_cast<uint8_t*>(e); }
MemSegmentHead* headOf(void* link) {
  return reinterpret_cast<MemSegmentHead*>(static_cast<uint8_t*>(link) - offsetof(MemSegmentHead, link));
}

MemClient* clientRecord(int id) {
  if (id < 0 || id >= supportedClients) return nullptr;
  MemClient* c = clientTable[id];
  return (c != nullptr && c->id == id) ? c : nullptr;
}

// Marks a free block of `size` bytes at b (header, boundary tag, owner byte).
void markFree(uint8_t* b, uint32_t size, int id) {
  word(b, 0) = static_cast<int32_t>(size);
  word(b, size - 8) = static_cast<int32_t>(size);
  lastByte(b, size) = static_cast<uint8_t>(id);
}

void markGuard(uint8_t* b, uint32_t size, int id) {
  word(b, 0) = -static_cast<int32_t>(size);
  word(b, size - 4) = static_cast<int32_t>(uint32_t(ownerMark(id)) << 24 | kMemGuardTag);
}

void linkBefore(MemFreeEntry* e, MemFreeEntry* at) {
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
}

void unlink(MemFreeEntry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

// e takes old's place in the free list.
void replace(MemFreeEntry* old, MemFreeEntry* e) {
  e->next = old->next;
  e->prev = old->prev;
  old->prev->next = e;
  old->next->prev = e;
}

void setUpSegment(uint8_t* s, uint32_t bytes, MemClient* c) {
  bytes &= ~31u;
  auto* head = reinterpret_cast<MemSegmentHead*>(s);
  memset(head, 0, sizeof *head);
  markGuard(s, segmentHeadSize, c->id);
  uint8_t* guard = s + bytes - segmentGuardSize;
  markGuard(guard, segmentGuardSize, c->id);
  uint8_t* freeBlock = s + segmentHeadSize;
  const uint32_t freeSize = bytes - segmentHeadSize - segmentGuardSize;
  markFree(freeBlock, freeSize, c->id);
  head->firstFree = freeBlock;
  head->bytes = bytes;
  linkBefore(entry(freeBlock), c->rover);
  c->rover = entry(freeBlock);
  // Segment list in address order.
  DqElement* at = static_cast<DqElement*>(c->segments.first);
  while (at != nullptr && reinterpret_cast<uint8_t*>(headOf(at)) < s) at = at->next;
  if (at == nullptr)
    addlastDQ(&head->link, &c->segments);
  else
    addbeforeDQ(at, &head->link, &c->segments);
}

// The segment of client c that holds a block [b, b + size) between its head and guard.
bool inSegment(MemClient* c, uint8_t* b, uint32_t size) {
  for (auto* l = static_cast<DqElement*>(c->segments.first); l != nullptr; l = l->next) {
    uint8_t* s = reinterpret_cast<uint8_t*>(headOf(l));
    uint8_t* guard = s + headOf(l)->bytes - segmentGuardSize;
    if (b >= s + segmentHeadSize && b < guard) return size <= static_cast<uint32_t>(guard - b);
  }
  return false;
}

void printMap(MemClient* c) {
  for (auto* l = static_cast<DqElement*>(c->segments.first); l != nullptr; l = l->next) {
    MemSegmentHead* head = headOf(l);
    uint8_t* s = reinterpret_cast<uint8_t*>(head);
    uint8_t* guard = s + head->bytes - segmentGuardSize;
    for (uint8_t* b = s + segmentHeadSize; b < guard;) {
      const int32_t h = word(b, 0);
      if (h == 0) {
        printf("ERROR: memory size = 0, %p\n", static_cast<void*>(b));
        return;
      }
      const uint32_t size = blockSize(b);
      if (size > static_cast<uint32_t>(guard - b)) {
        printf("ERROR: memory size = %u, %p\n", size, static_cast<void*>(b));
        return;
      }
      if (h > 0) {
        printf(" FREE:                     %7d bytes  %p(%p)\n", static_cast<int>(size), static_cast<void*>(b),
               static_cast<void*>(b + 4));
      } else {
        const uint32_t tagWord = static_cast<uint32_t>(word(b, size - 4));
        const uint32_t tag = (tagWord >> 1) & 0x7FFFFF;
        const uint32_t* p = reinterpret_cast<const uint32_t*>(b + 4);
        if (lastByte(b, size) == ownerMark(c->id)) {
          printf(" ALLOCATED: ID = 0x%06x, %7d bytes, %p(%p) [0x%08x, 0x%08x, 0x%08x, 0x%08x] %c\n", tag,
                 static_cast<int>(size), static_cast<void*>(b), static_cast<void*>(b + 4), p[0], p[1], p[2], p[3],
                 (tagWord & 1) == 0 ? '*' : ' ');
        } else {
          printf(" CORRUPTED: ID = 0x%06x, %7d bytes, %p(%p) [0x%08x, 0x%08x, 0x%08x, 0x%08x]\n", tag,
                 static_cast<int>(size), static_cast<void*>(b), static_cast<void*>(b + 4), p[0], p[1], p[2], p[3]);
        }
      }
      b += size;
    }
  }
}

}  // namespace

int memPowerOnInit(int n) {
  if (supportedClients != 0) return -1;
  if (n <= 0) return -1;
  segmentHeadSize = kMemSegmentHeadBytes;
  segmentGuardSize = kMemSegmentGuardBytes;
  clientTable = static_cast<MemClient**>(calloc(static_cast<size_t>(n), sizeof(MemClient*)));
  if (clientTable == nullptr) die(__FILE_NAME__, __LINE__);
  supportedClients = n;
  printf("MEM:   (%p, %d) = (ppClient, supportedClients)\n", static_cast<void*>(clientTable), supportedClients);
  return 0;
}

int memInitClient(uint32_t bytes, void* region) {
  auto* c = static_cast<MemClient*>(region);
  uint8_t* r = static_cast<uint8_t*>(region);
  if (r == nullptr) return -1;
  uint8_t* s = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(r) + 59) & ~uintptr_t(31));
  uint8_t* end = r + bytes;
  if (nextClientId >= supportedClients || end < s || end - s < 128) return -1;
  c->id = nextClientId++;
  c->sentinel.size = 0;
  c->sentinel.next = c->sentinel.prev = &c->sentinel;
  c->rover = &c->sentinel;
  initDQ(&c->segments);
  clientTable[c->id] = c;
  setUpSegment(s, static_cast<uint32_t>(end - s), c);
  return c->id;
}

int memAddClientSegment(uint32_t bytes, void* base, int id) {
  MemClient* c = clientRecord(id);
  if (c == nullptr || base == nullptr) return -1;
  uint8_t* b = static_cast<uint8_t*>(base);
  uint8_t* s = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(b) + 31) & ~uintptr_t(31));
  uint8_t* end = b + bytes;
  if (end < s || end - s < 128) return -1;
  setUpSegment(s, static_cast<uint32_t>(end - s), c);
  return id;
}

void* memAllocate(uint32_t bytes, int id, uint32_t tag) {
  MemClient* c = clientRecord(id);
  if (c == nullptr) die(__FILE_NAME__, __LINE__);
  if (bytes < 1 || bytes > 0x7FFFFF00u) return nullptr;
  uint32_t request = ((bytes + 31) & ~31u) + 32;
  MemFreeEntry* start = c->rover;
  MemFreeEntry* e = start;
  while (static_cast<uint32_t>(e->size) < request) {
    e = e->next;
    if (e == start) return nullptr;
  }
  c->rover = e->next;
  uint8_t* b = block(e);
  const uint32_t size = static_cast<uint32_t>(e->size);
  if (size - request > 31) {
    uint8_t* rest = b + request;
    markFree(rest, size - request, id);
    replace(e, entry(rest));
  } else {
    unlink(e);
    request = size;
  }
  word(b, 0) = -static_cast<int32_t>(request);
  word(b, request - 4) = static_cast<int32_t>(uint32_t(ownerMark(id)) << 24 | (tag & 0x7FFFFF) << 1);
  return b + 4;
}

int memDeallocate(void* payload) {
  uint8_t* b = static_cast<uint8_t*>(payload) - 4;
  const int8_t owner = static_cast<int8_t>(b[-1]);
  const int id = owner < 0 ? ~owner : owner;
  MemClient* c = (id < supportedClients) ? clientTable[id] : nullptr;
  // The marks: a client that carries the id, and a block of it that is allocated to it.
  bool good = c != nullptr && c->id == id;
  uint32_t size = 0;
  if (good) {
    const int32_t h = word(b, 0);
    size = static_cast<uint32_t>(-h);
    good = h < 0 && size % 32 == 0 && inSegment(c, b, size) && lastByte(b, size) == ownerMark(id);
  }
  if (!good) {
    auto* w = reinterpret_cast<uint32_t*>(b);
    printf("MEM:  (%d, %d, %p, %d) = (ID, supportedClients, pC, pC->CID)\n", id, supportedClients,
           static_cast<void*>(c), c ? c->id : -1);
    printf("MEM:  (%p, 0x%08lx, 0x%08lx, 0x%08lx) = (pBh, pBh(-1), pBh[0], pBh[1])\n", static_cast<void*>(b),
           static_cast<unsigned long>(w[-1]), static_cast<unsigned long>(w[0]), static_cast<unsigned long>(w[1]));
    if (c == nullptr) die(__FILE_NAME__, __LINE__);
    printMap(c);
    return 0;
  }
  uint8_t* next = b + size;
  const bool prevFree = static_cast<int8_t>(b[-1]) >= 0;
  const bool nextFree = word(next, 0) > 0;
  if (!prevFree && !nextFree) {
    markFree(b, size, id);
    linkBefore(entry(b), &c->sentinel);
  } else if (!prevFree) {
    MemFreeEntry* n = entry(next);
    const uint32_t merged = size + static_cast<uint32_t>(n->size);
    replace(n, entry(b));
    if (c->rover == n) c->rover = entry(b)->next;
    markFree(b, merged, id);
  } else {
    uint8_t* prev = b - word(b, -8);
    uint32_t merged = static_cast<uint32_t>(word(prev, 0)) + size;
    c->rover = entry(prev);
    if (nextFree) {
      MemFreeEntry* n = entry(next);
      if (c->rover == n) c->rover = n->next;
      unlink(n);
      merged += static_cast<uint32_t>(n->size);
    }
    markFree(prev, merged, id);
  }
  return 1;
}

void memStatusSummary(int id, uint32_t* freeBlocks, uint32_t* freeBytes, uint32_t* largest) {
  MemClient* c = clientRecord(id);
  if (c == nullptr) die(__FILE_NAME__, __LINE__);
  uint32_t count = 0, sum = 0, max = 0;
  MemFreeEntry* e = c->rover;
  do {
    count++;
    const uint32_t s = static_cast<uint32_t>(e->size);
    sum += s;
    if (s > max) max = s;
    e = e->next;
  } while (e != c->rover);
  if (freeBlocks) *freeBlocks = count - 1;
  if (freeBytes) *freeBytes = sum;
  if (largest) *largest = max;
}

void memOutputMemoryMap(int id) {
  MemClient* c = clientRecord(id);
  if (c == nullptr) die(__FILE_NAME__, __LINE__);
  printMap(c);
}

void memAllClientDump() {
  printf("Start of Memory Dump");
  for (int id = 0; id < supportedClients; id++)
    if (clientRecord(id) != nullptr) printMap(clientTable[id]);
  printf("End of Memory Dump");
}

namespace {

VsAllocator* vs(Allocator* a) {
  if (a == nullptr) die(__FILE_NAME__, __LINE__);
  return reinterpret_cast<VsAllocator*>(a);
}

int vsAddBuffers(Allocator* a, void* segment, uint32_t bytes) {
  VsAllocator* v = vs(a);
  allocatorLock(a);
  const int rc = memAddClientSegment(bytes, segment, v->clientId);
  allocatorUnlock(a);
  return rc == -1 ? 0 : 1;
}

void* vsAllocate(Allocator* a, const AllocRequest* request) {
  VsAllocator* v = vs(a);
  allocatorLock(a);
  void* p = memAllocate(request->bytes, v->clientId, request->tag);
  allocatorUnlock(a);
  return p;
}

int vsDeallocate(Allocator* a, void* buffer) {
  vs(a);
  allocatorLock(a);
  const int rc = memDeallocate(buffer);
  if (rc == 0) printf("AVS: (%p) = (pBuf) Check-in failed\n", buffer);
  allocatorUnlock(a);
  return rc;
}

void vsStatus(Allocator* a, uint32_t out[3]) {
  VsAllocator* v = vs(a);
  allocatorLock(a);
  memStatusSummary(v->clientId, &out[0], &out[1], &out[2]);
  allocatorUnlock(a);
}

void vsInventory(Allocator* a) {
  VsAllocator* v = vs(a);
  allocatorLock(a);
  memOutputMemoryMap(v->clientId);
  allocatorUnlock(a);
}

}  // namespace

Allocator* allocatorVS(void* region, uint32_t bytes) {
  if (region == nullptr || bytes < sizeof(VsAllocator)) return nullptr;
  auto* v = static_cast<VsAllocator*>(region);
  v->base.addBuffers = vsAddBuffers;
  v->base.allocate = vsAllocate;
  v->base.deallocate = vsDeallocate;
  v->base.status = vsStatus;
  v->base.inventory = vsInventory;
  v->clientId = memInitClient(bytes - sizeof(VsAllocator), static_cast<uint8_t*>(region) + sizeof(VsAllocator));
  if (v->clientId == -1) die(__FILE_NAME__, __LINE__);
  if (sem_init(&v->base.lock, 0, 1) != 0) die(__FILE_NAME__, __LINE__);
  return &v->base;
}
