// The work thread (command completion and start, event flags, deep-sleep sensors, work
// messages, the duplex crop window) and the status thread (the status snapshot, its decode
// per scanner kind and the records its changes post). The background thread: scnrBlkbg.cpp.
#include <string.h>

#include "scnr.h"

// Two kernel threads drive the scanner together. On each wake-up of work_sem the work thread
// finishes completed commands, turns wake flags into records, serves its timed messages and starts
// the next command; attention, page ends and error flags make it raise status_sem. The status
// thread then queries the scanner or takes a pushed record, decodes it into an array of snapshot
// words, posts records for the differences and stores the new words. Both work on one scnr_t,
// whose shared flags they read and take with interrupts off. A status query needs the work thread
// running, since that is where completed commands are handed back.
struct timeval vs_err_gap = {0, 0};
// Becomes 1 when an error follows the end of a VSYNC by no more than 81 ms; vs_err_gap holds the
// last measured gap, longer ones included.
uint32_t vs_err_seen = 0;

namespace {

// Reads and zeroes the flag in one step with interrupts off. Were the two apart, an interrupt
// setting the flag between them would have its event wiped out unseen.
uint32_t take_flag(uint32_t* flag) {
  unsigned long f;
  local_irq_save(f);
  uint32_t v = *flag;
  *flag = 0;
  local_irq_restore(f);
  return v;
}

uint32_t read_flag(const uint32_t* flag) {
  unsigned long f;
  local_irq_save(f);
  uint32_t v = *flag;
  local_irq_restore(f);
  return v;
}

// Looks at the list head without taking an entry, so a caller that acts on the answer must still
// cope with bufq_get returning null.
bool read_ptr(void* const* list) {
  unsigned long f;
  local_irq_save(f);
  bool any = *list != nullptr;
  local_irq_restore(f);
  return any;
}

// Drains the completed commands. The command's owner decides where it goes: a sender waiting on
// done_sem gets it back, otherwise it returns to the free pool here.
void finish_done(scnr_t* s) {
  while (scnr_cmd_t* c = static_cast<scnr_cmd_t*>(bufq_get(&s->cmd_done))) {
    // The error is decoded against a private copy of the snapshot, and before the hand-over below,
    // while the command still belongs to this thread.
    if (c->state == EERROR) {
      uint32_t area[SNAP_WORDS];
      snap_copy(s, area);
      err_decode(s, area, c);
    }
    unsigned long f;
    local_irq_save(f);
    // After up() the waiter may reuse the command at once, so c is not touched again on this path.
    // On the other path it is cleared before it becomes visible in cmd_free, and the semaphore is
    // raised last to count it.
    if (c->done_sem) {
      up(c->done_sem);
    } else {
      cmd_clear(c);
      bufq_put(&s->cmd_free, c);
      up(&s->cmd_free_sem);
    }
    local_irq_restore(f);
    uint32_t gap = static_cast<uint32_t>(s->kind_params[49]);
    // Scanner kinds with a non-zero parameter 49 need a pause after a command. The pause ends when
    // MSG_CMD_GAP arrives in work_msgs; a parameter of 0 leaves the next command free to start at
    // once.
    if (gap) {
      if (scnr_msg_t* m = msg_alloc(s)) {
        // An older gap message still in the time queue would end the new pause too early.
        timeq_cancel_free(s, &s->work_sem, MSG_CMD_GAP);
        m->kind = MSG_CMD_GAP;
        local_irq_save(f);
        // Set before the timer is armed: a short gap could otherwise expire first, and the flag
        // set afterwards would hold commands back with no message left to clear it.
        s->cmd_gap_active = 1;
        local_irq_restore(f);
        // Without a queued timer nothing would clear the flag later, so a failure undoes both the
        // message and the pause.
        if (!timeq_add(s, gap, &s->work_sem, &s->work_msgs, m)) {
          msg_free(s, m);
          local_irq_save(f);
          s->cmd_gap_active = 0;
          local_irq_restore(f);
        }
      }
    }
  }
}

// Fills snapshot words 9 to 12, the four limits of the source 1 group, with the fixed values of
// the scanner kind. Kinds outside the three lists leave the words as they were. The caller holds
// interrupts off, since the words belong to the live snapshot.
void adf_range(uint32_t kind, uint32_t* snap) {
  const uint32_t* r = nullptr;
  static const uint32_t a[] = {148, 226, 210, 355}, b[] = {0, 234, 0, 329}, c[] = {0, 0, 210, 200};
  if (kind == 2 || kind == 3 || kind == 4 || kind == 10 || kind == 11)
    r = a;
  else if (kind == 5 || kind == 6 || kind == 8 || kind == 9)
    r = b;
  else if (kind <= 1)
    r = c;
  if (r)
    memcpy(snap + 9, r, 4 * sizeof(uint32_t));
}

// Stands in for the status thread's change detection after a deep sleep: the two events carry no
// level, only the news of a change, so the stored state is toggled.
void wake_events(scnr_t* s) {
  unsigned long f;
  // take_flag runs first, so an event that comes before deep_sleep_done is set is consumed and
  // dropped, not kept for later.
  if (take_flag(&s->wake_a_event) && read_flag(&s->deep_sleep_done)) {
    uint32_t area[SNAP_WORDS];
    local_irq_save(f);
    // Status bit 10 and the loaded word describe the same thing and are flipped together with
    // interrupts off, so no reader sees them disagree.
    s->snap[SNAP_STATUS] ^= 1u << 10;
    s->snap[SNAP_ADF_LOADED] ^= 1;
    bool loaded = s->snap[SNAP_ADF_LOADED] != 0;
    if (!loaded)
      memset(s->snap + 9, 0, 4 * sizeof(uint32_t));
    else
      adf_range(s->scanner_kind, s->snap);
    // The record is posted from this copy after interrupts are back on, so a later change of the
    // snapshot cannot mix into it.
    memcpy(area, s->snap, sizeof area);
    local_irq_restore(f);
    if (loaded)
      stat_post_page_in(s, 1, area);
    else
      stat_post_page_out(s, 1, area);
  }
  if (take_flag(&s->wake_b_event) && read_flag(&s->deep_sleep_done)) {
    local_irq_save(f);
    s->snap[SNAP_STATUS] ^= 1u << 1;
    uint32_t open = (s->snap[SNAP_STATUS] >> 1) & 1;
    local_irq_restore(f);
    stat_post_cover(s, 0, open);
  }
}

// Serves the queue until it is empty. Messages land here when their time runs out, and freeing
// them is this loop's job except for the response time-out.
void work_messages(scnr_t* s) {
  while (scnr_msg_t* m = static_cast<scnr_msg_t*>(bufq_get(&s->work_msgs))) {
    // Kept aside because m is not looked at again after cmd_timeout, whose message this loop does
    // not free.
    uint32_t kind = m->kind;
    switch (kind) {
      case MSG_RSP_TIMEOUT:
        cmd_timeout(s);
        break;
      case MSG_VSYNC_ON:
        hist_add(s, 10);
        if (s->if_fpga) {
          // The two bits go out as separate read-modify-writes, bit 2 before bit 3, so the
          // register passes through a state with only the first one newly set.
          writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) | 0x04), s->fpga_regs + 0x0E);
          writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) | 0x08), s->fpga_regs + 0x0E);
        }
        if (s->if_svi)
          svi_set(s, 0x64, 0x01);
        break;
      case MSG_DCFIFO_ON:
        if (s->if_fpga) {
          hist_add(s, 12);
          writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) | 0x40), s->fpga_regs + 0x30);
        }
        hist_add(s, 14);
        if (s->if_fpga)
          fpga_port_setbit(s, 0x106, 0x01, 0);
        if (s->if_svi)
          svi_clear(s, 0x64, 1u << 16);
        break;
      case MSG_TX_POLL:
        serp_write(s, 0x00, serp_read(s, 0x00) | 0x100);
        serp_write(s, 0x1C, serp_read(s, 0x1C) | 1u);
        break;
      case MSG_CMD_GAP: {
        unsigned long f;
        local_irq_save(f);
        s->cmd_gap_active = 0;
        local_irq_restore(f);
        break;
      }
      default:
        break;
    }
    if (kind != MSG_RSP_TIMEOUT)
      msg_free(s, m);
  }
}

