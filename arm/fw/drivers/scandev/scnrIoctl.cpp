// The scanner device: open, release and poll, and the control-code entry with its checked
// copies of the caller's records.
#include <errno.h>
#include <string.h>

#include "scnr.h"

namespace {

void* user(unsigned long arg) { return reinterpret_cast<void*>(static_cast<uintptr_t>(arg)); }

template <class T>
int copy_in(T* to, unsigned long arg) {
  return copy_from_user(to, user(arg), sizeof *to) ? -EFAULT : 0;
}

template <class T>
int copy_out(unsigned long arg, const T& from) {
  return copy_to_user(user(arg), &from, sizeof from) ? -EFAULT : 0;
}

int result(int ok) { return ok ? 0 : -EINVAL; }

bool local_link(scnr_t* s) { return s->scnr_link != LINK_REMOTE; }

// Sleeps in steps of step_ms until cond holds, at most steps times. 1 held, 0 not, -1 no
// message buffer.
template <class F>
int sleep_until(scnr_t* s, uint32_t step_ms, int steps, F cond) {
  scnr_msg_t* w = msg_alloc(s);
  if (!w) {
    printk("SCNR: Error:  Could not acquire msg buffer!\n");
    return -1;
  }
  int i = 0;
  while (!cond() && i++ < steps)
    timeq_sleep(s, step_ms);
  msg_free(s, w);
  return cond() ? 1 : 0;
}

// ---- the record copies of the codes ----

int get_attributes(scnr_t* s, unsigned long arg) {
  if (!attr_wait(s))
    return -EINVAL;
  static scnr_attributes_t a;  // 1700 bytes: kept off the stack, filled under ioctl_sem
  memset(&a, 0, sizeof a);
  const int32_t* e = s->kind_params;
  uint32_t* h = a.header;
  auto take = [&](int first_h, int first_e, int n) {
    for (int i = 0; i < n; i++)
      h[first_h + i] = static_cast<uint32_t>(e[first_e + i]);
  };
  h[0] = static_cast<uint32_t>(e[1]);
  h[1] = static_cast<uint32_t>(e[0]);
  take(2, 3, 8);
  take(10, 16, 3);
  h[13] = e[11] == 0 ? 1 : 0;
  h[14] = e[12] >= 0 && e[12] <= 2 ? static_cast<uint32_t>(e[12]) : 3;
  take(15, 13, 3);
  h[18] = static_cast<uint32_t>(e[21]);
  h[19] = static_cast<uint32_t>(e[19]);
  h[20] = s->if_fpga;
  h[21] = s->attr_h21;
  bool fpga_scanner = s->if_fpga && s->scanner_kind <= 1;
  h[22] = fpga_scanner ? 0 : 1;
  h[23] = fpga_scanner ? 1 : 0;
  take(24, 26, 11);
  take(35, 50, 4);
  take(39, 37, 5);
  take(44, 42, 7);
  take(51, 54, 4);
  take(55, 58, 12);
  take(67, 70, 6);
  for (int i = 0; i < SCNR_MODES; i++) {
    const int32_t* m = s->modes[i].m;
    scnr_mode_attr_t& o = a.modes[i];
    o.valid = static_cast<uint32_t>(m[0]);
    o.flatbed = static_cast<uint32_t>(m[1]);
    o.adf = static_cast<uint32_t>(m[2]);
    o.color = static_cast<uint32_t>(m[4]);
    o.xdpi = static_cast<uint32_t>(m[5]);
    o.ydpi = static_cast<uint32_t>(m[6]);
    o.line_us = static_cast<uint32_t>(m[7]);
    o.page_param = static_cast<uint32_t>(m[8]);
    o.ipm = static_cast<uint32_t>(m[9]);
    o.fpga_param = static_cast<uint32_t>(m[10]);
    o.no_rmode = m[18] == 0 ? 1 : 0;
  }
  return copy_out(arg, a);
}

int get_status(scnr_t* s, unsigned long arg) {
  scnr_status_t rec = {};
  scnr_stat_t* r = stat_take(s);
  if (!r) {
    unsigned long f;
    local_irq_save(f);
    rec.word[0] = SCNR_STAT_NO_NEW_STATUS;
    rec.word[1] = s->snap[SNAP_STATUS];
    rec.word[2] = s->snap[SNAP_ERROR];
    rec.word[3] = s->snap[2];
    local_irq_restore(f);
    return copy_out(arg, rec);
  }
  rec.word[0] = r->kind;
  memcpy(rec.word + 1, r->word, sizeof r->word);
  if (copy_out(arg, rec) < 0) {
    // The record goes back at the head of the queue: the next read gets it.
    unsigned long f;
    local_irq_save(f);
    r->next = s->stat_posted;
    s->stat_posted = r;
    s->stat_ready = 1;
    local_irq_restore(f);
    return -EFAULT;
  }
  stat_release(s, r);
  return 0;
}

int enter_sleep(scnr_t* s, const scnr_sleep_t& req) {
  unsigned long f;
  local_irq_save(f);
  hist_add(s, 24, req.deepsleep);
  local_irq_restore(f);
  if (!local_link(s)) {
    uint32_t deep = req.deepsleep ? 1 : 0;
    if (!scnr_remote_call(s, 11, &deep)) {
      printk("SCNR: Error:  Remote sleep request %d failed!\n", static_cast<int>(deep));
      return -EINVAL;
    }
    return 0;
  }
  if (!req.deepsleep) {
    local_irq_save(f);
    s->psave_delay_ms = 500;
    if (power_state(s) == 0) {
      timeq_cancel_free(s, &s->blkbg_sem, MSG_PSAVE);
      if (scnr_msg_t* m = msg_alloc(s)) {
        m->kind = MSG_PSAVE;
        if (!timeq_add(s, s->psave_delay_ms, &s->blkbg_sem, &s->blkbg_msgs, m))
          msg_free(s, m);
      }
    }
    s->psave_armed = 1;
    local_irq_restore(f);
    return 0;
  }
  local_irq_save(f);
  s->deep_sleep_req = 1;
  bool wait = s->cmd_cur != nullptr;
  if (wait)
    sema_init(&s->deep_sleep_sem, 0);
  local_irq_restore(f);
  if (wait && down_timeout(&s->deep_sleep_sem, WAIT_CAP_MS) < 0)
    printk("SCNR: Error:  the command in flight did not end before deep sleep\n");
  local_irq_save(f);
  scan_irqs_off(s);
  if (s->if_fpga) {
    writeb(0x80, s->fpga_regs + 0x1C);
    writeb(0x40, s->fpga_regs + 0x1C);
  }
  if (s->if_svi) {
    svi_write(s, 0x9C, 1);
    svi_write(s, 0x9C, 2);
  }
  if (s->if_fpga)
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x18) | 0xC0), s->fpga_regs + 0x18);
  if (s->if_svi) {
    svi_set(s, 0x24, 0x800);
    bool late = s->scanner_kind >= 7 && s->scanner_kind <= 11;
    for (uint32_t bits : {late ? 0x08u : 0x01u, late ? 0x10u : 0x02u})
      for (uint32_t reg : {0x90u, 0x94u, 0x98u})
        svi_set(s, reg, bits);
  }
  s->deep_sleep_done = 1;
  local_irq_restore(f);
  local_irq_save(f);
  s->snap[SNAP_STATUS] &= ~0xF0u;
  s->psave_on = 0;
  local_irq_restore(f);
  return 0;
}

