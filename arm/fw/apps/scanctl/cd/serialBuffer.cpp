// The serial buffer over a caller's area.
#include "serialBuffer.h"

#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>

namespace {

// Hands out one chunk at a time from the caller's area: setup goes to the base if a chunk fits,
// current tells where to write, and commit closes that chunk and moves on.
uint32_t setup(SerialBuffer* b, uint32_t chunk) {
  b->chunk = chunk;
  b->offset = 0;
  if (chunk <= b->size) {
    b->currentChunk = b->base;
    b->offset = chunk;
  }
  return chunk;
}

uint8_t* commit(SerialBuffer* b, uint32_t mask) {
  uint8_t* done = b->currentChunk;
  const uint32_t next = b->offset & mask;
  // If the next chunk does not fit, the current one stays: size 200 with chunk 64 gives 0, 64,
  // 128, then 128 again until a mask of 0 returns to the base.
  if (uint64_t(next) + b->chunk <= b->size) {
    b->currentChunk = b->base + next;
    b->offset = next + b->chunk;
  } else {
    b->offset = next;
  }
  return done;
}

uint8_t* current(SerialBuffer* b) { return b->currentChunk; }

void destroy(SerialBuffer* b) { bufFree(b); }

}  // namespace

SerialBuffer* newSerialBuffer(uint8_t* base, uint32_t size) {
  if (base == nullptr) {
    printf("SB: NULL buffer base\n");
    die(__FILE_NAME__, __LINE__);
  }
  auto* b = static_cast<SerialBuffer*>(bufTryAlloc(sizeof(SerialBuffer)));
  if (b == nullptr) return nullptr;
  *b = {setup, commit, current, destroy, base, size, 0, 0, nullptr};
  return b;
}
