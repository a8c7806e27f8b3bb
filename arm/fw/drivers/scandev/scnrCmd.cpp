// The control board command engine: the scanner record and its pools, the time queue,
// command frames, power-state gating, retransmission and the SCB mode.
#include <errno.h>
#include <string.h>

#include <new>

#include "scnr.h"

scnr_t* scnr_global = nullptr;
// While this is not 0, a command whose wait for admission times out is sent all the same.
uint32_t minoff_active = 0;

namespace {

// Whole milliseconds from ref to now, the rest cut off: 5.900000 to 7.100000 gives 2 s and -800000
// us, borrowed to 1 s and 200000 us, so 1200.
long elapsed_ms(const struct timeval& ref, const struct timeval& now) {
  long sec = now.tv_sec - ref.tv_sec;
  long usec = now.tv_usec - ref.tv_usec;
  if (usec < 0) {
    sec--;
    usec += 1000000;
  }
  return sec * 1000 + usec / 1000;
}

// Bit 7 marks a one-byte frame, without length, data or checksum; this holds for commands and
// responses alike.
bool single(uint8_t code) { return (code & 0x80) != 0; }

// Codes that neither count as use of the scanner nor wake it from power save.
bool ordinary(uint8_t code) {
  return !(code == 0x83 || code == 0x85 || code == 0x91 || code == 0x92 || code == 0x94 || code == 0x98);
}

// The semaphore goes back to 0 too, so a raise left over from an earlier use cannot end the next
// wait early.
void msg_reset(scnr_msg_t* m) {
  m->next = nullptr;
  m->kind = 0;
  sema_init(&m->sem, 0);
}

}  // namespace

// ---- lists ----

void bufq_put(void** head, void* buf) {
  unsigned long f;
  local_irq_save(f);
  void** at = head;
  // The link is the first word of each buffer, so next must stay the first member of every listed
  // type. The buffer must be on no list yet: putting A again on A, B would make A the end and lose
  // B.
  while (*at)
    at = static_cast<void**>(*at);
  *at = buf;
  *static_cast<void**>(buf) = nullptr;
  local_irq_restore(f);
}

void bufq_put_clear(void** head, void* buf) {
  *static_cast<void**>(buf) = nullptr;
  bufq_put(head, buf);
}

void* bufq_get(void** head) {
  unsigned long f;
  local_irq_save(f);
  void* b = *head;
  if (b) {
    *head = *static_cast<void**>(b);
    *static_cast<void**>(b) = nullptr;
  }
  local_irq_restore(f);
  return b;
}

// True hands the buffer to the caller; false means that someone else has taken it off already.
// scnr_send_cmd uses this to tell a waiting command from one in progress.
bool bufq_remove(void** head, void* buf) {
  unsigned long f;
  local_irq_save(f);
  bool found = false;
  for (void** at = head; *at; at = static_cast<void**>(*at)) {
    if (*at == buf) {
      *at = *static_cast<void**>(buf);
      *static_cast<void**>(buf) = nullptr;
      found = true;
      break;
    }
  }
  local_irq_restore(f);
  return found;
}

// GFP_ATOMIC because timeq_add comes here with interrupts off, for instance from cmd_tx_complete.
void* scnr_zalloc(size_t size) {
  void* p = kmalloc(size, GFP_ATOMIC);
  if (p)
    memset(p, 0, size);
  return p;
}

scnr_msg_t* msg_alloc(scnr_t* s) {
  scnr_msg_t* m = static_cast<scnr_msg_t*>(bufq_get(&s->msg_pool));
  // An empty pool grows from the heap. The new message joins the pool when it is freed but is not
  // in msg_all, which is how scnr_free tells the two sorts apart.
  if (!m) {
    void* p = kmalloc(sizeof(scnr_msg_t), GFP_ATOMIC);
    if (!p)
      return nullptr;
    m = new (p) scnr_msg_t();
  }
  msg_reset(m);
  return m;
}

// The message must be off every list and out of the time queue, since its link is overwritten.
// Null is accepted, which wait_admission relies on when an allocation fails.
void msg_free(scnr_t* s, scnr_msg_t* m) {
  if (!m)
    return;
  msg_reset(m);
  bufq_put(&s->msg_pool, m);
}

void cmd_clear(scnr_cmd_t* c) {
  c->next = nullptr;
  memset(c->frame, 0, sizeof c->frame);
  memset(c->rsp, 0, sizeof c->rsp);
  c->attempts = c->max_attempts = c->state = c->rsp_check = 0;
  c->done_sem = nullptr;
  c->timeout_ms = 0;
  // The time-out message is embedded in the command, so it must have left the time queue and the
  // work list before the command is cleared.
  msg_reset(&c->tmo_msg);
  c->tx_idx = c->rx_idx = c->tx_len = 0;
}

