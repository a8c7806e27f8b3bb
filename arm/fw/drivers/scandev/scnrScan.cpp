// Scans: start (and the restart of a paused job), cancel, the stop that completes, pauses or
// flushes a job, and the emergency stop of the feeder.
#include <string.h>

#include "scnr.h"

uint32_t prnu_started = 0;
uint32_t prnu_scan = 0;

namespace {

// Scanner kinds with the later control boards.
bool kind_p(uint32_t k) { return (k >= 4 && k <= 6) || (k >= 8 && k <= 11); }
bool kind_10_11(uint32_t k) { return k == 10 || k == 11; }

void fpga_rmw(scnr_t* s, uint32_t off, uint8_t clear, uint8_t set) {
  writeb(static_cast<uint8_t>((readb(s->fpga_regs + off) & ~clear) | set), s->fpga_regs + off);
}

void svi_rmw(scnr_t* s, uint32_t off, uint32_t clear, uint32_t set) {
  unsigned long f;
  local_irq_save(f);
  svi_write(s, off, (svi_read(s, off) & ~clear) | set);
  local_irq_restore(f);
}

// A scanner register behind the FPGA port: register R of command C is FPGA address C:R.
uint32_t port_reg(uint32_t cmd, uint32_t reg) { return (cmd << 8) | reg; }

// A 13-bit position into register R (bits 0-7) and R+1 (bits 0-4).
void port_pos13(scnr_t* s, uint32_t reg, uint32_t p) {
  fpga_port_write(s, port_reg(3, reg), static_cast<uint8_t>(p));
  fpga_port_setbit(s, port_reg(3, reg + 1), 0x1F, static_cast<uint8_t>((p >> 8) & 0x1F));
}

// Sends a multi-byte command (the engine adds the checksum).
int send_multi(scnr_t* s, uint8_t code, const uint8_t* payload, uint8_t n, int timeout_ms, int wait) {
  uint8_t frame[16] = {code, n};
  memcpy(frame + 2, payload, n);
  return scnr_send_cmd(s, frame, nullptr, timeout_ms, 6, wait, 0);
}

int send_single(scnr_t* s, uint8_t code, int wait) {
  uint8_t frame[1] = {code};
  return scnr_send_cmd(s, frame, nullptr, 500, 6, wait, 0);
}

// Steps of 100 ms until cond holds, at most steps times. -1 without a message buffer.
template <class F>
int wait_steps(scnr_t* s, int steps, F cond) {
  scnr_msg_t* m = msg_alloc(s);
  if (!m)
    return -1;
  int ok = 0;
  for (int i = 0; i <= steps; i++) {
    if (cond()) {
      ok = 1;
      break;
    }
    if (i < steps)
      timeq_sleep(s, 100);
  }
  msg_free(s, m);
  return ok;
}

// VSYNC interrupts held off or enabled, with their history entry, as one group.
void vsyncs(scnr_t* s, bool on) {
  unsigned long f;
  local_irq_save(f);
  hist_add(s, on ? 10 : 9);
  if (s->if_fpga)
    fpga_rmw(s, 0x0E, on ? 0 : 0x0C, on ? 0x0C : 0);
  if (s->if_svi)
    svi_rmw(s, 0x64, on ? 0 : 1u, on ? 1u : 0);
  local_irq_restore(f);
}

void start_history(scnr_t* s, const scan_req_t* r) {
  unsigned long f;
  local_irq_save(f);
  uint32_t w[9];
  uint32_t keep = s->hist[s->hist_idx].p[0] & ~((1u << 0) | (3u << 1) | (1u << 6) | (7u << 7) | (3u << 10) |
                                                (0xFu << 14) | (0x3Fu << 18));
  w[0] = keep | (static_cast<uint32_t>(r->source) & 1) | ((static_cast<uint32_t>(r->side) & 3) << 1) |
         ((static_cast<uint32_t>(r->media) & 1) << 6) | ((static_cast<uint32_t>(r->prnudsnu) & 7) << 7) |
         ((static_cast<uint32_t>(r->fpgaoutmode) & 3) << 10) | ((static_cast<uint32_t>(r->scanmode) & 0xF) << 14) |
         ((static_cast<uint32_t>(r->lineskip) & 0x3F) << 18);
  const int32_t win[8] = {r->start_x, r->start_y, r->stop_x, r->stop_y, r->bsstart_x, r->bsstart_y, r->bsstop_x, r->bsstop_y};
  for (int i = 0; i < 8; i++)
    w[1 + i] = static_cast<uint32_t>(win[i]);
  hist_add_words(s, 3, w, 9);
  s->dup_side = 0;
  local_irq_restore(f);
}

// An old-form request becomes a new-form one: its mode found by key, colour and resolution.
void convert_old(scnr_t* s, scan_req_t* r) {
  r->modevalid = 1;
  int32_t dpi = r->lowres ? 300 : 600;
  int at = -1;
  for (int i = 0; i < SCNR_MODES; i++) {
    const scan_mode_t& m = s->modes[i];
    if (!m.m[0]) {
      printk("SCNR: ERROR: failed to convert to new-style scan request!\n");
      r->scanmode = 0;
      at = i;
      break;
    }
    if (m.m[17] == r->oldkey && m.m[3] == r->oldcolor && m.m[5] == dpi) {
      r->scanmode = i;
      at = i;
      break;
    }
  }
  if (at < 0)
    return;
  const scan_mode_t& m = s->modes[at];
  if (m.m[6] == 300) {
    r->start_y /= 2, r->stop_y /= 2, r->bsstart_y /= 2, r->bsstop_y /= 2;
    if (m.m[15])
      r->start_x /= 2, r->stop_x /= 2, r->bsstart_x /= 2, r->bsstop_x /= 2;
  }
}

void line_setup(scnr_t* s, const scan_req_t* r) {
  if (s->if_fpga) {
    uint32_t v = static_cast<uint32_t>(r->validpixcnt) & 0xFFFF;
    if (r->validpixcnt)
      v |= 0x8000;
    fpga_port_write(s, port_reg(3, 0x18), static_cast<uint8_t>(r->lineskip));
    fpga_port_write(s, port_reg(3, 0x1C), static_cast<uint8_t>(r->boundpad));
    fpga_port_write(s, port_reg(3, 0x20), static_cast<uint8_t>(v));
    fpga_port_setbit(s, port_reg(3, 0x21), 0x7F, static_cast<uint8_t>((v >> 8) & 0x7F));
    fpga_port_setbit(s, port_reg(3, 0x21), 0x80, static_cast<uint8_t>((v >> 15) << 7));
  }
  if (s->if_svi) {
    uint32_t M = static_cast<uint32_t>(r->stop_x) > static_cast<uint32_t>(r->bsstop_x) ? static_cast<uint32_t>(r->stop_x)
                                                                                       : static_cast<uint32_t>(r->bsstop_x);
    svi_rmw(s, 0x58, 0xFFFF, static_cast<uint32_t>(s->kind_params[1]) & 0xFFFF);
    svi_rmw(s, 0x4C, 0xFF, static_cast<uint32_t>(r->lineskip) & 0xFF);
    svi_rmw(s, 0x50, 0xFF, static_cast<uint32_t>(r->boundpad) & 0xFF);
    uint32_t hi = r->validpixcnt ? static_cast<uint32_t>(r->validpixcnt) - 1 : M;
    svi_rmw(s, 0x54, 0xFFFF0000u, (hi & 0xFFFF) << 16);
    svi_rmw(s, 0x54, 0, 0x8000);
    svi_rmw(s, 0x58, 0xFFFF, (r->validpixcnt ? M : M + 1) & 0xFFFF);
    svi_rmw(s, 0x34, 0xF0000000u, (s->modes[s->cur_mode].m[4] ? 3u : 1u) << 28);
  }
}

void window_setup(scnr_t* s, const scan_req_t* r, const scan_mode_t& m, bool single) {
  if (s->if_fpga) {
    port_pos13(s, 0, static_cast<uint32_t>(r->start_x));
    port_pos13(s, 4, static_cast<uint32_t>(r->stop_x));
    if (s->kind_params[12] == 1 && !single) {
      port_pos13(s, 8, static_cast<uint32_t>(r->bsstart_x));
      port_pos13(s, 0x0C, static_cast<uint32_t>(r->bsstop_x));
    }
    fpga_port_setbit(s, port_reg(3, 1), 0x20, 0x20);
    if (s->kind_params[16]) {
      uint32_t a = static_cast<uint32_t>(s->kind_params[17]), b = static_cast<uint32_t>(s->kind_params[18]);
      fpga_port_write(s, port_reg(3, 0x10), static_cast<uint8_t>(a));
      fpga_port_setbit(s, port_reg(3, 0x11), 0x01, static_cast<uint8_t>((a >> 8) & 1));
      fpga_port_write(s, port_reg(3, 0x14), static_cast<uint8_t>(b));
      fpga_port_setbit(s, port_reg(3, 0x15), 0x01, static_cast<uint8_t>((b >> 8) & 1));
      fpga_port_setbit(s, port_reg(3, 0x11), 0x02, 0x02);
    }
    if (s->fpga_colour_ctl) {
      uint8_t set = static_cast<uint8_t>((r->fpgaoutmode == 1 ? 0x08 : 0) | (m.m[4] ? 0x20 : 0) | (single ? 0x04 : 0) |
                                         (m.m[3] ? 0x40 : 0));
      fpga_rmw(s, 0x20, 0x7C, set);
      fpga_rmw(s, 0x21, 0x03, static_cast<uint8_t>((m.m[16] ? 1 : 0) | (m.m[15] ? 2 : 0)));
    }
  }
  if (s->if_svi) {
    uint32_t v = svi_read(s, 0x34);
    bool cin = m.m[3] != 0, cout = m.m[4] != 0;
    v = cin ? v | 0x40 : v & ~0x40u;
    v = (cin && !cout) ? v & ~0x20u : v | 0x20;
    if (cin && s->kind_params[20] == 0) {
      v = (v | (1u << 12)) & ~(1u << 10);
    } else {
      v &= ~((1u << 12) | (1u << 10) | (0xFu << 20));
    }
    if (s->kind_params[20] == 2)
      v = (v & ~((1u << 12) | (0xFu << 20))) | (1u << 10);
    svi_rmw(s, 0x34, 0xFFFFFFFFu, v);
    uint32_t bit8 = !cin && (s->kind_params[24] & 1) ? 0x100u : 0;
    svi_rmw(s, 0x6C, 0x100, bit8);
  }
}

void vsync_and_fifo(scnr_t* s) {
  if (s->kind_params[22] == 0)
    vsyncs(s, true);
  if (s->kind_params[23] == 0) {
    if (s->if_fpga) {
      hist_add(s, 12);
      fpga_rmw(s, 0x30, 0, 0x40);
    }
    hist_add(s, 14);
    if (s->if_fpga)
      fpga_port_setbit(s, port_reg(1, 6), 0x01, 0);
    if (s->if_svi)
      svi_rmw(s, 0x64, 1u << 16, 0);
  }
  if (s->svi_regs) {
    svi_rmw(s, 0x60, 0, 1u << 16);
    svi_rmw(s, 0x58, 0, 1u << 16);
  }
}

void pace_time_set(scnr_t* s, const scan_req_t* r, const scan_mode_t& m, int32_t N) {
  int64_t L = r->minscanlen ? r->minscanlen : N;
  uint32_t O = s->pace_time;
  // In 64 bits: the lengths come from the daemon's request. The window is signed: a negative
  // one makes the pace time longer.
  int64_t t = static_cast<int64_t>(L - static_cast<int64_t>(m.m[11])) * m.m[7] / 1000 - static_cast<int32_t>(s->cancel_window_ms);
  if (kind_10_11(s->scanner_kind))
    t -= 20;
  s->pace_time = t <= 0 ? 10 : t > 0x7FFFFFFF ? 0x7FFFFFFF
                                              : static_cast<uint32_t>(t);
  if (s->asic_id == ASIC_TAMBER && kind_10_11(s->scanner_kind)) {
    if (prnu_started) {
      unsigned long f;
      local_irq_save(f);
      s->vs_page_time = {0, 0};
      s->vs_end_time = {0, 0};
      local_irq_restore(f);
      prnu_started = 0;
      s->adf_len_ms = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(L)) * static_cast<uint32_t>(m.m[7]) / 1000);
      if (s->pace_time <= 650) {
        s->adf_pace_ms = s->pace_time;
        s->pace_time = 250;
      } else {
        s->adf_pace_ms = 520;
        s->pace_time = 520;
      }
    } else if (O) {
      s->pace_time = O;
    }
  }
}

