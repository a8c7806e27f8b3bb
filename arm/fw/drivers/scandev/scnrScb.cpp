// The control board's firmware download and block write (128-byte data frames) and the
// sensor read.
#include <string.h>

#include "scnr.h"

namespace {

constexpr int BUSY_TICKS_MAX = 665;

// Sends the piece's bytes as frames 0x76 of 128 bytes, two a round, zero-padded; after each
// round calls between(). 1 sent, 0 a frame or between() failed.
template <class F>
int send_rounds(scnr_t* s, const uint8_t* data, int32_t length, F between) {
  for (int32_t sent = 0; sent < length;) {
    for (int b = 0; b < 2; b++) {
      uint8_t frame[132] = {0x76, 0x80};
      for (int i = 0; i < 128; i++, sent++)
        frame[2 + i] = sent < length ? data[sent] : 0;
      if (!scnr_send_cmd(s, frame, nullptr, 5000, 6, 1, 0))
        return 0;
    }
    if (!between())
      return 0;
  }
  return 1;
}

// Waits while the board reports itself busy (bit 16), in ticks of tick_ms. 1 done, 0 failed.
int busy_wait(scnr_t* s, uint32_t tick_ms) {
  scnr_msg_t* W = msg_alloc(s);
  scnr_msg_t* T = msg_alloc(s);
  scnr_msg_t* L = msg_alloc(s);
  if (!W || !T || !L) {
    msg_free(s, W);
    msg_free(s, T);
    msg_free(s, L);
    return 0;
  }
  W->kind = T->kind = 9;
  bufq_put(&s->power_waiters, W);
  void* list = nullptr;
  int ticks = 0;
  int ok = 1;
  do {
    timeq_cancel(s, &W->sem, 9);
    unsigned long f;
    local_irq_save(f);
    list = nullptr;
    local_irq_restore(f);
    if (!timeq_add(s, tick_ms, &W->sem, &list, T)) {
      ok = 0;
      break;
    }
    down(&W->sem);
    local_irq_save(f);
    bool expired = list == T;
    list = nullptr;
    local_irq_restore(f);
    if (expired) {
      ticks++;
      if (ticks % 10 == 0) {
        local_irq_save(f);
        bool read = !s->attn_seen;
        s->attn_seen = 1;
        local_irq_restore(f);
        if (read)
          up(&s->status_sem);
      }
      if (ticks > BUSY_TICKS_MAX) {
        printk("SCNR: Error:  the scanner stays busy in the download\n");
        ok = 0;
      }
    }
  } while (ok && ((snap_status(s) >> 16) & 1));
  bufq_remove(&s->power_waiters, W);
  timeq_cancel(s, &W->sem, 9);
  msg_free(s, W);
  msg_free(s, T);
  msg_free(s, L);
  return ok;
}

}  // namespace

int scb_download(scnr_t* s, const scnr_xfer_t* x, const uint8_t* data) {
  uint32_t k = s->scanner_kind;
  if (s->scnr_link == LINK_REMOTE) {
    scnr_xfer_t copy = *x;
    return scnr_remote_call(s, 13, &copy);
  }
  bool big = k == 4 || k == 10 || k == 11;
  bool small = k == 5 || k == 6 || k == 8 || k == 9;
  if (!big && !small)
    return 1;
  bool failed = false;
  scnr_msg_t* B = msg_alloc(s);
  if (x->first) {
    if (!scnr_mode_select(s, 6)) {
      msg_free(s, B);
      return 0;
    }
    if (k == 10 || k == 11)
      timeq_sleep(s, 150);
    if (s->kind_params[49] && B) {
      if (timeq_add(s, 500, &B->sem, nullptr, nullptr))
        down(&B->sem);
    }
    uint8_t begin[4] = {0x67, 1, 0x01, 0};
    if (big)
      begin[0] = 0xA7;
    if (!scnr_send_cmd(s, begin, nullptr, 500, 6, 1, 0))
      failed = true;
    if (!failed && (k == 10 || k == 11))
      timeq_sleep(s, 200);
  }
  if (!B)
    failed = true;
  msg_free(s, B);
  bool waits = k == 4 || k == 8 || k == 9 || k == 10 || k == 11 || x->last;
  uint32_t tick = x->first ? 300 : 30;
  if (!failed && !send_rounds(s, data, x->length, [&] {
        if (!waits)
          return 1;
        int r = busy_wait(s, tick);
        tick = 30;
        return r;
      }))
    failed = true;
  if (!failed && x->last) {
    uint8_t rsp[12] = {};
    if (!scnr_send1(s, 0xA8, rsp, 500, 6) || rsp[2] != 0)
      failed = true;
    bool own_release = k == 4 || small;
    if (!failed && own_release && !scnr_mode_release(s))
      failed = true;
    if (!failed && (k == 8 || k == 9)) {
      serp_write(s, 0x10, 0);
      serp_write(s, 0x0C, 0xFF);
      svi_set(s, 0x80, 0x04);
      timeq_sleep(s, 500);
      svi_clear(s, 0x80, 0x04);
    }
    if (!failed && (k == 10 || k == 11)) {
      // The board starts its new firmware without a mode-0 command; the lock goes back and
      // the next select sends its mode again.
      s->scb_mode = 0;
      up(&s->mode_lock);
    }
  }
  if (failed) {
    scnr_mode_release(s);
    return 0;
  }
  return 1;
}