// ---- the record ----

namespace {

template <class T>
void free_list(void** head) {
  while (void* b = bufq_get(head)) {
    static_cast<T*>(b)->~T();
    kfree(b);
  }
}

}  // namespace

void scnr_free(scnr_t* s) {
  if (!s)
    return;
  // The timer goes first, so that no expiry moves entries while the lists are taken apart. The
  // threads that use the lists must have ended by now.
  del_timer(&s->timeq_timer);
  // Messages grown from the heap when the pool ran dry: on the pool, a thread's list or in a
  // time-queue entry (a command's own time-out message is part of the command).
  auto free_grown = [s](void* m) {
    // Messages of the table are left alone here, as the loop over msg_all below frees them;
    // freeing them here as well would free them twice.
    for (void* a : s->msg_all)
      if (a == m)
        return;
    static_cast<scnr_msg_t*>(m)->~scnr_msg_t();
    kfree(m);
  };
  // A message on the pool has kind 0 after msg_reset, the same value as MSG_RSP_TIMEOUT, so the
  // kind tells embedded messages apart only on the other two lists.
  for (void** list : {&s->msg_pool, &s->blkbg_msgs, &s->work_msgs})
    while (scnr_msg_t* m = static_cast<scnr_msg_t*>(bufq_get(list)))
      if (list == &s->msg_pool || m->kind != MSG_RSP_TIMEOUT)
        free_grown(m);
  for (timeq_entry_t* e = s->timeq; e; e = static_cast<timeq_entry_t*>(e->next))
    if (e->msg && e->msg->kind != MSG_RSP_TIMEOUT)
      free_grown(e->msg);
  while (timeq_entry_t* e = s->timeq) {
    s->timeq = static_cast<timeq_entry_t*>(e->next);
    kfree(e);
  }
  // The command on the link is on none of the lists, so it is freed by itself.
  if (s->cmd_cur) {
    s->cmd_cur->~scnr_cmd_t();
    kfree(s->cmd_cur);
    s->cmd_cur = nullptr;
  }
  proxy_free(s);
  free_list<scnr_cmd_t>(&s->cmd_free);
  free_list<scnr_cmd_t>(&s->cmd_pending);
  free_list<scnr_cmd_t>(&s->cmd_done);
  free_list<scnr_stat_t>(&s->stat_free);
  free_list<scnr_stat_t>(&s->stat_posted);
  // Messages may sit in a queue, a time-queue entry or a thread's hands: freed by the table.
  for (void*& m : s->msg_all) {
    if (!m)
      continue;
    static_cast<scnr_msg_t*>(m)->~scnr_msg_t();
    kfree(m);
    m = nullptr;
  }
  while (void* e = bufq_get(&s->timeq_free))
    kfree(e);
  s->~scnr_t();
  kfree(s);
}

scnr_t* scnr_alloc() {
  void* p = kmalloc(sizeof(scnr_t), GFP_KERNEL);
  if (!p) {
    printk("SCNR: Couldn't allocate scanner struct.  Dying!\n");
    return nullptr;
  }
  scnr_t* s = new (p) scnr_t();
  sema_init(&s->cmd_free_sem, 0);
  init_timer(&s->timeq_timer);
  bool ok = true;
  for (int i = 0; ok && i < CMD_BUFFERS; i++) {
    void* c = kmalloc(sizeof(scnr_cmd_t), GFP_KERNEL);
    if (!c) {
      printk("SCNR: Couldn't allocate scanner command buffer # %d!\n", i);
      ok = false;
      break;
    }
    bufq_put(&s->cmd_free, new (c) scnr_cmd_t());
    // The count of cmd_free_sem follows the number of buffers on cmd_free: whoever takes a buffer
    // downs it first, whoever returns one raises it afterwards.
    up(&s->cmd_free_sem);
  }
  for (int i = 0; ok && i < STAT_RECORDS; i++) {
    void* r = kmalloc(sizeof(scnr_stat_t), GFP_KERNEL);
    if (!r) {
      ok = false;
      break;
    }
    bufq_put(&s->stat_free, new (r) scnr_stat_t());
  }
  for (int i = 0; ok && i < TIMEQ_ENTRIES; i++) {
    void* e = scnr_zalloc(sizeof(timeq_entry_t));
    if (!e) {
      printk("SCNR: Couldn't allocate time queue buffer # %d!\n", i);
      ok = false;
      break;
    }
    *static_cast<void**>(e) = s->timeq_free;
    s->timeq_free = e;
  }
  for (int i = 0; ok && i < MSG_BUFFERS; i++) {
    void* m = kmalloc(sizeof(scnr_msg_t), GFP_KERNEL);
    if (!m) {
      printk("SCNR: Couldn't allocate message buffer # %d!\n", i);
      ok = false;
      break;
    }
    // Entered in the table at once, so that scnr_free finds every message made so far when a later
    // allocation fails.
    s->msg_all[i] = m;
    scnr_msg_t* msg = new (m) scnr_msg_t();
    msg->next = s->msg_pool;
    s->msg_pool = msg;
  }
  if (!ok) {
    scnr_free(s);
    return nullptr;
  }
  // Until a status with bit 6 clear replaces this one, 0x8C and 0xB0 are not admitted.
  s->snap[SNAP_STATUS] |= 1u << 6;
  s->pace_pages = 0;
  s->pace_restart_ms = 20;
  s->cancel_window_ms = 20;
  return s;
}

