#include "diagReports.h"
#include "armDevice.h"
#include "testOutput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

TEST(ContigMemory, BlocksAreMappedAtTheirPhysicalOffset) {
  void* v1 = nullptr;
  void* v2 = nullptr;
  uint32_t p1 = 0, p2 = 0;
  ASSERT_EQ(sysUtilsAllocContig2(20000, &v1, &p1), 1);
  ASSERT_EQ(sysUtilsAllocContig2(4096, &v2, &p2), 1);
  EXPECT_NE(p1, 0u);
  EXPECT_GE(p2, p1 + 20000);
  memset(v1, 0x5A, 20000);
  // Another mapping of the same physical offset sees the same bytes.
  int fd = open("/tmp/sys", O_RDWR);
  ASSERT_GE(fd, 0);
  void* again = mmap(nullptr, 20000, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(p1));
  ASSERT_NE(again, MAP_FAILED);
  EXPECT_EQ(static_cast<uint8_t*>(again)[19999], 0x5A);
  munmap(again, 20000);
  close(fd);
  void* v3 = sysUtilsAllocContig(100);
  ASSERT_NE(v3, nullptr);
  static_cast<uint8_t*>(v3)[99] = 1;
  EXPECT_EQ(sysUtilsAllocContig(0), nullptr);
}

TEST(ContigMemory, MissingDriverIsTriedAgain) {
  if (access("/tmp/sys", F_OK) == 0) GTEST_SKIP() << "a file /tmp/sys exists on this host";
  EXPECT_EXIT(
      {
        armdev::unregisterDevice("/tmp/sys");
        startCapture();
        void* a = sysUtilsAllocContig(4096);
        void* b = sysUtilsAllocContig(4096);
        std::string out = endCapture();
        _exit(a == nullptr && b == nullptr &&
                      out == "Failed to open driver: /tmp/sys\nFailed to open driver: /tmp/sys\n"
                  ? 0
                  : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