void board_phy(scnr_t* s) {
  if (s->asic_id == ASIC_PLOMA) {
    svi_write(s, 0xC8, 0x21);
    printk("FSS set PLOMA PHY control\n");
  } else if (s->asic_id == ASIC_TAMBER && !ext_lvds) {
    static const uint32_t seq[][2] = {{0xB0, 0xE0000000}, {0, 0}, {0xB0, 0xC0000000}, {0, 0}, {0xD4, 0x7D0}, {0xD0, 0x110029}, {0, 0}, {0xD8, 0x5002C36}, {0xD0, 0x110028}, {0, 0}, {0xD8, 0x5002C34}, {0, 0}, {0xD0, 0x11002A}, {0, 0}, {0xD0, 0x110022}, {0, 0}};
    for (auto& w : seq) {
      if (w[0])
        svi_write(s, w[0], w[1]);
      else
        timeq_sleep(s, 2);
    }
  } else if (s->asic_id == ASIC_TAMBER) {
    printk("FSS set GPIO for ext LVDS\n");
    static const uint32_t seq[][2] = {{0x20, 0x10001}, {0x1C, 0x10000}, {0x20, 0x20002}, {0x1C, 0x20000}, {0x20, 0x40004}, {0x1C, 0x40000}};
    for (auto& w : seq)
      writel(w[1], 0xF1172000 + w[0]);
  }
}

