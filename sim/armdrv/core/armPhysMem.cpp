/*
 * Backs the board's physical memory with one memfd and hands out page-rounded ranges of it by
 * first fit. Two maps keyed by file offset divide the file into free and used ranges: physAlloc
 * moves a range to the used map, and physFree moves it back and joins it with free neighbours. The
 * file is made on first need by physAlloc, physShareFd or physMap, and one lock guards the
 * descriptor and both maps.
 */
#include "armPhysMem.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void* __real_mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset);

namespace armdev {
namespace {

struct PhysMem {
  std::mutex lock;
  int fd = -1;
  std::map<uint32_t, uint32_t> free{{0, kPhysBytes}};  // offset -> bytes, never adjacent
  std::map<uint32_t, uint32_t> used;                   // offset -> bytes
};

// Never deleted, so the memory stays usable while static objects are destroyed at exit.
PhysMem& phys() {
  static auto* p = new PhysMem;
  return *p;
}

// Called with the lock held.
int ensureFile(PhysMem& p) {
  if (p.fd >= 0) return 0;
  int fd = memfd_create("armphys", MFD_CLOEXEC);
  if (fd < 0) return -errno;
  if (ftruncate(fd, kPhysBytes) != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  p.fd = fd;
  return 0;
}

uint32_t pageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

int physAlloc(uint32_t bytes, uint32_t* phys) {
  if (bytes == 0 || phys == nullptr) return -EINVAL;
  const uint32_t page = pageSize();
  if (bytes > kPhysBytes) return -ENOMEM;
  // With 4096-byte pages, 5000 becomes 8192. The size check above keeps this sum within 32 bits.
  const uint32_t rounded = (bytes + page - 1) / page * page;
  PhysMem& p = armdev::phys();
  std::lock_guard<std::mutex> g(p.lock);
  if (int rc = ensureFile(p); rc < 0) return rc;
  for (auto it = p.free.begin(); it != p.free.end(); ++it) {
    if (it->second < rounded) continue;
    const uint32_t off = it->first;
    const uint32_t left = it->second - rounded;
    p.free.erase(it);
    if (left > 0) p.free[off + rounded] = left;
    p.used[off] = rounded;
    *phys = kPhysBase + off;
    return 0;
  }
  return -ENOMEM;
}

int physFree(uint32_t phys) {
  PhysMem& p = armdev::phys();
  std::lock_guard<std::mutex> g(p.lock);
  if (phys < kPhysBase) return -EINVAL;
  auto it = p.used.find(phys - kPhysBase);
  if (it == p.used.end()) return -EINVAL;
  uint32_t off = it->first;
  uint32_t len = it->second;
  p.used.erase(it);
  // The host gets the pages back; the range reads zero from now on.
  (void)fallocate(p.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len);
  // The first free range behind the block; if it starts right at the block's end, both become one.
  auto next = p.free.lower_bound(off);
  if (next != p.free.end() && next->first == off + len) {
    len += next->second;
    next = p.free.erase(next);
  }
  if (next != p.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == off) {
      prev->second += len;
      return 0;
    }
  }
  p.free[off] = len;
  return 0;
}

int physShareFd() {
  PhysMem& p = armdev::phys();
  std::lock_guard<std::mutex> g(p.lock);
  if (int rc = ensureFile(p); rc < 0) return rc;
  return p.fd;
}

int physMap(void* addr, size_t len, int prot, int flags, uint64_t phys, void** mapped) {
  const uint64_t page = pageSize();
  if (len == 0 || phys < kPhysBase || phys % page != 0) return -EINVAL;
  const uint64_t off = phys - kPhysBase;
  // Subtracting instead of adding phys + len avoids wrap-around. An offset equal to kPhysBytes
  // fails too, as len is above 0.
  if (off > kPhysBytes || len > kPhysBytes - off) return -EINVAL;
  PhysMem& p = armdev::phys();
  int fd;
  {
    std::lock_guard<std::mutex> g(p.lock);
    if (int rc = ensureFile(p); rc < 0) return rc;
    fd = p.fd;
  }
  // A private mapping would keep writes from reaching other users of the file.
  flags = (flags & ~(MAP_PRIVATE | MAP_LOCKED)) | MAP_SHARED;
  void* m = __real_mmap64(addr, len, prot, flags, fd, static_cast<off64_t>(off));
  if (m == MAP_FAILED) return -errno;
  *mapped = m;
  return 0;
}

}  // namespace armdev