// ---- time queue ----

int timeq_add(scnr_t* s, uint32_t delay, semaphore* sem, void** list, scnr_msg_t* msg) {
  // The queue is kept as differences: the head counts from its ref_time, every other entry from
  // the one before it. Delays of 50, 80 and 200 ms are stored as 50, 30 and 120.
  timeq_entry_t* e = static_cast<timeq_entry_t*>(bufq_get(&s->timeq_free));
  if (!e)
    e = static_cast<timeq_entry_t*>(scnr_zalloc(sizeof(timeq_entry_t)));
  if (!e) {
    printk("SCNR: Error: Couldn't alloc timeq entry!\n");
    return 0;
  }
  e->next = nullptr;
  e->sem = sem;
  e->list = list;
  e->msg = msg;
  e->delta_ms = delay;
  struct timeval now;
  do_gettimeofday(&now);
  unsigned long f;
  local_irq_save(f);
  timeq_entry_t* head = s->timeq;
  if (!head) {
    s->timeq = e;
  } else {
    del_timer(&s->timeq_timer);
    long el = elapsed_ms(head->ref_time, now);
    if (el) {
      // The head is cut down to what is left of it, so that the new delay can be compared with it:
      // 50 ms with 30 gone becomes 20. An overdue head gets 10 ms.
      head->delta_ms = static_cast<long>(head->delta_ms) - el > 0 ? head->delta_ms - static_cast<uint32_t>(el) : 10;
      head->ref_time = now;
    }
    // With a head of 50 and a new delay of 20, the new entry leads with 20 and the old head keeps
    // 30. An equal delay goes behind, so entries keep their order of arrival.
    if (head->delta_ms > delay) {
      e->next = head;
      head->delta_ms -= delay;
      s->timeq = e;
    } else {
      uint32_t sum = head->delta_ms;
      timeq_entry_t* p = head;
      // Adding 100 to 50, 30, 120 stops after the second entry with sum 80; the new entry gets 20
      // and its follower drops from 120 to 100.
      while (p->next && sum + static_cast<timeq_entry_t*>(p->next)->delta_ms <= delay) {
        p = static_cast<timeq_entry_t*>(p->next);
        sum += p->delta_ms;
      }
      e->delta_ms = delay - sum ? delay - sum : 1;
      e->next = p->next;
      p->next = e;
      if (timeq_entry_t* n = static_cast<timeq_entry_t*>(e->next)) {
        long r = static_cast<long>(n->delta_ms) - static_cast<long>(e->delta_ms);
        n->delta_ms = r <= 0 ? 1 : static_cast<uint32_t>(r);
      }
    }
  }
  timeq_arm(s);
  local_irq_restore(f);
  return 1;
}

void timeq_arm(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  timeq_entry_t* head = s->timeq;
  if (head) {
    // The head's time starts afresh here, so callers must already have taken the elapsed time off
    // delta_ms.
    do_gettimeofday(&head->ref_time);
    // Ticks are 10 ms and rounded up: 25 ms gives 3. At least one tick is used, and a head of more
    // than 20 s fires at 20 s.
    uint32_t ticks = (head->delta_ms + 9) / 10;
    if (ticks == 0)
      ticks = 1;
    if (ticks > MAX_TICKS) {
      printk("SCNR: Error:  Overriding delay from %d to %d\n", static_cast<int>(ticks), static_cast<int>(MAX_TICKS));
      ticks = MAX_TICKS;
    }
    del_timer(&s->timeq_timer);
    s->timeq_timer.function = timeq_expire;
    s->timeq_timer.data = reinterpret_cast<unsigned long>(s);
    s->timeq_timer.expires = jiffies + ticks;
    add_timer(&s->timeq_timer);
  }
  local_irq_restore(f);
}

