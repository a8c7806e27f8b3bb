// The memory-operations family: operations 1 to 8 (writes of a word, half-word or byte, a run
// of words, reads, the block table) over one way of reaching memory.
#pragma once

#include <stdint.h>

#include <functional>

class MemBackend {
 public:
  virtual ~MemBackend() = default;
  // One operation's window on [address, address + length): false when it cannot be had (the
  // backend has said why) and the operation is dropped. end() gives it back.
  virtual bool begin(uint32_t address, uint64_t length);
  virtual void end();
  virtual uint32_t load(uint32_t address, int width) = 0;
  virtual void store(uint32_t address, uint32_t value, int width) = 0;
  // Runs the accesses of one operation; false when they were cut short (the backend has said
  // why).
  virtual bool guarded(const std::function<void()>& accesses);
  // The lines of a single write (before it) and of a read.
  virtual void writeLine(uint32_t address, uint32_t value);
  virtual void readLine(const char* what, uint32_t address, uint32_t value);
};

// What a visit keeps between operations: the count and the display size. Before their first
// entry: no elements and words.
struct MemOpsState {
  int count = 0;
  int size = 3;
};

// Operation c (1 to 8) with its prompts: MENU_NEXT, or MENU_INVALID for any other c.
int mem_operation(int c, MemOpsState* st, MemBackend* be);

// Width in bytes of display size `size` (1 bytes, 2 half-words, else words); 0 for size 0,
// which the block read refuses.
int display_width(int size);

// Bytes from the first element of a block read of `count` bytes (the start rounded down to
// the width) to the end of its last element.
uint64_t block_span(uint32_t count, int width);

// One access of `width` bytes (1, 2 or 4) at p, as it stands: no alignment and no check.
uint32_t mem_load(const void* p, int width);
void mem_store(void* p, uint32_t value, int width);