int park_head(scnr_t* s) {
  if (!local_link(s))
    return result(scnr_remote_call(s, 15, nullptr));
  if (!scnr_send1(s, 0x86, nullptr, 500, 6))
    return -EINVAL;
  int parked = sleep_until(s, 250, static_cast<int>(PARK_WAIT_MS / 250), [&] { return (snap_status(s) >> 22) & 1; });
  if (parked < 0)
    return -EINVAL;
  if (!parked) {
    unsigned long f;
    local_irq_save(f);
    hist_add(s, 19, 1, 0x86);
    local_irq_restore(f);
    printk("SCNR: Error:  head not parked in %ld ms\n", PARK_WAIT_MS);
    return -EINVAL;
  }
  return 0;
}

int calibrate_adf_width(scnr_t* s, const scnr_adfcal_t& req) {
  if (!scnr_mode_select(s, 7))
    return -EINVAL;
  uint8_t frame[4] = {0x6B, 1, static_cast<uint8_t>(req.position == 0 ? 1 : 0), 0};
  int ok = scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0);
  int rel = scnr_mode_release(s);
  return result(ok && rel);
}

// The document path is flushed at most this many times (one page each).
constexpr int FLUSH_PASSES_MAX = 100;

int reinitialize_path(scnr_t* s) {
  uint32_t k = s->scanner_kind;
  if (!((k >= 2 && k <= 6) || (k >= 8 && k <= 11)))
    return -EINVAL;
  scnr_psave_leave(s);
  if (!scnr_send1(s, 0x80, nullptr, 500, 6) || !scnr_wait_power(s, 2) || !scnr_wait_power(s, 0))
    return -EINVAL;
  if (!((k >= 4 && k <= 6) || (k >= 8 && k <= 11)))
    return 0;
  for (int pass = 0;; pass++) {
    uint32_t st = snap_status(s);
    if (!((st >> 19) & 1) || ((st >> 7) & 1))
      break;
    if (pass == FLUSH_PASSES_MAX) {
      printk("SCNR: Error:  the document path is not clear after %d flushes\n", FLUSH_PASSES_MAX);
      return -EINVAL;
    }
    scnr_msg_t* m = msg_alloc(s);
    if (!m) {
      printk("SCNR: Error:  Could not acquire msg buffer!\n");
      return -EINVAL;
    }
    unsigned long f;
    local_irq_save(f);
    s->flush_pending = 1;
    s->vsync_hold = 1;
    local_irq_restore(f);
    m->kind = MSG_PACE_FLUSH;
    if (!timeq_add(s, 10, &s->blkbg_sem, &s->blkbg_msgs, m))
      msg_free(s, m);
    if (sleep_until(s, 100, 20, [&] { return power_state(s) == 1; }) < 0 ||
        sleep_until(s, 100, 20, [&] { return power_state(s) == 0; }) < 0)
      return -EINVAL;
  }
  return 0;
}