void timeq_expire(unsigned long data) {
  scnr_t* s = reinterpret_cast<scnr_t*>(data);
  unsigned long f;
  local_irq_save(f);
  if (timeq_entry_t* head = s->timeq) {
    // The message is listed before the semaphore is raised, so the thread that wakes finds it. An
    // entry without a message, as from timeq_sleep, just raises the semaphore.
    if (head->msg && head->list)
      bufq_put(head->list, head->msg);
    if (head->sem)
      up(head->sem);
    s->timeq = static_cast<timeq_entry_t*>(head->next);
    head->next = nullptr;
    bufq_put(&s->timeq_free, head);
  }
  // One entry is taken per expiry; the next one counts from now, so entries due at the same moment
  // come a tick apart.
  timeq_arm(s);
  local_irq_restore(f);
}

scnr_msg_t* timeq_cancel(scnr_t* s, semaphore* sem, uint32_t kind) {
  struct timeval now;
  do_gettimeofday(&now);
  unsigned long f;
  local_irq_save(f);
  timeq_entry_t* prev = nullptr;
  timeq_entry_t* e = s->timeq;
  // Only entries still in the queue are found. One that has expired has its message on the target
  // list, and null comes back for it.
  while (e && !(e->msg && e->msg->kind == kind && e->sem == sem)) {
    prev = e;
    e = static_cast<timeq_entry_t*>(e->next);
  }
  if (!e) {
    local_irq_restore(f);
    return nullptr;
  }
  timeq_entry_t* next = static_cast<timeq_entry_t*>(e->next);
  if (prev) {
    // The follower takes over the removed share so that its due time stays: removing the middle of
    // 50, 30, 120 leaves 50, 150.
    if (next)
      next->delta_ms += e->delta_ms;
    prev->next = next;
  } else {
    del_timer(&s->timeq_timer);
    // An overdue head passes what it is late on to its follower, which then is due at once.
    long left = static_cast<long>(e->delta_ms) - elapsed_ms(e->ref_time, now);
    // A head of 50 ms cancelled after 20 has 30 left, so a follower of 30 becomes 60. Without a
    // follower the timer stays stopped.
    s->timeq = next;
    if (next) {
      long d = static_cast<long>(next->delta_ms) + left;
      next->delta_ms = d > 0 ? static_cast<uint32_t>(d) : 0;
      timeq_arm(s);
    }
  }
  scnr_msg_t* m = e->msg;
  e->next = nullptr;
  bufq_put(&s->timeq_free, e);
  local_irq_restore(f);
  return m;
}

// Not for MSG_RSP_TIMEOUT: that message is part of a command and must not reach the pool.
void timeq_cancel_free(scnr_t* s, semaphore* sem, uint32_t kind) {
  while (scnr_msg_t* m = timeq_cancel(s, sem, kind))
    msg_free(s, m);
}

// Sleeps on the message's own semaphore, raised by the timer. It needs a context that may sleep,
// and returns at once when no message or queue entry can be had.
void timeq_sleep(scnr_t* s, uint32_t ms) {
  scnr_msg_t* m = msg_alloc(s);
  if (!m)
    return;
  if (timeq_add(s, ms, &m->sem, nullptr, nullptr))
    down(&m->sem);
  msg_free(s, m);
}

// ---- frames ----

int frame_len(const uint8_t* frame) { return single(frame[0]) ? 1 : frame[1] + 3; }

// A long frame is code, length, data and checksum, so a length byte of 4 makes 7 bytes. The length
// byte must have arrived before this is asked.
int rsp_len(const uint8_t* rsp) { return single(rsp[0]) ? 1 : rsp[1] + 3; }

int rsp_check_frame(const uint8_t* cmd, const uint8_t* r) {
  if (r[0] == 0xFF)
    return RSP_NAK;
  if (r[0] & 0x80) {
    // A one-byte answer has bits 6 and 7 set, repeats bits 1 to 5 of the command and has an odd
    // number of ones. For 0x85, 0xC4 passes with three ones and 0xC5 fails with four.
    bool ok = (r[0] & 0xC0) == 0xC0 && (r[0] & 0x3E) == (cmd[0] & 0x3E) && (__builtin_popcount(r[0]) & 1);
    return ok ? RSP_OK : RSP_BAD;
  }
  uint8_t n = r[1];
  // Nine data bytes are the most that fit: with code, length and checksum they fill the 12 bytes
  // of rsp.
  if (r[0] < 0x40 || n == 0 || n > 9)
    return RSP_BAD;
  // The checksum covers the length and the data but not the code: length 1 and data 0x02 give 0xFF
  // ^ 0x01 ^ 0x02 = 0xFC.
  uint8_t sum = static_cast<uint8_t>(0xFF ^ n);
  for (int i = 0; i < n; i++)
    sum ^= r[2 + i];
  return sum == r[2 + n] ? RSP_OK : RSP_CHECKSUM;
}

// ---- gating ----

