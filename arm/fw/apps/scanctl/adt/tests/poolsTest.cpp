/*
 * Checks the buffer pool, the fixed-size block allocator and the message pool, whose payloads come
 * from the buffer pool. The buffer pool can be initialised once per process, so tests that need it
 * call ensurePool first and compare status before and after rather than assume an untouched pool.
 * The fixed allocators are built in local vectors, and their layout is checked address by address.
 * The MessagePool fixture sets up its messages anew for each test and counts allocations and
 * releases through callbacks.
 */
#include "allocator.h"
#include "memManager.h"
#include "testOutput.h"
#include "threadMessage.h"

#include <string>
#include <vector>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

// 3874816 in decimal, the figure expected in the messages below.
constexpr uint32_t kPoolBytes = 0x3B2000;

// The pool is made by the first test that needs it, so that a death test's own process
// (which runs that test alone) starts without one.
void ensurePool() {
  // bufStatus complains before the pool exists and prints nothing afterwards, so its output serves
  // as the test for whether the pool was made.
  uint32_t st[3];
  startCapture();
  bufStatus(st);
  if (endCapture().empty()) return;  // made already
  startCapture();
  ASSERT_EQ(bufInit(kPoolBytes), 1);
  std::string out = endCapture();
  EXPECT_NE(out.find("BUF:  Allocate 3874816 bytes for dynamic suballocations\n"), std::string::npos) << out;
  EXPECT_NE(out.find(", 3874816) = (base, limit, bytes) for dynamic suballocations.\n"), std::string::npos) << out;
}

// Runs in a child process and reports through its exit code, 0 if everything matched. Before
// initialisation both free calls report success, the list variant still clears its slot, and
// bufStatus leaves the sevens in st alone. The made-up addresses are never to be dereferenced.
[[noreturn]] void callEverythingBeforeInit() {
  startCapture();
  void* a = bufAlloc(10);
  int f = bufFree(reinterpret_cast<void*>(0x1000));
  void* slot = reinterpret_cast<void*>(0x2000);
  int fl = bufFreeList(&slot, static_cast<void**>(nullptr));
  uint32_t st[3] = {7, 7, 7};
  bufStatus(st);
  bufInventory();
  std::string out = endCapture();
  const std::string want =
      "BUF:  Illegal allocation access to uninitializated buffer ignored.\n"
      "BUF:  Illegal deallocation access to uninitializated buffer ignored.\n"
      "BUF:  Illegal deallocation access to uninitializated buffer ignored.\n"
      "BUF:  Illegal status access to uninitializated buffer ignored.\n"
      "BUF:  Illegal inventory access to uninitializated buffer ignored.\n";
  _exit(a == nullptr && f == 1 && fl == 1 && slot == nullptr && st[0] == 7 && out == want ? 0 : 1);
}

TEST(BufferPool, BeforeInitEveryCallIsIgnored) {
  EXPECT_EXIT(callEverythingBeforeInit(), testing::ExitedWithCode(0), "");
}

TEST(BufferPool, SecondInitIsIgnored) {
  ensurePool();
  startCapture();
  // The refusal must leave the existing pool usable, as the tests that follow share it.
  EXPECT_EQ(bufInit(1000), 0);
  EXPECT_EQ(endCapture(), "BUF:  Illegal buffer initialization attempt ignored.\n");
}

TEST(BufferPool, AllocFreeAndStatus) {
  ensurePool();
  uint32_t before[3], during[3], after[3];
  bufStatus(before);
  void* p = bufAlloc(33);
  ASSERT_NE(p, nullptr);
  // 33 bytes round to 64, plus 32 makes 96. The block runs from p - 4 to p + 91, so the word at p
  // + 88 is its last; bits 1 to 23 of it hold the tag.
  EXPECT_EQ(reinterpret_cast<int32_t*>(p)[-1], -96);
  // The owner tag sits in the block's trailer.
  EXPECT_EQ((reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + 88)[0] >> 1) & 0x7FFFFF, kBufferTag & 0x7FFFFF);
  bufStatus(during);
  EXPECT_EQ(during[1], before[1] - 96);
  EXPECT_EQ(bufFree(p), 1);
  // Freeing null counts as success and must not change the figures read next.
  EXPECT_EQ(bufFree(nullptr), 1);
  bufStatus(after);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[0], before[0]);
}