// Moves the crop window to the other side of a two-sided scan. dup_side names the side whose
// window was set last: from 0 the back side's bsstart_x and bsstop_x are loaded, from 1 the
// front's start_x and stop_x.
void side_switch(scnr_t* s) {
  // The request is consumed even when no two-sided scan is running, so a stale one cannot flip the
  // window of a later scan.
  if (!take_flag(&s->side_switch))
    return;
  if (!(s->pages_expected && s->scan_req.side == 2))
    return;
  uint32_t a, b;
  if (s->dup_side == 0) {
    a = static_cast<uint32_t>(s->scan_req.bsstart_x), b = static_cast<uint32_t>(s->scan_req.bsstop_x);
    s->dup_side = 1;
  } else {
    a = static_cast<uint32_t>(s->scan_req.start_x), b = static_cast<uint32_t>(s->scan_req.stop_x);
    s->dup_side = 0;
  }
  // dup_side has already moved on, so the side count stays right on hardware without the FPGA.
  if (!s->if_fpga)
    return;
  // A position is split into a low byte and five high bits, which limits it to 8191. For example
  // 6400 is 0x1900: 0x00 goes to 0x300 and 0x19 to 0x301, where the mask 0x1F confines the change
  // to those bits.
  fpga_port_write(s, 0x300, static_cast<uint8_t>(a));
  fpga_port_setbit(s, 0x301, 0x1F, static_cast<uint8_t>((a >> 8) & 0x1F));
  fpga_port_write(s, 0x304, static_cast<uint8_t>(b));
  fpga_port_setbit(s, 0x305, 0x1F, static_cast<uint8_t>((b >> 8) & 0x1F));
}

}  // namespace