// The flushes it asks for run while this call holds the device: the background thread
// must not wait for the device's lock to carry them out.
int reinitialize(scnr_t* s) {
  __atomic_store_n(&s->flush_by_call, 1u, __ATOMIC_SEQ_CST);
  int r = reinitialize_path(s);
  __atomic_store_n(&s->flush_by_call, 0u, __ATOMIC_SEQ_CST);
  return r;
}

int set_pace_mode(scnr_t* s, const scnr_pace_t& req) {
  unsigned long f;
  local_irq_save(f);
  s->pace_mode = req.mode;
  s->continue_given = 0;
  s->pace_paused = 0;
  bool on = req.mode == 1;
  if (s->if_fpga) {
    uint8_t hi = readb(s->fpga_regs + 0x19);
    writeb(static_cast<uint8_t>(on ? hi | 0x20 : hi & ~0x20), s->fpga_regs + 0x19);
  }
  if (s->if_svi) {
    if (on)
      svi_set(s, 0x24, 0x2000);
    else
      svi_clear(s, 0x24, 0x2000);
  }
  if (req.mode == 2) {
    s->pace_pages = req.pages;
    s->pace_restart_ms = req.restart_ms ? req.restart_ms : 20;
  } else {
    s->pace_pages = 0;
    s->pace_restart_ms = 0;
  }
  s->pace_count = 0;
  local_irq_restore(f);
  return 0;
}

int continue_scan(scnr_t* s) {
  if (s->scan_req.source != 1)
    return 0;
  unsigned long f;
  local_irq_save(f);
  hist_add(s, 4, 0);
  local_irq_restore(f);
  if (!local_link(s)) {
    local_irq_save(f);
    if (!s->continue_given)
      s->continue_count++;
    s->continue_given = 1;
    local_irq_restore(f);
    if (!scnr_remote_call(s, 7, nullptr)) {
      printk("SCNR: Error:  Remote continue-scan failed!\n");
      return -EINVAL;
    }
    return 0;
  }
  int r = s->continue_given ? -EINVAL : 0;
  if (s->restart_pending) {
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_RESTART);
    scnr_msg_t* m = msg_alloc(s);
    if (!m)
      return -EINVAL;
    m->kind = MSG_PACE_RESTART;
    if (!timeq_add(s, s->pace_restart_ms, &s->blkbg_sem, &s->blkbg_msgs, m)) {
      msg_free(s, m);
      return -EINVAL;
    }
  }
  local_irq_save(f);
  if (!s->continue_given)
    s->continue_count++;
  s->continue_given = 1;
  s->pace_hold = 0;
  if (s->status_hold) {
    s->status_hold = 0;
    up(&s->status_sem);
  }
  local_irq_restore(f);
  return r;
}

