// The kernel clients' calls (shmioKernel.h) over the channel core: a client's descriptors
// travel as shadows whose buffers are pages of board memory.
#include "shmioKernel.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "armKernel.h"
#include "shmioChannel.h"
#include "shmioLog.h"
#include "shmioMemory.h"

namespace {

// One client descriptor's stand-in: a descriptor of board memory the channel can take.
struct Shadow {
  shmiobuf d = {};
  uint32_t phys = 0;
  uint32_t bytes = 0;  // whole pages
  void* map = nullptr;
  shmiobuf* client = nullptr;  // while the driver holds it
};

constexpr uint32_t kUnfilled = 0xFFFFFFFFu;  // a posted read shadow's len until it is filled

}  // namespace

struct shmiobd_dev {
  int link = 0;
  int channel = 0;
  std::unique_ptr<shmiosim::End> end;
  std::mutex lock;     // the shadows; held around the end's commands
  std::mutex semLock;  // the semaphores; taken by the end's listener under the end's lock
  semaphore* sems[3] = {};
  std::map<shmiobuf*, std::unique_ptr<Shadow>> shadows;  // by client descriptor
  std::map<shmiobuf*, Shadow*> byShadow;                 // by the shadow's own descriptor
  std::unordered_set<shmiobuf*> held;                    // client descriptors with the driver

  ~shmiobd_dev() {
    for (auto& s : shadows) {
      munmap(s.second->map, s.second->bytes);
      shmiosim::memFree(s.second->bytes, s.second->phys);
    }
  }
};

namespace {

struct Clients {
  std::mutex lock;
  std::set<shmiobd_dev*> open;
};

Clients& clients() {
  static auto* c = new Clients;  // never destroyed: engines may run at exit
  return *c;
}

bool registered(shmiobd_dev* h, int channel) {
  Clients& c = clients();
  std::lock_guard<std::mutex> g(c.lock);
  return h != nullptr && c.open.count(h) && h->channel == channel;
}

int linkOf(const char* name) {
  for (int link = 0; name && link < shmiosim::kLinks; link++) {
    if (strcmp(name, shmiosim::linkName(link)) == 0) return link;
  }
  return 0;
}

// The shadow of `d` with room for `span` bytes (made or grown), or null.
Shadow* shadowOf(shmiobd_dev* h, shmiobuf* d, uint32_t span) {
  auto& slot = h->shadows[d];
  if (slot && slot->bytes >= span) return slot.get();
  const uint32_t bytes = std::max<uint32_t>(SHMIO_PAGE, (span + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE);
  auto s = std::make_unique<Shadow>();
  if (shmiosim::memAlloc(bytes, &s->phys) < 0) return nullptr;
  if (shmiosim::memMap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, s->phys, &s->map) < 0) {
    shmiosim::memFree(bytes, s->phys);
    return nullptr;
  }
  s->bytes = bytes;
  if (slot) {
    h->byShadow.erase(&slot->d);
    munmap(slot->map, slot->bytes);
    shmiosim::memFree(slot->bytes, slot->phys);
  }
  slot = std::move(s);
  h->byShadow[&slot->d] = slot.get();
  return slot.get();
}

// Hands a client list to the channel as shadows: all or nothing.
bool handOver(shmiobd_dev* h, shmiobuf* head, bool write) {
  std::vector<shmiobuf*> list;
  std::unordered_set<shmiobuf*> seen;
  for (shmiobuf* d = head; d != nullptr; d = d->next) {
    if (list.size() == SHMIO_MAX_CHAIN || !seen.insert(d).second || h->held.count(d)) return false;
    const uint32_t span = write ? std::max(d->len, d->maxlen) : d->maxlen;
    if (span > SHMIO_KERNEL_MAX_BUF || (span > 0 && d->buf == nullptr)) return false;
    list.push_back(d);
  }
  std::vector<Shadow*> shadows;
  for (shmiobuf* d : list) {
    Shadow* s = shadowOf(h, d, write ? std::max(d->len, d->maxlen) : d->maxlen);
    if (!s) return false;
    shadows.push_back(s);
  }
  for (size_t i = 0; i < list.size(); i++) {
    Shadow* s = shadows[i];
    shmiobuf* d = list[i];
    memset(&s->d, 0, sizeof s->d);
    s->d.buf = static_cast<uint8_t*>(s->map);
    s->d.maxlen = d->maxlen;
    memcpy(s->d.inband, d->inband, sizeof d->inband);
    if (write) {
      s->d.len = d->len;
      memcpy(s->d.buf, d->buf, d->len);
    } else {
      s->d.len = kUnfilled;
    }
    s->d.next = i + 1 < list.size() ? &shadows[i + 1]->d : nullptr;
    s->client = d;
  }
  shmiobuf* first = shadows.empty() ? nullptr : &shadows.front()->d;
  const int rc = write ? h->end->wrFull(first) : h->end->rdEmpty(first);
  if (rc < 0) return false;
  for (shmiobuf* d : list) h->held.insert(d);
  return true;
}

// A list the channel gave back, as the client's descriptors in the same order.
shmiobuf* takeBack(shmiobd_dev* h, shmiobuf* head, bool read) {
  shmiobuf* first = nullptr;
  shmiobuf** tail = &first;
  for (shmiobuf* d = head; d != nullptr; d = d->next) {
    auto it = h->byShadow.find(d);
    if (it == h->byShadow.end()) continue;  // not ours: cannot happen
    Shadow* s = it->second;
    shmiobuf* c = s->client;
    s->client = nullptr;
    h->held.erase(c);
    if (read && s->d.len != kUnfilled) {
      const uint32_t n = std::min(s->d.len, c->maxlen);
      memcpy(c->buf, s->d.buf, n);
      c->len = n;
      memcpy(c->inband, s->d.inband, sizeof c->inband);
    }
    *tail = c;
    tail = &c->next;
  }
  *tail = nullptr;
  return first;
}

}  // namespace