// Minimum-off values of kinds 10 and 11: the scanning ones set, or the board's own put back.
int minoff_for_start(scnr_t* s, const scan_req_t* r) {
  if (!kind_10_11(s->scanner_kind))
    return 1;
  prnu_scan = r->prnudsnu == 1 ? 1 : 0;
  if (r->prnudsnu == 1)
    prnu_started = 1;
  if (r->minimumoff && !minoff_active) {
    int32_t vals[3] = {s->kind_params[41], s->kind_params[43], s->kind_params[43]};
    for (uint32_t i = 0; i < 3; i++) {
      scnr_devval_t v = {i, vals[i]};
      if (!scb_devval_set(s, &v)) {
        printk("FSS set minimumoff for scanning FAILED at startscanning\n");
        return 0;
      }
    }
    minoff_active = 1;
    printk("FSS set minimumoff for scanning\n");
  } else if (!r->minimumoff && minoff_active) {
    if (!minoff_restore(s))
      return 0;
    minoff_active = 0;
  }
  return 1;
}

// The calibration mode that a start selects (0: none).
uint32_t cal_mode(uint32_t k, int32_t prnudsnu) {
  if (k <= 1 && prnudsnu == 3)
    return 5;
  if (kind_p(k) && prnudsnu == 5)
    return 0xC;
  if (kind_p(k) && prnudsnu == 4)
    return 0xB;
  return 0;
}

