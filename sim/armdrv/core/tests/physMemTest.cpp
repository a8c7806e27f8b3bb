/*
 * Checks a physical memory allocator from the outside: blocks are taken with physAlloc, reached
 * through physMap and given back with physFree, and their bytes are read back through separate
 * mappings. The tests share one memory within the process, so each frees the blocks it takes. The
 * last test depends on that, because it asks for all kPhysBytes at once.
 */
#include "armPhysMem.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(ArmPhysMem, BlocksAreDisjointPagesSeenAlikeByEveryMapping) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(armdev::physAlloc(100, &a), 0);
  ASSERT_EQ(armdev::physAlloc(5000, &b), 0);
  const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GE(a, armdev::kPhysBase);
  EXPECT_EQ(a % page, 0u);
  // The 100-byte request must use up a full page, so the second block starts at least one page
  // later.
  EXPECT_GE(b, a + page);
  void* m1 = nullptr;
  void* m2 = nullptr;
  ASSERT_EQ(armdev::physMap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, b, &m1), 0);
  // With 4096-byte pages the 5000-byte block spans two, so b + page is its second page. Byte page
  // + 7 of m1 is therefore byte 7 of m2, and the write must show even though m2 asks for
  // MAP_PRIVATE.
  ASSERT_EQ(armdev::physMap(nullptr, page, PROT_READ, MAP_PRIVATE, b + page, &m2), 0);
  static_cast<char*>(m1)[page + 7] = 42;
  EXPECT_EQ(static_cast<char*>(m2)[7], 42);
  munmap(m1, 2 * page);
  munmap(m2, page);
  EXPECT_EQ(armdev::physFree(a), 0);
  EXPECT_EQ(armdev::physFree(b), 0);
}

TEST(ArmPhysMem, Refusals) {
  uint32_t p = 0;
  void* m = nullptr;
  EXPECT_EQ(armdev::physAlloc(0, &p), -EINVAL);
  EXPECT_EQ(armdev::physAlloc(armdev::kPhysBytes + 1, &p), -ENOMEM);
  EXPECT_EQ(armdev::physMap(nullptr, 4096, PROT_READ, MAP_SHARED, armdev::kPhysBase - 4096, &m), -EINVAL);
  EXPECT_EQ(armdev::physMap(nullptr, 4096, PROT_READ, MAP_SHARED, armdev::kPhysBase + 1, &m), -EINVAL);
  // The sum is made in 64 bits so that it cannot wrap. The range starts 4096 bytes before the end
  // and runs 4096 bytes past it.
  EXPECT_EQ(armdev::physMap(nullptr, 8192, PROT_READ, MAP_SHARED,
                            uint64_t(armdev::kPhysBase) + armdev::kPhysBytes - 4096, &m),
            -EINVAL);
}

// Freed blocks are taken again (lowest fit first), neighbours merge, and a block taken
// again reads zero.
TEST(ArmPhysMem, FreedBlocksAreReusedAndReadZero) {
  const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(armdev::physAlloc(page, &a), 0);
  ASSERT_EQ(armdev::physAlloc(2 * page, &b), 0);
  ASSERT_EQ(armdev::physAlloc(page, &c), 0);
  void* m = nullptr;
  ASSERT_EQ(armdev::physMap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, b, &m), 0);
  // Leaves a non-zero byte behind, without which the later zero check would prove nothing.
  static_cast<char*>(m)[5] = 9;
  munmap(m, page);
  ASSERT_EQ(armdev::physFree(b), 0);
  EXPECT_EQ(armdev::physFree(b), -EINVAL) << "freed twice";
  EXPECT_EQ(armdev::physFree(a + 1), -EINVAL);
  EXPECT_EQ(armdev::physFree(0), -EINVAL);
  uint32_t again = 0;
  ASSERT_EQ(armdev::physAlloc(page, &again), 0);
  EXPECT_EQ(again, b) << "the lowest free range that fits";
  ASSERT_EQ(armdev::physMap(nullptr, page, PROT_READ, MAP_SHARED, again, &m), 0);
  EXPECT_EQ(static_cast<char*>(m)[5], 0);
  munmap(m, page);
  // a + again + the rest of b's range + c merge into one range of four pages.
  ASSERT_EQ(armdev::physFree(a), 0);
  // Counting pages from a, this frees page 1 between free pages 0 and 2, so it must join on both
  // sides; c then adds page 3.
  ASSERT_EQ(armdev::physFree(again), 0);
  ASSERT_EQ(armdev::physFree(c), 0);
  uint32_t whole = 0;
  ASSERT_EQ(armdev::physAlloc(4 * page, &whole), 0);
  EXPECT_EQ(whole, a);
  ASSERT_EQ(armdev::physFree(whole), 0);
}

TEST(ArmPhysMem, WholeMemoryRoundsAndTheSharedFile) {
  // Repeating shows that a free gives back the whole range, not just part of it.
  for (int round = 0; round < 3; round++) {
    uint32_t all = 0, more = 0;
    ASSERT_EQ(armdev::physAlloc(armdev::kPhysBytes, &all), 0) << round;
    EXPECT_EQ(armdev::physAlloc(1, &more), -ENOMEM);
    ASSERT_EQ(armdev::physFree(all), 0);
  }
  uint32_t p = 0;
  ASSERT_EQ(armdev::physAlloc(100, &p), 0);
  int fd = armdev::physShareFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(armdev::physShareFd(), fd);
  void* m = nullptr;
  ASSERT_EQ(armdev::physMap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, p, &m), 0);
  static_cast<char*>(m)[3] = 77;
  // File offset 0 stands for kPhysBase, so the base is subtracted from the block's address.
  void* view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, p - armdev::kPhysBase);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(static_cast<char*>(view)[3], 77);
  munmap(view, 4096);
  munmap(m, 4096);
  ASSERT_EQ(armdev::physFree(p), 0);
}

}  // namespace
