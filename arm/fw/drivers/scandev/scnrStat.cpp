// Status records for user space: the queue of ten, posting (with its history entry), the
// records built from the status area, and the error decode.
#include <string.h>

#include "scnr.h"

namespace {

void zero(scnr_stat_t* r) {
  r->next = nullptr;
  r->kind = 0;
  memset(r->word, 0, sizeof r->word);
}

uint32_t detail(uint32_t v) { return v ? v : 1; }

}  // namespace

scnr_stat_t* stat_alloc(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_stat_t* r = static_cast<scnr_stat_t*>(bufq_get(&s->stat_free));
  if (!r) {
    // Full: the oldest record goes, but never a scan complete while another can go.
    scnr_stat_t* victim = nullptr;
    for (void* p = s->stat_posted; p; p = *static_cast<void**>(p)) {
      if (static_cast<scnr_stat_t*>(p)->kind != SCNR_STAT_SCAN_COMPLETE) {
        victim = static_cast<scnr_stat_t*>(p);
        break;
      }
    }
    if (!victim)
      victim = static_cast<scnr_stat_t*>(s->stat_posted);
    if (victim) {
      bufq_remove(&s->stat_posted, victim);
      s->stat_dropped++;
      printk("SCNR: status queue full: record of kind %u dropped (%u so far)\n", victim->kind, s->stat_dropped);
    }
    r = victim;
  }
  if (r)
    zero(r);
  local_irq_restore(f);
  return r;
}

scnr_stat_t* stat_take(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_stat_t* r = static_cast<scnr_stat_t*>(bufq_get(&s->stat_posted));
  if (!s->stat_posted)
    s->stat_ready = 0;
  local_irq_restore(f);
  return r;
}

void stat_release(scnr_t* s, scnr_stat_t* r) {
  if (!r)
    return;
  zero(r);
  bufq_put(&s->stat_free, r);
}

void stat_post(scnr_t* s, scnr_stat_t* r) {
  if (!r)
    return;
  unsigned long f;
  local_irq_save(f);
  if (r->kind != SCNR_STAT_NO_NEW_STATUS) {
    uint32_t w[12];
    w[0] = r->kind;
    memcpy(w + 1, r->word, 11 * sizeof(uint32_t));
    hist_add_words(s, 2, w, 12);
  }
  bufq_put(&s->stat_posted, r);
  s->stat_ready = 1;
  bool first = s->stat_posted == r;
  local_irq_restore(f);
  if (first)
    wake_up_interruptible(&s->poll_wq);
}

unsigned int scnr_poll_ready(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  bool any = s->stat_posted != nullptr;
  local_irq_restore(f);
  return any ? (POLLIN | POLLRDNORM) : 0;
}

void stat_post_kind(scnr_t* s, uint32_t kind, const uint32_t* words, int n) {
  scnr_stat_t* r = stat_alloc(s);
  if (!r)
    return;
  r->kind = kind;
  for (int i = 0; i < n && i < 16; i++)
    r->word[i] = words[i];
  stat_post(s, r);
}

namespace {

void post_sized(scnr_t* s, uint32_t kind, uint32_t source, const uint32_t* a) {
  uint32_t w[10] = {source};
  uint32_t st = a[SNAP_STATUS];
  if (source == 1) {
    w[1] = (st >> 9) & 1;
    w[2] = (st >> 8) & 1;
    w[3] = st >> 24;
    w[4] = (st >> 10) & 1;
    for (int i = 0; i < 5; i++)
      w[5 + i] = a[8 + i];
  } else {
    w[1] = (st >> 12) & 1;
    w[2] = (st >> 11) & 1;
    w[3] = (st >> 13) & 1;
    w[4] = (st >> 14) & 1;
    for (int i = 0; i < 5; i++)
      w[5 + i] = a[3 + i];
  }
  stat_post_kind(s, kind, w, 10);
}

}  // namespace

void stat_post_page_in(scnr_t* s, uint32_t source, const uint32_t* area) {
  post_sized(s, SCNR_STAT_PAGE_INSERTED, source, area);
}

void stat_post_size(scnr_t* s, uint32_t source, const uint32_t* area) {
  post_sized(s, SCNR_STAT_SIZE_ADJUSTMENT, source, area);
}

void stat_post_page_out(scnr_t* s, uint32_t source, const uint32_t* area) {
  if (source == 1 && s->pace_mode == 1) {
    if (s->restart_pending && !(area[SNAP_STATUS] & (1u << 19))) {
      stat_post_kind(s, SCNR_STAT_SCAN_COMPLETE, nullptr, 0);
      s->restart_pending = s->pace_paused = s->page_out_seen = 0;
    } else {
      s->page_out_seen = 1;
    }
  }
  stat_post_kind(s, SCNR_STAT_PAGE_REMOVED, &source, 1);
}