int flash_analog_board(scnr_t* s) {
  if (s->scanner_kind > 1 || !scnr_mode_select(s, 6))
    return -EINVAL;
  for (int pass = 1; pass <= 4; pass++) {
    uint8_t rsp[12] = {};
    bool ok = scnr_send1(s, 0xA7, nullptr, 500, 6) &&
              sleep_until(s, 500, static_cast<int>(WAIT_CAP_MS / 500), [&] { return !((snap_status(s) >> 16) & 1); }) > 0 &&
              scnr_send1(s, 0xA8, rsp, 500, 6);
    if (!ok) {
      scnr_mode_release(s);
      return -EINVAL;
    }
    if (rsp[2] == 0)
      break;
  }
  return result(scnr_mode_release(s));
}

int load_fpga_tables(scnr_t* s, unsigned long arg) {
  if (!s->if_fpga)
    return 0;
  int tables = s->scanner_kind <= 1 ? 6 : 3;
  size_t bytes = static_cast<size_t>(tables) * 2048;
  uint16_t* t = static_cast<uint16_t*>(kmalloc(bytes, GFP_KERNEL));
  if (!t)
    return -ENOMEM;
  if (copy_from_user(t, user(arg), bytes)) {
    kfree(t);
    return -EFAULT;
  }
  down(&s->fpga_port_sem);
  writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) | 1), s->fpga_regs + 0x30);
  for (int n = 0; n < tables; n++) {
    writeb(0x00, s->fpga_regs + 0x3C);
    writeb(static_cast<uint8_t>(8 * n), s->fpga_regs + 0x3D);
    writeb(0x01, s->fpga_regs + 0x3E);
    writeb(0x00, s->fpga_regs + 0x3F);
    for (int i = 0; i < 1024; i++) {
      uint16_t v = t[n * 1024 + i];
      writeb(static_cast<uint8_t>(v & 0xFF), s->fpga_regs + 0x3B);
      writeb(static_cast<uint8_t>(v >> 8), s->fpga_regs + 0x3B);
    }
  }
  up(&s->fpga_port_sem);
  kfree(t);
  return 0;
}

// A transfer piece: the record and its bytes copied in. 0, -EFAULT, -EINVAL or -ENOMEM.
int xfer_in(unsigned long arg, scnr_xfer_t* x, uint8_t** data) {
  *data = nullptr;
  if (int r = copy_in(x, arg))
    return r;
  if (x->length < 0 || x->length > XFER_MAX_BYTES)
    return -EINVAL;
  *data = static_cast<uint8_t*>(kmalloc(x->length ? static_cast<size_t>(x->length) : 1, GFP_KERNEL));
  if (!*data)
    return -ENOMEM;
  if (copy_from_user(*data, user(x->data), static_cast<unsigned long>(x->length))) {
    kfree(*data);
    *data = nullptr;
    return -EFAULT;
  }
  return 0;
}

int program_scb(scnr_t* s, unsigned long arg, bool block) {
  scnr_xfer_t x;
  uint8_t* data;
  if (int r = xfer_in(arg, &x, &data))
    return r;
  int r = block ? scb_write_block(s, &x, data) : scb_download(s, &x, data);
  kfree(data);
  return r == 1 ? 0 : r == -1 ? -EAGAIN
                              : -EINVAL;
}

int remote_program_scb(scnr_t* s, unsigned long arg) {
  scnr_xfer_t x;
  if (int r = copy_in(&x, arg))
    return r;
  if (local_link(s))
    return 0;
  int r = scnr_remote_call(s, 14, &x);
  return r == -1 ? -EAGAIN : r ? 0
                               : -EINVAL;
}