// One pass per count of work_sem; a signal ends the thread. The order matters: finished commands
// are released first, then messages are served, and only then may a new command start.
int scnr_work(void* arg) {
  scnr_t* s = static_cast<scnr_t*>(arg);
  daemonize("scnr_work");
  int ready = 1;
  for (;;) {
    if (down_interruptible(&s->work_sem) < 0 || signal_pending())
      return 0;
    finish_done(s);
    unsigned long f;
    local_irq_save(f);
    // Pacing applies to a feeder page that has reached the CCD in pace mode 1 while pages are
    // still expected and VSYNC is not held.
    bool pace = s->page_at_ccd && s->pace_mode == 1 && s->pages_expected && s->scan_req.source == 1 && !s->vsync_hold;
    bool events = s->vsync_a_end || s->vsync_b_end || s->err_ssififo || s->err_dcfifo || s->err_corruptscan ||
                  s->err_swath || s->aux_event || s->svi_err14 || s->svi_err15;
    local_irq_restore(f);
    if (pace) {
      hist_add(s, 15);
      if (scnr_msg_t* m = msg_alloc(s)) {
        m->kind = MSG_PACE_STOP;
        // page_at_ccd is spent only once the stop message is queued. If no message or timer is
        // available the flag stays up and the next pass tries again.
        if (timeq_add(s, s->pace_time, &s->blkbg_sem, &s->blkbg_msgs, m))
          take_flag(&s->page_at_ccd);
        else
          msg_free(s, m);
      }
    }
    if (events)
      up(&s->status_sem);
    wake_events(s);
    // A gap between commands holds the next one back until its message.
    ready = read_flag(&s->cmd_gap_active) ? 0 : 1;
    if (read_flag(&s->deep_sleep_req)) {
      // The exchange in flight ends first (its time-outs and resends are served); only then
      // may the deep sleep go on. No further command starts.
      work_messages(s);
      unsigned long g;
      local_irq_save(g);
      // With no command in flight the sleeper may go on. Otherwise the pass that finds cmd_cur
      // empty raises the semaphore later.
      bool idle = s->cmd_cur == nullptr;
      local_irq_restore(g);
      if (idle)
        up(&s->deep_sleep_sem);
      side_switch(s);
      // Skips the attention check as well as the command start: attn stays set and is picked up
      // after the sleep request is gone.
      continue;
    }
    local_irq_save(f);
    bool attn = s->attn != 0;
    if (attn) {
      // The attention moves from attn to attn_seen in one step, so it is pending in exactly one of
      // them. The status thread takes attn_seen when it reads the status.
      s->attn = 0;
      s->attn_seen = 1;
    }
    local_irq_restore(f);
    if (attn) {
      up(&s->status_sem);
      // No command starts in this pass.
      ready = 0;
    }
    work_messages(s);
    // Looks again because work_messages may just have ended the gap: ready was 0 above,
    // MSG_CMD_GAP cleared the flag, and the next command can start now without another wake-up.
    if (!read_flag(&s->cmd_gap_active) && !attn)
      ready = 1;
    if (ready)
      cmd_start_next(s);
    side_switch(s);
  }
}

// ---- status decode ----

namespace {

// One bit of a mapping table: the bit numbered from in the raw word becomes the bit numbered to in
// the result. The initialisers list the target first.
struct Move {
  int to, from;
};

// Builds the result from zero, so raw bits without a table entry are dropped. With the table for
// kinds 2 and 3, raw 0x05 has bits 0 and 2 set; they move to 10 and 22 and give 0x400400.
uint32_t remap(uint32_t P, const Move* moves, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++)
    if ((P >> moves[i].from) & 1)
      v |= 1u << moves[i].to;
  return v;
}

void range(uint32_t* snap, int at, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  snap[at] = a, snap[at + 1] = b, snap[at + 2] = c, snap[at + 3] = d;
}

}  // namespace

