// The shared-memory channel menu: entry, the contiguous memory of the visit, the throughput
// tests (1, 2, 4, 5) and the transfer loop with typed settings (3).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memprobe.h"
#include "shmioMenu.h"
#include "shmioXferLoop.h"

namespace {

constexpr const char* kMenu =
    "\nShmio Operations Menu:\n1 - throughput tests (sender) - ch %d\n2 - throughput tests (receiver) - ch %d\n"
    "3 - transfer loop on chan %d\n4 - Continuous throughput test (sender)\n5 - Continuous throughput test (receiver)\n"
    "6 - Read reclaim test on chan %d\n7 - write reclaim test on chan %d\n8 - Set shmio debug\n9 - Dump shmio queue info\n"
    "10 - Test shmio/copyblock DMA\n11 - misc tests/operations\n14 - send 0-length buffer\n15 - receive 1 buffer\n"
    "99 - return\n";

enum Test { kSendOnly,
            kReceiveOnly,
            kBoth };
const char* const kTestNames[] = {"send only", "receive only", "send and receive"};
// The three tests in the order each side runs them: a send on one end meets a receive.
const Test kSenderOrder[3] = {kSendOnly, kReceiveOnly, kBoth};
const Test kReceiverOrder[3] = {kReceiveOnly, kSendOnly, kBoth};

// Choices that need the memory: 7 or less, and 12 to 98.
bool needsMemory(int c) { return c <= 7 || (c >= 12 && c <= 98); }

// Allocates and maps the memory: 1, or 0 after the failure's line.
int mapMemory(ShmioMenuState* st) {
  shmiocontigreq req{st->mem, 0};
  if (ioctl(st->fd, SHMIOIOCTL_ALLOC_CONTIG, &req) == -1) {
    out_printf("ioctl() call to alloc contig mem failed\n");
    return 0;
  }
  st->allocated = 1;
  st->phys = req.phys;
  if (req.size != st->mem) {
    out_printf("requested %d bytes, but shmio adjusted to %d\n", static_cast<int>(st->mem), static_cast<int>(req.size));
    return 0;
  }
  void* m = req.phys == 0 ? MAP_FAILED
                          : mmap(nullptr, st->mem, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, st->fd, static_cast<off_t>(req.phys));
  if (m == MAP_FAILED) {
    out_printf("Error: could not allocate phys contig mem!\n");
    return 0;
  }
  st->base = static_cast<uint8_t*>(m);
  return 1;
}

// Ends the visit: what the driver still holds is taken back first, then the memory is
// unmapped and returned and the channel closed. 1, or 0 when the memory could not be returned.
int endVisit(ShmioMenuState* st) {
  int result = 1;
  if (st->allocated) {
    shmiobuf* back = nullptr;
    ioctl(st->fd, SHMIOIOCTL_WR_RECLAIM, &back);
    back = nullptr;
    ioctl(st->fd, SHMIOIOCTL_RD_RECLAIM, &back);
    if (st->base != nullptr) munmap(st->base, st->mem);
    st->base = nullptr;
    shmiocontigreq req{st->mem, st->phys};
    if (ioctl(st->fd, SHMIOIOCTL_FREE_CONTIG, &req) == -1) {
      out_printf("ioctl() call to return contig mem failed\n");
      result = 0;
    }
    st->allocated = 0;
  }
  close(st->fd);
  st->fd = -1;
  return result;
}

// One step of a throughput test: one buffer size of one test. The ratebytes of the enabled
// directions are added to *sent and *received on success.
bool step(ShmioMenuState* st, Test test, uint32_t size, int compare, int64_t* sent, int64_t* received) {
  xferctl tx, rx;
  memset(&tx, 0, sizeof tx);
  memset(&rx, 0, sizeof rx);
  const uint32_t nbufs = st->half / size;
  const int32_t maxbufs = (1 << 30) / static_cast<int32_t>(size);
  for (xferctl* x : {&tx, &rx}) {
    x->area = x == &tx ? st->base + st->half : st->base;
    x->arealen = st->half;
    x->nbufs = static_cast<int32_t>(nbufs < 100 ? nbufs : 100);
    x->bufsize = size;
    x->maxbufs = maxbufs < 2000 ? maxbufs : 2000;
    x->compare = compare;
  }
  tx.enabled = test != kReceiveOnly;
  rx.enabled = test != kSendOnly;
  rx.showdots = rx.showrate = 1;
  tx.showdots = tx.showrate = test == kSendOnly;
  out_printf("%10d ", static_cast<int>(size));
  if (shmioxferloop(st->fd, &tx, &rx, 0) != 1) return false;
  out_printf("\n");
  if (tx.enabled) *sent += tx.ratebytes;
  if (rx.enabled) *received += rx.ratebytes;
  return true;
}

void statistics(int64_t sent, int64_t received) {
  out_printf("statistics:\n");
  out_printf("bytes sent: %lld  bytes receeived: %lld\n", static_cast<long long>(sent), static_cast<long long>(received));
}

// Prompts a hexadecimal size, a count, a maximum and the compare flag of one direction of
// option 3 into its record.
void directionSettings(xferctl* x, const char* sizePrompt, const char* maxPrompt, uint32_t* size, int* count, uint32_t* max,
                       int* compare) {
  prompt_hex(sizePrompt, size);
  prompt_dec("Count of xfer bufs -> ", count);
  prompt_hex(maxPrompt, max);
  prompt_dec("compare date (1-yes/0-no) -> ", compare);
  x->bufsize = *size;
  x->nbufs = *count;
  x->compare = *compare;
  // A size of 0 gives no count of buffers: no limit, as with a maximum of 0.
  const uint32_t bufs = (*max != 0 && *size != 0) ? *max / *size : 0;
  x->maxbufs = bufs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bufs);
  x->showrate = x->showdots = 1;
}

}  // namespace

