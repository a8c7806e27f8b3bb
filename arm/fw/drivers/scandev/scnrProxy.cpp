// The remote scanner proxy: requests of the remote side (attach, status) arriving on
// shared-memory channel 15 and answered there, and this side's requests sent on the same
// channel and matched to their replies.
#include <string.h>

#include "scnr.h"
#include "shmioKernel.h"

uint32_t remote_vsync = 0;

namespace {

constexpr int PROXY_CHANNEL = 15;
constexpr int PROXY_BUFS = 3;
constexpr int PROXY_STAT_BUFS = 10;
constexpr uint32_t DIR_REQUEST = 0, DIR_REPLY = 1;
enum : int { IB_CODE = 0,
             IB_DIR = 1,
             IB_RESULT = 2,
             IB_TICKET = 6,
             IB_REPLYQ = 7 };

// A requester of this side waiting for its reply: found by its ticket (in-band word 6),
// never by an address that travels on the channel.
struct proxy_waiter_t {
  void* next = nullptr;
  uint32_t ticket = 0;
  void* replies = nullptr;
  semaphore sem;
};

shmiobuf* pbuf(void* p) { return static_cast<shmiobuf*>(p); }

void pbuf_clear(shmiobuf* d) {
  memset(d->inband, 0, sizeof d->inband);
  d->next = nullptr;
}

// A zeroed descriptor with a zeroed data area, or null (quiet: the callers print).
shmiobuf* pbuf_new(bool* no_desc) {
  auto* d = static_cast<shmiobuf*>(scnr_zalloc(sizeof(shmiobuf)));
  if (no_desc)
    *no_desc = d == nullptr;
  if (!d)
    return nullptr;
  d->buf = static_cast<uint8_t*>(scnr_zalloc(PROXY_DATA_BYTES));
  if (!d->buf) {
    kfree(d);
    return nullptr;
  }
  d->maxlen = PROXY_DATA_BYTES;
  return d;
}

void pbuf_delete(shmiobuf* d) {
  kfree(d->buf);
  kfree(d);
}

// The request sender of this side over the channel; chosen at attach (below).
int proxy_request(uint32_t code, void* record);

// The senders a remote scanner is reached through, by the link the board table gives it:
// an attach picks its sender here, whatever its record holds.
const struct {
  uint32_t link;
  int (*send)(uint32_t, void*);
} kSenders[] = {{LINK_REMOTE, proxy_request}};

int attach(scnr_t* s, const uint32_t* w) {
  unsigned long f;
  local_irq_save(f);
  bool again = s->attached != 0;
  s->attached = 1;
  local_irq_restore(f);
  if (again) {
    printk("SCNR: Error:  Second remote attach refused!\n");
    return 0;
  }
  s->remote_entry = w[0];
  s->remote_call = nullptr;
  for (auto& k : kSenders)
    if (k.link == s->scnr_link)
      s->remote_call = k.send;
  // Record words to elements of kind_params: first word, first element, count.
  static const struct {
    int word, element, n;
  } kAttachMap[] = {{1, 1, 1}, {2, 0, 1}, {3, 3, 8}, {11, 16, 3}, {14, 11, 5}, {19, 19, 5}, {24, 26, 11}, {35, 50, 4}, {39, 58, 12}, {51, 70, 6}};
  int32_t* e = s->kind_params;
  for (const auto& r : kAttachMap)
    for (int i = 0; i < r.n; i++)
      e[r.element + i] = static_cast<int32_t>(w[r.word + i]);
  // Width in millimetres; the product in 64 bits so a wide line cannot wrap.
  e[2] = w[2] ? static_cast<int32_t>(uint64_t(w[1]) * 10 / w[2] * 254 / 100) : 0;

  int count = 0, last = -1;
  for (int i = 0; i < 8; i++) {
    const uint32_t* a = w + 57 + 10 * i;
    if (!a[0])
      continue;
    int32_t* m = s->modes[i].m;
    m[0] = 1, m[1] = int32_t(a[1]), m[2] = int32_t(a[2]), m[3] = int32_t(a[3]), m[4] = int32_t(a[3]);
    m[5] = int32_t(a[4]), m[6] = int32_t(a[5]), m[7] = int32_t(a[6]), m[8] = int32_t(a[7]), m[9] = int32_t(a[8]);
    m[10] = int32_t(a[9]);
    m[15] = m[16] = m[18] = m[19] = 0;
    count++;
    last = i;
  }
  int n = last + 1 > 0 ? last + 1 : 1;
  int n2 = n;
  if (s->if_fpga) {
    for (int j = 0; j < n && n2 < 32; j++) {
      const int32_t* src = s->modes[j].m;
      if (!src[3])
        continue;
      int32_t* m = s->modes[n2].m;
      for (int k : {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16})
        m[k] = src[k];
      m[4] = 0, m[18] = 1, m[19] = j;
      n2++;
      count++;
    }
  }
  if (s->if_fpga && s->fpga_halfres) {
    for (int j = 0; j < n2 && n2 + j < 32; j++) {
      const int32_t* src = s->modes[j].m;
      int32_t* m = s->modes[n2 + j].m;
      for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16})
        m[k] = src[k];
      m[18] = 1, m[19] = j;
      m[5] /= 2, m[6] /= 2, m[11] /= 2;
      m[7] = static_cast<int32_t>(static_cast<uint32_t>(m[7]) * 2u);  // the u32 word the record holds
      m[15] = 1, m[16] = 1;
      count++;
    }
  }
  e[25] += count;
  s->attr_valid = 1;
  up(&s->attr_valid_sem);
  return 1;
}