void stat_post_page_done(scnr_t* s, uint32_t side, uint32_t length, uint32_t width) {
  uint32_t w[3] = {side, length, width};
  stat_post_kind(s, SCNR_STAT_PAGE_COMPLETE, w, 3);
}

void stat_post_cover(scnr_t* s, uint32_t source, uint32_t open) {
  stat_post_kind(s, open ? SCNR_STAT_COVER_OPEN : SCNR_STAT_COVER_CLOSED, &source, 1);
}

void stat_post_cal_needed(scnr_t* s) { stat_post_kind(s, SCNR_STAT_CAL_NEEDED, nullptr, 0); }

void err_decode(scnr_t* s, const uint32_t* area, const scnr_cmd_t* failed) {
  scnr_stat_t* r = stat_alloc(s);
  if (!r)
    return;
  r->kind = SCNR_STAT_ERROR_UPDATE;
  uint32_t E = area[SNAP_ERROR];
  uint32_t ej = area[SNAP_ERR_J], ec = area[SNAP_ERR_C], ed = area[SNAP_ERR_D], ee = area[SNAP_ERR_E];
  uint32_t k = s->scanner_kind;
  uint32_t bits = 0, fatal = 0;
  uint32_t* w = r->word;
  auto on = [&](int bit) { return (E >> bit) & 1; };
  auto set = [&](int to, int from, bool makesFatal) {
    if (on(from)) {
      bits |= 1u << to;
      if (makesFatal)
        fatal = 1;
    }
  };
  printk("FSS err %08x -- %02x %02x %02x %02x. j[%04x] c[%04x] d[%04x] e[%d]\n", E, E & 0xFF, (E >> 8) & 0xFF,
         (E >> 16) & 0xFF, E >> 24, ej, ec, ed, static_cast<int>(ee));
  bool late = k == 4 || k == 5 || k == 6 || (k >= 8 && k <= 11);
  if (late)
    printk("FSS adfoutputfull %d\n", static_cast<int>((area[SNAP_STATUS] >> 15) & 1));
  set(0, 1, false);
  if (on(1))
    w[2] = detail(ej);
  set(1, 2, false);
  set(2, 6, false);
  set(3, 7, false);
  set(4, 12, true);
  set(5, 24, false);
  if (on(24))
    w[3] = detail(ec);
  set(30, 25, false);
  if (on(25))
    w[4] = detail(ed);
  if (k == 0 || k == 1) {
    set(11, 0, false);
    set(14, 9, true);
    set(8, 8, true);
    set(9, 4, true);
    set(13, 11, true);
    set(12, 16, true);
    set(10, 13, true);
    set(16, 17, true);
    set(15, 5, true);
    set(7, 18, true);
  }
  if (k == 2 || k == 3) {
    set(17, 20, true);
    set(18, 19, true);
    set(19, 10, true);
  }
  if (late) {
    set(14, 9, true);
    set(15, 5, true);
    set(8, 8, true);
    set(10, 13, true);
    set(18, 19, true);
    set(19, 10, true);
  }
  if (k == 8 || k == 9) {
    set(22, 23, true);
    set(23, 22, true);
  }
  if (failed) {
    bits |= 1u << 5;
    // Which command failed and why: code, length, first payload byte, and the check.
    w[3] = failed->frame[0] | (static_cast<uint32_t>(failed->frame[1]) << 8) |
           (static_cast<uint32_t>(failed->rsp_check & 0xFF) << 16) | (static_cast<uint32_t>(failed->frame[2]) << 24);
    if (failed->rsp_check != RSP_NAK)
      fatal = 1;
  }
  unsigned long f;
  local_irq_save(f);
  uint32_t latches[6] = {s->err_dcfifo, s->err_ssififo, s->err_corruptscan, s->err_swath, s->latch5, s->latch6};
  s->err_dcfifo = s->err_ssififo = s->err_corruptscan = s->err_swath = 0;
  local_irq_restore(f);
  for (int i = 0; i < 6; i++) {
    if (latches[i]) {
      bits |= 1u << (24 + i);
      if (i < 4)
        fatal = 1;
    }
  }
  w[0] = bits;
  w[1] = fatal;
  if (k == 10 || k == 11) {
    if (on(1) || on(2)) {
      w[1] = 0;
      w[0] |= 1;
      w[2] = E & 0x6;
      printk("FSS err_upt j[%04x]\n", w[2]);
    }
    if (E & 0x8F7E0) {
      w[0] |= 1u << 30;
      w[1] = (on(6) || on(7)) ? 0 : 1;
      uint32_t d = E & 0x8F7E0;
      if (d & (1u << 19))
        d = (d & ~(1u << 19)) | (1u << 11);
      w[4] = d;
      printk("FSS err_upt d[%04x]\n", w[4]);
    }
    printk("FSS err_upt j[%04x] c[%04x] d[%04x] e[%d] orig err [%08x]\n", w[2], w[3], w[4], static_cast<int>(w[1]), E);
  }
  stat_post(s, r);
}
