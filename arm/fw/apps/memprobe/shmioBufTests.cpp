// Buffer tests of the shared-memory channel menu: the read and write reclaim tests (6, 7),
// one buffer through the transfer loop (12, 13), the zero-length send (14) and the 24-buffer
// receive (15).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <vector>

#include "memprobe.h"
#include "shmioMenu.h"
#include "shmioXferLoop.h"

namespace {

constexpr int kTwentyFour = 24;
constexpr uint32_t kSmallBuf = 0x400;

// The wait of the buffer tests: read, write and exception sets on the channel, at most
// SHMIO_BUFTEST_WAIT seconds. A readiness that a test only reports (or does not look at) is
// left out of the waits that follow until a buffer comes back, so a state that stays set
// does not turn the test into a loop of wake-ups.
class Wait {
 public:
  explicit Wait(int fd) : fd_(fd) {}
  // 1: ready (rd, wr, ex); 0: the time-out ("timeout occurred!" printed); -1: the wait
  // failed ("Select failed!" printed).
  int next(bool* rd, bool* wr, bool* ex) {
    for (;;) {
      fd_set r, w, e;
      FD_ZERO(&r);
      FD_ZERO(&w);
      FD_ZERO(&e);
      if (armRead_) FD_SET(fd_, &r);
      if (armWrite_) FD_SET(fd_, &w);
      if (armExcept_) FD_SET(fd_, &e);
      timeval tv{SHMIO_BUFTEST_WAIT, 0};
      const int n = select(fd_ + 1, &r, &w, &e, &tv);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out_printf("Select failed!\n");
        return -1;
      }
      if (n == 0) {
        out_printf("timeout occurred!\n");
        return 0;
      }
      *rd = FD_ISSET(fd_, &r);
      *wr = FD_ISSET(fd_, &w);
      *ex = FD_ISSET(fd_, &e);
      return 1;
    }
  }
  void leaveOutRead() { armRead_ = false; }
  void leaveOutWrite() { armWrite_ = false; }
  void leaveOutExcept() { armExcept_ = false; }
  void moved() { armRead_ = armWrite_ = armExcept_ = true; }

 private:
  int fd_;
  bool armRead_ = true, armWrite_ = true, armExcept_ = true;
};

// Descriptors a test made: every one is taken back from the driver and freed at the end.
struct Descriptors {
  std::vector<shmiobuf*> made;
  shmiobuf* head = nullptr;
  shmiobuf** tail = &head;

  shmiobuf* add() {
    auto* d = static_cast<shmiobuf*>(calloc(1, sizeof(shmiobuf)));
    if (d == nullptr) return nullptr;
    made.push_back(d);
    *tail = d;
    tail = &d->next;
    return d;
  }
  void release(int fd, unsigned long reclaim) {
    shmiobuf* back = nullptr;
    ioctl(fd, reclaim, &back);
    for (shmiobuf* d : made) free(d);
    made.clear();
  }
};

shmiobuf* take(int fd, unsigned long code) {
  shmiobuf* head = nullptr;
  ioctl(fd, code, &head);
  return head;
}

shmiobuf* unlinkFirst(shmiobuf** list) {
  shmiobuf* d = *list;
  if (d != nullptr) {
    *list = d->next;
    d->next = nullptr;
  }
  return d;
}

// One wait of a buffer test: false when the test ends (a failed wait, or a time-out with its
// line).
bool waitForBuffers(Wait& wait, bool* rd, bool* wr, bool* ex, int count, int total) {
  const int w = wait.next(rd, wr, ex);
  if (w == 0) out_printf("No buffer came back within %d seconds: test ended with %d of %d buffers\n", SHMIO_BUFTEST_WAIT, count, total);
  return w > 0;
}

}  // namespace