int status(scnr_t* s, const uint32_t* rec) {
  void* b = bufq_get(&s->proxy_stat_free);
  if (!b)
    b = bufq_get(&s->proxy_stat_q);
  if (!b) {
    printk("SCNR: \nError:  Lost all proxy stat bufs!\n");
    return 0;
  }
  memcpy(static_cast<uint8_t*>(b) + 4, rec, PROXY_STAT_BYTES - 4);
  unsigned long f;
  local_irq_save(f);
  bool changed = rec[9] != remote_vsync;
  if (changed) {
    if (rec[9])
      s->page_at_ccd = 1;  // rising: a page reached the CCD
    else
      s->vsync_a_end = 1;  // falling: the page ended
    remote_vsync = rec[9];
  }
  local_irq_restore(f);
  if (changed)
    up(&s->work_sem);
  bufq_put(&s->proxy_stat_q, b);
  up(&s->status_sem);
  return 1;
}

proxy_waiter_t* waiter_of(scnr_t* s, uint32_t ticket) {
  for (void* p = s->proxy_waiters; p; p = *static_cast<void**>(p))
    if (static_cast<proxy_waiter_t*>(p)->ticket == ticket)
      return static_cast<proxy_waiter_t*>(p);
  return nullptr;
}

int proxy_request(uint32_t code, void* record) {
  scnr_t* s = scnr_global;
  const int bytes = proxy_record_bytes(code);
  if (!s || bytes < 0 || (bytes > 0 && !record))
    return 0;
  if (!s->proxy_handle) {
    printk("SCNR: Error:  Remote request %u: the proxy channel is not open!\n", code);
    return 0;
  }
  shmiobuf* d = pbuf(bufq_get(&s->proxy_wr_free));
  if (!d)
    d = pbuf_new(nullptr);
  if (!d) {
    printk("SCNR: \nError: cannot allocate proxy buffer!\n");
    return 0;
  }
  const int carried = bytes < PROXY_DATA_BYTES ? bytes : PROXY_DATA_BYTES;
  memset(d->buf, 0, PROXY_DATA_BYTES);
  if (carried)
    memcpy(d->buf, record, static_cast<size_t>(carried));
  d->len = d->maxlen;
  proxy_waiter_t w;
  sema_init(&w.sem, 0);
  unsigned long f;
  local_irq_save(f);
  if (++s->proxy_ticket == 0)
    ++s->proxy_ticket;
  w.ticket = s->proxy_ticket;
  bufq_put(&s->proxy_waiters, &w);
  local_irq_restore(f);
  d->inband[IB_CODE] = code;
  d->inband[IB_DIR] = DIR_REQUEST;
  d->inband[IB_TICKET] = w.ticket;
  d->inband[IB_REPLYQ] = 1;
  bufq_put(&s->proxy_out, d);
  up(&s->proxy_sem);
  down_timeout(&w.sem, PROXY_REPLY_MS);
  // Once off the list no reply can reach it; one that came first is taken below.
  bufq_remove(&s->proxy_waiters, &w);
  shmiobuf* r = pbuf(bufq_get(&w.replies));
  if (!r) {
    printk("SCNR: Error:  Remote request %u got no reply in %ld ms!\n", code, PROXY_REPLY_MS);
    return 0;
  }
  int result = r->inband[IB_RESULT] != 0;
  if (result && carried)
    memcpy(record, r->buf, static_cast<size_t>(carried));
  if (result && bytes > carried)
    memset(static_cast<uint8_t*>(record) + carried, 0, static_cast<size_t>(bytes - carried));
  pbuf_clear(r);
  bufq_put(&s->proxy_wr_free, r);
  return result;
}

