// The shared-memory transfer loop (see shmioXferLoop.h).
#include "shmioXferLoop.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "memprobeDialogue.h"
#include "shmio.h"

namespace {

const uint32_t kPattern[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000};
// In-band words 1 to 7 of the send side's priming buffer.
const uint32_t kPrimingWords[8] = {0, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777, 0x88888888};

shmiobuf* dequeue(shmiobuf** list) {
  shmiobuf* d = *list;
  if (d != nullptr) {
    *list = d->next;
    d->next = nullptr;
  }
  return d;
}

// Appends a descriptor, or a whole list, at the tail.
void enqueue(shmiobuf** list, shmiobuf* d) {
  while (*list != nullptr) list = &(*list)->next;
  *list = d;
}

uint32_t wordAt(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The pattern over the words below maxlen / 4 (a size that is no multiple of 16 ends in a
// short group).
void layPattern(shmiobuf* d) {
  const uint32_t words = d->maxlen / 4;
  for (uint32_t w = 0; w < words; w++) memcpy(d->buf + 4 * w, &kPattern[w & 3], 4);
}

// The first group among the words below len / 4 that differs: its word index, or -1.
int64_t findMismatch(const shmiobuf* d) {
  const uint32_t words = d->len / 4;
  for (uint32_t w = 0; w < words; w++) {
    if (wordAt(d->buf + 4 * w) != kPattern[w & 3]) return w & ~3u;
  }
  return -1;
}

void dumpDriverLog(const XferChannel& ch) {
  shmiodebugreq req;
  memset(&req, 0, sizeof req);
  req.firstchan = 0;
  req.lastchan = ch.channel;
  for (int piece = 0; piece < 100000; piece++) {
    req.more = 0;
    ch.command(SHMIOIOCTL_GETDEBUG, &req);
    if (req.more == 0) return;
    out_printf("%.*s", static_cast<int>(strnlen(req.text, sizeof req.text)), req.text);
  }
}

// 8192 bytes from `start`, never outside [lo, hi).
void hexDump(const uint8_t* start, const uint8_t* lo, const uint8_t* hi) {
  const uint8_t* end = start + 0x2000;
  if (end > hi) end = hi;
  if (start < lo) start = lo;
  xfer_hex_dump(start, end);
}

void reportMismatch(const XferChannel& ch, const xferctl* rx, const shmiobuf* d, uint32_t word) {
  const uint32_t offset = word * 4;
  uint32_t got[4] = {0, 0, 0, 0};
  for (uint32_t j = 0; j < 4; j++) {
    if (word + j < d->maxlen / 4) got[j] = wordAt(d->buf + offset + 4 * j);
  }
  out_printf("Failed compare at buffer offset %d\n", static_cast<int>(offset));
  out_printf("Expected 0x%X 0x%X 0x%X 0x%X, got 0x%X 0x%X 0x%X 0x%X\n", kPattern[0], kPattern[1], kPattern[2], kPattern[3],
             got[0], got[1], got[2], got[3]);
  out_printf("mbp at 0x%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
  out_printf(" ->next=0x%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(d->next)));
  out_printf(" ->buf=0x%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(d->buf)));
  out_printf(" ->len=%lu\n", static_cast<unsigned long>(d->len));
  out_printf(" ->maxlen=%lu\n", static_cast<unsigned long>(d->maxlen));
  out_printf(" ->savbuf=0x%X\n", d->savbuf);
  out_printf(" ->savhdr=0x%X\n", d->savhdr);
  out_printf(" ->retq=0x%X\n", d->retq);
  out_printf(" ->srcbuf=0x%X\n", d->srcbuf);
  for (int i = 0; i < 8; i++) out_printf(" inband[%d]=0x%X\n", i, d->inband[i]);
  const uint8_t* start = d->buf + offset - (word > 31 ? 128 : 0);
  hexDump(start, rx->area, rx->area + rx->arealen);
  dumpDriverLog(ch);
}

void progress(xferctl* x) {
  if (!x->showdots || x->ndone < x->nextdot) return;
  if (x->ndots < 5) {
    out_printf(".");
    x->ndots++;
  }
  const int32_t step = x->nextdot + x->maxbufs / 5;
  x->nextdot = step < x->maxbufs ? step : x->maxbufs;
}

void limit(const XferChannel& ch, xferctl* x, bool* done) {
  if (x->ndone >= x->maxbufs) {
    x->endtime = ch.now();
    *done = true;
  }
}

void finish(xferctl* x, const char* name) {
  x->ratebytes = static_cast<int64_t>(x->ndone) * x->bufsize;
  int32_t sec = x->endtime.sec, usec = x->endtime.usec;
  if (usec < x->starttime.usec) {
    usec += 1000000;
    sec -= 1;
  }
  x->elapsed = static_cast<float>(sec - x->starttime.sec) + static_cast<float>(usec - x->starttime.usec) / 1000000.0f;
  x->rate = x->elapsed > 0 ? static_cast<float>(x->ratebytes) / x->elapsed : 0.0f;
  float shown;
  char unit;
  xfer_rate_unit(x->rate, &shown, &unit);
  if (x->showrate) out_printf(" %s rate: %10.2f (%4.2f %cB/sec)", name, x->rate, shown, unit);
}

int64_t usecBetween(const xfertime& a, const xfertime& b) {
  return (static_cast<int64_t>(b.sec) - a.sec) * 1000000 + (static_cast<int64_t>(b.usec) - a.usec);
}

}  // namespace

void xfer_rate_unit(float rate, float* shown, char* unit) {
  if (rate > 1073741824.0f) {
    *shown = rate / 1073741824.0f;
    *unit = 'G';
  } else if (rate > 1048576.0f) {
    *shown = rate / 1048576.0f;
    *unit = 'M';
  } else if (rate > 1024.0f) {
    *shown = rate / 1024.0f;
    *unit = 'K';
  } else {
    *shown = rate;
    *unit = ' ';
  }
}

void xfer_hex_dump(const uint8_t* start, const uint8_t* end) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~uintptr_t(31);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(end) + 31) & ~uintptr_t(31);
  char line[160];
  size_t at = 0;
  for (uintptr_t a = first; a < last; a++) {
    if (a % 32 == 0)
      at += snprintf(line + at, sizeof line - at, "%08X: ", static_cast<unsigned>(a));
    else if (a % 16 == 0)
      at += snprintf(line + at, sizeof line - at, "......%X: ", static_cast<unsigned>(a & 0xFF));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
    if (p >= start && p < end)
      at += snprintf(line + at, sizeof line - at, "%02X ", *p);
    else
      at += snprintf(line + at, sizeof line - at, "   ");
    if ((a & 0xF) == 0xF) {
      out_printf("%s\n", line);
      at = 0;
    }
  }
}

int shmioxferloop(const XferChannel& ch, xferctl* tx, xferctl* rx, int counterlines) {
  xferctl* const recs[2] = {tx, rx};
  std::vector<shmiobuf*> made[2];
  // A failed run takes back what the driver holds and frees every descriptor it made.
  auto cleanup = [&](bool handedOver) {
    if (handedOver) {
      for (int k = 0; k < 2; k++) {
        if (!recs[k]->enabled) continue;
        shmiobuf* back = nullptr;
        ch.command(k == 0 ? SHMIOIOCTL_WR_RECLAIM : SHMIOIOCTL_RD_RECLAIM, &back);
      }
    }
    for (int k = 0; k < 2; k++) {
      for (shmiobuf* d : made[k]) free(d);
      recs[k]->readyq = nullptr;
      recs[k]->spareq = nullptr;
    }
  };

  bool done[2] = {true, true};
  for (int k = 0; k < 2; k++) {
    xferctl* x = recs[k];
    if (!x->enabled) continue;
    const bool send = k == 0;
    x->priming = 1;
    const uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(x->nbufs)) * x->bufsize;
    if (product > x->arealen) {
      out_printf("No can do!  %d bufs of size %d = %lld  and is > max of %d\n", x->nbufs, static_cast<int>(x->bufsize),
                 static_cast<long long>(product), static_cast<int>(x->arealen));
      cleanup(false);
      return 0;
    }
    shmiobuf** spareTail = &x->spareq;
    for (int32_t i = 0; i < x->nbufs; i++) {
      auto* d = static_cast<shmiobuf*>(calloc(1, sizeof(shmiobuf)));
      if (d == nullptr) {
        out_printf("Error: can't malloc mbp # %d\n", i);
        cleanup(false);
        return 0;
      }
      made[k].push_back(d);
      d->buf = x->area + static_cast<uint32_t>(i) * x->bufsize;
      d->maxlen = x->bufsize;
      if (send) {
        d->len = x->bufsize;
        if (i == 0) memcpy(d->inband, kPrimingWords, sizeof d->inband);
        if (i > 0 && x->compare) layPattern(d);
      } else {
        d->len = 0;
        memset(d->buf, 0, x->bufsize);
      }
      if (i == 0) {
        enqueue(&x->readyq, d);
      } else {
        *spareTail = d;
        spareTail = &d->next;
      }
    }
    if (x->maxbufs != 0) x->nextdot = x->maxbufs / 5;
    done[k] = false;
  }

  // Priming: one buffer each way.
  if (tx->enabled && tx->readyq != nullptr) {
    for (shmiobuf* d = tx->readyq; d != nullptr; d = d->next) d->inband[0] = static_cast<uint32_t>(tx->nqueued);
    shmiobuf* head = tx->readyq;
    tx->readyq = nullptr;
    ch.command(SHMIOIOCTL_WR_FULL, &head);
  }
  if (rx->enabled && rx->readyq != nullptr) {
    shmiobuf* head = rx->readyq;
    rx->readyq = nullptr;
    ch.command(SHMIOIOCTL_RD_EMPTY, &head);
  }

  const int seconds = (tx->compare || rx->compare) ? 600 : 20;
  xfertime lastMove = ch.now();
  bool watchExceptions = true;
  for (;;) {
    bool rd = false, wr = false, ex = false;
    const int n = ch.wait(seconds, watchExceptions, &rd, &wr, &ex);
    bool moved = false;
    bool timedOut = n == 0;
    if (n < 0) {
      out_printf("Select failed!\n");
      rd = wr = ex = false;
    }
    if (n > 0 && wr) {
      shmiobuf* list = nullptr;
      ch.command(SHMIOIOCTL_WR_EMPTY, &list);
      while (shmiobuf* d = dequeue(&list)) {
        moved = true;
        if (!tx->enabled) continue;  // not this run's
        if (tx->priming == 1) {
          tx->starttime = ch.now();
          enqueue(&tx->readyq, tx->spareq);
          tx->spareq = nullptr;
          d->len = d->maxlen;
          if (tx->compare) layPattern(d);
          enqueue(&tx->readyq, d);
          tx->priming = 0;
          continue;
        }
        tx->bytes += d->len;
        tx->ndone++;
        progress(tx);
        limit(ch, tx, &done[0]);
        if (tx->compare) {
          layPattern(d);
          d->len = d->maxlen;
        }
        enqueue(&tx->readyq, d);
      }
    }
    if (n > 0 && rd) {
      shmiobuf* list = nullptr;
      ch.command(SHMIOIOCTL_RD_FULL, &list);
      while (shmiobuf* d = dequeue(&list)) {
        moved = true;
        if (!rx->enabled) continue;
        if (rx->priming == 1) {
          rx->starttime = ch.now();
          enqueue(&rx->readyq, rx->spareq);
          rx->spareq = nullptr;
          d->len = 0;
          enqueue(&rx->readyq, d);
          rx->priming = 0;
          continue;
        }
        rx->bytes += d->len;
        rx->ndone++;
        if (d->len != d->maxlen) {
          out_printf("Error: rcv len=%u, expected %u\n", d->len, d->maxlen);
          dumpDriverLog(ch);
          cleanup(true);
          return 0;
        }
        if (rx->compare) {
          const int64_t word = findMismatch(d);
          if (word >= 0) {
            reportMismatch(ch, rx, d, static_cast<uint32_t>(word));
            dialogue_exit(1);
            cleanup(true);
            return 0;
          }
        }
        progress(rx);
        limit(ch, rx, &done[1]);
        d->len = 0;
        enqueue(&rx->readyq, d);
      }
    }
    if (n > 0 && ex) {
      out_printf("Error FDSET is set!  Ignoring\n");
      watchExceptions = false;
    }
    const xfertime now = ch.now();
    if (moved) {
      lastMove = now;
      watchExceptions = true;
    } else if (!timedOut && usecBetween(lastMove, now) >= static_cast<int64_t>(seconds) * 1000000) {
      timedOut = true;  // waits that end early without moving a buffer do not hold a run open
    }
    if (timedOut) {
      out_printf("timeout occurred!\n");
      out_printf("\nselect() timeout\n");
      dumpDriverLog(ch);
      cleanup(true);
      return 0;
    }

    // Hand over what is ready, up to maxbufs after priming.
    for (int k = 0; k < 2; k++) {
      xferctl* x = recs[k];
      if (!x->enabled) continue;
      shmiobuf* out = nullptr;
      shmiobuf** outTail = &out;
      while (shmiobuf* d = dequeue(&x->readyq)) {
        if (x->maxbufs == 0 || x->nqueued < x->maxbufs) {
          *outTail = d;
          outTail = &d->next;
          x->nqueued++;
        } else {
          enqueue(&x->spareq, d);
        }
      }
      if (out != nullptr) ch.command(k == 0 ? SHMIOIOCTL_WR_FULL : SHMIOIOCTL_RD_EMPTY, &out);
    }
    if (counterlines && (tx->bytes != tx->lastbytes || rx->bytes != rx->lastbytes)) {
      out_printf("Tx:(%d/%d) %lld Rx: (%d/%d) %lld\n", tx->nqueued, tx->ndone, static_cast<long long>(tx->bytes), rx->nqueued,
                 rx->ndone, static_cast<long long>(rx->bytes));
      tx->lastbytes = tx->bytes;
      rx->lastbytes = rx->bytes;
    }
    if (done[0] && done[1]) break;
  }

  if (rx->enabled) finish(rx, "RX");
  if (rx->enabled) {
    shmiobuf* back = nullptr;
    ch.command(SHMIOIOCTL_RD_RECLAIM, &back);
  }
  if (tx->enabled) finish(tx, "TX");
  if (tx->enabled) {
    shmiobuf* back = nullptr;
    ch.command(SHMIOIOCTL_WR_RECLAIM, &back);
  }
  cleanup(false);
  return 1;
}
