// The image pipe's strips to the formatter over a shared-memory channel.
#include "stripSender.h"

#include "shmioSim.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

namespace armdrv {
namespace {

// Each next pointer is read before it is cleared, so the walk goes on while every descriptor comes
// out single. A null head gives an empty vector.
std::vector<shmiobuf*> unlinkChain(shmiobuf* head) {
  std::vector<shmiobuf*> out;
  while (head != nullptr) {
    shmiobuf* next = head->next;
    head->next = nullptr;
    out.push_back(head);
    head = next;
  }
  return out;
}

}  // namespace

StripSender::~StripSender() {
  std::lock_guard<std::mutex> g(lock_);
  release();
}

bool StripSender::farEnd() const { return shmiosim::farEndOpen("shmiob", channel_) == 1; }

void StripSender::collect() {
  shmiobuf* head = nullptr;
  if (ioctl(fd_, SHMIOIOCTL_WR_EMPTY, &head) != 0) return;
  for (shmiobuf* d : unlinkChain(head)) free_.push_back(d);
}

// Finished buffers are collected first, then those still queued are taken back, so afterwards
// free_ holds both kinds.
void StripSender::reclaim() {
  collect();
  shmiobuf* head = nullptr;
  if (ioctl(fd_, SHMIOIOCTL_WR_RECLAIM, &head) != 0) return;
  for (shmiobuf* d : unlinkChain(head)) free_.push_back(d);
}

// The order matters: buffers come back before their memory is unmapped, and the memory is freed
// before close because the ioctl needs the descriptor. With no channel open it does nothing, so
// repeated calls are harmless.
void StripSender::release() {
  if (fd_ < 0) return;
  reclaim();
  if (base_ != nullptr) {
    munmap(base_, bytes_);
    shmiocontigreq req{bytes_, phys_};
    ioctl(fd_, SHMIOIOCTL_FREE_CONTIG, &req);
  }
  base_ = nullptr;
  bytes_ = bufBytes_ = 0;
  descs_.clear();
  free_.clear();
  close(fd_);
  fd_ = -1;
  channel_ = -1;
}

bool StripSender::prepare(int channel, uint32_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (channel != channel_) release();
  if (channel < 0 || channel >= SHMIO_MAX_CHANNELS || bytes == 0) return false;
  if (fd_ < 0) {
    const std::string path = "/dev/shmiob" + std::to_string(channel);
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) return false;
    channel_ = channel;
  }
  // What an earlier job's formatter did not take is not this job's.
  reclaim();
  // The buffers only grow: a job with smaller strips reuses the mapping and descriptors as they
  // are.
  if (bytes <= bufBytes_) return true;
  if (base_ != nullptr) {
    munmap(base_, bytes_);
    shmiocontigreq old{bytes_, phys_};
    if (ioctl(fd_, SHMIOIOCTL_FREE_CONTIG, &old) != 0) {
      // Still in use: keep going without strips rather than leak a mapping.
      base_ = nullptr;
      bytes_ = bufBytes_ = 0;
      descs_.clear();
      free_.clear();
      return false;
    }
    base_ = nullptr;
  }
  // Each buffer is rounded up to 64 bytes, so 1000 becomes 1063 / 64 * 64 = 1024; the whole block
  // is then rounded up to full pages.
  const uint32_t each = (bytes + 63) / 64 * 64;
  bytes_ = (each * kBuffers + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE;
  shmiocontigreq req{bytes_, 0};
  void* m = MAP_FAILED;
  if (ioctl(fd_, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0 ||
      (m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, req.phys)) == MAP_FAILED) {
    // phys starts at 0, so another value means the allocation worked and only the mapping failed;
    // the block must then be given back.
    if (req.phys != 0) ioctl(fd_, SHMIOIOCTL_FREE_CONTIG, &req);
    bytes_ = bufBytes_ = 0;
    descs_.clear();
    free_.clear();
    return false;
  }
  phys_ = req.phys;
  base_ = static_cast<uint8_t*>(m);
  bufBytes_ = each;
  // free_ points into descs_, so the vector may be resized only together with a cleared free_.
  descs_.assign(kBuffers, shmiobuf{});
  free_.clear();
  for (int i = 0; i < kBuffers; i++) {
    descs_[size_t(i)].buf = base_ + uint32_t(i) * each;
    descs_[size_t(i)].maxlen = each;
    free_.push_back(&descs_[size_t(i)]);
  }
  return true;
}

bool StripSender::wait(const std::function<bool()>& done, int waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Collecting comes before the test because done() looks at free_, which changes only here.
    collect();
    if (done()) return true;
    if (!farEnd() || std::chrono::steady_clock::now() > until) {
      reclaim();
      return false;
    }
    fd_set w;
    FD_ZERO(&w);
    FD_SET(fd_, &w);
    // The 20 ms limit makes the loop look at the far end and the deadline again even if no buffer
    // comes back.
    timeval t{0, 20000};
    select(fd_ + 1, nullptr, &w, nullptr, &t);
  }
}

bool StripSender::send(uint32_t len, const uint32_t inband[8], const std::function<void(uint8_t*)>& fill, int waitMs) {
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ < 0 || base_ == nullptr || len > bufBytes_ || !farEnd()) return false;
  if (!wait([this] { return !free_.empty(); }, waitMs)) return false;
  shmiobuf* d = free_.back();
  free_.pop_back();
  fill(d->buf);
  d->len = len;
  memcpy(d->inband, inband, sizeof d->inband);
  d->next = nullptr;
  shmiobuf* head = d;
  if (ioctl(fd_, SHMIOIOCTL_WR_FULL, &head) != 0) {
    // A refused buffer returns to free_; otherwise flush(), which compares the count of free
    // buffers with all descriptors, could not succeed.
    free_.push_back(d);
    return false;
  }
  return true;
}

bool StripSender::flush(int waitMs) {
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ < 0 || base_ == nullptr) return true;
  return wait([this] { return free_.size() == descs_.size(); }, waitMs);
}

}  // namespace armdrv