int mem_access(scnr_t* s, unsigned long arg) {
  scnr_regaccess_t req;
  if (int r = copy_in(&req, arg))
    return r;
  if (req.op > 5) {
    req.value32 = 0;
    req.value16 = 0;
    req.value8 = 0;
    return copy_out(arg, req);
  }
  uint32_t base = req.aperture == 0 ? (s->if_fpga ? s->fpga_regs : 0) : s->mem2_base;
  uint32_t size = req.aperture == 0 ? FPGA_WINDOW_BYTES : 0;
  if (!base || req.offset < 0)
    return -EINVAL;
  static const uint32_t widths[] = {4, 2, 1, 4, 2, 1};
  uint32_t w = widths[req.op];
  uint32_t off = static_cast<uint32_t>(req.offset) & ~(w - 1);
  if (off + w > size)
    return -EINVAL;
  switch (req.op) {
    case 0:
      writel(req.value32, base + off);
      break;
    case 1:
      writew(req.value16, base + off);
      break;
    case 2:
      writeb(req.value8, base + off);
      break;
    case 3:
      req.value32 = readl(base + off);
      break;
    case 4:
      req.value16 = readw(base + off);
      break;
    default:
      req.value8 = readb(base + off);
      break;
  }
  return copy_out(arg, req);
}

int remote_control(scnr_t* s, const scnr_remotectl_t& req) {
  if (local_link(s))
    return 0;
  if (req.op == 0)
    stat_post_cal_needed(s);
  else if (req.op == 1 || req.op == 3 || req.op == 5)
    scnr_remote_call(s, 17, nullptr);
  return 0;
}

int dispatch(scnr_t* s, unsigned int code, unsigned long arg) {
  switch (code) {
    case SCNRIOCTL_SETDEBUGLEVELS: {
      scnr_debuglevels_t d;
      return copy_in(&d, arg);
    }
    case SCNRIOCTL_GETATTRIBUTES:
      return get_attributes(s, arg);
    case SCNRIOCTL_REQUESTSTATUS:
      if (!local_link(s) && scnr_remote_call(s, 1, nullptr))
        return 0;
      printk("SCNR: Error:  GET_STATUS failed!\n");
      return 0;
    case SCNRIOCTL_INITIALIZE: {
      if (!scnr_initialize(s))
        return -EINVAL;
      if ((s->scanner_kind == 10 || s->scanner_kind == 11) && !scanner_fault && local_link(s))
        edge_vals_check(s);
      return 0;
    }
    case SCNRIOCTL_GETVERSIONS: {
      scnr_versions_t v;
      if (!scnr_get_versions(s, &v))
        return -EINVAL;
      return copy_out(arg, v);
    }
    case SCNRIOCTL_ENTERSLEEPMODE: {
      scnr_sleep_t req;
      if (int r = copy_in(&req, arg))
        return r;
      return enter_sleep(s, req);
    }
    case SCNRIOCTL_EXITSLEEPMODE:
      return result(scnr_exit_sleep(s));
    case SCNRIOCTL_STARTSCAN: {
      scan_req_t req;
      if (int r = copy_in(&req, arg))
        return r;
      int ok = scan_start(s, &req, 1);
      if (req.modevalid == 1)
        if (int r = copy_out(arg, req))
          return r;
      return result(ok);
    }
    case SCNRIOCTL_CANCELSCAN:
      return result(scan_cancel(s));
    case SCNRIOCTL_GETSTATUS:
      return get_status(s, arg);
    case SCNRIOCTL_GETDEVICEVALUE:
    case SCNRIOCTL_SETDEVICEVALUE: {
      bool set = code == SCNRIOCTL_SETDEVICEVALUE;
      scnr_devval_t d;
      if (int r = copy_in(&d, arg))
        return r;
      int ok;
      if (!local_link(s)) {
        scnr_remote_call(s, set ? 18 : 19, &d);
        ok = 1;
      } else if (!set) {
        ok = scb_devval_get(s, &d);
      } else {
        if ((s->scanner_kind == 10 || s->scanner_kind == 11) && minoff_active)
          minoff_restore(s);
        ok = scb_devval_set(s, &d);
        edge_vals_check(s);
      }
      if (int r = copy_out(arg, d))
        return r;
      return result(ok);
    }
    case SCNRIOCTL_PARKHEAD:
      return park_head(s);
    case SCNRIOCTL_DEVICECONTROL: {
      scnr_devctl_t d;
      if (int r = copy_in(&d, arg))
        return r;
      return result(scb_devctl(s, &d));
    }
    case SCNRIOCTL_GETSENSORS: {
      uint32_t w;
      if (int r = copy_in(&w, arg))
        return r;
      if (!scnr_get_sensors(s, &w))
        return -EINVAL;
      return copy_out(arg, w);
    }
    case SCNRIOCTL_CALIBRATEADFWIDTH: {
      scnr_adfcal_t req;
      if (int r = copy_in(&req, arg))
        return r;
      return calibrate_adf_width(s, req);
    }
    case SCNRIOCTL_REINITIALIZE:
      return reinitialize(s);
    case SCNRIOCTL_SETPACEMODE: {
      scnr_pace_t req;
      if (int r = copy_in(&req, arg))
        return r;
      return set_pace_mode(s, req);
    }
    case SCNRIOCTL_CONTINUESCAN:
      return continue_scan(s);
    case SCNRIOCTL_SETCANCELWINDOW: {
      uint32_t ms;
      if (int r = copy_in(&ms, arg))
        return r;
      __atomic_store_n(&s->cancel_window_ms, ms, __ATOMIC_RELAXED);
      return 0;
    }
    case SCNRIOCTL_FLASHANALOGBOARD:
      return flash_analog_board(s);
    case SCNRIOCTL_LSBSETUP: {
      scnr_lsbsetup_t req;
      if (int r = copy_in(&req, arg))
        return r;
      return result(lsb_setup(s, &req));
    }
    case SCNRIOCTL_LOADFPGATABLES:
      return load_fpga_tables(s, arg);
    case SCNRIOCTL_PROGRAMSCB:
      return program_scb(s, arg, false);
    case SCNRIOCTL_REMOTEPROGRAMSCB:
      return remote_program_scb(s, arg);
    case SCNRIOCTL_WRITESCBBLOCK:
      return program_scb(s, arg, true);
    case SCNRIOCTL_EMERGENCYSTOP:
      return result(scan_emergency_stop(s));
    case SCNRIOCTL_GETHISTORY: {
      static hist_text_t t;  // filled under ioctl_sem
      get_hist(s, &t);
      // The end of the log (more 0) is not a failure: readers stop on the word.
      return copy_out(arg, t);
    }
    case SCNRIOCTL_REMOTECONTROL: {
      scnr_remotectl_t req;
      if (int r = copy_in(&req, arg))
        return r;
      return remote_control(s, req);
    }
    case SCNRIOCTL_MEMACCESS:
      return mem_access(s, arg);
    default:
      return -EINVAL;
  }
}

