// Diagnostics and controls of the shared-memory channel menu: the driver's debug levels (8),
// its history log (9), the copy-hardware test (10) and the submenu of single operations (11).
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>

#include "memprobe.h"
#include "shmioMenu.h"
#include "shmioXferLoop.h"

namespace {

constexpr const char* kControls =
    "1 - Read error status\n2 - Enable net-snoop mode\n3 - Control byte-swapping for this channel\n"
    "4 - Generate doorbell interrupt\n5 - Enter powersave\n6 - Exit powersave\n7 - Pace on network stack\n"
    "8 - Force network disconnect\n9 - Force network connect\n99 - Return\n";

// One DEBUG_CTRL operation and its outcome line.
void control(ShmioMenuState* st, uint32_t op, uint32_t arg, const char* doneLine) {
  shmiodebugctrlreq req;
  memset(&req, 0, sizeof req);
  req.op = op;
  req.arg = arg;
  ioctl(st->fd, SHMIOIOCTL_DEBUG_CTRL, &req);
  if (req.done) {
    if (doneLine != nullptr) out_printf("%s", doneLine);
  } else if (op == 1 && req.error == 2) {
    out_printf("Memory allocation failed.  Try a smaller size\n");
  } else {
    out_printf("Unspecified failure =%d\n", static_cast<int>(req.error));
  }
}

void errorStatus(ShmioMenuState* st) {
  shmioerrors errors;
  memset(&errors, 0, sizeof errors);
  ioctl(st->fd, SHMIOIOCTL_GET_ERRORS, &errors);
  if (errors.word[0] == 0) {
    out_printf("No shmio interface errors\n");
    return;
  }
  out_printf("shmio interface error(s):\n");
  for (int i = 1; i < 8; i++) out_printf(" 0x%08X\n", errors.word[i]);
}

}  // namespace

void shmio_debug_levels(ShmioMenuState* st) {
  int levels[4] = {0, 0, 0, 0};
  prompt_dec("\nMain debug level -> ", &levels[0]);
  prompt_dec("\nISR debug level -> ", &levels[1]);
  prompt_dec("\nEntry/exit debug level -> ", &levels[2]);
  prompt_dec("\nQueue debug level -> ", &levels[3]);
  shmiodebuglevels req{levels[0], levels[1], levels[2], levels[3]};
  ioctl(st->fd, SHMIOIOCTL_DEBUG_LEVELS, &req);
}

void shmio_history(ShmioMenuState* st) {
  shmiodebugreq req;
  memset(&req, 0, sizeof req);
  int first = 0, last = 0;
  prompt_dec("Starting channel # -> ", &first);
  prompt_dec("Ending channel # -> ", &last);
  req.firstchan = first;
  req.lastchan = last;
  if (quietlog) noprint = 1;
  do {
    req.more = 0;
    ioctl(st->fd, SHMIOIOCTL_GETDEBUG, &req);
    if (req.more == 0) break;
    const size_t len = strnlen(req.text, sizeof req.text);
    if (len == sizeof req.text) {
      out_printf("\n\nerror: overflowed buffer, len=%d, max=%d\n", static_cast<int>(len), static_cast<int>(sizeof req.text - 1));
      out_printf("%.*s", static_cast<int>(sizeof req.text - 1), req.text);
    } else {
      out_printf("%s", req.text);
    }
  } while (req.more != 0 && !dialogue_stopped());
  if (quietlog) noprint = 0;
}