void reply_drop(scnr_t* s, shmiobuf* rep) {
  pbuf_clear(rep);
  rep->len = 0;
  bufq_put(&s->proxy_rd_free, rep);
}

// Replies to the requests they answer (same code, oldest request first). A reply that finds
// no request waits for the next pass while requests are still on their way back from the
// channel; otherwise it answers nothing and is dropped.
void match_replies(scnr_t* s) {
  void* aside = nullptr;
  while (s->proxy_replies) {
    shmiobuf* rep = pbuf(bufq_get(&s->proxy_replies));
    shmiobuf* req = nullptr;
    while (shmiobuf* p = pbuf(bufq_get(&s->proxy_pending))) {
      if (p->inband[IB_CODE] == rep->inband[IB_CODE]) {
        req = p;
        break;
      }
      bufq_put(&aside, p);
    }
    while (void* p = bufq_get(&aside))
      bufq_put(&s->proxy_pending, p);
    if (!req && s->proxy_in_flight) {
      unsigned long f;
      local_irq_save(f);
      rep->next = static_cast<shmiobuf*>(s->proxy_replies);
      s->proxy_replies = rep;
      local_irq_restore(f);
      break;
    }
    if (!req) {
      printk("SCNR: Error:  Proxy reply (command=%u) for no request: dropped\n", rep->inband[IB_CODE]);
      reply_drop(s, rep);
      continue;
    }
    const bool ok = proxy_reply_ok(rep->inband[IB_CODE], rep->len);
    if (!ok)
      printk("SCNR: Error:  Bad proxy reply (command=%u, %u bytes): the request fails\n", rep->inband[IB_CODE], rep->len);
    unsigned long f;
    local_irq_save(f);
    proxy_waiter_t* w = req->inband[IB_TICKET] && req->inband[IB_REPLYQ] ? waiter_of(s, req->inband[IB_TICKET]) : nullptr;
    if (w) {
      req->inband[IB_RESULT] = ok ? rep->inband[IB_RESULT] : 0;
      memcpy(req->buf, rep->buf, PROXY_DATA_BYTES);
      bufq_put(&w->replies, req);
      up(&w->sem);
    }
    local_irq_restore(f);
    if (!w) {
      printk("SCNR: No wake Q/sem for command=%d\n", static_cast<int>(req->inband[IB_CODE]));
      pbuf_clear(req);
      bufq_put(&s->proxy_wr_free, req);
    }
    reply_drop(s, rep);
  }
}

// Requests whose requester has given up (its bound passed) go back to the free list.
void drop_stale(scnr_t* s) {
  void* keep = nullptr;
  while (shmiobuf* p = pbuf(bufq_get(&s->proxy_pending))) {
    unsigned long f;
    local_irq_save(f);
    bool waited = waiter_of(s, p->inband[IB_TICKET]) != nullptr;
    local_irq_restore(f);
    if (waited) {
      bufq_put(&keep, p);
    } else {
      pbuf_clear(p);
      bufq_put(&s->proxy_wr_free, p);
    }
  }
  s->proxy_pending = keep;
}

void call_failed(const char* what) { printk("SCNR: Error proxy call %s failed!\n", what); }

