// Memory partitions: boundary-tagged blocks in one pool, free blocks kept in size bins.
//
// A block starts with two words, the size of the block before it (0 for the first) and its
// own size with the in-use bit; its data follows, aligned to 16 bytes. Every size is a
// multiple of 16. Free blocks keep their list links in their data and are merged with free
// neighbours when freed. A closing block of size 0, always in use, ends the pool.
//
// The partition lock is a host mutex held as a lock section (heldLock.h), so a task is never
// stopped or ended with a partition locked. Under the address checker the
// bookkeeping and every free block are poisoned, so the checker sees overruns and uses after
// free in partition memory as it does in the host's heap; the pool is a root region of the
// leak checker.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "heldLock.h"
#include "memLib.h"
#include "rtosHeld.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define PART_RAW __attribute__((no_sanitize_address))
#define POISON(a, n) ASAN_POISON_MEMORY_REGION((a), (n))
#define UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#else
#define PART_RAW
#define POISON(a, n) ((void)(a), (void)(n))
#define UNPOISON(a, n) ((void)(a), (void)(n))
#endif

struct MemFreeBlock {
    MemFreeBlock *next;
    MemFreeBlock *prev;
};

extern "C" {
PART_ID memSysPartId;
}

namespace rtosheld {
thread_local volatile int t_depth;
thread_local volatile int t_deferred;
std::atomic<void (*)(void)> g_leaveHook;

void leaveDeferred()
{
    t_deferred = 0;
    void (*hook)(void) = g_leaveHook.load();
    if (hook != nullptr)
        hook();
}
} // namespace rtosheld

void rtosHeldEnter(void) { rtosheld::enter(); }
void rtosHeldLeave(void) { rtosheld::leave(); }
int rtosHeldDepth(void) { return rtosheld::t_depth; }
void rtosHeldDefer(void) { rtosheld::t_deferred = 1; }
void rtosHeldLeaveHookSet(void (*hook)(void)) { rtosheld::g_leaveHook = hook; }

// The set is made once.
const sigset_t &heldSignals()
{
    static const sigset_t held = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCONT);
        sigaddset(&set, SIGUSR2); // the card's per-thread wake-up
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
            sigaddset(&set, sig);
        return set;
    }();
    return held;
}

