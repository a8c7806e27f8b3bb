/*
 * Exercises the client-based memory manager and the variable-size allocator. A global environment
 * powers the manager on before any test runs, and the tests then register clients of their own, of
 * which one process can hold kClients. Client sets one up with an exact number of free bytes, so
 * that block sizes, splits and merges can be checked to the byte. Many checks read or damage the
 * bytes around a payload: a signed size lies four bytes before it, and the block's last byte holds
 * the complement of the owner's id. Diagnostics are collected between startCapture and endCapture.
 */
#include "memManager.h"
#include "threadMessage.h"
#include "testOutput.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const bool threadsafe = useThreadsafeDeathTests();
constexpr int kClients = 64;

struct Manager : testing::Environment {
  void SetUp() override {
    startCapture();
    ASSERT_EQ(memPowerOnInit(kClients), 0);
    // Power-on is accepted once per process; the repeat must report -1 and leave the first setup
    // in use.
    ASSERT_EQ(memPowerOnInit(kClients), -1);
    std::string out = endCapture();
    EXPECT_NE(out.find(", 64) = (ppClient, supportedClients)"), std::string::npos) << out;
  }
};
// Registered during static initialisation so that it is in place before the tests run. The
// framework takes ownership and deletes the object.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new Manager);

// The size word is negative while the block is allocated and positive while it is free; its
// magnitude covers the whole block, not just the payload.
int32_t header(void* payload) { return reinterpret_cast<int32_t*>(payload)[-1]; }

struct Status {
  uint32_t blocks, bytes, largest;
};

Status status(int id) {
  Status s{};
  memStatusSummary(id, &s.blocks, &s.bytes, &s.largest);
  return s;
}

// A client whose one free block has exactly freeBytes (a multiple of 32).
struct Client {
  std::vector<uint8_t> memory;
  int id = -1;
  // The client lives inside this object's vector, so its id and blocks may be used only while the
  // object exists.
  explicit Client(uint32_t freeBytes) {
    // The extra 256 bytes pay for the client record, the alignment gap, and the segment's head and
    // guard.
    memory.resize(freeBytes + 256);
    uint8_t* r = memory.data();
    // The record ends where the segment begins: the segment takes the room to the end.
    uint8_t* s = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(r) + 59) & ~uintptr_t(31));
    // The segment start s is the first multiple of 32 at or after r + 28. With r at 0x1010, s is
    // 0x1040, so 48 bytes go before the segment, and the head and guard are added on top of
    // freeBytes.
    const uint32_t bytes = static_cast<uint32_t>(s - r) + freeBytes + kMemSegmentHeadBytes + kMemSegmentGuardBytes;
    id = memInitClient(bytes, r);
  }
};

TEST(MemManager, RequestsRoundToGranules) {
  struct Case {
    uint32_t bytes;
    int32_t block;
  } cases[] = {{1, 64}, {32, 64}, {33, 96}, {64, 96}, {65, 128}, {1000, 1024 + 32}};
  // A block is the request rounded up to 32 plus another 32: 33 bytes become 64 + 32 = 96. The six
  // rows take 1504 bytes together, well within the 8192.
  Client c(8192);
  ASSERT_GE(c.id, 0);
  const Status before = status(c.id);
  EXPECT_EQ(before.blocks, 1u);
  EXPECT_EQ(before.bytes, 8192u);
  uint32_t used = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    void* p = memAllocate(k.bytes, c.id, kBufferTag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);  // payloads are 32-byte aligned
    EXPECT_EQ(header(p), -k.block);
    used += static_cast<uint32_t>(k.block);
    EXPECT_EQ(status(c.id).bytes, 8192u - used);
    // Filling the full requested size would damage the trailer if the block were too small.
    memset(p, 0xA5, k.bytes);
  }
  EXPECT_EQ(memAllocate(0, c.id, 1), nullptr);
}