// Turns a raw status reply into the common snapshot layout, so the status thread can compare
// scanners of different kinds. Words 3 to 7 describe source 0 and words 8 to 12 source 1: a loaded
// word followed by four limits. A kind that no branch handles yields zeros throughout.
void status_decode(uint32_t kind, uint32_t asic, uint32_t sysgpio, const uint8_t* rsp, uint32_t* snap) {
  // Byte 0 with its top bit set marks a reply without usable payload; it then decodes like one of
  // length 0. Byte 1 is the payload length.
  uint32_t n = rsp[0] & 0x80 ? 0 : rsp[1];
  uint8_t p[10] = {};
  // At most nine payload bytes are copied, whatever length the reply claims, so rsp must hold up
  // to 11 bytes; bytes not sent read as 0.
  for (uint32_t i = 0; i < n && i < 9; i++)
    p[i] = rsp[2 + i];
  memset(snap, 0, SNAP_WORDS * sizeof(uint32_t));
  if (kind <= 1) {
    uint32_t P = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    // These kinds already use the common bit layout, so the word is taken unmapped.
    snap[SNAP_STATUS] = P;
    if (P & (1u << 14)) {
      snap[3] = 1;
      if (P & (1u << 13))
        snap[4] = 267, snap[5] = 431;
      else
        snap[4] = 1, snap[5] = 266;
      if (!(P & (1u << 12)))
        snap[6] = 92, snap[7] = 265;
      else if (P & (1u << 11))
        snap[6] = 337, snap[7] = 431;
      else
        snap[6] = 266, snap[7] = 336;
    }
    if (P & (1u << 10)) {
      snap[8] = 1;
      // The fourth payload byte counts in tens and fills both limits: 21 gives 210.
      snap[9] = snap[10] = 10u * p[3];
      if (!(P & (1u << 9)))
        snap[11] = 210, snap[12] = 200;
      else if (P & (1u << 8))
        snap[11] = 201, snap[12] = 431;
      else
        snap[11] = 201, snap[12] = 308;
    }
  } else if (kind == 2 || kind == 3) {
    static const Move m[] = {{10, 0}, {1, 1}, {22, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
    snap[SNAP_STATUS] = remap(p[0], m, 8);
    range(snap, 4, 0, 226, 0, 279);
    if (snap[SNAP_STATUS] & (1u << 10)) {
      snap[8] = 1;
      range(snap, 9, 148, 226, 210, 355);
    }
  } else if (kind == 4 || kind == 5 || kind == 6 || kind == 10 || kind == 11) {
    uint32_t P = p[0] | (p[1] << 8);
    // The third byte is optional. A two-byte reply gets bit 23 set in its place, which the table
    // below turns into status bit 17; other lengths leave bits 16 to 23 clear.
    if (n == 3)
      P |= static_cast<uint32_t>(p[2]) << 16;
    else if (n == 2)
      P |= 1u << 23;
    // On these kinds a GPIO line can supply bit 23: a low bit 5 sets it. When bit 23 is still
    // clear the cover bit, bit 1, is not believed and is cleared.
    if ((kind == 10 || kind == 11) && asic != ASIC_PLOMA) {
      if (!(sysgpio & (1u << 5)))
        P |= 1u << 23;
      if (!(P & (1u << 23)))
        P &= ~2u;
    }
    static const Move m[] = {{10, 0}, {1, 1}, {0, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {16, 8}, {11, 10}, {8, 11}, {19, 12}, {21, 13}, {20, 14}, {23, 15}, {18, 22}, {17, 23}};
    // Bit 14, source 0 loaded, has no raw counterpart here and is always set, in step with word 3.
    snap[SNAP_STATUS] = remap(P, m, sizeof m / sizeof m[0]) | (1u << 14);
    snap[3] = 1;
    snap[4] = 0, snap[5] = 226;
    if (kind == 10 || kind == 11) {
      if (P & (1u << 10))
        snap[6] = 331, snap[7] = 355;
      else
        snap[6] = 0, snap[7] = 330;
    } else {
      snap[6] = 0, snap[7] = 279;
    }
    if (P & 1) {
      snap[8] = 1;
      if (P & (1u << 11))
        range(snap, 9, 148, 226, 301, 355);
      else
        range(snap, 9, 148, 226, 0, 300);
    }
  } else if (kind == 8 || kind == 9) {
    uint32_t P = p[0] | (p[1] << 8) | (p[2] << 16);
    static const Move m[] = {{10, 0}, {1, 1}, {0, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {16, 8}, {17, 9}, {18, 10}, {19, 12}, {22, 14}, {23, 15}};
    snap[SNAP_STATUS] = remap(P, m, sizeof m / sizeof m[0]) | (1u << 14);
    uint8_t E = p[2];
    snap[3] = 1;
    // Two bits of the third byte pick the limits, and the first pair favours bit 3 while the
    // second favours bit 2. With only bit 2 set the words are 160, 269, 300 and 431; with neither
    // they are 0, 269, 0 and 299.
    snap[4] = (E & 8) ? 270 : (E & 4) ? 160
                                      : 0;
    snap[5] = (E & 8) ? 304 : 269;
    snap[6] = (E & 4) ? 300 : (E & 8) ? 185
                                      : 0;
    snap[7] = (E & 4) ? 431 : 299;
    if (P & 1) {
      snap[8] = 1;
      snap[9] = (E & 2) ? 235 : 0;
      snap[10] = (E & 2) ? 304 : 234;
      snap[11] = (E & 1) ? 330 : (E & 2) ? 200
                                         : 0;
      snap[12] = (E & 1) ? 431 : 329;
    }
  }
}

// Maps the reply to the error query onto the common error bits. A reply with the top bit of byte 0
// set, or without payload, gives 0, and so does an unknown kind.
uint32_t error_decode(uint32_t kind, const uint8_t* rsp) {
  uint32_t n = rsp[0] & 0x80 ? 0 : rsp[1];
  uint8_t p[2] = {n > 0 ? rsp[2] : uint8_t(0), n > 1 ? rsp[3] : uint8_t(0)};
  uint32_t E16 = p[0] | (p[1] << 8);
  if (kind <= 1)
    return E16;
  if (kind == 2 || kind == 3) {
    static const Move m[] = {{19, 0}, {20, 1}, {12, 2}, {10, 3}, {1, 4}, {2, 5}, {6, 6}, {7, 7}};
    return remap(p[0], m, 8);
  }
  if (kind == 4 || kind == 5 || kind == 6 || (kind >= 8 && kind <= 11)) {
    printk("FSS scanner err %02x %02x\n", p[0], p[1]);
    uint32_t v = E16 & ((1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) |
                        (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15));
    // Raw bit 11 is left out of the mask and moved to 19. A raw 0x0802 keeps bit 1, moves bit 11
    // and gives 0x80002.
    if (E16 & (1u << 11))
      v |= 1u << 19;
    if (kind == 8 || kind == 9) {
      if (E16 & (1u << 3))
        v |= 1u << 22;
      if (E16 & (1u << 4))
        v |= 1u << 23;
    }
    return v;
  }
  return 0;
}

// ---- the remote side's pushed status ----

bool remote_snapshot(scnr_t* s, uint32_t* nw) {
  void* b = bufq_get(&s->proxy_stat_q);
  if (!b)
    return false;
  uint32_t w[39];
  memcpy(w, static_cast<uint8_t*>(b) + 4, sizeof w);
  // The words were copied out first, so the buffer can be wiped and returned to the free queue
  // before the decoding starts.
  memset(b, 0, PROXY_STAT_BYTES);
  bufq_put(&s->proxy_stat_free, b);
  memset(nw, 0, SNAP_WORDS * sizeof(uint32_t));
  uint32_t ps = 0, phase = 0;
  // ps lands in status bits 4 and 5, the field whose change to and from 1 marks a scan. A word of
  // 4, for example, gives ps 2 and status 0x20. Later blocks may override phase, and the last that
  // applies wins: w[10] over w[14] over w[11].
  switch (w[1]) {
    case 1: ps = 1, phase = 1; break;
    case 2:
    case 3: ps = 3, phase = 3; break;
    case 4: ps = 2, phase = 2; break;
    case 5: ps = 0, phase = 4; break;
    default: break;
  }
  nw[SNAP_STATUS] |= ps << 4;
  if (w[11]) {
    phase = 5;
    nw[SNAP_CAL_READY] = w[11];
    nw[SNAP_CAL_VALUE] = w[12];
  }
  if (w[14]) {
    phase = 0;
    uint32_t rec[16] = {w[13], w[14]};
    // Copies 55 bytes from word 15 on. With the two words before them they fill 63 of the record's
    // 64 bytes, so the last byte stays 0 and ends a text.
    memcpy(rec + 2, reinterpret_cast<const uint8_t*>(w) + 60, 55);
    stat_post_kind(s, SCNR_STAT_SCB_ASSERTED, rec, 16);
  }
  if (w[10]) {
    phase = 6;
    nw[SNAP_CAL_NEEDED] = w[10];
  }
  if (w[2]) {
    nw[SNAP_STATUS] |= 1u << 7;
    nw[SNAP_ERR_J] = w[4];
    nw[SNAP_ERR_C] = w[5];
    nw[SNAP_ERR_D] = w[6];
    nw[SNAP_ERR_E] = w[3];
    nw[SNAP_ERROR] |= (w[4] ? 1u << 1 : 0) | (w[5] ? 1u << 24 : 0) | (w[6] ? 1u << 25 : 0);
  }
  nw[SNAP_PHASE] = phase;
  nw[SNAP_STATUS] |= (w[7] & 1) << 1 | (w[8] & 1) | (w[34] & 1) << 10 | (w[29] & 1) << 14;
  for (int i = 0; i < 10; i++)
    nw[3 + i] = w[29 + i];
  return true;
}

// ---- status thread ----

namespace {

bool any_error_flag(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  bool e = s->err_ssififo || s->err_dcfifo || s->err_corruptscan || s->err_swath;
  local_irq_restore(f);
  return e;
}

// Releases an initialisation waiting for the first status. It is also called when the read fails,
// since the waiter would otherwise stay blocked.
void first_status_done(scnr_t* s) {
  if (read_flag(&s->init_busy))
    up(&s->first_status_sem);
}

// Posts the page-done records for the two VSYNC ends, a before b, after fetching the page length.
// Returns at once when neither flag is set, which makes surplus wake-ups harmless.
void page_ends(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  bool a = s->vsync_a_end, b = s->vsync_b_end;
  // The continue a page end takes, read and spent with the flags a scan start resets.
  bool continued = a && !s->pace_paused && s->continue_given;
  if (continued)
    s->continue_given = 0;
  local_irq_restore(f);
  if (!a && !b)
    return;
  // The page was allowed to go on, so the stop armed for it by the work thread must not fire.
  if (continued && s->pace_mode == 1)
    timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_STOP);
  uint32_t len = 0, extra = 0, k = s->scanner_kind;
  bool adfKind = k <= 1 || (k >= 4 && k <= 6) || (k >= 8 && k <= 11);
  if ((adfKind && s->scan_req.source == 1) || s->scnr_link == LINK_REMOTE) {
    if (s->scnr_link != LINK_REMOTE) {
      if (s->pages_expected) {
        uint8_t rsp[12] = {};
        uint8_t frame[1] = {0x94};
        scnr_send_cmd(s, frame, rsp, 500, 6, 1, 1);
        // The length arrives low byte first, at an offset that depends on the kind: bytes 0x10 and
        // 0x27 make 10000. For other kinds it stays 0.
        if (k == 4 || k == 10 || k == 11)
          len = rsp[2] | (rsp[3] << 8);
        else if (k <= 1)
          len = rsp[3] | (rsp[4] << 8), extra = rsp[2];
      }
    } else {
      uint32_t word = 0;
      int r = scnr_remote_call(s, 10, &word);
      if (!r)
        printk("SCNR: Proxy call: GETSCANLEN failed!\n");
      len = word;
      // A failed call and a length of 0 are treated alike: the SVI register supplies the length if
      // there is one.
      if ((!r || !word) && s->if_svi)
        len = svi_read(s, 0x60) & 0xFFFF;
    }
  }
  if (a) {
    if (s->pace_pages) {
      s->pace_count++;
      poll_rearm(s);
    }
    if (s->scnr_link != LINK_REMOTE) {
      local_irq_save(f);
      int cc = --s->continue_count;
      local_irq_restore(f);
      // More page ends than continues only produces this message; the page is still reported
      // below.
      if (cc < 0) {
        printk("SCNR: ********************************************\n");
        printk("SCNR: * Received too many VSYNCs.  Page counting *\n");
        printk("SCNR: * is off (%02d).  Possible ESD event.        *\n", cc);
        printk("SCNR: ********************************************\n");
      }
    }
    stat_post_page_done(s, 0, len, extra);
    take_flag(&s->vsync_a_end);
  }
  if (b) {
    stat_post_page_done(s, 1, len, extra);
    take_flag(&s->vsync_b_end);
  }
}

// Posts one record for a changed group of five words starting at index at. Going from loaded to
// empty is a page out, the reverse a page in, and a change of the limits alone is a size record.
void post_group(scnr_t* s, uint32_t source, const uint32_t* oldv, const uint32_t* newv, int at) {
  bool oldLoaded = oldv[at] != 0, newLoaded = newv[at] != 0;
  if (oldLoaded && !newLoaded)
    stat_post_page_out(s, source, newv);
  else if (!oldLoaded && newLoaded)
    stat_post_page_in(s, source, newv);
  else
    stat_post_size(s, source, newv);
}

}  // namespace

int scnr_status(void* arg) {
  scnr_t* s = static_cast<scnr_t*>(arg);
  daemonize("scnr_status");
  // Holds the thread back until the rest of the driver lets it start.
  if (down_interruptible(&s->status_start_sem) < 0 || signal_pending())
    return 0;
  bool lidClosed = false;
  for (;;) {
    if (down_interruptible(&s->status_sem) < 0 || signal_pending())
      return 0;
    // A pushed record that waits was sent before the VSYNC edge that may have set the page
    // end flags: it is taken first, the page end after it (at the end of this pass).
    struct PageEndsAfter {
      scnr_t* s;
      bool on;
      ~PageEndsAfter() {
        if (on)
          page_ends(s);
      }
    } after{s, s->scnr_link == LINK_REMOTE && read_ptr(&s->proxy_stat_q)};
    if (!after.on)
      page_ends(s);
    if (take_flag(&s->aux_event))
      printk("Should not have this error since there is no FPGA used!\n");
    bool errs = any_error_flag(s);
    const bool remote = s->scnr_link == LINK_REMOTE;
    const bool pushed = remote && read_ptr(&s->proxy_stat_q);
    if (!read_flag(&s->attn_seen) && !errs && !pushed)
      continue;
    // A page waiting at the CCD puts the read off; the attention stays pending, so the read
    // follows when whoever clears pace_hold raises status_sem.
    if (!errs && !pushed) {
      unsigned long f;
      local_irq_save(f);
      bool hold = s->pace_hold != 0;
      if (hold)
        s->status_hold = 1;
      local_irq_restore(f);
      if (hold)
        continue;
    }
    // Cleared before the query, so an attention that arrives while the reply is on its way leads
    // to another read.
    take_flag(&s->attn_seen);
    uint32_t nw[SNAP_WORDS] = {};
    if (remote) {
      if (!remote_snapshot(s, nw)) {
        first_status_done(s);
        continue;
      }
      if (read_ptr(&s->proxy_stat_q))
        up(&s->status_sem);  // the next pushed record gets a pass of its own
    } else {
      uint8_t rsp[12] = {};
      uint8_t q[1] = {0x91};
      if (!scnr_send_cmd(s, q, rsp, 500, 10, 1, 1)) {
        first_status_done(s);
        continue;
      }
      uint32_t sysgpio = (s->scanner_kind == 10 || s->scanner_kind == 11) && s->asic_id != ASIC_PLOMA ? readl(0xF1172024) : 0;
      status_decode(s->scanner_kind, s->asic_id, sysgpio, rsp, nw);
    }
    if (nw[SNAP_CAL_READY]) {
      uint32_t v = nw[SNAP_CAL_VALUE];
      stat_post_kind(s, SCNR_STAT_CAL_DATA, &v, 1);
    }
    if (nw[SNAP_CAL_NEEDED])
      stat_post_cal_needed(s);
    uint32_t old[SNAP_WORDS];
    snap_copy(s, old);
    // A pass with nothing new ends early. A stored error blocks this shortcut even if the other
    // words agree, so that its disappearance is noticed.
    bool same = nw[0] == old[0] && !memcmp(nw + 3, old + 3, 10 * sizeof(uint32_t)) && old[SNAP_ERROR] == 0;
    if (same && !errs) {
      first_status_done(s);
      continue;
    }
    uint32_t o = old[0], n = nw[0];
    if ((o ^ n) & 1)
      stat_post_cover(s, 1, n & 1);
    // Bit 1 set means open. lidClosed outlives the pass and is dropped only when the cover opens
    // or the source 0 words change.
    if ((o ^ n) & 2) {
      stat_post_cover(s, 0, (n >> 1) & 1);
      lidClosed = !((n >> 1) & 1);
    }
    if (memcmp(nw + 3, old + 3, 5 * sizeof(uint32_t))) {
      // Kinds with parameter 14 at zero get a page-in record for whatever changed in the source 0
      // group.
      if (!s->kind_params[14])
        stat_post_page_in(s, 0, nw);
      else
        post_group(s, 0, old, nw, 3);
      lidClosed = false;
    }
    if (memcmp(nw + 8, old + 8, 5 * sizeof(uint32_t)))
      post_group(s, 1, old, nw, 8);
    // True when the error bit is set in the old or the new status, so the pass in which it goes
    // away is handled too.
    if ((o & 0x80) || ((o ^ n) & 0x80) || errs) {
      if (!remote && s->asic_id == ASIC_TAMBER && (s->scanner_kind == 10 || s->scanner_kind == 11) && s->vs_end_time.tv_sec) {
        struct timeval now;
        do_gettimeofday(&now);
        long sec = now.tv_sec - s->vs_end_time.tv_sec, usec = now.tv_usec - s->vs_end_time.tv_usec;
        // Borrows a second: from 5.900000 to 6.050000 the raw difference is 1 s and -850000 us,
        // which becomes 0 s and 150000 us.
        if (usec < 0)
          sec--, usec += 1000000;
        vs_err_gap.tv_sec = sec, vs_err_gap.tv_usec = usec;
        if (sec == 0 && usec <= 81000) {
          printk("FSS err to VSYNC %d \n", static_cast<int>(usec / 1000));
          vs_err_seen = 1;
        } else {
          printk("FSS err to VSYNC > 80ms (no page on VSYNC)\n");
        }
        printk("FSS %d %d, %d %d, %d %d\n", static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec),
               static_cast<int>(s->vs_end_time.tv_sec), static_cast<int>(s->vs_end_time.tv_usec), static_cast<int>(sec),
               static_cast<int>(usec));
        // A zero time means no VSYNC end is on record, so one VSYNC is measured against one error
        // only.
        s->vs_end_time = {0, 0};
      }
      if (!remote) {
        uint8_t er[12] = {};
        uint8_t q2[1] = {0x92};
        scnr_send_cmd(s, q2, er, 500, 6, 1, 1);
        nw[SNAP_ERROR] = error_decode(s->scanner_kind, er);
      }
      unsigned long f;
      local_irq_save(f);
      bool dc = s->err_dcfifo, cs = s->err_corruptscan;
      bool any = s->err_ssififo || dc || cs || s->err_swath || s->svi_err15 || s->svi_err14;
      local_irq_restore(f);
      // An unchanged error with no flag raised is not reported again.
      if (any || nw[SNAP_ERROR] != old[SNAP_ERROR] || nw[SNAP_ERR_E] != old[SNAP_ERR_E]) {
        if (dc)
          nw[SNAP_ERR_C] = 1, nw[SNAP_ERR_E] = 1, nw[SNAP_ERROR] |= 1u << 24;
        // Comes second, so a corrupt scan replaces the FIFO code when both flags are up.
        if (cs)
          nw[SNAP_ERR_C] = 2, nw[SNAP_ERR_E] = 1, nw[SNAP_ERROR] |= 1u << 24;
        err_decode(s, nw, nullptr);
      }
    }
    uint32_t k = s->scanner_kind;
    if ((k >= 4 && k <= 6) || (k >= 8 && k <= 11)) {
      if ((o ^ n) & (1u << 15))
        err_decode(s, nw, nullptr);
      // For kind 4, bit 17 comes from raw bit 23, so a two-byte reply, where that bit is filled
      // in, does not get here.
      if (k == 4 && !(n & (1u << 17)))
        err_decode(s, nw, nullptr);
    }
    uint32_t ops = (o >> 4) & 3, nps = (n >> 4) & 3;
    if (ops != nps) {
      // Whatever the new state, the old power-save delay no longer counts; a return to 0 starts a
      // full new one.
      timeq_cancel_free(s, &s->blkbg_sem, MSG_PSAVE);
      if (nps == 0 && s->psave_delay_ms) {
        if (scnr_msg_t* m = msg_alloc(s)) {
          m->kind = MSG_PSAVE;
          if (!timeq_add(s, s->psave_delay_ms, &s->blkbg_sem, &s->blkbg_msgs, m))
            msg_free(s, m);
        }
      }
    }
    unsigned long f;
    local_irq_save(f);
    // The waiters are chained through their first word. Waking them and storing the snapshot share
    // one interrupts-off section, so on this CPU a woken waiter runs after the new words are in
    // place.
    if (ops != nps || ((o ^ n) & 0x40))
      for (void* p = s->power_waiters; p; p = *static_cast<void**>(p))
        up(&static_cast<scnr_msg_t*>(p)->sem);
    if (nps == 1 && ops != 1)
      s->scans_seen++;
    memcpy(s->snap, nw, sizeof nw);
    local_irq_restore(f);
    // The end of a scan: completed, paused for pacing or flushed (with the new snapshot
    // stored, so the stop's own commands are admitted).
    if (ops == 1 && nps != 1)
      scan_stop(s, nw);
    // psave_kick keeps a cover that stays closed from waking the background thread on later passes
    // while a kick is pending.
    if (lidClosed && s->scnr_link != LINK_REMOTE && s->psave_armed && !s->psave_kick) {
      s->psave_kick = 1;
      up(&s->blkbg_sem);
    }
    first_status_done(s);
  }
}