namespace {

const uint32_t kHeader = 8;
const uint32_t kGrain = 16;
const uint32_t kInUse = 1;
const uint32_t kExactBins = 64; // 16 .. 1024 bytes, one size each

struct Block {
    uint32_t prevSize;
    uint32_t sizeFlags;
};

PART_RAW inline Block *blockAt(char *p) { return (Block *)p; }
PART_RAW inline uint32_t sizeOf(Block *b) { return b->sizeFlags & ~(kGrain - 1); }
PART_RAW inline bool inUse(Block *b) { return (b->sizeFlags & kInUse) != 0; }
PART_RAW inline Block *nextOf(Block *b) { return (Block *)((char *)b + sizeOf(b)); }
inline char *dataOf(Block *b) { return (char *)b + kHeader; }
inline MemFreeBlock *linksOf(Block *b) { return (MemFreeBlock *)dataOf(b); }
inline Block *blockOfLinks(MemFreeBlock *f) { return (Block *)((char *)f - kHeader); }

uint32_t binOf(uint32_t size)
{
    if (size <= kExactBins * kGrain)
        return size / kGrain - 1;
    uint32_t log = 31 - (uint32_t)__builtin_clz(size); // >= 10
    uint32_t bin = kExactBins + (log - 10);
    return bin < MEM_PART_BINS ? bin : MEM_PART_BINS - 1;
}

PART_RAW void binInsert(MemPart *part, Block *b)
{
    uint32_t bin = binOf(sizeOf(b));
    MemFreeBlock *f = linksOf(b);
    f->prev = nullptr;
    f->next = part->bins[bin];
    if (f->next != nullptr)
        f->next->prev = f;
    part->bins[bin] = f;
    part->binMap[bin / 32] |= 1u << (bin % 32);
}

PART_RAW void binRemove(MemPart *part, Block *b)
{
    uint32_t bin = binOf(sizeOf(b));
    MemFreeBlock *f = linksOf(b);
    if (f->prev != nullptr)
        f->prev->next = f->next;
    else
        part->bins[bin] = f->next;
    if (f->next != nullptr)
        f->next->prev = f->prev;
    if (part->bins[bin] == nullptr)
        part->binMap[bin / 32] &= ~(1u << (bin % 32));
}

// The first non-empty bin from bin on, or MEM_PART_BINS.
uint32_t nextBin(MemPart *part, uint32_t bin)
{
    while (bin < MEM_PART_BINS) {
        uint32_t word = part->binMap[bin / 32] >> (bin % 32);
        if (word != 0)
            return bin + (uint32_t)__builtin_ctz(word);
        bin = (bin / 32 + 1) * 32;
    }
    return MEM_PART_BINS;
}

// A free block of at least size bytes, taken out of its bin; null when none.
PART_RAW Block *takeFree(MemPart *part, uint32_t size)
{
    uint32_t bin = binOf(size);
    if (bin >= kExactBins && (part->binMap[bin / 32] & (1u << (bin % 32)))) {
        for (MemFreeBlock *f = part->bins[bin]; f != nullptr; f = f->next)
            if (sizeOf(blockOfLinks(f)) >= size) {
                Block *b = blockOfLinks(f);
                binRemove(part, b);
                return b;
            }
        bin++;
    }
    bin = nextBin(part, bin);
    if (bin >= MEM_PART_BINS)
        return nullptr;
    Block *b = blockOfLinks(part->bins[bin]);
    binRemove(part, b);
    return b;
}

// Makes b size bytes long when the rest can stand as a free block of its own.
PART_RAW void trimTo(MemPart *part, Block *b, uint32_t size)
{
    uint32_t have = sizeOf(b);
    if (have - size < kGrain)
        return;
    Block *rest = (Block *)((char *)b + size);
    rest->prevSize = size;
    rest->sizeFlags = have - size;
    nextOf(rest)->prevSize = have - size;
    b->sizeFlags = size | (b->sizeFlags & kInUse);
    binInsert(part, rest);
}

class PartLock {
public:
    explicit PartLock(MemPart *part) : held_(&part->lock) {}

private:
    HeldLock held_;
};

// The block of a data address when it is an allocated block of the partition.
PART_RAW Block *allocatedBlock(MemPart *part, const void *data)
{
    const char *p = (const char *)data;
    if (p < part->first + kHeader || p >= part->end || (uintptr_t)p % kGrain != 0)
        return nullptr;
    Block *b = (Block *)(p - kHeader);
    uint32_t size = sizeOf(b);
    if (!inUse(b) || size < kGrain || size > (uint32_t)(part->end - (char *)b) || nextOf(b)->prevSize != size)
        return nullptr;
    return b;
}

void account(MemPart *part, uint32_t size)
{
    part->curWordsAllocated += size / 2;
    if (part->curWordsAllocated > part->maxWordsAllocated)
        part->maxWordsAllocated = part->curWordsAllocated;
    part->curBlocksAllocated++;
    part->cumBlocksAllocated++;
    part->cumWordsAllocated += size / 2;
}

PART_RAW void *allocLocked(MemPart *part, uint32_t request, uint32_t alignment)
{
    if (request > 0x7FFFFFFFu - alignment - 2 * kGrain) {
        part->failedAllocs++;
        return nullptr;
    }
    uint32_t size = (request + kHeader + kGrain - 1) & ~(kGrain - 1);
    uint32_t want = alignment > kGrain ? size + alignment + kGrain : size;
    Block *b = takeFree(part, want);
    if (b == nullptr) {
        part->failedAllocs++;
        return nullptr;
    }
    b->sizeFlags |= kInUse;
    if (alignment > kGrain) {
        // Leave the part before the first aligned data address as a free block of its own.
        uintptr_t data = (uintptr_t)dataOf(b);
        uintptr_t aligned = (data + alignment - 1) & ~(uintptr_t)(alignment - 1);
        if (aligned != data) {
            if (aligned - data < kGrain)
                aligned += alignment;
            uint32_t front = (uint32_t)(aligned - data);
            Block *moved = (Block *)((char *)b + front);
            moved->prevSize = front;
            moved->sizeFlags = (sizeOf(b) - front) | kInUse;
            nextOf(moved)->prevSize = sizeOf(moved);
            b->sizeFlags = front;
            binInsert(part, b);
            b = moved;
        }
    }
    trimTo(part, b, size);
    account(part, sizeOf(b));
    UNPOISON(dataOf(b), request);
    return dataOf(b);
}

} // namespace

