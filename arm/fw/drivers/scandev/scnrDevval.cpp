// Device values (register indices per scanner kind, the P/Q/R conversions, the edge values),
// the board's controls, the version record and the wake from power save or deep sleep.
#include <string.h>

#include "scnr.h"

uint32_t edge_saved[6] = {};
uint32_t edge_cur[6] = {};
uint32_t edge_changed = 1;

namespace {

bool group_a(uint32_t k) { return k <= 1; }
bool group_b(uint32_t k) { return (k >= 4 && k <= 6) || (k >= 8 && k <= 11); }
bool group_c(uint32_t k) { return k == 4 || k == 10 || k == 11; }

int32_t conv_p(int32_t v) { return static_cast<uint8_t>(v - 72); }
int32_t conv_q(int32_t v) { return static_cast<uint8_t>((42 * v + 50) / 100 - 50); }
int32_t conv_r(int32_t v) { return static_cast<uint8_t>(v - 60); }

long elapsed_us(const struct timeval& a, const struct timeval& b) {
  return (b.tv_sec - a.tv_sec) * 1000000L + (b.tv_usec - a.tv_usec);
}

}  // namespace

// The board's register index of a device value id for the scanner kind, -1 when the id is
// refused there. A set of ids 32 to 37 converts *value.
int devval_index(uint32_t k, uint32_t id, int32_t* value, bool set) {
  switch (id) {
    case 0:
      return group_a(k) ? 6 : group_b(k) ? 14
                                         : -1;
    case 1:
    case 2:
      return static_cast<int>(id - 1);
    case 3:
      return group_a(k) ? 7 : group_b(k) ? 15
                                         : -1;
    case 4:
    case 5:
      return static_cast<int>(id - 2);
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return group_c(k) ? static_cast<int>(id - 2) : -1;
    case 12:
    case 13:
    case 14:
      return group_b(k) ? static_cast<int>(id - 2) : -1;
    case 15:
      return group_c(k) ? 13 : -1;
    case 16:
      return group_a(k) ? 8 : group_c(k) ? 16
                                         : -1;
    case 17:
      return group_b(k) ? 17 : -1;
    case 18:
    case 19:
    case 20:
      return group_c(k) ? static_cast<int>(id) : -1;
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: {
      static const int idx[] = {4, 5, 9, 11, 12, 13};
      return group_a(k) ? idx[id - 21] : -1;
    }
    case 28:
    case 29:
    case 30:
    case 31:
      return static_cast<int>(id - 8);
    default:
      break;
  }
  if (!set)
    return -1;
  switch (id) {
    case 32:
      *value = conv_p(*value);
      return devval_index(k, 0, value, false);
    case 33:
    case 34:
      *value = conv_q(*value);
      return static_cast<int>(id - 33);
    case 35:
      *value = conv_r(*value);
      return devval_index(k, 3, value, false);
    case 36:
    case 37:
      *value = conv_r(*value);
      return static_cast<int>(id - 34);
    default:
      return -1;
  }
}

int scb_devval_set(scnr_t* s, scnr_devval_t* req) {
  uint32_t k = s->scanner_kind;
  if (req->id > 37)
    return 1;
  if (req->id == 27) {
    if (!(k == 2 || k == 3 || group_c(k)))
      return 0;
    uint8_t f73[5] = {0x73, 2, static_cast<uint8_t>(req->value & 0xFF), static_cast<uint8_t>((req->value >> 8) & 0x0F),
                      0};
    int ok = scnr_send_cmd(s, f73, nullptr, 500, 6, 1, 0);
    uint8_t f80[1] = {0x80};
    ok = ok && scnr_send_cmd(s, f80, nullptr, 500, 6, 0, 0);
    ok = ok && scnr_wait_power(s, 2) && scnr_wait_power(s, 0);
    return ok ? 1 : 0;
  }
  int32_t v = req->value;
  int idx = devval_index(k, req->id, &v, true);
  if (idx < 0)
    return 0;
  // A refused id leaves the caller's value as given; a converted one is written back.
  req->value = v;
  if (!scnr_mode_select(s, 4))
    return 0;
  uint8_t frame[5] = {0x62, 2, static_cast<uint8_t>(idx), static_cast<uint8_t>(v), 0};
  if (!scnr_send_cmd(s, frame, nullptr, 500, 6, 0, 0)) {
    scnr_mode_release(s);
    return 0;
  }
  timeq_sleep(s, 50);
  return scnr_mode_release(s);
}