TEST(MemManager, ExactFitIsWholeAndOneGranuleMoreSplits) {
  Client exact(128);
  void* p = memAllocate(96, exact.id, 1);  // request 128
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header(p), -128);
  // Nothing is left over, so the free list is empty and even a one-byte request fails.
  EXPECT_EQ(status(exact.id).blocks, 0u);
  EXPECT_EQ(memAllocate(1, exact.id, 1), nullptr);

  Client larger(160);
  p = memAllocate(96, larger.id, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header(p), -128);
  const Status s = status(larger.id);
  EXPECT_EQ(s.blocks, 1u);
  // The 32-byte remainder of 160 - 128 stays on the free list and is counted, although it is below
  // the smallest block. The release further down needs it there to merge back to 160.
  EXPECT_EQ(s.bytes, 32u);
  EXPECT_EQ(memAllocate(1, larger.id, 1), nullptr);  // 32 bytes hold no 64-byte block
  EXPECT_EQ(memDeallocate(p), 1);
  EXPECT_EQ(status(larger.id).blocks, 1u);
  EXPECT_EQ(status(larger.id).bytes, 160u);
}

TEST(MemManager, ReleasesMergeInEveryOrder) {
  // All six orders are tried, so a block is released with no free neighbour, with one below, with
  // one above, and with both. In {0, 2, 1} the last release has to join both sides.
  const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    // Requests of 1, 40 and 80 bytes give blocks of 64, 96 and 128, which use up the 288 bytes
    // exactly.
    Client c(64 + 96 + 128);  // exactly three blocks
    void* b[3] = {memAllocate(1, c.id, 1), memAllocate(40, c.id, 2), memAllocate(80, c.id, 3)};
    ASSERT_NE(b[0], nullptr);
    ASSERT_NE(b[1], nullptr);
    ASSERT_NE(b[2], nullptr);
    ASSERT_EQ(status(c.id).blocks, 0u);
    for (int i : order) EXPECT_EQ(memDeallocate(b[i]), 1);
    const Status s = status(c.id);
    EXPECT_EQ(s.blocks, 1u);
    EXPECT_EQ(s.bytes, 288u);
    EXPECT_EQ(s.largest, 288u);
    // The merged block really is one: it can be handed out whole.
    void* all = memAllocate(256, c.id, 4);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(header(all), -288);
  }
}

TEST(MemManager, FragmentedWorkloadKeepsItsBytes) {
  Client c(64 * 1024);
  std::vector<void*> live;
  // A fixed seed makes the sequence the same on every run; the unsigned multiplication wraps by
  // definition.
  unsigned seed = 7;
  for (int round = 0; round < 2000; round++) {
    seed = seed * 1103515245 + 12345;
    // Two of the three remainders allocate and one releases, so the pool tends to fill. The empty
    // check also keeps the modulo below from dividing by zero.
    if (live.empty() || (seed >> 16) % 3 != 0) {
      void* p = memAllocate(1 + (seed >> 8) % 700, c.id, kBufferTag);
      // A refused request is not an error here; null is simply not recorded.
      if (p) live.push_back(p);
    } else {
      size_t i = (seed >> 4) % live.size();
      ASSERT_EQ(memDeallocate(live[i]), 1);
      live.erase(live.begin() + static_cast<long>(i));
    }
  }
  for (void* p : live) ASSERT_EQ(memDeallocate(p), 1);
  const Status s = status(c.id);
  // One block of the full size shows that no release lost bytes or missed a merge.
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.bytes, 64u * 1024);
}