extern "C" {

PART_RAW int memPartInit(PART_ID part, char *pool, uint32_t size)
{
    if (part == nullptr || pool == nullptr)
        return -1;
    memset(part, 0, sizeof *part);
    pthread_mutex_init(&part->lock, nullptr);
    uintptr_t lo = (uintptr_t)pool, hi = lo + size;
    if (hi < lo)
        return -1;
    // Block starts lie 8 bytes before a 16-byte boundary; the closing block needs its header.
    uintptr_t first = ((lo + kHeader + kGrain - 1) & ~(uintptr_t)(kGrain - 1)) - kHeader;
    if (hi < first + 2 * kGrain + kHeader)
        return -1;
    uintptr_t end = (hi & ~(uintptr_t)(kGrain - 1)) - kHeader;
    if (end < first + kGrain)
        return -1;
    part->pool = pool;
    part->first = (char *)first;
    part->end = (char *)end;
    part->totalWords = (uint32_t)(end - first) / 2;
    Block *b = blockAt(part->first);
    b->prevSize = 0;
    b->sizeFlags = (uint32_t)(end - first);
    Block *close = blockAt(part->end);
    close->prevSize = sizeOf(b);
    close->sizeFlags = kInUse;
    binInsert(part, b);
    POISON(pool, size);
#if defined(__SANITIZE_ADDRESS__)
    // What partition blocks point to is reachable for the leak checker.
    __lsan_register_root_region(pool, size);
#endif
    part->ready = 1;
    return 0;
}

int memInit(char *pool, uint32_t size)
{
    static MemPart sysPart;
    if (memPartInit(&sysPart, pool, size) != 0)
        return -1;
    memSysPartId = &sysPart;
    return 0;
}

void *memPartAlloc(PART_ID part, uint32_t size)
{
    if (part == nullptr || !part->ready)
        return nullptr;
    PartLock hold(part);
    return allocLocked(part, size, kGrain);
}

void *memPartAlignedAlloc(PART_ID part, uint32_t size, uint32_t alignment)
{
    if (part == nullptr || !part->ready || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    PartLock hold(part);
    return allocLocked(part, size, alignment);
}

PART_RAW int memPartFree(PART_ID part, void *data)
{
    if (data == nullptr)
        return 0;
    if (part == nullptr || !part->ready)
        return -1;
    PartLock hold(part);
    Block *b = allocatedBlock(part, data);
    if (b == nullptr) {
        part->badFrees++;
        printf("memPartFree: %p is not an allocated block of partition %p\n", data, (void *)part);
        return -1;
    }
    uint32_t size = sizeOf(b);
    POISON(dataOf(b), size - kHeader);
    part->curWordsAllocated -= size / 2;
    part->curBlocksAllocated--;
    b->sizeFlags = size;
    Block *next = nextOf(b);
    if (!inUse(next)) {
        binRemove(part, next);
        b->sizeFlags = size + sizeOf(next);
        nextOf(b)->prevSize = sizeOf(b);
    }
    if (b->prevSize != 0) {
        Block *prev = (Block *)((char *)b - b->prevSize);
        if (!inUse(prev)) {
            binRemove(part, prev);
            prev->sizeFlags = sizeOf(prev) + sizeOf(b);
            nextOf(prev)->prevSize = sizeOf(prev);
            b = prev;
        }
    }
    binInsert(part, b);
    return 0;
}

void *memPartRealloc(PART_ID part, void *block, uint32_t size)
{
    if (block == nullptr)
        return memPartAlloc(part, size);
    uint32_t have = memPartBlockSize(part, block);
    if (have == 0)
        return nullptr;
    void *grown = memPartAlloc(part, size);
    if (grown == nullptr)
        return nullptr;
    UNPOISON(block, have); // the caller's bytes may not fill the whole block
    memcpy(grown, block, have < size ? have : size);
    memPartFree(part, block);
    return grown;
}

PART_RAW uint32_t memPartBlockSize(PART_ID part, const void *data)
{
    if (part == nullptr || !part->ready || data == nullptr)
        return 0;
    PartLock hold(part);
    Block *b = allocatedBlock(part, data);
    return b == nullptr ? 0 : sizeOf(b) - kHeader;
}

int memPartOwns(PART_ID part, const void *address)
{
    return part != nullptr && part->ready && (const char *)address >= part->first && (const char *)address < part->end;
}

PART_RAW int memPartInfoGet(PART_ID part, MemPartStats *stats)
{
    if (part == nullptr || !part->ready || stats == nullptr)
        return -1;
    PartLock hold(part);
    memset(stats, 0, sizeof *stats);
    stats->totalWords = part->totalWords;
    stats->curWordsAllocated = part->curWordsAllocated;
    stats->maxWordsAllocated = part->maxWordsAllocated;
    stats->curBlocksAllocated = part->curBlocksAllocated;
    stats->cumBlocksAllocated = part->cumBlocksAllocated;
    stats->cumWordsAllocated = part->cumWordsAllocated;
    stats->failedAllocs = part->failedAllocs;
    stats->badFrees = part->badFrees;
    for (uint32_t bin = 0; bin < MEM_PART_BINS; bin++)
        for (MemFreeBlock *f = part->bins[bin]; f != nullptr; f = f->next) {
            uint32_t words = sizeOf(blockOfLinks(f)) / 2;
            stats->curWordsFree += words;
            stats->curBlocksFree++;
            if (words > stats->maxWordsFreeBlock)
                stats->maxWordsFreeBlock = words;
        }
    return 0;
}

PART_RAW int memPartShow(PART_ID part, int type)
{
    MemPartStats s;
    if (memPartInfoGet(part, &s) != 0) {
        printf("memPartShow: no partition\n");
        return -1;
    }
    printf("partition %p: %u bytes\n", (void *)part, s.totalWords * 2);
    printf("  allocated %u bytes in %u blocks, peak %u bytes\n", s.curWordsAllocated * 2, s.curBlocksAllocated,
           s.maxWordsAllocated * 2);
    printf("  free      %u bytes in %u blocks, largest %u bytes\n", s.curWordsFree * 2, s.curBlocksFree,
           s.maxWordsFreeBlock * 2);
    printf("  since start %u blocks, %u bytes; %u requests refused, %u bad frees\n", s.cumBlocksAllocated,
           s.cumWordsAllocated * 2, s.failedAllocs, s.badFrees);
    if (type >= 1) {
        // The free list is copied under the lock and printed after.
        struct Entry {
            void *at;
            uint32_t bytes;
        } list[64];
        int n = 0;
        {
            PartLock hold(part);
            for (uint32_t bin = 0; bin < MEM_PART_BINS && n < 64; bin++)
                for (MemFreeBlock *f = part->bins[bin]; f != nullptr && n < 64; f = f->next)
                    list[n++] = {blockOfLinks(f), sizeOf(blockOfLinks(f))};
        }
        for (int k = 0; k < n; k++)
            printf("  free block %p %u bytes\n", list[k].at, list[k].bytes);
        if (n == 64 && s.curBlocksFree > 64)
            printf("  ... %u more\n", s.curBlocksFree - 64);
    }
    return 0;
}

int memShow(int type) { return memPartShow(memSysPartId, type); }

} // extern "C"