bool cmd_admitted(uint32_t code, uint32_t scb_status, long* wait_ms) {
  uint32_t ps = (scb_status >> 4) & 3;
  bool bit6 = (scb_status >> 6) & 1;
  // states 0..3 admitted, waits on bit 6, time-out
  struct Row {
    bool st[4];
    bool b6;
    long tmo;
  } row;
  switch (code) {
    case 0x80:
    case 0x91:
    case 0x92:
    case 0x94:
    case 0x97:
      row = {{true, true, true, true}, false, 0};
      break;
    case 0x98:
      row = {{true, true, false, true}, false, 1000};
      break;
    case 0x73:
      row = {{true, true, true, false}, false, 1000};
      break;
    case 0x85:
      row = {{false, false, false, true}, false, 1000};
      break;
    case 0x8F:
      row = {{false, true, false, false}, false, 0};
      break;
    case 0x8C:
    case 0xB0:
      row = {{true, false, false, false}, true, 1000};
      break;
    default:
      row = {{true, false, false, false}, false, 1000};
      break;
  }
  // The wait is reported whether or not the code is admitted; 0 means the code sets no limit of
  // its own, and wait_admission then uses WAIT_CAP_MS.
  if (wait_ms)
    *wait_ms = ps >= 2 ? 10000 : row.tmo;
  // A status of 0x40 is power state 0 with bit 6 set: 0x5B is admitted, 0x8C is not.
  return row.st[ps] && !(row.b6 && bit6);
}

// ---- sending ----

namespace {

// Waits until the power state admits the command. 1 admitted, 0 not.
int wait_admission(scnr_t* s, uint8_t code) {
  long T;
  if (cmd_admitted(code, snap_status(s), &T))
    return 1;
  if (T == 0)
    T = WAIT_CAP_MS;
  // W is what this caller sleeps on, M is the time-out message, and F lends its next field as a
  // private list head, so that a delivered M shows as F->next not null.
  scnr_msg_t* W = msg_alloc(s);
  scnr_msg_t* M = msg_alloc(s);
  scnr_msg_t* F = msg_alloc(s);
  if (!W || !M || !F) {
    msg_free(s, W);
    msg_free(s, M);
    msg_free(s, F);
    return 0;
  }
  W->kind = M->kind = MSG_WAIT_TIMEOUT;
  bufq_put(&s->power_waiters, W);
  timeq_add(s, static_cast<uint32_t>(T), &W->sem, reinterpret_cast<void**>(&F->next), M);
  int ok = 0;
  for (;;) {
    // Tested again now that W is on the list, so a change between the first test and the listing
    // is not missed.
    if (cmd_admitted(code, snap_status(s), nullptr)) {
      ok = 1;
      break;
    }
    down(&W->sem);
    // The state is looked at before the time-out, so an admission that comes together with the
    // time-out still counts.
    if (cmd_admitted(code, snap_status(s), nullptr)) {
      ok = 1;
      break;
    }
    unsigned long f;
    local_irq_save(f);
    bool timedOut = F->next != nullptr;
    local_irq_restore(f);
    if (timedOut) {
      if (minoff_active) {
        printk("FSS ignore VALID_COND for cmd %02x\n", code);
        ok = 1;
      } else {
        printk("SCNR: Command 0x%02X not admitted in power state %d\n", code, (snap_status(s) >> 4) & 3);
      }
      break;
    }
    // Woken in a state that does not admit the code either: the time-out starts over, so T limits
    // the time between two wakes, not the whole wait.
    timeq_cancel(s, &W->sem, MSG_WAIT_TIMEOUT);
    timeq_add(s, static_cast<uint32_t>(T), &W->sem, reinterpret_cast<void**>(&F->next), M);
  }
  // W leaves the waiters and M the time queue before they are freed, since both go back to the
  // pool for others to use.
  bufq_remove(&s->power_waiters, W);
  timeq_cancel(s, &W->sem, MSG_WAIT_TIMEOUT);
  F->next = nullptr;  // the time-out delivered M onto F: M is not a list member of anything else
  msg_free(s, W);
  msg_free(s, M);
  msg_free(s, F);
  return ok;
}

}  // namespace