int scb_write_block(scnr_t* s, const scnr_xfer_t* x, const uint8_t* data) {
  uint32_t k = s->scanner_kind;
  if (!(k == 5 || k == 6 || k == 8 || k == 9))
    return 1;
  if (x->first) {
    if (!scnr_mode_select(s, 6))
      return 0;
    uint8_t frame[4] = {0x67, 1, 0x02, 0};
    if (!scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0)) {
      scnr_mode_release(s);
      return 0;
    }
  }
  if (!send_rounds(s, data, x->length, [] { return 1; })) {
    scnr_mode_release(s);
    return 0;
  }
  if (!x->last)
    return 1;
  uint8_t rsp[12] = {};
  int ok = scnr_send1(s, 0xA8, rsp, 500, 6) && rsp[2] == 0;
  int rel = scnr_mode_release(s);
  return ok && rel ? 1 : 0;
}

int scnr_get_sensors(scnr_t* s, uint32_t* S) {
  if (s->scnr_link == LINK_REMOTE) {
    uint8_t b[4] = {};
    if (!scnr_remote_call(s, 20, b))
      return 0;
    struct {
      int sbit, byte, bit;
    } map[] = {{0, 1, 1}, {4, 1, 2}, {5, 1, 3}, {8, 0, 2}, {9, 0, 3}, {11, 0, 1}, {15, 1, 0}, {17, 0, 1}, {18, 0, 0}, {19, 1, 4}, {20, 1, 5}, {21, 1, 6}, {22, 2, 6}, {23, 2, 7}, {26, 3, 0}, {29, 2, 5}, {30, 2, 4}};
    uint32_t v = *S;
    for (auto& m : map)
      v = (v & ~(1u << m.sbit)) | (static_cast<uint32_t>((b[m.byte] >> m.bit) & 1) << m.sbit);
    *S = v;
    return 1;
  }
  if (!scnr_mode_select(s, 2))
    return 0;
  uint8_t rsp[12] = {};
  if (!scnr_send1(s, 0x9E, rsp, 500, 6)) {
    scnr_mode_release(s);
    return 0;
  }
  uint32_t v = rsp[2] | (static_cast<uint32_t>(rsp[3]) << 8);
  uint32_t k = s->scanner_kind;
  uint32_t n = 0;
  auto put = [&](int nbit, int vbit) { n |= ((v >> vbit) & 1) << nbit; };
  if (k <= 1) {
    n = v & 0xFFFF;
  } else if (k == 4 || k == 10 || k == 11) {
    put(0, 6), put(4, 14), put(6, 1), put(7, 3), put(8, 10), put(14, 12), put(15, 5), put(24, 8), put(25, 2),
        put(31, 9);
  } else if (k == 8 || k == 9) {
    put(0, 6), put(4, 11), put(8, 14), put(10, 13), put(14, 12), put(15, 5), put(24, 8), put(25, 2), put(28, 10),
        put(29, 0), put(30, 4);
  }
  if (!scnr_mode_release(s))
    return 0;
  *S = (*S & 0x00FF0000u) | n;
  return 1;
}
