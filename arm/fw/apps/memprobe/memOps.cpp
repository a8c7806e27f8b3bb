// Operations 1 to 8 of every memory-operations menu, over the menu's way of reaching memory.
#include "memOps.h"

#include "memprobe.h"
#include "memprobeBlockTable.h"

bool MemBackend::begin(uint32_t, uint64_t) { return true; }
void MemBackend::end() {}
bool MemBackend::guarded(const std::function<void()>& accesses) {
  accesses();
  return true;
}
void MemBackend::writeLine(uint32_t address, uint32_t value) { out_printf("Writing address 0x%X to 0x%X\n", address, value); }
void MemBackend::readLine(const char* what, uint32_t address, uint32_t value) {
  out_printf("%s at address 0x%X is 0x%X\n", what, address, value);
}

// Raw accesses at typed addresses are the job here: no sanitizer checks around them.
__attribute__((no_sanitize("address", "undefined"))) uint32_t mem_load(const void* p, int width) {
  if (width == 1) return *static_cast<const volatile uint8_t*>(p);
  if (width == 2) return *static_cast<const volatile uint16_t*>(p);
  return *static_cast<const volatile uint32_t*>(p);
}

__attribute__((no_sanitize("address", "undefined"))) void mem_store(void* p, uint32_t value, int width) {
  if (width == 1) {
    *static_cast<volatile uint8_t*>(p) = static_cast<uint8_t>(value);
  } else if (width == 2) {
    *static_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value);
  } else {
    *static_cast<volatile uint32_t*>(p) = value;
  }
}

int display_width(int size) { return size == 0 ? 0 : size == 1 ? 1
                                                 : size == 2   ? 2
                                                               : 4; }

uint64_t block_span(uint32_t count, int width) {
  // The elements start at the rounded-down address, one every `width` bytes, while below it
  // plus `count`.
  const uint64_t elements = (static_cast<uint64_t>(count) + static_cast<uint64_t>(width) - 1) / static_cast<uint64_t>(width);
  return elements * static_cast<uint64_t>(width);
}

namespace {

void singleWrite(MemBackend* be, int width) {
  uint32_t address = 0, value = 0;
  prompt_hex("Enter address to write to (in hex) -> ", &address);
  prompt_hex("Enter value to write (in hex) -> ", &value);
  if (dialogue_stopped()) return;
  be->writeLine(address, value);
  if (!be->begin(address, static_cast<uint64_t>(width))) return;
  be->guarded([&] { be->store(address, value, width); });
  be->end();
}

void singleRead(MemBackend* be, int width, const char* what) {
  uint32_t address = 0;
  prompt_hex("Enter address to read from (in hex) -> ", &address);
  if (dialogue_stopped()) return;
  if (!be->begin(address, static_cast<uint64_t>(width))) return;
  uint32_t value = 0;
  if (be->guarded([&] { value = be->load(address, width); })) be->readLine(what, address, value);
  be->end();
}

void writeMultiple(MemOpsState* st, MemBackend* be) {
  uint32_t address = 0, value = 0;
  prompt_hex("Enter address to start writing to (in hex) -> ", &address);
  prompt_hex("Enter value to write (in hex) -> ", &value);
  prompt_dec("Enter number of consecutive writes -> ", &st->count);
  if (dialogue_stopped() || st->count <= 0) return;
  const int count = st->count;
  if (!be->begin(address, 4 * static_cast<uint64_t>(count))) return;
  be->guarded([&] {
    for (int i = 0; i < count && !dialogue_stopped(); i++) {
      const uint32_t a = address + 4u * static_cast<uint32_t>(i);
      out_printf("Writing address 0x%X to 0x%X\n", a, value);
      be->store(a, value, 4);
    }
  });
  be->end();
}

void blockRead(MemOpsState* st, MemBackend* be) {
  uint32_t address = 0;
  prompt_hex("Enter address to start reading from (in hex) -> ", &address);
  prompt_dec("Enter number of consecutive bytes to read -> ", &st->count);
  prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &st->size);
  if (dialogue_stopped()) return;
  const int width = display_width(st->size);
  if (width == 0) {
    // No element width: the table would not advance.
    out_printf("Error: display size 0 shows nothing: enter 1, 2 or 3\n");
    return;
  }
  const uint32_t count = st->count <= 0 ? 0 : static_cast<uint32_t>(st->count);
  const uint32_t first = address & ~static_cast<uint32_t>(width - 1);
  const bool mapped = count > 0;
  if (mapped && !be->begin(first, block_span(count, width))) return;
  be->guarded([&] { dump_block(address, count, st->size, [&](uint32_t a, int w) { return be->load(a, w); }); });
  if (mapped) be->end();
}

}  // namespace

int mem_operation(int c, MemOpsState* st, MemBackend* be) {
  switch (c) {
    case 1: singleWrite(be, 4); break;
    case 2: singleWrite(be, 2); break;
    case 3: singleWrite(be, 1); break;
    case 4: writeMultiple(st, be); break;
    case 5: singleRead(be, 4, "Word"); break;
    case 6: singleRead(be, 2, "Half-word"); break;
    case 7: singleRead(be, 1, "Byte"); break;
    case 8: blockRead(st, be); break;
    default: return MENU_INVALID;
  }
  return MENU_NEXT;
}