// Queues one command for the work thread and, with wait set, sleeps until the exchange has ended.
// Result 1 then means a good response, 0 a failure; without wait, 1 means just queued. It may
// sleep in either case, so it must not be called from a handler or with interrupts off.
int scnr_send_cmd(scnr_t* s, const uint8_t* frame, uint8_t* rsp_out, int timeout_ms, int max_attempts, int wait,
                  int urgent) {
  uint8_t code = frame[0];
  if (ordinary(code)) {
    struct timeval now;
    do_gettimeofday(&now);
    unsigned long f;
    local_irq_save(f);
    s->last_cmd_time = now;
    bool asleep = s->psave_on != 0;
    local_irq_restore(f);
    // The wake sends 0x85 through this same function; that code is not ordinary, so the nesting
    // ends there.
    if (asleep)
      scnr_wake(s);
  }
  if (!wait_admission(s, code))
    return 0;
  if (down_timeout(&s->cmd_free_sem, WAIT_CAP_MS) < 0) {
    printk("SCNR: No command buffer for 0x%02X\n", code);
    return 0;
  }
  scnr_cmd_t* c = static_cast<scnr_cmd_t*>(bufq_get(&s->cmd_free));
  if (!c)
    return 0;
  int n = frame_len(frame);
  memcpy(c->frame, frame, static_cast<size_t>(n));
  if (!single(code)) {
    // Callers leave the last byte of a long frame open, and it is filled in here. The frame buffer
    // of 132 bytes takes at most 129 data bytes.
    uint8_t sum = static_cast<uint8_t>(0xFF ^ frame[1]);
    for (int i = 0; i < frame[1]; i++)
      sum ^= frame[2 + i];
    c->frame[n - 1] = sum;
  }
  c->max_attempts = max_attempts;
  c->timeout_ms = timeout_ms;
  c->attempts = 0;
  c->state = CMD_QUEUED;
  semaphore done;
  sema_init(&done, 0);
  c->done_sem = wait ? &done : nullptr;
  unsigned long f;
  local_irq_save(f);
  if (urgent) {
    // An urgent command goes ahead of those waiting, but the one already on the link is finished
    // first.
    c->next = s->cmd_pending;
    s->cmd_pending = c;
  } else {
    bufq_put(&s->cmd_pending, c);
  }
  local_irq_restore(f);
  up(&s->work_sem);
  if (!wait)
    return 1;
  // The exchange ends within its attempts; the bound covers the five commands that may be
  // ahead of it.
  long bound = 6l * (max_attempts + 1) * (timeout_ms + 20) + 2000;
  // With 6 attempts and 500 ms the bound is 6 * 7 * 520 + 2000 = 23840 ms.
  if (down_timeout(&done, bound) < 0) {
    local_irq_save(f);
    // The raise may have come between the time-out and the lock, and then the result is used as
    // normal. Otherwise done_sem must be cleared before returning, because done lives on this
    // stack.
    bool finished = down_trylock(&done) == 0;
    if (!finished) {
      c->done_sem = nullptr;  // the work thread frees it when it ends
      // A command still waiting is taken back here; one on the link stays with the engine, which
      // still works on its buffer.
      if (bufq_remove(&s->cmd_pending, c)) {
        cmd_clear(c);
        bufq_put(&s->cmd_free, c);
        up(&s->cmd_free_sem);
      }
    }
    local_irq_restore(f);
    if (!finished) {
      printk("SCNR: Command 0x%02X not finished in %ld ms\n", code, bound);
      return 0;
    }
  }
  int result = c->state == EERROR ? 0 : 1;
  // Copied before cmd_clear wipes the response. A failed exchange copies too, so callers should
  // look at the result first.
  if (rsp_out)
    memcpy(rsp_out, c->rsp, sizeof c->rsp);
  cmd_clear(c);
  bufq_put(&s->cmd_free, c);
  up(&s->cmd_free_sem);
  return result;
}

int scnr_send1(scnr_t* s, uint8_t code, uint8_t* rsp_out, int timeout_ms, int max_attempts) {
  uint8_t frame[1] = {code};
  return scnr_send_cmd(s, frame, rsp_out, timeout_ms, max_attempts, 1, 0);
}

// ---- the link ----

namespace {

void arm_response_timeout(scnr_t* s) {
  scnr_cmd_t* c = s->cmd_cur;
  // The same embedded message is queued for each attempt, so it must be out of the time queue
  // before it is linked in again.
  while (timeq_cancel(s, &s->work_sem, MSG_RSP_TIMEOUT)) {
  }
  c->tmo_msg.kind = MSG_RSP_TIMEOUT;
  c->tmo_msg.next = nullptr;
  timeq_add(s, static_cast<uint32_t>(c->timeout_ms), &s->work_sem, &s->work_msgs, &c->tmo_msg);
}

}  // namespace