shmiobd_dev* shmiobd_open(const char* name, int channel, int) {
  if (channel < 0 || channel >= SHMIO_MAX_CHANNELS) {
    shmiosim::klog("SHMIO: Error.  Minor number=%d, but max supported=%d\n", channel, SHMIO_MAX_CHANNELS);
    return nullptr;
  }
  auto h = std::make_unique<shmiobd_dev>();
  h->link = linkOf(name);
  h->channel = channel;
  if (shmiosim::End::open(h->link, channel, &h->end) < 0) return nullptr;  // the end logs EBUSY
  shmiobd_dev* raw = h.get();
  h->end->setListener([raw](uint32_t events) {
    // The end's lock may be held: only the semaphores are touched.
    std::lock_guard<std::mutex> g(raw->semLock);
    const uint32_t bits[3] = {shmiosim::kEventReceived, shmiosim::kEventSent, shmiosim::kEventPeer};
    for (int i = 0; i < 3; i++) {
      if ((events & bits[i]) && raw->sems[i]) up(raw->sems[i]);
    }
  });
  Clients& c = clients();
  std::lock_guard<std::mutex> g(c.lock);
  c.open.insert(raw);
  return h.release();
}

shmiobd_dev* shmiobd_select(shmiobd_dev* handle, int channel, semaphore* rx, semaphore* tx, semaphore* peer) {
  if (!registered(handle, channel)) {
    shmiosim::klog("SHMIO: Error.  Backdoor select on unopened or non-bd channel\n");
    return nullptr;
  }
  std::lock_guard<std::mutex> g(handle->semLock);
  handle->sems[0] = rx;
  handle->sems[1] = tx;
  handle->sems[2] = peer;
  return handle;
}

int shmiobd_ioctl(shmiobd_dev* handle, int channel, unsigned long code, shmiobuf** arg) {
  if (channel < 0 || channel >= SHMIO_MAX_CHANNELS) {
    shmiosim::klog("SHMIO: Error.  Minor number=%d, but max supported=%d\n", channel, SHMIO_MAX_CHANNELS);
    return 0;
  }
  if (!registered(handle, channel)) {
    shmiosim::klog("SHMIO: Error.  Channel %d not opened\n", channel);
    return 0;
  }
  if (arg == nullptr || shmiosim::commandFails(code)) return 0;
  std::lock_guard<std::mutex> g(handle->lock);
  shmiobuf* got = nullptr;
  switch (code) {
    case SHMIOIOCTL_WR_FULL: return handOver(handle, *arg, true) ? 1 : 0;
    case SHMIOIOCTL_RD_EMPTY: return handOver(handle, *arg, false) ? 1 : 0;
    case SHMIOIOCTL_WR_EMPTY:
      if (handle->end->wrEmpty(&got) < 0) return 0;
      *arg = takeBack(handle, got, false);
      return 1;
    case SHMIOIOCTL_WR_RECLAIM:
      if (handle->end->wrReclaim(&got) < 0) return 0;
      *arg = takeBack(handle, got, false);
      return 1;
    case SHMIOIOCTL_RD_FULL:
      if (handle->end->rdFull(&got) < 0) return 0;
      *arg = takeBack(handle, got, true);
      return 1;
    case SHMIOIOCTL_RD_RECLAIM:
      if (handle->end->rdReclaim(&got) < 0) return 0;
      *arg = takeBack(handle, got, true);
      return 1;
    default: return 0;
  }
}

int shmiobd_close(shmiobd_dev* handle, int channel) {
  {
    Clients& c = clients();
    std::lock_guard<std::mutex> g(c.lock);
    if (handle == nullptr || !c.open.count(handle) || handle->channel != channel) return -EINVAL;
    c.open.erase(handle);
  }
  handle->end->close();  // joins the engine: no listener runs after this
  delete handle;
  return 0;
}

namespace shmiosim {

void kernelClientHoldings(int* ends, size_t* held, uint64_t* bytes, const std::function<void()>& alongside) {
  *ends = 0, *held = 0, *bytes = 0;
  Clients& c = clients();
  std::lock_guard<std::mutex> g(c.lock);
  // Every client's lock at once: a kernel thread's command between two readings would make
  // the process's figures and these disagree.
  std::vector<std::unique_lock<std::mutex>> locks;
  for (shmiobd_dev* h : c.open) {
    locks.emplace_back(h->lock);
    (*ends)++;
    *held += h->held.size();
    for (const auto& s : h->shadows) *bytes += s.second->bytes;
  }
  alongside();
}

}  // namespace shmiosim