void shmio_reclaim_test(ShmioMenuState* st, bool write) {
  prompt_dec("\nNumber of buffers -> ", &st->nbufs);
  prompt_dec("\nSize of buffers -> ", &st->bufsize);
  const int n = st->nbufs, size = st->bufsize;
  const uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(n)) * static_cast<uint32_t>(size);
  if (dialogue_stopped()) return;
  if (product > st->mem) {
    out_printf("No can do!  %d bufs of size %d = %lld  and is > max of %d\n", n, size, static_cast<long long>(product),
               static_cast<int>(st->mem));
    return;
  }
  Descriptors ds;
  int built = 0;
  for (int i = 0; i < n; i++) {
    shmiobuf* d = ds.add();
    if (d == nullptr) {
      out_printf("Error: can't malloc mbp # %d\n", i);
      break;
    }
    d->buf = st->base + static_cast<uint32_t>(size) * static_cast<uint32_t>(i);
    d->len = d->maxlen = static_cast<uint32_t>(size);
    if (write) {
      for (uint32_t& w : d->inband) w = static_cast<uint32_t>(i);
      memset(d->buf, i & 0xFF, static_cast<size_t>(size));
    } else {
      memset(d->buf, 0, static_cast<size_t>(size));
    }
    built++;
  }
  prompt_dec("\nReclaim after count -> ", &st->reclaimAfter);
  const int after = st->reclaimAfter;
  const unsigned long reclaim = write ? SHMIOIOCTL_WR_RECLAIM : SHMIOIOCTL_RD_RECLAIM;
  ioctl(st->fd, write ? SHMIOIOCTL_WR_FULL : SHMIOIOCTL_RD_EMPTY, &ds.head);
  Wait wait(st->fd);
  int count = 0;
  do {
    bool rd = false, wr = false, ex = false;
    if (!waitForBuffers(wait, &rd, &wr, &ex, count, built)) break;
    // The read test takes filled read buffers; the write test sent write buffers.
    const bool mine = write ? wr : rd;
    const bool other = write ? rd : wr;
    if (other) {
      out_printf(write ? "Read FDSET is set!  Ignoring\n" : "Write FDSET is set!  Ignoring\n");
      if (write)
        wait.leaveOutRead();
      else
        wait.leaveOutWrite();
    } else if (mine) {
      out_printf("Select awoke.  Checking for return bufs\n");
      shmiobuf* list = take(st->fd, write ? SHMIOIOCTL_WR_EMPTY : SHMIOIOCTL_RD_FULL);
      if (list != nullptr) wait.moved();
      while (shmiobuf* d = unlinkFirst(&list)) {
        // Buffer k carries the byte k: the byte's 8 bits are compared with the count's.
        const int first = d->maxlen > 0 ? d->buf[0] : (count & 0xFF);
        if (first != (count & 0xFF)) {
          if (write)
            out_printf("Error:  Buf returned =%d, but expected %d\n", first, count);
          else
            out_printf("Error:  Buf received =%d (inband=%lu), but expected %d\n", first, static_cast<unsigned long>(d->inband[0]),
                       count);
        }
        count++;
        out_printf(write ? "Returned buffer %d\n" : "Received buffer %d\n", count);
      }
      if (count >= after) {
        out_printf("Received %d prior to reclaim\n", count);
        shmiobuf* back = take(st->fd, reclaim);
        while (shmiobuf* d = unlinkFirst(&back)) {
          if (write)
            out_printf("Returned mbp %d at 0x%X (buf=0x%X)\n", count, static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(d->buf)));
          else
            out_printf("Returned buf %d at 0x%X\n", count, static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
          count++;
        }
        if (count != built) out_printf("ERROR:  After reclaim total=%d, expected %d\n", count, built);
      }
    } else if (ex) {
      out_printf("Error FDSET is set!  Ignoring\n");
      wait.leaveOutExcept();
    }
  } while (count < built);
  ds.release(st->fd, reclaim);
}

void shmio_one_buffer(ShmioMenuState* st, bool send) {
  out_printf(send ? "Sending one buffer...\n" : "receiving one buffer...\n");
  xferctl tx, rx;
  memset(&tx, 0, sizeof tx);
  memset(&rx, 0, sizeof rx);
  xferctl* x = send ? &tx : &rx;
  x->enabled = 1;
  x->area = send ? st->base + st->half : st->base;
  x->arealen = st->half;
  x->nbufs = 1;
  x->bufsize = send ? 0x80000 : 0x42800;
  x->maxbufs = 1;
  x->compare = 1;
  x->showdots = x->showrate = 1;
  shmioxferloop(st->fd, &tx, &rx, 1);
}

namespace {

// 24 descriptors sharing the buffer at the region's base, 1024 bytes each; `send` gives
// every third length 0 and the others 100 x i, with 0xAABBCCDD in in-band word 0.
int build24(ShmioMenuState* st, Descriptors* ds, bool send) {
  int built = 0;
  for (int i = 0; i < kTwentyFour; i++) {
    shmiobuf* d = ds->add();
    if (d == nullptr) {
      out_printf("Error: can't malloc mbp\n");
      break;
    }
    d->buf = st->base;
    d->maxlen = kSmallBuf;
    if (send) {
      d->len = i % 3 == 0 ? 0 : static_cast<uint32_t>(100 * i);
      d->inband[0] = 0xAABBCCDD;
    }
    built++;
  }
  return built;
}

}  // namespace

namespace {

// 14 and 15: the 24 descriptors go out to be sent or filled, and each is shown as it comes
// back. The send looks at the read set (only to report it) and the write set; the receive at
// the read set alone.
void twentyFour(ShmioMenuState* st, bool send) {
  out_printf(send ? "sending one buffer with 0 byte len\n" : "receiving one buffer....\n");
  Descriptors ds;
  const int built = build24(st, &ds, send);
  ioctl(st->fd, send ? SHMIOIOCTL_WR_FULL : SHMIOIOCTL_RD_EMPTY, &ds.head);
  Wait wait(st->fd);
  auto notLookedAt = [&] {
    wait.leaveOutExcept();
    if (!send) wait.leaveOutWrite();
  };
  notLookedAt();
  int count = 0;
  do {
    bool rd = false, wr = false, ex = false;
    if (!waitForBuffers(wait, &rd, &wr, &ex, count, built)) break;
    if (send && rd) {
      out_printf("Read FDSET is set!  Ignoring\n");
      wait.leaveOutRead();
    } else if (send ? wr : rd) {
      out_printf(send ? "Select awoke.  Checking for return bufs\n" : "Select awoke.  Checking for new read buf\n");
      shmiobuf* list = take(st->fd, send ? SHMIOIOCTL_WR_EMPTY : SHMIOIOCTL_RD_FULL);
      if (list != nullptr) {
        wait.moved();
        notLookedAt();
      }
      while (shmiobuf* d = unlinkFirst(&list)) {
        out_printf(send ? "mbp was returned.  len=%d inband[0]=0x%X\n" : "mbp filled.  len=%d inband[0]=0x%X\n", static_cast<int>(d->len),
                   d->inband[0]);
        count++;
      }
    }
  } while (count < built);
  ds.release(st->fd, send ? SHMIOIOCTL_WR_RECLAIM : SHMIOIOCTL_RD_RECLAIM);
}

}  // namespace

void shmio_zero_length_send(ShmioMenuState* st) { twentyFour(st, true); }

void shmio_receive_24(ShmioMenuState* st) { twentyFour(st, false); }