// Answers one request of the remote side; false when no output buffer could be made.
bool answer(scnr_t* s, shmiobuf* d) {
  const uint32_t code = d->inband[IB_CODE], dir = d->inband[IB_DIR];
  if (d->len < PROXY_DATA_BYTES)
    memset(d->buf + d->len, 0, PROXY_DATA_BYTES - d->len);
  int result = 0;
  if (dir == DIR_REQUEST && proxy_request_ok(code, d->len))
    result = scnrproxyif(code, d->buf);
  else
    printk("SCNR: Error:  Bad proxy request (command=%u, direction=%u, %u bytes): answered with failure\n", code, dir,
           d->len);
  shmiobuf* r = pbuf(bufq_get(&s->proxy_wr_free));
  if (!r) {
    printk("SCNR: \nError:  Out of proxy output buffers!\n");
    bool no_desc = false;
    r = pbuf_new(&no_desc);
    if (!r) {
      printk(no_desc ? "SCNR: \nError: cannot allocate proxy header!\n" : "SCNR: \nError: cannot allocate proxy buffer!\n");
      pbuf_clear(d);
      bufq_put(&s->proxy_rd_free, d);
      return false;
    }
  }
  r->len = r->maxlen;
  r->inband[IB_CODE] = code;
  r->inband[IB_DIR] = DIR_REPLY;
  r->inband[IB_RESULT] = static_cast<uint32_t>(result);
  memcpy(r->buf, d->buf, PROXY_DATA_BYTES);
  bufq_put(&s->proxy_out, r);
  pbuf_clear(d);
  d->len = 0;
  bufq_put(&s->proxy_rd_free, d);
  return true;
}

// What the channel still holds comes back to the lists, then the end is given up.
void proxy_close(scnr_t* s) {
  shmiobd_dev* h = s->proxy_handle;
  shmiobuf* got = nullptr;
  if (shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_RD_RECLAIM, &got))
    while (shmiobuf* d = got) {
      got = d->next;
      pbuf_clear(d);
      bufq_put(&s->proxy_rd_free, d);
    }
  got = nullptr;
  if (shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_WR_RECLAIM, &got))
    while (shmiobuf* d = got) {
      got = d->next;
      pbuf_clear(d);
      bufq_put(&s->proxy_wr_free, d);
    }
  s->proxy_handle = nullptr;
  shmiobd_close(h, PROXY_CHANNEL);
}

}  // namespace

int proxy_record_bytes(uint32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 7:
    case 8:
    case 12:
    case 15:
    case 17: return 0;
    case 3: return 92;
    case 6: return 40;
    case 10:
    case 11:
    case 20: return 4;
    case 13:
    case 14: return static_cast<int>(sizeof(scnr_xfer_t));
    case 16: return static_cast<int>(sizeof(hist_text_t));
    case 18:
    case 19: return static_cast<int>(sizeof(scnr_devval_t));
    default: return -1;
  }
}

bool proxy_request_ok(uint32_t code, uint32_t len) {
  if (len > PROXY_DATA_BYTES)
    return false;
  if (code == 0)
    return len >= PROXY_ATTACH_WORDS * 4;
  if (code == 4)
    return len >= PROXY_STAT_BYTES - 4;
  return false;
}

bool proxy_reply_ok(uint32_t code, uint32_t len) {
  const int bytes = proxy_record_bytes(code);
  const uint32_t need = bytes < PROXY_DATA_BYTES ? static_cast<uint32_t>(bytes) : PROXY_DATA_BYTES;
  return bytes >= 0 && len >= need && len <= PROXY_DATA_BYTES;
}

bool proxy_take(scnr_t* s, shmiobuf* d) {
  s->remote_active = 1;
  if (d->inband[IB_DIR] == DIR_REPLY) {
    bufq_put(&s->proxy_replies, d);
    return true;
  }
  return answer(s, d);
}

void proxy_settle(scnr_t* s) {
  match_replies(s);
  drop_stale(s);
}

int scnrproxyif(uint32_t code, void* record) {
  scnr_t* s = scnr_global;
  if (!s || !record)
    return 0;
  if (code == 0)
    return attach(s, static_cast<const uint32_t*>(record));
  if (code == 4)
    return status(s, static_cast<const uint32_t*>(record));
  return 0;
}
EXPORT_SYMBOL(scnrproxyif);