// The slots are passed by address and a null slot address ends the list. A slot that holds null
// does not: in the row {false, true}, b comes after an empty a and must still be freed.
TEST(BufferPool, FreeListClearsSlots) {
  ensurePool();
  uint32_t before[3], after[3];
  bufStatus(before);
  struct Case {
    bool first, second;
  } cases[] = {{false, true}, {true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    void* a = c.first ? bufAlloc(10) : nullptr;
    void* b = c.second ? bufAlloc(100) : nullptr;
    EXPECT_EQ(bufFreeList(&a, &b, static_cast<void**>(nullptr)), 1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
  }
  EXPECT_EQ(bufFreeList(static_cast<void**>(nullptr)), 1);
  bufStatus(after);
  EXPECT_EQ(after[1], before[1]);
}

TEST(BufferPool, RefusedFreeKeepsSlot) {
  ensurePool();
  void* good = bufAlloc(10);
  void* bad = bufAlloc(10);
  // A 10-byte request gives a 64-byte block, whose last byte is at payload offset 59.
  static_cast<uint8_t*>(bad)[64 - 5] ^= 0x40;  // spoil its end mark
  startCapture();
  // One refused block makes the whole result 0, but the good one is still freed and its slot
  // cleared. The bad slot keeps its pointer, so the block can be released once mended.
  EXPECT_EQ(bufFreeList(&good, &bad, static_cast<void**>(nullptr)), 0);
  std::string out = endCapture();
  EXPECT_NE(out.find("Check-in failed"), std::string::npos);
  EXPECT_EQ(good, nullptr);
  EXPECT_NE(bad, nullptr);
  static_cast<uint8_t*>(bad)[64 - 5] ^= 0x40;
  EXPECT_EQ(bufFree(bad), 1);
}

TEST(BufferPool, OutOfRangeFreeStops) {
  ensurePool();
  EXPECT_DIES(bufFree(reinterpret_cast<void*>(0x10)),
              "FREE:.*Memory deallocation failure \\(0x10, 0x[0-9a-f]+, 0x[0-9a-f]+\\) = "
              "\\(pBuf, pBase, pLimit\\)\n\nIn bufferPool.cpp at line");
}

TEST(BufferPool, ExhaustedAllocStops) {
  ensurePool();
  // The request equals the whole pool, so with the block and segment overhead added it can never
  // fit.
  EXPECT_DIES(bufAlloc(kPoolBytes),
              "Memory allocation failure \\(\\(nil\\), 0x[0-9a-f]+, 0x[0-9a-f]+\\) = "
              "\\(pBuf, pBase, pLimit\\)\n\nIn bufferPool.cpp");
}

TEST(FixedAllocator, BlocksAlignToTheirSize) {
  std::vector<uint8_t> region(1000);
  EXPECT_EQ(fstsAllocator(nullptr, 1000, 12), nullptr);
  EXPECT_EQ(fstsAllocator(region.data(), sizeof(FstsAllocator) + 8, 12), nullptr);  // no room for a block
  struct Case {
    uint32_t asked, size;
  } cases[] = {{12, 12}, {10, 12}, {13, 16}, {1, 4}, {100, 100}};
  // The asked size is rounded up to a multiple of 4, so 10 becomes 12 and 13 becomes 16. Each row
  // builds a new allocator over the same region.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Allocator* a = fstsAllocator(region.data(), 1000, c.asked);
    ASSERT_NE(a, nullptr);
    auto* f = reinterpret_cast<FstsAllocator*>(a);
    EXPECT_EQ(f->blockSize, c.size);
    uintptr_t seg = reinterpret_cast<uintptr_t>(&f->firstSegment);
    // Blocks start at the first multiple of the block size at least 12 bytes past the segment. For
    // size 100, if seg + 12 were 1040 and the region ended at 2000, first would be 1100, the count
    // 9 and the highest block 1900.
    uintptr_t first = seg + 12;
    while (first % c.size) first++;
    const uint32_t count = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(region.data()) + 1000 - first) / c.size);
    EXPECT_EQ(f->freeCount, static_cast<int32_t>(count));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f->firstSegment.lowest), first);
    startCapture();
    uint32_t st[3];
    a->status(a, st);
    EXPECT_EQ(endCapture(), "FSTS: (freeBlocks, freeBytes, largest) = (" + std::to_string(count) + ", " +
                                std::to_string(count * c.size) + ", " + std::to_string(c.size) + ")\n");
    // The request is null because the block size is fixed.
    void* b = a->allocate(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.size, 0u);
    // A new segment's blocks are handed out from the highest down.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b), first + (count - 1) * c.size);
    EXPECT_EQ(f->firstSegment.highest, b);
  }
}