// The body of a start; *held is the SCB mode it selected and has not released yet.
int start_body(scnr_t* s, scan_req_t* req, int from_daemon, uint32_t* held) {
  const uint32_t k = s->scanner_kind;
  const bool local = s->scnr_link != LINK_REMOTE;
  scan_req_t converted;
  scan_req_t* r = req;
  if (!minoff_for_start(s, r))
    return 0;
  if (from_daemon) {
    if (!r->modevalid) {
      converted = *req;
      r = &converted;
      convert_old(s, r);
    }
    if (r->scanmode < 0 || r->scanmode >= s->kind_params[25]) {
      printk("SCNR: Invalid scan mode %d requested\n", r->scanmode);
      return 0;
    }
    s->cur_mode = static_cast<uint32_t>(r->scanmode);
    if (k == 7) {
      r->stop_y = static_cast<int32_t>(static_cast<uint32_t>(r->stop_y) + 32);
      r->bsstop_y = static_cast<int32_t>(static_cast<uint32_t>(r->bsstop_y) + 32);
    }
    start_history(s, r);
  }
  const scan_mode_t& m = s->modes[s->cur_mode];
  {
    unsigned long f;
    local_irq_save(f);
    s->pace_paused = s->continue_given = s->restart_pending = s->page_out_seen = 0;
    if (from_daemon)
      s->vsync_hold = 0;
    local_irq_restore(f);
  }
  uint32_t st = snap_status(s);
  if (r->source == 0 && !m.m[1])
    return 0;
  if (r->source == 1 && (!m.m[2] || !(st & ((1u << 10) | (1u << 19)))))
    return 0;
  if ((k == 4 || k == 5 || k == 6 || kind_10_11(k)) && (st & (1u << 21)))
    return 0;
  if (s->kind_params[7] && r->prnudsnu == 1)
    return 0;
  if (r->bsstart_x == 0 && r->bsstop_x == 0) {
    r->bsstart_x = r->start_x, r->bsstart_y = r->start_y;
    r->bsstop_x = r->stop_x, r->bsstop_y = r->stop_y;
  }
  line_setup(s, r);
  uint8_t opt;
  bool single = true;
  if (r->source == 0)
    opt = static_cast<uint8_t>(m.m[12]);
  else if (r->side == 2)
    opt = static_cast<uint8_t>(m.m[14]), single = false;
  else
    opt = static_cast<uint8_t>(m.m[13]);
  if (((k == 4 || k == 5 || k == 6 || kind_10_11(k)) && (r->prnudsnu == 1 || r->prnudsnu == 5)) ||
      ((k == 2 || k == 3 || k == 8 || k == 9) && r->prnudsnu == 1))
    opt &= static_cast<uint8_t>(~0x20);
  if ((k == 8 || k == 9) && r->setupflag)
    opt |= 0x80;
  if (from_daemon)
    window_setup(s, r, m, single);
  if (uint32_t mode = cal_mode(k, r->prnudsnu)) {
    if (!scnr_mode_select(s, mode))
      return 0;
    *held = mode;
  }
  vsync_and_fifo(s);
  // Wrapping arithmetic: only the low 16 bits are sent.
  int32_t F = r->start_y, N = static_cast<int32_t>(static_cast<uint32_t>(r->stop_y) - static_cast<uint32_t>(r->start_y));
  if (m.m[16])
    F = static_cast<int32_t>(static_cast<uint32_t>(F) * 2), N = static_cast<int32_t>(static_cast<uint32_t>(N) * 2);
  if (local) {
    if (kind_p(k)) {
      uint8_t first = s->vsync_hold ? 0x00 : 0x80;
      vsyncs(s, first != 0);
      uint8_t gap[2] = {first, static_cast<uint8_t>(r->gapvalms / 50)};
      if (!send_multi(s, 0x61, gap, 2, 1000, 0))
        return 0;
    }
    if (!send_multi(s, 0x49, &opt, 1, 500, 1))
      return 0;
    if (snap_status(s) & 0x40) {
      int w = wait_steps(s, 30, [&] { return !(snap_status(s) & 0x40); });
      if (w < 0)
        printk("SCNR: Error:  Could not acquire msg buffer!\n");
      if (w <= 0)
        return 0;
    }
    if (k <= 1 || r->prnudsnu == 0) {
      uint8_t pos[4] = {static_cast<uint8_t>(F), static_cast<uint8_t>(F >> 8), static_cast<uint8_t>(N),
                        static_cast<uint8_t>(N >> 8)};
      if (!send_multi(s, 0x4A, pos, 4, 1000, 1))
        return 0;
    }
    if (k <= 1 && r->source == 1) {
      uint8_t b = r->media == 1 ? 2 : 0;
      int cls = r->gapvalms <= 0 ? 0 : r->gapvalms <= 500 ? 1
                                   : r->gapvalms <= 1000  ? 2
                                                          : 3;
      b = static_cast<uint8_t>(b | (cls << 2));
      if (!send_multi(s, 0x61, &b, 1, 500, 0))
        return 0;
    }
    if (s->pace_mode == 1 && r->source == 1 && (k <= 1 || r->prnudsnu == 0))
      pace_time_set(s, r, m, N);
  }
  uint32_t fifo_ms = static_cast<uint32_t>(s->kind_params[23]);
  if (fifo_ms) {
    timeq_cancel_free(s, &s->work_sem, MSG_DCFIFO_ON);
    if (scnr_msg_t* msg = msg_alloc(s)) {
      msg->kind = MSG_DCFIFO_ON;
      if (!timeq_add(s, fifo_ms, &s->work_sem, &s->work_msgs, msg))
        msg_free(s, msg);
    }
  }
  {
    unsigned long f;
    local_irq_save(f);
    s->page_at_ccd = 0;
    if (from_daemon)
      s->continue_count = s->kind_params[26];
    local_irq_restore(f);
  }
  if (s->if_fpga && (s->kind_params[12] == 2 || s->kind_params[12] == 3)) {
    writeb(0x40, s->fpga_regs + 0x1D);
    fpga_rmw(s, 0x19, 0, 0x40);
  }
  if (uint32_t vs_ms = static_cast<uint32_t>(s->kind_params[22])) {
    if (scnr_msg_t* msg = msg_alloc(s)) {
      msg->kind = MSG_VSYNC_ON;
      if (!timeq_add(s, vs_ms, &s->work_sem, &s->work_msgs, msg))
        msg_free(s, msg);
    }
  }
  // A scan shorter than the start's wait steps is over before their look: it started all the
  // same when the status thread saw the scanning state after this point.
  uint32_t seen_before;
  {
    unsigned long f;
    local_irq_save(f);
    seen_before = s->scans_seen;
    local_irq_restore(f);
  }
  if (local) {
    uint8_t q[1] = {0x91};
    scnr_send_cmd(s, q, nullptr, 500, 10, 1, 1);
    board_phy(s);
    uint8_t begin = 0;
    if (k <= 1 || r->prnudsnu == 0) {
      s->pages_expected = 1;
      begin = 0x8C;
    } else if (r->prnudsnu == 1 || r->prnudsnu == 4 || r->prnudsnu == 5) {
      s->pages_expected = 0;
      if (r->prnudsnu == 1) {
        unsigned long f;
        local_irq_save(f);
        s->continue_count++;
        local_irq_restore(f);
      }
      begin = 0xB0;
    } else if (r->prnudsnu == 2) {
      s->pages_expected = 0;
      begin = 0xB5;
    }
    if (begin && !send_single(s, begin, 1))
      return 0;
    bool release = (k <= 1 && r->prnudsnu == 3) || (kind_p(k) && (r->prnudsnu == 3 || r->prnudsnu == 4));
    if (release) {
      // A white calibration on the later boards gives back the mode of the light
      // calibration before it; with no mode held there is nothing to give back.
      bool any = *held || s->scb_mode != 0;
      *held = 0;
      if (any && !scnr_mode_release(s))
        return 0;
    }
  } else {
    const scan_mode_t& mm = s->modes[s->cur_mode];
    int32_t rec[10] = {r->source == 1 ? 1 : 0, r->side == 2 ? 1 : 0, mm.m[18] ? mm.m[19] : r->scanmode,
                       r->start_x, r->start_y, r->stop_x, r->stop_y, r->gapvalms, r->setupvalue, r->minimumoff};
    if (!scnr_remote_call(s, 6, rec)) {
      printk("SCNR: Error:  Remote scan failed!\n");
      return 0;
    }
  }
  if (from_daemon)
    s->scan_req = *r;
  if (s->pace_pages) {
    s->pace_count = 0;
    poll_rearm(s);
  }
  if (from_daemon && local) {
    int w = wait_steps(s, 20, [&] {
      unsigned long f;
      local_irq_save(f);
      bool seen = s->scans_seen != seen_before;
      local_irq_restore(f);
      return seen || ((snap_status(s) >> 4) & 3) == 1;
    });
    if (w < 0)
      printk("SCNR: Error:  Could not acquire msg buffer!\n");
    return w > 0 ? 1 : 0;
  }
  return 1;
}

}  // namespace

