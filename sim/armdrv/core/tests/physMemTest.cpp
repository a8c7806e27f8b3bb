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
  EXPECT_GE(b, a + page);
  void* m1 = nullptr;
  void* m2 = nullptr;
  ASSERT_EQ(armdev::physMap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, b, &m1), 0);
  ASSERT_EQ(armdev::physMap(nullptr, page, PROT_READ, MAP_PRIVATE, b + page, &m2), 0);
  static_cast<char*>(m1)[page + 7] = 42;
  EXPECT_EQ(static_cast<char*>(m2)[7], 42);
  munmap(m1, 2 * page);
  munmap(m2, page);
}

TEST(ArmPhysMem, Refusals) {
  uint32_t p = 0;
  void* m = nullptr;
  EXPECT_EQ(armdev::physAlloc(0, &p), -EINVAL);
  EXPECT_EQ(armdev::physAlloc(armdev::kPhysBytes + 1, &p), -ENOMEM);
  EXPECT_EQ(armdev::physMap(nullptr, 4096, PROT_READ, MAP_SHARED, armdev::kPhysBase - 4096, &m), -EINVAL);
  EXPECT_EQ(armdev::physMap(nullptr, 4096, PROT_READ, MAP_SHARED, armdev::kPhysBase + 1, &m), -EINVAL);
  EXPECT_EQ(armdev::physMap(nullptr, 8192, PROT_READ, MAP_SHARED,
                            uint64_t(armdev::kPhysBase) + armdev::kPhysBytes - 4096, &m),
            -EINVAL);
}

}  // namespace