int shmio_throughput(ShmioMenuState* st, bool sender) {
  prompt_dec("# of iterations -> ", &st->iterations);
  prompt_dec("compare the data? -> ", &st->compare);
  if (st->iterations <= 0 || dialogue_stopped()) return 1;
  int64_t sent = 0, received = 0;
  const Test* order = sender ? kSenderOrder : kReceiverOrder;
  for (int i = 0; i < st->iterations; i++) {
    out_printf("Loop %d\n", i);
    for (int t = 0; t < 3; t++) {
      out_printf("Test %d - %s\n", t, kTestNames[order[t]]);
      for (int k = 0; k <= 13; k++) {
        if (!step(st, order[t], 1024u << k, st->compare, &sent, &received) || dialogue_stopped()) {
          statistics(sent, received);
          return 1;
        }
      }
    }
    statistics(sent, received);
  }
  return 1;
}

int shmio_continuous(ShmioMenuState* st, bool sender) {
  const Test* order = sender ? kSenderOrder : kReceiverOrder;
  int64_t unused = 0;
  for (int iteration = 0; !dialogue_stopped(); iteration++) {
    out_printf("Iteration %d\n", iteration);
    for (int t = 0; t < 3 && !dialogue_stopped(); t++) {
      out_printf("Test %d - %s\n", t, kTestNames[order[t]]);
      for (int k = 0; k <= 17 && !dialogue_stopped(); k++) {
        if (!step(st, order[t], 64u << k, 0, &unused, &unused)) break;
      }
    }
  }
  return 1;
}

void shmio_xferloop(ShmioMenuState* st) {
  xferctl tx, rx;
  memset(&tx, 0, sizeof tx);
  memset(&rx, 0, sizeof rx);
  prompt_dec("Transfer data (1-yes/0-no) -> ", &st->txEnabled);
  tx.enabled = st->txEnabled;
  if (tx.enabled) {
    directionSettings(&tx, "Size of transfer buffers (in hex) -> ", "max bytes to transfer (in hex, 0=infinite) -> ", &st->txSize,
                      &st->txCount, &st->txMax, &st->txCompare);
    tx.area = st->base + st->half;
    tx.arealen = st->half;
  }
  prompt_dec("Receive data (1-yes/0-no) -> ", &st->rxEnabled);
  rx.enabled = st->rxEnabled;
  if (rx.enabled) {
    directionSettings(&rx, "Size of receive buffers (in hex) -> ", "max bytes to transfer (in hex, 0=infinite) ->", &st->rxSize,
                      &st->rxCount, &st->rxMax, &st->rxCompare);
    rx.area = st->base;
    rx.arealen = st->half;
  }
  if (dialogue_stopped()) return;
  shmioxferloop(st->fd, &tx, &rx, 1);
}

int shmiomenu(int channel, const char* basename, int memsize) {
  ShmioMenuState st;
  memset(&st, 0, sizeof st);
  char path[100];
  snprintf(path, sizeof path, "%s%d", basename, channel);
  st.fd = open(path, O_RDWR);
  if (st.fd < 0) {
    fprintf(stderr, "opening shmio : %s\n", strerror(errno));
    out_printf("Couldnt open %s\n", path);
    return 0;
  }
  st.channel = channel;
  st.mem = static_cast<uint32_t>(memsize);
  st.half = st.mem / 2;
  st.choice = 0;
  const int result = menu_loop(
      &st.choice, [&st] { out_printf(kMenu, st.channel, st.channel, st.channel, st.channel, st.channel); }, [&st](int c) {
    if (needsMemory(c) && st.base == nullptr && !mapMemory(&st)) return 0;
    int r = 1;
    switch (c) {
      case 1:
      case 2: r = shmio_throughput(&st, c == 1); break;
      case 3: shmio_xferloop(&st); break;
      case 4:
      case 5: r = shmio_continuous(&st, c == 4); break;
      case 6:
      case 7: shmio_reclaim_test(&st, c == 7); break;
      case 8: shmio_debug_levels(&st); break;
      case 9: shmio_history(&st); break;
      case 10: r = shmio_copy_test(&st); break;
      case 11: shmio_controls(&st); break;
      case 12:
      case 13: shmio_one_buffer(&st, c == 12); break;
      case 14: shmio_zero_length_send(&st); break;
      case 15: shmio_receive_24(&st); break;
      default: return MENU_INVALID;
    }
    return r == 0 ? 0 : MENU_NEXT; });
  const int released = endVisit(&st);
  return result == 0 ? 0 : released;
}