int scandev_open(inode*, file* f) {
  if (!scnr_global)
    return -ENODEV;
  f->private_data = scnr_global;
  return 0;
}

int scandev_release(inode*, file* f) {
  scnr_t* s = static_cast<scnr_t*>(f->private_data);
  if (!s)
    return 0;
  remove_wait_file(f->dev, &s->poll_wq);
  scnr_psave_leave(s);
  return 0;
}

int scandev_ioctl(inode*, file* f, unsigned int code, unsigned long arg) {
  scnr_t* s = static_cast<scnr_t*>(f->private_data);
  return s ? scnr_ioctl(s, code, arg) : -ENODEV;
}

unsigned int scandev_poll(file* f, poll_table* pt) {
  scnr_t* s = static_cast<scnr_t*>(f->private_data);
  if (!s)
    return 0;
  poll_wait(f, &s->poll_wq, pt);
  return scnr_poll_ready(s);
}

}  // namespace

int scnr_ioctl(scnr_t* s, unsigned int code, unsigned long arg) {
  down(&s->ioctl_sem);
  int r = code - SCNRIOCTL_FIRST > SCNRIOCTL_LAST - SCNRIOCTL_FIRST ? -EINVAL : dispatch(s, code, arg);
  up(&s->ioctl_sem);
  return r;
}

const file_operations scandev_fops = [] {
  file_operations f;
  f.open = scandev_open;
  f.release = scandev_release;
  f.ioctl = scandev_ioctl;
  f.poll = scandev_poll;
  return f;
}();