uint32_t snap_status(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  uint32_t v = s->snap[SNAP_STATUS];
  local_irq_restore(f);
  return v;
}

uint32_t power_state(scnr_t* s) { return (snap_status(s) >> 4) & 3; }

void snap_copy(scnr_t* s, uint32_t* out) {
  unsigned long f;
  local_irq_save(f);
  memcpy(out, s->snap, sizeof s->snap);
  local_irq_restore(f);
}

int scan_start(scnr_t* s, scan_req_t* req, int from_daemon) {
  uint32_t held = 0;
  int ok = start_body(s, req, from_daemon, &held);
  // A failed start gives back the calibration mode it selected (and with it mode_lock).
  if (!ok && held)
    scnr_mode_release(s);
  return ok;
}

int scan_cancel(scnr_t* s) {
  const bool local = s->scnr_link != LINK_REMOTE;
  const uint32_t k = s->scanner_kind;
  bool send = true;
  if (local) {
    if ((k == 4 || kind_10_11(k)) && (snap_status(s) & (1u << 21)))
      return 0;
    unsigned long f;
    local_irq_save(f);
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_RESTART);
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_STOP);
    bool paused = s->pace_paused != 0, pending = s->restart_pending != 0;
    if (paused)
      s->pace_paused = 0;
    local_irq_restore(f);
    if (paused) {
      send = false;
      if (pending) {
        bool restarted = false;
        if (kind_p(k) && (snap_status(s) & (1u << 19))) {
          local_irq_save(f);
          s->vsync_hold = 1;
          local_irq_restore(f);
          restarted = scan_start(s, &s->scan_req, 0) == 1;
        }
        if (restarted) {
          send = true;
        } else {
          s->restart_pending = 0;
          uint32_t snap[SNAP_WORDS];
          snap_copy(s, snap);
          scan_stop(s, snap);
        }
      }
    }
  } else if (!scnr_remote_call(s, 8, nullptr)) {
    printk("SCNR: Error:  Remote cancel-scan failed!\n");
    return 0;
  }
  {
    unsigned long f;
    local_irq_save(f);
    s->vsync_hold = 1;
    local_irq_restore(f);
  }
  if (local && send) {
    hist_add(s, 5, 1);
    if (!send_single(s, 0x8F, 0))
      return 0;
  }
  if (kind_10_11(k) && minoff_active) {
    if (minoff_restore(s)) {
      minoff_active = 0;
      printk("FSS restore leading edge values at cancelscanning\n");
    } else {
      printk("FSS restore leading edge values at cancelscanning FAILED!!!\n");
    }
  }
  return 1;
}

