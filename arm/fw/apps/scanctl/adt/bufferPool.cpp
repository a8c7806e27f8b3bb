// The buffer pool: variable-size payload buffers from one heap block.
#include "allocator.h"
#include "memManager.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

Allocator* pool = nullptr;
uint8_t* poolBase = nullptr;
uint8_t* poolLimit = nullptr;

bool inRange(void* buffer) {
  auto* b = static_cast<uint8_t*>(buffer);
  return b > poolBase && b + 4 < poolLimit;
}

[[noreturn]] void outOfRange(const char* what, void* buffer, int line) {
  pool->inventory(pool);
  printf("Memory %s failure (%p, %p, %p) = (pBuf, pBase, pLimit)\n\n", what, buffer, static_cast<void*>(poolBase),
         static_cast<void*>(poolLimit));
  die(__FILE_NAME__, line);
}

}  // namespace

int bufInit(uint32_t bytes) {
  if (pool != nullptr) {
    printf("BUF:  Illegal buffer initialization attempt ignored.\n");
    return 0;
  }
  if (memPowerOnInit(1) != 0) die(__FILE_NAME__, __LINE__);
  printf("BUF:  Allocate %d bytes for dynamic suballocations\n", static_cast<int>(bytes));
  auto* base = static_cast<uint8_t*>(malloc(bytes));
  if (base == nullptr) die(__FILE_NAME__, __LINE__);
  uint8_t* limit = base + bytes;
  if (limit <= base) die(__FILE_NAME__, __LINE__);
  printf("BUF:  (%p, %p, %d) = (base, limit, bytes) for dynamic suballocations.\n", static_cast<void*>(base),
         static_cast<void*>(limit), static_cast<int>(bytes));
  Allocator* a = allocatorVS(base, bytes);
  if (a == nullptr) die(__FILE_NAME__, __LINE__);
  poolBase = base;
  poolLimit = limit;
  pool = a;
  return 1;
}

void* bufAlloc(uint32_t bytes) {
  if (pool == nullptr) {
    printf("BUF:  Illegal allocation access to uninitializated buffer ignored.\n");
    return nullptr;
  }
  const AllocRequest request{bytes, kBufferTag};
  auto* p = static_cast<uint8_t*>(pool->allocate(pool, &request));
  if (p == nullptr || p <= poolBase || p + bytes >= poolLimit) {
    pool->inventory(pool);
    printf("Memory allocation failure (%p, %p, %p) = (pBuf, pBase, pLimit)\n\n", static_cast<void*>(p),
           static_cast<void*>(poolBase), static_cast<void*>(poolLimit));
    die(__FILE_NAME__, __LINE__);
  }
  return p;
}

void* bufTryAlloc(uint32_t bytes) {
  if (pool == nullptr) return nullptr;
  const AllocRequest request{bytes, kBufferTag};
  auto* p = static_cast<uint8_t*>(pool->allocate(pool, &request));
  if (p == nullptr) return nullptr;
  if (p <= poolBase || p + bytes >= poolLimit) {
    pool->inventory(pool);
    printf("Memory allocation failure (%p, %p, %p) = (pBuf, pBase, pLimit)\n\n", static_cast<void*>(p),
           static_cast<void*>(poolBase), static_cast<void*>(poolLimit));
    die(__FILE_NAME__, __LINE__);
  }
  return p;
}

int bufFree(void* buffer) {
  if (pool == nullptr) {
    printf("BUF:  Illegal deallocation access to uninitializated buffer ignored.\n");
    return 1;
  }
  if (buffer == nullptr) return 1;
  if (!inRange(buffer)) outOfRange("deallocation", buffer, __LINE__);
  return pool->deallocate(pool, buffer);
}

int bufFreeList(void** slot, ...) {
  if (slot == nullptr) return 1;
  va_list ap;
  va_start(ap, slot);
  int rc = 1;
  for (void** s = slot; s != nullptr; s = va_arg(ap, void**)) {
    if (pool == nullptr) {
      printf("BUF:  Illegal deallocation access to uninitializated buffer ignored.\n");
      *s = nullptr;
      continue;
    }
    if (*s == nullptr) continue;
    if (!inRange(*s)) {
      va_end(ap);
      outOfRange("deallocation", *s, __LINE__);
    }
    rc = pool->deallocate(pool, *s);
    if (rc == 0) {
      va_end(ap);
      return 0;
    }
    *s = nullptr;
  }
  va_end(ap);
  return rc;
}

void bufStatus(uint32_t out[3]) {
  if (pool == nullptr) {
    printf("BUF:  Illegal status access to uninitializated buffer ignored.\n");
    return;
  }
  pool->status(pool, out);
}

void bufInventory() {
  if (pool == nullptr) {
    printf("BUF:  Illegal inventory access to uninitializated buffer ignored.\n");
    return;
  }
  pool->inventory(pool);
}