TEST(FixedAllocator, SegmentsByAddressAndInventorySorts) {
  std::vector<uint8_t> region(3000);
  Allocator* a = fstsAllocator(region.data() + 1000, 500, 12);
  ASSERT_NE(a, nullptr);
  auto* f = reinterpret_cast<FstsAllocator*>(a);
  const int32_t firstCount = f->freeCount;
  // addBuffers returns the number of blocks gained, so 0 means that the buffer was not taken; the
  // 20-byte one must not show up among the segments below.
  const int added = a->addBuffers(a, region.data(), 300);  // below the first segment
  EXPECT_GT(added, 0);
  const int added2 = a->addBuffers(a, region.data() + 2000, 300);
  EXPECT_GT(added2, 0);
  EXPECT_EQ(a->addBuffers(a, region.data() + 2500, 20), 0);  // room for no block
  EXPECT_EQ(f->freeCount, firstCount + added + added2);
  std::vector<void*> order;
  for (auto* s = static_cast<FstsSegment*>(f->segments.first); s; s = s->next) order.push_back(s);
  ASSERT_EQ(order.size(), 3u);
  // An added segment's record sits at the very start of its buffer, while the first one is
  // embedded in the allocator.
  EXPECT_EQ(order[0], region.data());
  EXPECT_EQ(order[1], &f->firstSegment);
  EXPECT_EQ(order[2], region.data() + 2000);
  EXPECT_EQ(f->segments.last, region.data() + 2000);

  // Blocks go back at the tail; inventory puts the lowest first again.
  void* x = a->allocate(a, nullptr);
  void* y = a->allocate(a, nullptr);
  EXPECT_EQ(a->deallocate(a, y), 1);
  EXPECT_EQ(a->deallocate(a, x), 1);
  a->inventory(a);
  void* prev = nullptr;
  for (void* b = f->freeList.first; b; b = nextSQ(b)) {
    // Strictly ascending order also rules out a block that is listed twice.
    EXPECT_LT(prev, b);
    prev = b;
  }
  EXPECT_EQ(f->freeList.first, static_cast<FstsSegment*>(order[0])->lowest);
  // After sorting, allocation takes the head of the free list, now the lowest block of the lowest
  // segment.
  EXPECT_EQ(a->allocate(a, nullptr), static_cast<FstsSegment*>(order[0])->lowest);
}

struct MessagePool : testing::Test {
  // Static because the callbacks are captureless lambdas, which cannot reach a fixture object.
  static int allocs, releases;
  std::vector<uint8_t> region = std::vector<uint8_t>(2040);
  void SetUp() override {
    ensurePool();
    allocs = releases = 0;
    messageRegisterCallbacks([](ThreadMessage*) { allocs++; }, [](ThreadMessage*) { releases++; });
  }
  // Unregisters the callbacks so that they do not stay in force after the test.
  void TearDown() override { messageRegisterCallbacks(nullptr, nullptr); }
  int make(uint32_t bytes) {
    startCapture();
    EXPECT_EQ(messagePowerOnInit(region.data(), bytes), 1);
    std::string out = endCapture();
    uint32_t count = 0;
    messageStatus(&count, nullptr);
    char want[200];
    // A message takes 12 bytes, so the total is count * 12; what alignment and bookkeeping use is
    // not included.
    snprintf(want, sizeof want, "MESS: (%p, %p, %u, 12, %u) = (pBase, pLimit, messageCount, messageBytes, totalBytes)\n",
             static_cast<void*>(region.data()), static_cast<void*>(region.data() + bytes), count, count * 12);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    return static_cast<int>(count);
  }
};
int MessagePool::allocs, MessagePool::releases;