void scan_stop(scnr_t* s, const uint32_t* S) {
  const uint32_t k = s->scanner_kind;
  unsigned long f;
  if (s->if_fpga) {
    local_irq_save(f);
    hist_add(s, 11);
    fpga_rmw(s, 0x30, 0x40, 0);
    local_irq_restore(f);
  }
  hist_add(s, 13);
  if (s->if_fpga)
    fpga_port_setbit(s, port_reg(1, 6), 0x01, 0x01);
  if (s->if_svi)
    svi_rmw(s, 0x64, 0, 1u << 16);
  vsyncs(s, false);
  const uint32_t st = S[SNAP_STATUS];
  const bool b7_15 = (st & ((1u << 7) | (1u << 15))) != 0;
  const bool b10 = (st >> 10) & 1, b19 = (st >> 19) & 1, b21 = (st >> 21) & 1;
  local_irq_save(f);
  bool pause = s->pages_expected && s->pace_paused && s->pace_mode != 0 && !b7_15 && ((b10 && !s->page_out_seen) || b19);
  local_irq_restore(f);
  if (pause) {
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_RESTART);
    if (s->pace_mode == 2 || (s->pace_mode == 1 && s->continue_given)) {
      if (scnr_msg_t* m = msg_alloc(s)) {
        m->kind = MSG_PACE_RESTART;
        if (!timeq_add(s, s->pace_restart_ms, &s->blkbg_sem, &s->blkbg_msgs, m))
          msg_free(s, m);
      }
    } else {
      local_irq_save(f);
      s->restart_pending = 1;
      local_irq_restore(f);
    }
  } else if (kind_p(k) && b19 && !b21) {
    if (scnr_msg_t* m = msg_alloc(s)) {
      m->kind = MSG_PACE_FLUSH;
      if (!timeq_add(s, 10, &s->blkbg_sem, &s->blkbg_msgs, m))
        msg_free(s, m);
    }
  } else if (!s->flush_pending) {
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_STOP);
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_RESTART);
    if ((k == 4 || kind_10_11(k)) && s->scan_req.side == 2 && s->if_fpga)
      fpga_rmw(s, 0x19, 0x40, 0);
    uint32_t w[16];
    w[0] = st;
    memcpy(w + 1, S + 3, 15 * sizeof(uint32_t));
    stat_post_kind(s, SCNR_STAT_SCAN_COMPLETE, w, 16);
  }
  s->flush_pending = 0;
  if (kind_10_11(k) && minoff_active) {
    if (prnu_scan) {
      printk("FSS scan_complete for PRNUDSNU job\n");
      return;
    }
    for (int tries = 1; tries <= 3; tries++) {
      if (minoff_restore(s)) {
        minoff_active = 0;
        printk("FSS restore leading edge values at scan_complete\n");
        return;
      }
      timeq_sleep(s, 1000);
      printk("FSS restore leading edge values delay %d\n", tries);
    }
    printk("FSS restore leading edge values at scan_complete FAILED!!!\n");
  }
}

int scan_emergency_stop(scnr_t* s) {
  const uint32_t k = s->scanner_kind;
  if (!(k == 4 || kind_10_11(k)))
    return 0;
  hist_add(s, 8);
  if (!send_single(s, 0x97, 1))
    return 0;
  int w = wait_steps(s, ESTOP_STEPS, [&] { return (snap_status(s) & (1u << 21)) != 0; });
  if (w < 0)
    return 0;
  if (w == 0) {
    // The feeder never reported itself stopped: the command fails, and says so.
    hist_add(s, 8, 1, ESTOP_STEPS * 100);
    printk("SCNR: Emergency stop: the scanner did not stop in %d ms\n", ESTOP_STEPS * 100);
    return 0;
  }
  unsigned long f;
  local_irq_save(f);
  bool paused = s->pace_paused != 0;
  if (paused) {
    s->pace_paused = 0;
    s->vsync_hold = 1;
  }
  local_irq_restore(f);
  if (paused) {
    uint32_t snap[SNAP_WORDS];
    snap_copy(s, snap);
    scan_stop(s, snap);
  }
  return 1;
}