TEST(MemManager, ForeignAndBrokenReleasesAreRefused) {
  Client mine(1024), other(1024);
  void* p = memAllocate(90, mine.id, 5);  // a 128-byte block
  ASSERT_NE(p, nullptr);
  // The start of the block, where its size word is; the offsets in the table count from here.
  auto* b = static_cast<uint8_t*>(p) - 4;
  const Status before = status(mine.id);

  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers. Each spoil must be
    // undone exactly by its mend, because all rows share the one block.
    void (*spoil)(uint8_t* block, int otherId);
    void (*mend)(uint8_t* block, int mineId);
  } cases[] = {
      {"preceding byte names another client", [](uint8_t* bh, int o) { bh[-1] = static_cast<uint8_t>(~o); },
       [](uint8_t* bh, int m) { bh[-1] = static_cast<uint8_t>(~m); }},
      {"end mark of another client",
       [](uint8_t* bh, int o) { bh[128 - 1] = static_cast<uint8_t>(~o); },
       [](uint8_t* bh, int m) { bh[128 - 1] = static_cast<uint8_t>(~m); }},
      {"block already free", [](uint8_t* bh, int) { *reinterpret_cast<int32_t*>(bh) = 128; },
       [](uint8_t* bh, int) { *reinterpret_cast<int32_t*>(bh) = -128; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The foreign id belongs to a registered client, so the release is refused with 0. An id
    // outside the client table ends the process instead, as the next test shows.
    c.spoil(b, other.id);
    startCapture();
    EXPECT_EQ(memDeallocate(p), 0);
    std::string out = endCapture();
    EXPECT_NE(out.find(") = (ID, supportedClients, pC, pC->CID)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(") = (pBh, pBh(-1), pBh[0], pBh[1])\n"), std::string::npos) << out;
    c.mend(b, mine.id);
    const Status after = status(mine.id);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
  }
  // The refusals must have left the block allocated, so it can still be released once.
  EXPECT_EQ(memDeallocate(p), 1);
}

TEST(MemManager, ReleaseNamingNoClientStops) {
  Client c(1024);
  void* p = memAllocate(10, c.id, 5);
  // The byte just before the block names the owner in complemented form. Here it names client 67,
  // beyond the 64 supported.
  static_cast<uint8_t*>(p)[-5] = static_cast<uint8_t>(~(kClients + 3));
  EXPECT_DIES(memDeallocate(p),
              "= \\(ID, supportedClients, pC, pC->CID\\)[^\n]*\n.*pBh\\[1\\]\\)\n"
              "In memManager.cpp at line [0-9]+");
}

TEST(MemManager, MapShowsTagsAndOwners) {
  Client c(1024);
  void* a = memAllocate(10, c.id, kBufferTag);
  // A 96-byte block. With the 64 bytes before it, 864 of the 1024 remain, starting at b + 92 with
  // their payload at b + 96.
  void* b = memAllocate(40, c.id, 0x123);
  static_cast<uint32_t*>(a)[0] = 0x11223344;
  startCapture();
  memOutputMemoryMap(c.id);
  std::string out = endCapture();
  char line[200];
  snprintf(line, sizeof line, " ALLOCATED: ID = 0x7ebabe,      64 bytes, %p(%p) [0x11223344, ", static_cast<uint8_t*>(a) - 4, a);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  snprintf(line, sizeof line, " ALLOCATED: ID = 0x000123,      96 bytes, %p(%p)", static_cast<uint8_t*>(b) - 4, b);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("] *\n"), std::string::npos) << out;
  snprintf(line, sizeof line, " FREE:                         864 bytes  %p(%p)\n", static_cast<uint8_t*>(b) + 92,
           static_cast<uint8_t*>(b) + 96);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // A block whose end names another owner is shown as corrupted.
  static_cast<uint8_t*>(b)[96 - 5] = 0x80;
  startCapture();
  memOutputMemoryMap(c.id);
  out = endCapture();
  EXPECT_NE(out.find(" CORRUPTED: ID = 0x000123,      96 bytes, "), std::string::npos) << out;
  static_cast<uint8_t*>(b)[96 - 5] = static_cast<uint8_t>(~c.id);
}

// The outcome travels in the exit code, as expectations failing in the child would not reach the
// parent. The dump must begin with the heading joined to the first block's line and end with the
// 18 characters of the closing text, without a newline.
TEST(MemManager, AllClientDumpIncludesTheFirstClient) {
  // In a process of its own this test's client is client 0.
  EXPECT_EXIT(
      {
        Client c(1024);
        void* p = memAllocate(10, c.id, kBufferTag);
        startCapture();
        memAllClientDump();
        std::string out = endCapture();
        char line[100];
        snprintf(line, sizeof line, "Start of Memory Dump ALLOCATED: ID = 0x7ebabe,      64 bytes, %p(%p)",
                 static_cast<uint8_t*>(p) - 4, p);
        bool ok = c.id == 0 && out.rfind(line, 0) == 0 && out.size() > 18 &&
                  out.substr(out.size() - 18) == "End of Memory Dump" && out.find('\n', out.size() - 18) == std::string::npos;
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MemManager, SegmentsKeepAddressOrder) {
  std::vector<uint8_t> memory(8192);
  uint8_t* low = memory.data();
  uint8_t* high = memory.data() + 4096;
  // The higher segment is registered first, so the map can list the lower one first only if
  // segments are sorted by address.
  const int id = memInitClient(2048, high);
  ASSERT_GE(id, 0);
  EXPECT_EQ(memAddClientSegment(100, low, id), -1);  // too small
  EXPECT_EQ(memAddClientSegment(2048, low, kClients + 1), -1);
  EXPECT_EQ(memAddClientSegment(2048, low, id), id);
  startCapture();
  memOutputMemoryMap(id);
  std::string out = endCapture();
  size_t first = out.find(" FREE:");
  size_t second = out.find(" FREE:", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  void* a = nullptr;
  void* b = nullptr;
  sscanf(out.c_str() + first, " FREE: %*d bytes %p", &a);
  sscanf(out.c_str() + second, " FREE: %*d bytes %p", &b);
  EXPECT_LT(a, b);
  EXPECT_LT(static_cast<uint8_t*>(a), high);
  // The lower segment ends at offset 2048 and the upper one starts at 4096, so their free blocks
  // cannot merge.
  EXPECT_EQ(status(id).blocks, 2u);
}

TEST(MemManager, ClientRefusals) {
  std::vector<uint8_t> memory(512);
  EXPECT_EQ(memInitClient(100, memory.data()), -1);  // less than 128 bytes of segment
  EXPECT_EQ(memInitClient(512, nullptr), -1);
  EXPECT_EXIT(
      {
        std::vector<uint8_t> m(kClients * 512);
        int made = 0;
        for (int i = 0; i < kClients + 1; i++)
          if (memInitClient(512, m.data() + i * 512 % m.size()) >= 0) made++;
        _exit(made);
      },
      testing::ExitedWithCode(kClients), "");
}

// Uses the allocator through its own function pointers, passing the allocator itself as first
// argument. Status entry 0 counts free blocks and entry 1 free bytes.
TEST(MemManager, VariableSizeAllocator) {
  std::vector<uint8_t> memory(4096);
  EXPECT_EQ(allocatorVS(memory.data(), 39), nullptr);
  EXPECT_EQ(allocatorVS(nullptr, 4096), nullptr);
  Allocator* a = allocatorVS(memory.data(), 4096);
  ASSERT_NE(a, nullptr);
  uint32_t st[3];
  a->status(a, st);
  const uint32_t freeBytes = st[1];
  const AllocRequest req{33, kBufferTag};
  void* p = a->allocate(a, &req);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header(p), -96);
  a->status(a, st);
  EXPECT_EQ(st[1], freeBytes - 96);
  // Flipping one bit makes the end mark wrong, and flipping it again below restores it, so the
  // same block can then be released.
  static_cast<uint8_t*>(p)[96 - 5] ^= 0x01;  // the block's end mark
  startCapture();
  EXPECT_EQ(a->deallocate(a, p), 0);
  std::string out = endCapture();
  char line[80];
  snprintf(line, sizeof line, "AVS: (%p) = (pBuf) Check-in failed\n", p);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  static_cast<uint8_t*>(p)[96 - 5] ^= 0x01;
  EXPECT_EQ(a->deallocate(a, p), 1);
  std::vector<uint8_t> more(1024);
  EXPECT_EQ(a->addBuffers(a, more.data(), 1024), 1);
  a->status(a, st);
  // The released block has merged back into one, and the added buffer brings the second.
  EXPECT_EQ(st[0], 2u);
}

}  // namespace