void cmd_transmit(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_cmd_t* c = s->cmd_cur;
  if (!c) {
    local_irq_restore(f);
    return;
  }
  int n = frame_len(c->frame);
  // Off the serial link the whole frame goes out here and the command is ESENT at once. On the
  // serial link the response time is armed in cmd_tx_complete, after the last byte.
  if (s->scnr_link != LINK_SERIAL) {
    arm_response_timeout(s);
    for (int i = 0; i < n; i++) {
      if (s->if_fpga) {
        writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) & ~0x80), s->fpga_regs + 0x0E);
        writeb(c->frame[i], s->fpga_regs + 0x0F);
        writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x0E) | 0x80), s->fpga_regs + 0x0E);
      }
      if (s->if_svi) {
        svi_clear(s, 0x08, 0x80);
        svi_write(s, 0x1C, (svi_read(s, 0x1C) & ~0xFFu) | c->frame[i]);
        svi_set(s, 0x08, 0x80);
      }
    }
    c->state = ESENT;
  } else {
    // A resend starts again from the first byte, with nothing received.
    c->tx_idx = c->rx_idx = 0;
    c->tx_len = n;
    c->state = ESENDING;
    serp_write(s, 0x00, serp_read(s, 0x00) | 0x100);
    serp_write(s, 0x1C, serp_read(s, 0x1C) & ~1u);
    serp_write(s, 0x10, serp_read(s, 0x10) | 1u);
    // Fills the transmitter as long as status bit 2 shows room. What does not fit stays counted by
    // tx_idx, and the command remains ESENDING.
    while ((serp_read(s, 0x04) & 0x04) && c->tx_idx < c->tx_len)
      serp_write(s, 0x14, (serp_read(s, 0x14) & ~0xFFu) | c->frame[c->tx_idx++]);
    if (c->tx_idx == c->tx_len)
      cmd_tx_complete(s);
  }
  local_irq_restore(f);
}

void cmd_tx_complete(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_cmd_t* c = s->cmd_cur;
  c->state = ESENT;
  serp_write(s, 0x10, serp_read(s, 0x10) & ~1u);
  timeq_cancel_free(s, &s->work_sem, MSG_TX_POLL);
  // The poll message follows 1 ms later on the work list; when no message can be had, the two
  // registers are set here at once.
  if (scnr_msg_t* m = msg_alloc(s)) {
    m->kind = MSG_TX_POLL;
    if (!timeq_add(s, 1, &s->work_sem, &s->work_msgs, m))
      msg_free(s, m);
  } else {
    serp_write(s, 0x00, serp_read(s, 0x00) | 0x100);
    serp_write(s, 0x1C, serp_read(s, 0x1C) | 1u);
  }
  arm_response_timeout(s);
  local_irq_restore(f);
}

namespace {

// Callers have interrupts off. With cmd_cur empty, cmd_start_next can take the next command, and
// the raise sends the work thread to look at cmd_done.
void finish_cur(scnr_t* s) {
  scnr_cmd_t* c = s->cmd_cur;
  s->cmd_cur = nullptr;
  bufq_put(&s->cmd_done, c);
  up(&s->work_sem);
}

}  // namespace

void cmd_response_done(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_cmd_t* c = s->cmd_cur;
  // A response that comes while nothing is on the link, or before the frame is fully sent, is
  // ignored.
  if (!c || c->state != ESENT) {
    local_irq_restore(f);
    return;
  }
  while (timeq_cancel(s, &s->work_sem, MSG_RSP_TIMEOUT)) {
  }
  if (single(c->frame[0]) || c->frame[1] <= 28)
    hist_add_cmd(s, c);
  // An error the receiver has already noted is kept, and the frame is then not checked at all.
  if (c->rsp_check == RSP_OK) {
    c->rsp_check = rsp_check_frame(c->frame, c->rsp);
    if (c->rsp_check == RSP_OK) {
      c->state = EDONE;
      finish_cur(s);
      local_irq_restore(f);
      return;
    }
  }
  // attempts counts resends, so a maximum of 6 allows seven transmissions in all. Time-outs in
  // cmd_timeout draw on the same count.
  if (c->attempts < c->max_attempts) {
    cmd_transmit(s);
    c->attempts++;
    c->rsp_check = RSP_OK;
  } else {
    c->state = EERROR;
    finish_cur(s);
  }
  local_irq_restore(f);
}

void cmd_timeout(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  scnr_cmd_t* c = s->cmd_cur;
  if (c) {
    printk("SCNR: Command timeout (0x%X).  Resending!\n", c->frame[0]);
    // A command not yet fully sent, or finished meanwhile, is left as it is.
    if (c->state == ESENT) {
      if (c->attempts < c->max_attempts) {
        c->attempts++;
        c->rsp_check = RSP_OK;
        hist_add(s, 19, 0, c->frame[0]);
        cmd_transmit(s);
      } else {
        hist_add(s, 19, 1, c->frame[0]);
        c->state = EERROR;
        finish_cur(s);
      }
    }
  }
  local_irq_restore(f);
}

void cmd_start_next(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  // One command is on the link at a time; while cmd_cur is set this does nothing, so it may be
  // called at any wake.
  if (!s->cmd_cur && s->cmd_pending) {
    s->cmd_cur = static_cast<scnr_cmd_t*>(bufq_get(&s->cmd_pending));
    s->cmd_cur->attempts = 0;
    cmd_transmit(s);
  }
  local_irq_restore(f);
}

// ---- power ----

