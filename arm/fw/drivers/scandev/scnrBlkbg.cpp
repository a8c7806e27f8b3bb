// The background thread: power save after an idle spell, the feeder's pace stop, the restart
// of a paused job and the flush of the duplexer.
#include "scnr.h"

namespace {

// Result 1 means the command was queued, not that the board answered; 0 means it was not admitted
// or no buffer came free.
int send_nowait(scnr_t* s, uint8_t code) {
  uint8_t frame[1] = {code};
  return scnr_send_cmd(s, frame, nullptr, 500, 6, 0, 0);
}

void queue_msg(scnr_t* s, uint32_t kind, uint32_t ms) {
  scnr_msg_t* m = msg_alloc(s);
  if (!m)
    return;
  m->kind = kind;
  if (!timeq_add(s, ms, &s->blkbg_sem, &s->blkbg_msgs, m))
    msg_free(s, m);
}

void psave(scnr_t* s) {
  if (power_state(s) != 0)
    return;
  struct timeval now;
  do_gettimeofday(&now);
  unsigned long f;
  local_irq_save(f);
  struct timeval last = s->last_cmd_time;
  bool idle = s->cmd_cur == nullptr && s->cmd_pending == nullptr;
  local_irq_restore(f);
  long sec = now.tv_sec - last.tv_sec, usec = now.tv_usec - last.tv_usec;
  if (usec < 0)
    sec--, usec += 1000000;
  uint32_t ms = static_cast<uint32_t>(sec * 1000 + usec / 1000);
  // The time since the last command is measured again here: a command 400 ms ago, or one still
  // queued or on the link, puts the check off by another 1000 ms.
  if (ms <= 999 || !idle) {
    queue_msg(s, MSG_PSAVE, 1000);
    return;
  }
  local_irq_save(f);
  hist_add(s, 9, 0);
  if (s->if_fpga) {
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) & ~0x04), s->fpga_regs + 0x0E);
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) & ~0x08), s->fpga_regs + 0x0E);
  }
  if (s->if_svi)
    svi_write(s, 0x64, svi_read(s, 0x64) & ~1u);
  s->psave_on = 1;
  local_irq_restore(f);
  // 0x83 is not an ordinary code, so scnr_send_cmd neither restarts the idle time nor wakes the
  // scanner, although psave_on is already set.
  send_nowait(s, 0x83);
}

void release_hold(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  s->pace_hold = 0;
  // A status raise kept back during the hold is made up for by exactly one up; clearing the flag
  // first keeps a second call from raising again.
  if (s->status_hold) {
    s->status_hold = 0;
    up(&s->status_sem);
  }
  local_irq_restore(f);
}

void pace_stop(scnr_t* s) {
  if (s->pace_mode == 1) {
    if (!s->continue_given) {
      if (power_state(s) == 1) {
        s->pace_paused = 1;
        hist_add(s, 5, 0);
        send_nowait(s, 0x8F);
      } else {
        hist_add(s, 20, 0, 0);
      }
    }
    // The hold ends in this mode whether or not a stop was sent, or the status thread would stay
    // held.
    release_hold(s);
  } else if (s->pace_mode == 2) {
    s->pace_paused = 1;
    hist_add(s, 5, 0);
    send_nowait(s, 0x8F);
  }
}

// Power state 0, ready, no error, and the feeder shows paper (bit 10 or bit 19 of bits).
bool restartable(scnr_t* s, uint32_t paper_bits) {
  uint32_t st = snap_status(s);
  return ((st >> 4) & 3) == 0 && !(st & 0xC0) && (st & paper_bits);
}

void finish(scnr_t* s) {
  s->pace_paused = 0;
  uint32_t snap[SNAP_WORDS];
  snap_copy(s, snap);
  scan_stop(s, snap);
}

// Restarts and flushes run the scan calls: one at a time with the device's calls.
bool device_lock(scnr_t* s) {
  // Waiting in 100 ms pieces lets the thread notice a signal and give up while a device call keeps
  // the lock.
  while (down_timeout(&s->ioctl_sem, 100) < 0)
    if (signal_pending())
      return false;
  return true;
}

void pace_restart(scnr_t* s) {
  if (!device_lock(s))
    return;
  bool ok = false;
  if (restartable(s, (1u << 10) | (1u << 19))) {
    hist_add(s, 6, 0);
    ok = scan_start(s, &s->scan_req, 0) == 1;
  }
  // A start that is refused or not possible ends the job through scan_stop, so the job does not
  // stay paused.
  if (!ok)
    finish(s);
  up(&s->ioctl_sem);
}

void pace_flush(scnr_t* s) {
  // A flush of the re-initialise runs under that device call's lock.
  bool lock = !__atomic_load_n(&s->flush_by_call, __ATOMIC_SEQ_CST);
  // The flag is read once into lock, so the up at the end matches what was taken here even if
  // flush_by_call changes during the flush.
  if (lock && !device_lock(s))
    return;
  bool ok = false;
  if (restartable(s, 1u << 19)) {
    hist_add(s, 7, 0);
    ok = scan_start(s, &s->scan_req, 0) == 1;
  }
  // 0x8F is admitted only in power state 1, so this waits for the scan just started to reach that
  // state, 10 s if the status does not change.
  if (!send_nowait(s, 0x8F))
    ok = false;
  if (!ok)
    finish(s);
  if (lock)
    up(&s->ioctl_sem);
}

}  // namespace

int scnr_blkbg(void* arg) {
  scnr_t* s = static_cast<scnr_t*>(arg);
  daemonize("scnr_blkbg");
  if (down_interruptible(&s->status_start_sem) < 0 || signal_pending())
    return 0;
  for (;;) {
    if (down_interruptible(&s->blkbg_sem) < 0 || signal_pending())
      return 0;
    while (scnr_msg_t* m = static_cast<scnr_msg_t*>(bufq_get(&s->blkbg_msgs))) {
      if (signal_pending()) {
        msg_free(s, m);  // the module goes: what is still queued is dropped
        continue;
      }
      switch (m->kind) {
        case MSG_PSAVE:
          psave(s);
          break;
        case MSG_PACE_STOP:
          pace_stop(s);
          break;
        case MSG_PACE_RESTART:
          pace_restart(s);
          break;
        case MSG_PACE_FLUSH:
          pace_flush(s);
          break;
        default:
          break;
      }
      msg_free(s, m);
    }
    unsigned long f;
    local_irq_save(f);
    bool kick = s->psave_kick != 0;
    local_irq_restore(f);
    // Tested after the list is drained, so a raise of blkbg_sem without a message is enough to
    // have a kick served.
    if (kick) {
      scnr_psave_leave(s);
      local_irq_save(f);
      s->psave_kick = 0;
      local_irq_restore(f);
    }
  }
}
