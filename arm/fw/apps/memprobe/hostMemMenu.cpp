// Formatter memory: a block of the far processor's memory copied by the channel's copy
// hardware into a buffer of the probe and shown as the block table under the formatter's
// addresses.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "memprobe.h"
#include "memprobeBlockTable.h"
#include "shmio.h"

namespace {

constexpr const char* kMenu = "\nMemory Operations Menu:\n 1 - Block read\n99 - return\n";

}  // namespace

int hostmemrwmenu(const char* basename, int channel) {
  char path[100];
  snprintf(path, sizeof path, "%s%d", basename, channel);
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    out_printf("Couldnt open %s\n", path);
    return 0;
  }
  int choice = 0;
  int count = 0;
  int size = 0;
  const int result = menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
    if (c != 1) return MENU_INVALID;
    uint32_t address = 0;
    prompt_hex("Enter address to start reading from (in hex) -> ", &address);
    prompt_dec("Enter number of consecutive bytes to read -> ", &count);
    prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &size);
    if (dialogue_stopped()) return 1;
    // The table starts at the address rounded down to the element's width and its last
    // element may reach past the count: the copy covers every element shown, so no element
    // is read from outside the buffer.
    const int w = size == 1 ? 1 : size == 2 ? 2 : 4;
    const uint32_t first = address & ~static_cast<uint32_t>(w - 1);
    const uint64_t shown = count <= 0 ? 0 : static_cast<uint64_t>(count) + (address - first);
    const uint64_t bytes = (shown + 3) & ~static_cast<uint64_t>(3);
    uint8_t* buf = bytes <= 0x7FFFFFFFu ? static_cast<uint8_t*>(calloc(bytes == 0 ? 4 : bytes, 1)) : nullptr;
    if (buf == nullptr) {
      out_printf("ERROR: could not allocate %d bytes!\n", count);
      out_printf("       try kill'ing the cpb app first\n");
      close(fd);
      fd = -1;
      dialogue_exit(1);
      return 1;
    }
    if (bytes > 0) {
      shmiocopyreq req{first, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf)), 1, 0, static_cast<uint32_t>(bytes)};
      if (ioctl(fd, SHMIOIOCTL_COPY, &req) == -1) {
        // Nothing was copied: the table would show the empty buffer as formatter memory.
        out_printf("Error: copy of 0x%X bytes from formatter address 0x%X failed: %s\n", static_cast<unsigned>(bytes), first,
                   strerror(errno));
        free(buf);
        return MENU_NEXT;
      }
    }
    dump_block(address, count <= 0 ? 0 : static_cast<uint32_t>(count), size, [&](uint32_t a, int width) {
      uint32_t v = 0;
      memcpy(&v, buf + (a - first), static_cast<size_t>(width));
      return v;
    });
    free(buf);
    return MENU_NEXT; });
  if (fd >= 0) close(fd);
  return result;
}