int proxy_alloc(scnr_t* s) {
  if (s->scnr_link != LINK_REMOTE)
    return 1;
  for (void** list : {&s->proxy_rd_free, &s->proxy_wr_free}) {
    for (int i = 0; i < PROXY_BUFS; i++) {
      bool no_desc = false;
      shmiobuf* d = pbuf_new(&no_desc);
      if (no_desc)
        continue;
      if (!d) {
        printk("SCNR: Error: cannot alloc proxy buf!\n");
        return 0;
      }
      bufq_put(list, d);
    }
  }
  for (int i = 0; i < PROXY_STAT_BUFS; i++) {
    void* b = scnr_zalloc(PROXY_STAT_BYTES);
    if (!b) {
      printk("SCNR: Error:  cannot allocate proxy stat buf!\n");
      return 0;
    }
    bufq_put(&s->proxy_stat_free, b);
  }
  return 1;
}

void proxy_free(scnr_t* s) {
  for (void** list : {&s->proxy_rd_free, &s->proxy_wr_free, &s->proxy_out, &s->proxy_pending, &s->proxy_replies})
    while (shmiobuf* d = pbuf(bufq_get(list)))
      pbuf_delete(d);
  for (void** list : {&s->proxy_stat_free, &s->proxy_stat_q})
    while (void* b = bufq_get(list))
      kfree(b);
}

int scnr_proxy(void* arg) {
  scnr_t* s = static_cast<scnr_t*>(arg);
  daemonize("scnr_proxy");
  shmiobd_dev* h = shmiobd_open("shmio", PROXY_CHANNEL, 0);
  if (!h) {
    printk("SCNR: Error:  Could not open shmio channel %d for proxy\n", PROXY_CHANNEL);
    return 0;
  }
  s->proxy_handle = h;
  if (!shmiobd_select(h, PROXY_CHANNEL, &s->proxy_sem, &s->proxy_sem, &s->proxy_sem))
    printk("SCNR: Error:  Back-door proxy select failed!\n");
  for (;;) {
    proxy_settle(s);
    if (s->proxy_rd_free) {
      unsigned long f;
      local_irq_save(f);
      shmiobuf* chain = pbuf(s->proxy_rd_free);
      s->proxy_rd_free = nullptr;
      local_irq_restore(f);
      if (!shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_RD_EMPTY, &chain)) {
        call_failed("SHMIOIOCTL_RD_EMPTY");
        while (shmiobuf* d = chain) {  // not taken: kept for the next pass
          chain = d->next;
          bufq_put(&s->proxy_rd_free, d);
        }
      }
    }
    unsigned long f;
    local_irq_save(f);
    shmiobuf* out = pbuf(s->proxy_out);
    s->proxy_out = nullptr;
    local_irq_restore(f);
    if (out) {
      uint32_t requests = 0;
      for (shmiobuf* d = out; d; d = d->next)
        requests += d->inband[IB_DIR] == DIR_REQUEST;
      if (shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_WR_FULL, &out)) {
        s->proxy_in_flight += requests;
      } else {
        call_failed("SHMIOIOCTL_WR_FULL");
        // Not taken: requests wait as pending (their requesters' bounds end them), replies
        // are lost to the remote side's own bound.
        while (shmiobuf* d = out) {
          out = d->next;
          if (d->inband[IB_DIR] == DIR_REQUEST) {
            bufq_put(&s->proxy_pending, d);
          } else {
            pbuf_clear(d);
            bufq_put(&s->proxy_wr_free, d);
          }
        }
      }
    }
    if (down_interruptible(&s->proxy_sem) < 0 || signal_pending())
      break;
    shmiobuf* sent = nullptr;
    if (!shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_WR_EMPTY, &sent))
      call_failed("SHMIOIOCTL_WR_EMPTY");
    while (shmiobuf* d = sent) {
      sent = d->next;
      if (d->inband[IB_DIR] == DIR_REQUEST) {
        if (s->proxy_in_flight)
          s->proxy_in_flight--;
        bufq_put(&s->proxy_pending, d);
      } else {
        pbuf_clear(d);
        bufq_put(&s->proxy_wr_free, d);
      }
    }
    shmiobuf* got = nullptr;
    if (!shmiobd_ioctl(h, PROXY_CHANNEL, SHMIOIOCTL_RD_FULL, &got))
      call_failed("SHMIOIOCTL_RD_FULL");
    bool alive = true;
    while (shmiobuf* d = got) {
      got = d->next;
      d->next = nullptr;
      if (alive) {
        alive = proxy_take(s, d);
      } else {
        pbuf_clear(d);
        bufq_put(&s->proxy_rd_free, d);
      }
    }
    if (!alive)
      break;
  }
  proxy_close(s);
  return 0;
}