TEST_F(MessagePool, AllocClearsAndEmptyPoolGivesNull) {
  const int count = make(2040);
  // 2040 bytes could hold 170 messages at most, which leaves fewer than 20 for overhead.
  EXPECT_GT(count, 150);
  std::vector<ThreadMessage*> taken;
  for (int i = 0; i < count; i++) {
    ThreadMessage* m = messageAlloc();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pNext, nullptr);
    EXPECT_EQ(m->type, 0u);
    EXPECT_EQ(m->pData, nullptr);
    // All three fields are dirtied so that the allocation at the end shows they are cleared on
    // every reuse, not just the first.
    m->pNext = m;
    m->type = 0xFFFFFFFF;
    m->pData = m;
    taken.push_back(m);
  }
  EXPECT_EQ(allocs, count);
  EXPECT_EQ(messageAlloc(), nullptr);
  // An allocation that fails must not reach the callback.
  EXPECT_EQ(allocs, count);
  // Nonzero start values show that the zeros were really written.
  uint32_t freeCount = 99, freeBytes = 99;
  startCapture();
  messageStatus(&freeCount, &freeBytes);
  endCapture();
  EXPECT_EQ(freeCount, 0u);
  EXPECT_EQ(freeBytes, 0u);
  for (ThreadMessage* m : taken) EXPECT_EQ(messageDealloc(m), 1);
  EXPECT_EQ(releases, count);
  ThreadMessage* again = messageAlloc();  // dirty words come back cleared
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pNext, nullptr);
  EXPECT_EQ(again->type, 0u);
  EXPECT_EQ(again->pData, nullptr);
}

TEST_F(MessagePool, EndingMessages) {
  make(600);
  uint32_t freeBefore = 0, bufBefore[3], bufAfter[3];
  messageStatus(&freeBefore, nullptr);
  bufStatus(bufBefore);

  EXPECT_EQ(messageReleaseResources(nullptr), 1);
  EXPECT_EQ(messageDetachPayload(nullptr), nullptr);

  ThreadMessage* bare = messageAlloc();
  EXPECT_EQ(messageReleaseResources(bare), 1);

  ThreadMessage* withPayload = messageAlloc();
  withPayload->pData = bufAlloc(50);
  EXPECT_EQ(messageReleaseResources(withPayload), 1);

  ThreadMessage* detached = messageAlloc();
  void* payload = bufAlloc(20);
  detached->pData = payload;
  // Detaching hands the payload to the caller, who must free it, and gives the message itself back
  // to the pool.
  EXPECT_EQ(messageDetachPayload(detached), payload);
  EXPECT_EQ(bufFree(payload), 1);

  // A payload the memory manager refuses leaves the message alone.
  ThreadMessage* refused = messageAlloc();
  void* spoilt = bufAlloc(10);
  refused->pData = spoilt;
  static_cast<uint8_t*>(spoilt)[64 - 5] ^= 0x40;
  startCapture();
  // A failed payload release must keep both the message and its pointer, without a release
  // callback, so that the retry after mending can succeed.
  EXPECT_EQ(messageReleaseResources(refused), 0);
  endCapture();
  EXPECT_EQ(refused->pData, spoilt);
  static_cast<uint8_t*>(spoilt)[64 - 5] ^= 0x40;
  EXPECT_EQ(messageReleaseResources(refused), 1);

  uint32_t freeAfter = 0;
  messageStatus(&freeAfter, nullptr);
  EXPECT_EQ(freeAfter, freeBefore);
  bufStatus(bufAfter);
  EXPECT_EQ(bufAfter[1], bufBefore[1]);
  EXPECT_EQ(allocs, 4);
  // Four messages were taken: bare, withPayload, detached and refused. Each counts as released
  // once; the null calls and the refused attempt add nothing.
  EXPECT_EQ(releases, 4);
}

TEST_F(MessagePool, AddedSegments) {
  const int count = make(300);
  std::vector<uint8_t> more(240);
  const int added = messageAddBuffers(more.data(), 240);
  // 240 bytes could hold 20 messages, so the segment may lose at most four to its own overhead.
  EXPECT_GT(added, 15);
  uint32_t freeCount = 0;
  messageStatus(&freeCount, nullptr);
  EXPECT_EQ(static_cast<int>(freeCount), count + added);
}

}  // namespace
