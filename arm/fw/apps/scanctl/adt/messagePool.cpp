// The message pool: 12-byte thread messages from a fixed-size allocator.
#include "allocator.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>

namespace {

Allocator* pool = nullptr;
AllocAddBuffers poolAddBuffers = nullptr;
AllocAllocate poolAllocate = nullptr;
AllocDeallocate poolDeallocate = nullptr;
AllocStatus poolStatus = nullptr;
AllocInventory poolInventory = nullptr;

void noCallback(ThreadMessage*) {}

MessageCallback allocCallback = noCallback;
MessageCallback releaseCallback = noCallback;

}  // namespace

int messagePowerOnInit(void* base, uint32_t bytes) {
  Allocator* a = fstsAllocator(base, bytes, sizeof(ThreadMessage));
  if (a == nullptr) return 0;
  pool = a;
  poolAddBuffers = a->addBuffers;
  poolAllocate = a->allocate;
  poolDeallocate = a->deallocate;
  poolStatus = a->status;
  poolInventory = a->inventory;
  uint32_t st[3];
  poolStatus(pool, st);
  printf("MESS: (%p, %p, %d, %d, %d) = (pBase, pLimit, messageCount, messageBytes, totalBytes)\n", base,
         static_cast<void*>(static_cast<uint8_t*>(base) + bytes), static_cast<int>(st[0]), static_cast<int>(st[2]),
         static_cast<int>(st[1]));
  return 1;
}

int messageAddBuffers(void* base, uint32_t bytes) {
  if (pool == nullptr) return 0;
  return poolAddBuffers(pool, base, bytes);
}

ThreadMessage* messageAlloc() {
  if (pool == nullptr) return nullptr;
  auto* m = static_cast<ThreadMessage*>(poolAllocate(pool, nullptr));
  if (m == nullptr) return nullptr;
  allocCallback(m);
  m->pNext = nullptr;
  m->type = 0;
  m->pData = nullptr;
  return m;
}

int messageDealloc(ThreadMessage* msg) {
  if (msg == nullptr) return 1;
  releaseCallback(msg);
  return poolDeallocate(pool, msg);
}

void* messageDetachPayload(ThreadMessage* msg) {
  if (msg == nullptr) return nullptr;
  void* payload = msg->pData;
  releaseCallback(msg);
  poolDeallocate(pool, msg);
  return payload;
}

int messageReleaseResources(ThreadMessage* msg) {
  if (msg == nullptr) return 1;
  if (msg->pData != nullptr && bufFree(msg->pData) == 0) return 0;
  releaseCallback(msg);
  return poolDeallocate(pool, msg);
}

void messageStatus(uint32_t* freeCount, uint32_t* freeBytes) {
  if (pool == nullptr) return;
  uint32_t st[3];
  poolStatus(pool, st);
  if (freeCount) *freeCount = st[0];
  if (freeBytes) *freeBytes = st[1];
}

void messageInventory() {
  if (pool != nullptr) poolInventory(pool);
}

void messageRegisterCallbacks(MessageCallback alloc, MessageCallback release) {
  allocCallback = alloc ? alloc : noCallback;
  releaseCallback = release ? release : noCallback;
}
