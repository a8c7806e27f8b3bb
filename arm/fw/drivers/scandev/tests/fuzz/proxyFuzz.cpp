// The proxy's handling of what arrives on channel 15, fed records a peer makes up: byte 0
// sets the board's FPGA flags, then each step is an operation byte and its fields:
//   0: a record filled into the next free receive buffer: code, direction, length (two
//      bytes, up to 600: the channel cuts it to the buffer), then up to that many data bytes
//   1: a request of this side waiting for its reply: code, ticket byte (no requester waits)
//   2: the requests of this side still with the channel: count byte
//   3: the matching pass
// Every request is answered once, with failure when its record is bad; every descriptor is
// on exactly one list afterwards; the status buffers stay ten; the mode table stays in its
// 32 entries.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "scnr.h"
#include "shmio.h"

namespace {

size_t count(void* head, std::set<void*>* seen) {
  size_t n = 0;
  for (void* p = head; p; p = *static_cast<void**>(p)) {
    if (!seen->insert(p).second)
      abort();  // on two lists, or a cycle
    n++;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  kreset();
  scnr_t* s = scnr_alloc();
  if (!s)
    return 0;
  scnr_global = s;
  s->scnr_link = LINK_REMOTE;
  s->if_fpga = data[0] & 1;
  s->fpga_halfres = (data[0] >> 1) & 1;
  sema_init(&s->attr_valid_sem, 0);
  if (!proxy_alloc(s))
    abort();
  size_t at = 1, made = 6, requests = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    switch (byte() % 4) {
      case 0: {
        shmiobuf* d = static_cast<shmiobuf*>(bufq_get(&s->proxy_rd_free));
        if (!d)
          break;
        d->inband[0] = byte() % 24;
        d->inband[1] = byte() % 3;
        uint32_t len = (byte() | uint32_t(byte()) << 8) % 601;
        if (len > d->maxlen)
          len = d->maxlen;
        d->len = len;
        for (uint32_t i = 0; i < len; i++)
          d->buf[i] = byte();
        if (d->inband[1] != 1)
          requests++;
        size_t before = 0;
        for (void* p = s->proxy_wr_free; p; p = *static_cast<void**>(p))
          before++;
        if (!proxy_take(s, d))
          abort();  // allocation does not fail here
        if (d->inband[1] != 1 && before == 0)
          made++;  // the pool grew by one output descriptor
        break;
      }
      case 1: {
        shmiobuf* d = static_cast<shmiobuf*>(bufq_get(&s->proxy_wr_free));
        if (!d)
          break;
        d->inband[0] = byte() % 24;
        d->inband[1] = 0;
        d->inband[6] = byte();
        d->inband[7] = 1;
        bufq_put(&s->proxy_pending, d);
        break;
      }
      case 2:
        s->proxy_in_flight = byte() % 3;
        break;
      default:
        proxy_settle(s);
        break;
    }
  }
  s->proxy_in_flight = 0;
  proxy_settle(s);
  if (s->proxy_pending || s->proxy_replies)
    abort();  // no requester waits: nothing stays
  std::set<void*> seen;
  size_t out = 0;
  for (void* p = s->proxy_out; p; p = *static_cast<void**>(p)) {
    const shmiobuf* r = static_cast<const shmiobuf*>(p);
    if (r->inband[1] != 1 || r->len != r->maxlen)
      abort();
    if (r->inband[2] && !proxy_request_ok(r->inband[0], 576))
      abort();  // only an attach or a status can succeed
    out++;
  }
  if (out != requests)
    abort();
  size_t all = count(s->proxy_rd_free, &seen) + count(s->proxy_wr_free, &seen) + count(s->proxy_out, &seen);
  if (all != made)
    abort();
  std::set<void*> stats;
  if (count(s->proxy_stat_free, &stats) + count(s->proxy_stat_q, &stats) != 10)
    abort();
  if (s->kind_params[25] < 0 || s->kind_params[25] > 32)
    abort();
  scnr_global = nullptr;
  scnr_free(s);
  return 0;
}