int shmio_copy_test(ShmioMenuState* st) {
  uint32_t typed = 0;
  prompt_hex("DMA length (in hex bytes) -> ", &typed);
  if (dialogue_stopped()) return 1;
  const int32_t length = static_cast<int32_t>(typed);
  // The driver allocates whole pages of the size asked: the region asked for is the two
  // buffers rounded up to whole pages, so that all of it is allocated and mapped.
  const uint64_t both = 2 * static_cast<uint64_t>(static_cast<uint32_t>(length));
  if (length <= 0 || both < SHMIO_PAGE || both > 0x7FFFF000u) {
    out_printf("DMA length 0x%X refused: twice the length must lie from 0x%X to 0x7FFFF000 bytes\n", typed, SHMIO_PAGE);
    return 1;
  }
  const uint32_t size = static_cast<uint32_t>((both + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE);
  shmiocontigreq req{size, 0};
  if (ioctl(st->fd, SHMIOIOCTL_ALLOC_CONTIG, &req) == -1) {
    out_printf("ioctl() call to alloc contig mem failed\n");
    return 0;
  }
  const uint32_t phys = req.phys;
  int result = 1;
  if (req.size != size) {
    out_printf("requested %d bytes, but shmio adjusted to %d\n", static_cast<int>(size), static_cast<int>(req.size));
    result = 0;
  }
  void* m = result ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, st->fd, static_cast<off_t>(phys)) : MAP_FAILED;
  if (result && m == MAP_FAILED) out_printf("Error: could not map the copy region\n");
  if (m != MAP_FAILED) {
    auto* src = static_cast<uint8_t*>(m);
    uint8_t* dst = src + length;
    const uint32_t len = static_cast<uint32_t>(length);
    memset(dst, 0, len);
    for (uint32_t i = 0; i < len; i++) src[i] = static_cast<uint8_t>(i);
    shmiocopyreq copy{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(src)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst)),
                      0, 0, len};
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    ioctl(st->fd, SHMIOIOCTL_COPY, &copy);
    gettimeofday(&t1, nullptr);
    if (t1.tv_usec < t0.tv_usec) {
      t1.tv_usec += 1000000;
      t1.tv_sec -= 1;
    }
    const float elapsed = static_cast<float>(t1.tv_sec - t0.tv_sec) + static_cast<float>(t1.tv_usec - t0.tv_usec) / 1000000.0f;
    const float rate = elapsed > 0 ? static_cast<float>(len) / elapsed : 0.0f;
    float shown;
    char unit;
    xfer_rate_unit(rate, &shown, &unit);
    out_printf(" Transferred %lu bytes in %.3f seconds\n", static_cast<unsigned long>(len), elapsed);
    out_printf(" Rate: %10.2f (%4.2f %cB/sec)\n", rate, shown, unit);
    out_printf("verifying dest buffer..");
    for (uint32_t i = 0; i < len; i++) {
      if (dst[i] != static_cast<uint8_t>(i)) {
        out_printf("\nError:  Offset %d got 0x%X, expected 0x%x\n", static_cast<int>(i), dst[i], src[i]);
        xfer_hex_dump(dst, dst + len);
        break;
      }
    }
    out_printf("done\n");
    munmap(m, size);
  }
  shmiocontigreq back{size, phys};
  if (ioctl(st->fd, SHMIOIOCTL_FREE_CONTIG, &back) == -1) {
    out_printf("ioctl() call to return contig mem failed\n");
    return 0;
  }
  return result;
}

void shmio_controls(ShmioMenuState* st) {
  out_printf("%s", kControls);
  int choice = 0;
  prompt_dec("\nEnter choice -> ", &choice);
  switch (choice) {
    case 1: errorStatus(st); break;
    case 2: {
      uint32_t size = 0;
      prompt_hex("Buf size to use (0-default) -> ", &size);
      control(st, 1, size, nullptr);
      break;
    }
    case 3: {
      int on = 0;
      prompt_dec("Enable byte-swapping (1-yes/0no) -> ", &on);
      uint32_t words[8] = {static_cast<uint32_t>(on), 0, 0, 0, 0, 0, 0, 0};
      ioctl(st->fd, SHMIOIOCTL_BYTE_SWAP, words);
      break;
    }
    case 4: control(st, 2, 0, "Generated remote doorbell interrupt\n"); break;
    case 7: control(st, 3, 0, "paced on network stack\n"); break;
    case 8: control(st, 5, 0, "forced network state to disconnected\n"); break;
    case 9: control(st, 4, 0, "forced network state to connected\n"); break;
    default: break;  // 5, 6, 99 and the rest: back to the channel menu
  }
}