int scb_devval_get(scnr_t* s, scnr_devval_t* req) {
  uint32_t k = s->scanner_kind;
  if (k == 2 || k == 3)
    return 0;
  if (req->id > 31 || req->id == 27)
    return 1;
  int32_t unused = 0;
  int idx = devval_index(k, req->id, &unused, false);
  if (idx < 0)
    return 0;
  if (!scnr_mode_select(s, 4))
    return 0;
  uint8_t frame[4] = {0x64, 1, static_cast<uint8_t>(idx), 0};
  uint8_t rsp[12] = {};
  if (!scnr_send_cmd(s, frame, rsp, 500, 6, 1, 0)) {
    scnr_mode_release(s);
    return 0;
  }
  req->value = rsp[3];
  return scnr_mode_release(s);
}

int minoff_restore(scnr_t* s) {
  for (uint32_t i = 0; i < 3; i++) {
    scnr_devval_t d = {i, static_cast<int32_t>(edge_saved[i])};
    if (!scb_devval_set(s, &d))
      return 0;
    edge_cur[i] = edge_saved[i];
  }
  return 1;
}

int edge_vals_check(scnr_t* s) {
  if (s->scanner_kind != 10 && s->scanner_kind != 11)
    return 1;
  for (uint32_t i = 0; i < 6; i++) {
    scnr_devval_t d = {i, 0};
    if (!scb_devval_get(s, &d))
      return 0;
    uint32_t v = static_cast<uint32_t>(d.value);
    if (v != edge_saved[i]) {
      edge_saved[i] = v;
      edge_changed = 1;
    }
    edge_cur[i] = v;
  }
  if (edge_changed) {
    uint32_t w[7] = {0};
    memcpy(w + 1, edge_saved, sizeof edge_saved);
    stat_post_kind(s, SCNR_STAT_VALS_ADJUSTED, w, 7);
    edge_changed = 0;
  }
  return 1;
}

int scb_devctl(scnr_t* s, const scnr_devctl_t* req) {
  uint32_t k = s->scanner_kind;
  uint32_t v = req->value;
  if (req->id == 11 && (k == 10 || k == 11)) {
    if (((snap_status(s) >> 4) & 3) == 1)
      return 1;
    printk("FSS FB fan control %d\n", static_cast<int>(v));
    uint8_t frame[4] = {0x49, 1, static_cast<uint8_t>(v ? 0x8C : 0x0C), 0};
    return scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0);
  }
  uint8_t bit0 = v & 1;
  uint8_t two = v == 1 ? 1 : v == 2 ? 2
                                    : 0;
  uint8_t payload = 0;
  switch (req->id) {
    case 0:
      payload = bit0;
      break;
    case 1:
      payload = static_cast<uint8_t>(bit0 << 4);
      break;
    case 2:
      payload = static_cast<uint8_t>(bit0 << 7);
      break;
    case 3:
    case 5:
    case 9:
      payload = static_cast<uint8_t>(bit0 << 2);
      break;
    case 4:
    case 10:
      payload = static_cast<uint8_t>(bit0 << 1);
      break;
    case 6:
      payload = static_cast<uint8_t>(bit0 << 3);
      break;
    case 7:
      payload = static_cast<uint8_t>(two << 5);
      break;
    case 8:
      payload = static_cast<uint8_t>(two << 3);
      break;
    default:
      break;
  }
  bool settle = !group_b(k) || ((req->id == 7 || req->id == 8) && v == 0);
  if (v) {
    if (!scnr_mode_select(s, 1))
      return 0;
    uint8_t frame[4] = {0x5D, 1, payload, 0};
    if (!scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0)) {
      scnr_mode_release(s);
      return 0;
    }
  } else if (s->scb_mode == 1 && !scnr_mode_release(s)) {
    return 0;
  }
  if (settle) {
    struct timeval t0, now;
    do_gettimeofday(&t0);
    for (;;) {
      do_gettimeofday(&now);
      if (!((snap_status(s) >> 6) & 1) || elapsed_us(t0, now) >= 1000000L)
        break;
      timeq_sleep(s, 200);
    }
  }
  return 1;
}

