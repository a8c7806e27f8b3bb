// Contiguous memory through a channel device: allocation in whole pages, mappings only
// inside an allocation, frees, shortage and many rounds of large blocks.
#include <sys/mman.h>

#include "armPhysMem.h"
#include "shmioTestKit.h"

using namespace shmiotest;

namespace {

// Resets phys to 0 before the call, which lets a caller see afterwards whether a refused
// allocation wrote to the record.
int alloc(int fd, uint32_t size, shmiocontigreq* req) {
  *req = shmiocontigreq{size, 0};
  return ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, req);
}

int freeContig(int fd, uint32_t size, uint32_t phys) {
  shmiocontigreq req{size, phys};
  return ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req);
}

// The physical address travels as the mmap offset. A successful mapping is removed at once, so a
// probe leaves nothing mapped.
bool mapsAt(int fd, uint32_t phys, size_t len) {
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, phys);
  if (m == MAP_FAILED) return false;
  munmap(m, len);
  return true;
}

// The log keeps earlier lines, so finding the line once would not prove that the latest call wrote
// it; callers compare counts from before and after.
size_t logCount(const std::string& line) {
  std::string log = shmiosim::kernelLog();
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
  return n;
}

TEST_F(ChannelTest, AllocationsAreWholePagesAndMappingsStayInside) {
  int fd = open("/dev/shmio0", O_RDWR);
  ASSERT_GE(fd, 0);
  const std::string failed = "SHMIO: Failed big phys allocation!\n";
  // Sizes round down to whole pages: 4095 gives no page and is refused, 6000 gives one page, 12289
  // gives three. Mapping 6000 bytes of the one-page block is refused because a mapping rounds up,
  // here to two pages.
  struct Case {
    uint32_t size;
    bool ok;
    size_t mapped;   // bytes that map (the whole pages)
    size_t refused;  // a longer mapping that does not
  } cases[] = {
      {0, false, 0, 0},
      {4095, false, 0, 0},
      {4096, true, 4096, 8192},
      {6000, true, 4096, 6000},
      {3 * 4096 + 1, true, 3 * 4096, 4 * 4096},
      {1 << 20, true, 1 << 20, (1 << 20) + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t logged = logCount(failed);
    shmiocontigreq req;
    errno = 0;
    int rc = alloc(fd, c.size, &req);
    if (!c.ok) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(req.size, c.size);
      EXPECT_EQ(req.phys, 0u) << "the record stays as it was";
      EXPECT_EQ(logCount(failed), logged + 1);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(req.size, c.size) << "the size word comes back unchanged";
    EXPECT_GE(req.phys, armdev::kPhysBase);
    EXPECT_EQ(req.phys % SHMIO_PAGE, 0u);
    EXPECT_TRUE(mapsAt(fd, req.phys, c.mapped));
    EXPECT_FALSE(mapsAt(fd, req.phys, c.refused));
    // This probe starts one page beyond the end of the block, so it shares no page with it.
    EXPECT_FALSE(mapsAt(fd, req.phys + c.mapped + SHMIO_PAGE, 4096)) << "not allocated";
    // The two wrong frees come first and must leave the allocation intact, since the correct free
    // after them has to succeed.
    EXPECT_EQ(freeContig(fd, c.size, req.phys + SHMIO_PAGE), -1);
    EXPECT_EQ(freeContig(fd, c.size + SHMIO_PAGE, req.phys), -1) << "another number of pages";
    EXPECT_EQ(freeContig(fd, c.size, req.phys), 0);
    errno = 0;
    EXPECT_EQ(freeContig(fd, c.size, req.phys), -1) << "freed twice";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(mapsAt(fd, req.phys, c.mapped)) << "no longer allocated";
  }
  close(fd);
}

// Memory that the driver still holds buffers of is not freed; a buffer in freed memory is
// refused.
TEST_F(ChannelTest, HeldMemoryIsNotFreed) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio0", 4 * SHMIO_PAGE));
  p.make(2, 1024);
  // From here the driver holds two buffers inside the block, so the free below gets EBUSY until
  // RD_RECLAIM has returned both.
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, p.all()), 0);
  shmiocontigreq req{p.size, p.phys};
  errno = 0;
  EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_FREE_CONTIG, &req), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(p.take(SHMIOIOCTL_RD_RECLAIM).size(), 2u);
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_FREE_CONTIG, &req), 0);
  errno = 0;
  // The process still has the pages mapped at this point, so the refusal depends on the allocation
  // being gone, not on a bad pointer.
  EXPECT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, p.all()), -1) << "the mapping is no longer contiguous memory";
  EXPECT_EQ(errno, EINVAL);
  munmap(p.base, p.size);
  p.base = nullptr;
}

TEST_F(ChannelTest, ShortageFailsCleanly) {
  int fd = open("/dev/shmioc0", O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<shmiocontigreq> taken;
  shmiocontigreq req;
  while (taken.size() < 64 && alloc(fd, 32 << 20, &req) == 0) taken.push_back(req);
  ASSERT_LT(taken.size(), 64u) << "the board's memory runs out";
  EXPECT_GE(taken.size(), 7u);
  // Calls the ioctl directly because alloc() would overwrite phys with 0; the marker 0x1234 shows
  // that a failed call leaves the field alone.
  req = shmiocontigreq{32 << 20, 0x1234};
  errno = 0;
  EXPECT_EQ(ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(req.phys, 0x1234u);
  EXPECT_NE(shmiosim::kernelLog().find("SHMIO: Failed big phys allocation!\n"), std::string::npos);
  for (const shmiocontigreq& t : taken) EXPECT_EQ(freeContig(fd, t.size, t.phys), 0);
  // One more block of the same size must succeed now, which shows that the frees really returned
  // memory and that the shortage left no lasting failure.
  ASSERT_EQ(alloc(fd, 32 << 20, &req), 0) << "all back";
  EXPECT_EQ(freeContig(fd, req.size, req.phys), 0);
  close(fd);
}

// 100 rounds of 128 MiB: every round gets the memory, reads zero where the last one wrote.
TEST_F(ChannelTest, HundredRoundsOf128MiB) {
  int fd = open("/dev/shmiob0", O_RDWR);
  ASSERT_GE(fd, 0);
  // The rounds ask for 12800 MiB in total, far beyond the 2 GiB that the shortage test expects not
  // to get, so blocks that were not given back would make a later round fail.
  const uint32_t size = 128u << 20;
  for (int round = 0; round < 100; round++) {
    SCOPED_TRACE(round);
    shmiocontigreq req;
    ASSERT_EQ(alloc(fd, size, &req), 0);
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, req.phys);
    ASSERT_NE(m, MAP_FAILED);
    auto* b = static_cast<uint8_t*>(m);
    // The round before set these two bytes to 1 and 3, so a block handed out again must have been
    // cleared in between.
    ASSERT_EQ(b[0], 0);
    ASSERT_EQ(b[size - 1], 0);
    b[0] = 1;
    b[size / 2] = 2;
    b[size - 1] = 3;
    // Unmapping only removes the process's view; the block itself goes back through freeContig,
    // which needs the same size and address as the allocation.
    munmap(m, size);
    ASSERT_EQ(freeContig(fd, size, req.phys), 0);
  }
  close(fd);
}

}  // namespace