int scnr_wait_power(scnr_t* s, uint32_t ps) {
  if (((snap_status(s) >> 4) & 3) == ps)
    return 1;
  scnr_msg_t* w = msg_alloc(s);
  if (!w)
    return 0;
  // Listed before the state is tested again, so a change in between is not missed.
  bufq_put(&s->power_waiters, w);
  int ok = 1;
  while (((snap_status(s) >> 4) & 3) != ps) {
    // The limit of 10 s applies to each wait: a wake in another state starts a new one.
    if (down_timeout(&w->sem, WAIT_CAP_MS) < 0) {
      printk("SCNR: Power state %u not reached\n", ps);
      ok = 0;
      break;
    }
  }
  bufq_remove(&s->power_waiters, w);
  msg_free(s, w);
  return ok;
}

int scnr_wake(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  // Cleared before the wait, so that another command sent meanwhile does not start a second wake.
  s->psave_on = 0;
  local_irq_restore(f);
  // 0x85 is admitted in power state 3 alone, so that state must be reached before it is sent.
  if (!scnr_wait_power(s, 3))
    return 0;
  return scnr_send1(s, 0x85, nullptr, 500, 6);
}

int scnr_psave_leave(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  if (s->scanner_kind != 7)
    s->psave_delay_ms = 0;
  s->psave_armed = 0;
  // Idle checks still in the time queue are dropped, or one could put the scanner back to sleep
  // soon after the wake.
  timeq_cancel_free(s, &s->blkbg_sem, MSG_PSAVE);
  bool asleep = s->psave_on != 0;
  // The wake comes after interrupts are back on because it sleeps.
  local_irq_restore(f);
  return asleep ? scnr_wake(s) : 1;
}

// ---- SCB mode ----

int scnr_mode_select(scnr_t* s, uint32_t mode) {
  // The mode already selected needs no second lock, and selects are not counted: one release ends
  // the mode however often it was selected.
  if (s->scb_mode == mode)
    return 1;
  if (down_timeout(&s->mode_lock, WAIT_CAP_MS) < 0) {
    printk("SCNR: SCB mode %u: mode lock not had\n", mode);
    return 0;
  }
  uint8_t frame[4] = {0x5B, 1, static_cast<uint8_t>(mode), 0};
  if (scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0)) {
    // On success the lock stays held until scnr_mode_release, so a select of another mode waits up
    // to 10 s for that.
    s->scb_mode = mode;
    return 1;
  }
  printk("SCNR: SCB mode %u not selected\n", mode);
  up(&s->mode_lock);
  return 0;
}

int scnr_mode_release(scnr_t* s) {
  uint8_t frame[4] = {0x5B, 1, 0, 0};
  // Sent with the lock still held, so that no other mode can be selected before this exchange is
  // over.
  int ok = scnr_send_cmd(s, frame, nullptr, 500, 6, 1, 0);
  if (!ok)
    printk("SCNR: SCB mode 0 not selected\n");
  // The lock goes back on every path; a failed release forgets the mode, so the next select
  // sends it again. A release without a mode held (a transfer's last piece without its
  // first) gives back nothing: the lock is held exactly while scb_mode is not 0.
  bool held = s->scb_mode != 0;
  s->scb_mode = 0;
  if (held)
    up(&s->mode_lock);
  return ok;
}

bool attr_wait(scnr_t* s) {
  if (s->attr_valid)
    return true;
  // A wait that ran out still counts as success when attr_valid was set in the meantime.
  if (down_timeout(&s->attr_valid_sem, WAIT_CAP_MS) < 0 && !s->attr_valid) {
    printk("SCNR: Error:  the scanner's attributes did not come in %ld ms!\n", WAIT_CAP_MS);
    return false;
  }
  up(&s->attr_valid_sem);  // raised once: the next waiter takes it on
  return true;
}

// 0 also comes back when the link is not remote or no call is registered, so callers cannot tell
// that from a failed call.
int scnr_remote_call(scnr_t* s, uint32_t request, void* arg) {
  if (s->scnr_link == LINK_REMOTE && s->remote_call)
    return s->remote_call(request, arg);
  return 0;
}

void poll_rearm(scnr_t* s) {
  // Holds for a feeder job one page short of its group: with pace_pages 10, when pace_count is 9.
  if (!(s->pages_expected && s->scan_req.source == 1 && s->pace_count + 1 == s->pace_pages))
    return;
  // The old stop is dropped first, so each call moves the stop to 250 ms from now; it reaches the
  // background thread once the calls cease for that long.
  timeq_cancel_free(s, &s->blkbg_sem, MSG_PACE_STOP);
  scnr_msg_t* m = msg_alloc(s);
  if (!m)
    return;
  m->kind = MSG_PACE_STOP;
  if (!timeq_add(s, 250, &s->blkbg_sem, &s->blkbg_msgs, m))
    msg_free(s, m);
}