int scnr_get_versions(scnr_t* s, scnr_versions_t* out) {
  if (s->scnr_link == LINK_REMOTE) {
    uint8_t reply[92] = {};
    if (!scnr_remote_call(s, 3, reply)) {
      printk("SCNR: Error:  Remote version request failed!\n");
      return 0;
    }
    scnr_versions_t r;
    memcpy(&r, reply, 84);
    memcpy(s->scanner_name, r.scanner_name, 31);
    s->scanner_name[31] = 0;
    s->scanner_major = r.scanner_major;
    s->scanner_minor = r.scanner_minor;
    s->adf_present = r.adf_present;
    if (r.adf_name[0]) {
      memcpy(s->adf_name, r.adf_name, 31);
      s->adf_name[31] = 0;
    }
    s->adf_major = r.adf_major;
    s->adf_minor = r.adf_minor;
  }
  memset(out, 0, sizeof *out);
  memcpy(out->scanner_name, s->scanner_name, 31);
  out->scanner_major = s->scanner_major;
  out->scanner_minor = s->scanner_minor;
  memcpy(out->adf_name, s->adf_name, 31);
  out->adf_major = s->adf_major;
  out->adf_minor = s->adf_minor;
  out->adf_present = s->scnr_link == LINK_REMOTE ? s->adf_present : 1;
  out->driver_major = 0x2011;
  out->driver_minor = 0x514;
  if (s->if_fpga) {
    uint8_t v = readb(s->fpga_regs + 0x2F);
    out->fpga_major = static_cast<uint8_t>(v >> 4);
    out->fpga_minor = static_cast<uint8_t>(v & 0x0F);
  }
  if ((s->scanner_kind == 10 || s->scanner_kind == 11) && s->asic_id != ASIC_PLOMA) {
    uint32_t g = readl(SYSGPIO_BASE + 0x24);
    out->adf_present = (snap_status(s) >> 17) & 1;
    if (!(g & 0x20) || (g & 0x10))
      out->adf_present = 1;
  }
  return 1;
}

int scnr_exit_sleep(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  hist_add(s, 25);
  bool deep = s->deep_sleep_done != 0;
  local_irq_restore(f);
  if (s->scnr_link == LINK_REMOTE) {
    if (!scnr_remote_call(s, 12, nullptr)) {
      printk("SCNR: Error:  Remote wake failed!\n");
      return 0;
    }
    return 1;
  }
  if (deep) {
    s->psave_delay_ms = 0;
    uint8_t f80[1] = {0x80};
    if (!scnr_send_cmd(s, f80, nullptr, 500, 6, 0, 1)) {
      printk("SCNR: Error: couldn't re-init scanner!\n");
      return 0;
    }
    local_irq_save(f);
    if (s->scanner_kind <= 1) {
      if (s->if_fpga)
        writeb(8, s->fpga_regs + 0x1D);
      if (s->if_svi)
        svi_write(s, 0x2C, 0x800);
    }
    local_irq_restore(f);
    scan_irqs_enable(s);
    local_irq_save(f);
    s->deep_sleep_done = 0;
    s->deep_sleep_req = 0;
    local_irq_restore(f);
    return scnr_wait_power(s, 2) && scnr_wait_power(s, 0) ? 1 : 0;
  }
  if (!scnr_psave_leave(s))
    return 0;
  scnr_msg_t* m = msg_alloc(s);
  if (!m) {
    printk("SCNR: Error:  Could not acquire msg buffer!\n");
    return 0;
  }
  bool ok = false;
  for (int i = 0; i < 1200 && !ok; i++) {
    if (((snap_status(s) >> 4) & 3) == 0)
      ok = true;
    else
      timeq_sleep(s, 50);
  }
  ok = ok || ((snap_status(s) >> 4) & 3) == 0;
  msg_free(s, m);
  return ok ? 1 : 0;
}
