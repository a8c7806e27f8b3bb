#include "shmioMemory.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "armPhysMem.h"

extern "C" void* __real_mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset);

namespace shmiosim {
namespace {

struct Mapping {
  uintptr_t end;
  uint32_t phys;
};

struct Memory {
  std::mutex lock;
  std::map<uint32_t, uint32_t> allocs;                                      // phys -> bytes
  std::map<uintptr_t, Mapping> maps;                                        // caller address -> end, phys
  std::unordered_map<const shmiobuf*, std::pair<uint32_t, uint32_t>> held;  // phys, bytes
  std::weak_ptr<View> own;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<View>> peers;
};

Memory& mem() {
  static auto* m = new Memory;  // never destroyed: engines may run at exit
  return *m;
}

// Called with the lock held.
bool insideAlloc(Memory& m, uint64_t phys, uint64_t len) {
  auto it = m.allocs.upper_bound(static_cast<uint32_t>(phys));
  if (phys > UINT32_MAX || it == m.allocs.begin()) return false;
  --it;
  return phys >= it->first && phys + len <= uint64_t(it->first) + it->second;
}

bool translateLocked(Memory& m, uintptr_t a, uint32_t len, uint32_t* phys) {
  auto it = m.maps.upper_bound(a);
  if (it == m.maps.begin()) return false;
  --it;
  if (a < it->first || uint64_t(a) + len > it->second.end) return false;
  uint64_t p = uint64_t(it->second.phys) + (a - it->first);
  if (!insideAlloc(m, p, len)) return false;
  *phys = static_cast<uint32_t>(p);
  return true;
}

std::shared_ptr<View> mapWhole(int fd) {
  void* m = __real_mmap64(nullptr, armdev::kPhysBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return nullptr;
  return std::make_shared<View>(static_cast<uint8_t*>(m));
}

}  // namespace

View::~View() { munmap(base_, armdev::kPhysBytes); }

uint8_t* View::at(uint32_t phys, uint32_t len) const {
  if (phys < armdev::kPhysBase) return nullptr;
  uint64_t off = phys - armdev::kPhysBase;
  if (off + len > armdev::kPhysBytes) return nullptr;
  return base_ + off;
}

int memAlloc(uint32_t size, uint32_t* phys) {
  const uint32_t bytes = size / SHMIO_PAGE * SHMIO_PAGE;
  if (bytes == 0) return -ENOMEM;
  uint32_t p = 0;
  int rc = armdev::physAlloc(bytes, &p);
  if (rc < 0) return rc == -EINVAL ? -ENOMEM : rc;
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  m.allocs[p] = bytes;
  *phys = p;
  return 0;
}

int memFree(uint32_t size, uint32_t phys) {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.allocs.find(phys);
  if (it == m.allocs.end() || size / SHMIO_PAGE * SHMIO_PAGE != it->second) return -EINVAL;
  const uint64_t end = uint64_t(phys) + it->second;
  for (const auto& h : m.held) {
    if (h.second.first >= phys && h.second.first < end) return -EBUSY;
  }
  for (auto mp = m.maps.begin(); mp != m.maps.end();) {
    if (mp->second.phys >= phys && mp->second.phys < end)
      mp = m.maps.erase(mp);
    else
      ++mp;
  }
  m.allocs.erase(it);
  return armdev::physFree(phys);
}

int memMap(void* addr, size_t len, int prot, int flags, uint64_t phys, void** mapped) {
  Memory& m = mem();
  {
    std::lock_guard<std::mutex> g(m.lock);
    if (len == 0 || !insideAlloc(m, phys, len)) return -EINVAL;
  }
  int rc = armdev::physMap(addr, len, prot, flags, phys, mapped);
  if (rc < 0) return rc;
  const uintptr_t a = reinterpret_cast<uintptr_t>(*mapped);
  const uintptr_t end = a + len;
  std::lock_guard<std::mutex> g(m.lock);
  // Mappings that this one replaced (the caller unmapped them) are gone.
  auto it = m.maps.lower_bound(a);
  if (it != m.maps.begin() && std::prev(it)->second.end > a) --it;
  while (it != m.maps.end() && it->first < end) it = m.maps.erase(it);
  m.maps[a] = Mapping{end, static_cast<uint32_t>(phys)};
  return 0;
}

int memTranslate(const void* addr, uint32_t len, uint32_t* phys) {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  return translateLocked(m, reinterpret_cast<uintptr_t>(addr), len, phys) ? 0 : -EINVAL;
}

std::shared_ptr<View> ownView() {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  if (auto v = m.own.lock()) return v;
  int fd = armdev::physShareFd();
  if (fd < 0) return nullptr;
  auto v = mapWhole(fd);
  m.own = v;
  return v;
}

std::shared_ptr<View> viewOf(int fd) {
  struct stat theirs, mine;
  int ownFd = armdev::physShareFd();
  if (fd < 0 || ownFd < 0 || fstat(fd, &theirs) != 0 || fstat(ownFd, &mine) != 0) return nullptr;
  if (theirs.st_size < static_cast<off_t>(armdev::kPhysBytes)) return nullptr;
  if (theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino) return ownView();
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  auto key = std::make_pair(theirs.st_dev, theirs.st_ino);
  if (auto v = m.peers[key].lock()) return v;
  auto v = mapWhole(fd);
  m.peers[key] = v;
  return v;
}

int holdList(shmiobuf* head, bool write, std::vector<Held>* out) {
  out->clear();
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  std::unordered_set<const shmiobuf*> seen;
  for (shmiobuf* d = head; d != nullptr; d = d->next) {
    if (out->size() == SHMIO_MAX_CHAIN || !seen.insert(d).second) return -EINVAL;
    if (m.held.count(d)) return -EINVAL;
    const uint32_t span = write && d->len > d->maxlen ? d->len : d->maxlen;
    uint32_t phys = 0;
    if (!translateLocked(m, reinterpret_cast<uintptr_t>(d->buf), span, &phys)) return -EINVAL;
    out->push_back(Held{d, phys, 0});
  }
  for (const Held& h : *out) {
    const uint32_t span = write && h.d->len > h.d->maxlen ? h.d->len : h.d->maxlen;
    m.held[h.d] = {h.phys, span};
  }
  return 0;
}

void release(const shmiobuf* d) {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  m.held.erase(d);
}

size_t heldCount() {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  return m.held.size();
}

}  // namespace shmiosim

namespace shmiosim {

uint64_t allocatedBytes() {
  Memory& m = mem();
  std::lock_guard<std::mutex> g(m.lock);
  uint64_t total = 0;
  for (const auto& a : m.allocs) total += a.second;
  return total;
}

}  // namespace shmiosim
