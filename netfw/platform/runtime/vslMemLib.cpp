// Memory start-up: the heap and the DMA pool from the host memory driver, the firmware's
// allocation calls over them, and the memory statistics objects.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "vslMemLib.h"
#include "vslPlatform.h"

namespace {

// The host's allocation calls (inside firmware objects malloc and free are the firmware's).
typedef void *(*HostMalloc)(size_t);
typedef void (*HostFree)(void *);
typedef void *(*HostRealloc)(void *, size_t);

template <class F> F hostCall(F &cached, const char *name)
{
    if (cached == nullptr)
        cached = (F)dlsym(RTLD_DEFAULT, name);
    return cached;
}

HostMalloc hostMalloc(void)
{
    static HostMalloc f;
    return hostCall(f, "malloc");
}

HostFree hostFree(void)
{
    static HostFree f;
    return hostCall(f, "free");
}

HostRealloc hostRealloc(void)
{
    static HostRealloc f;
    return hostCall(f, "realloc");
}

} // namespace

extern "C" {

uint32_t g_image_size;
uint32_t g_heap_size;
char *g_mPtr;
static MemPart dmaPart;
PART_ID dma_part_id = &dmaPart;

static bool regionOk(void *rv) { return rv != nullptr && rv != (void *)-1; }

static std::atomic<int> memDone{0};

static void memBringUp(bool report)
{
    g_image_size = 0x1200000;
    g_heap_size = 0xd00000;
    void *rv = ezvMemoryAllocate(g_heap_size, 1);
    if (report)
        printf("zvklibMemInit: ezvMemoryAllocate, rv(0x%x)\n", (unsigned)(uintptr_t)rv);
    g_mPtr = regionOk(rv) ? (char *)rv : nullptr;
    init_taskLock(g_mPtr, &g_heap_size);
    if (g_mPtr != nullptr) {
        memset(g_mPtr, 0, g_heap_size);
        memInit(g_mPtr, g_heap_size);
    } else {
        printf("zvklibMemInit: Memory Allocation Error!\n");
    }
    void *pool = ezvMemoryAllocate(0x600000, 2);
    if (!regionOk(pool)) {
        printf("zvklibMemInit: Memory Allocation Error!\n");
    } else {
        memPartInit(dma_part_id, (char *)pool, 0x600000);
        if (report)
            printf("DMA mem size: %d bytes start ptr: %p, part id: 0x%x \n", 6291456, pool,
                   (unsigned)(uintptr_t)dma_part_id);
    }
}

int zvklibMemInit(void)
{
    if (!memDone.exchange(1))
        memBringUp(true);
    return zvklibMemShow();
}

int zvklibMemShow(void)
{
    printf("ZVKLib RAM Usage\n");
    printf("----------------\n");
    printf("image_size:  0x%x, (0x%xKB), (%dKB)\n", g_image_size, g_image_size / 1024, (int)(g_image_size / 1024));
    printf("heap_size:   0x%x, (0x%xKB), (%dKB)\n", g_heap_size, g_heap_size / 1024, (int)(g_heap_size / 1024));
    printf("heap_begin:  0x%x\n", (unsigned)(uintptr_t)g_mPtr);
    printf("heap_end:    0x%x\n", (unsigned)((uintptr_t)g_mPtr + g_heap_size));
    uint32_t total = g_heap_size + g_image_size;
    printf("total_size:  0x%x, (0x%xKB), (%dKB)\n", total, total / 1024, (int)(total / 1024));
    return 0;
}

// A program that links the firmware statically (a test) may allocate before any launch: its
// first allocation brings the memory up, without the launch's report. The launch itself always
// does it first.
static pthread_once_t memUp = PTHREAD_ONCE_INIT;
static void memUpOnce(void)
{
    if (!memDone.exchange(1))
        memBringUp(false);
}

void *VANTOR_malloc(uint32_t size)
{
    if (memSysPartId == nullptr)
        pthread_once(&memUp, memUpOnce);
    return memPartAlloc(memSysPartId, size);
}

void VANTOR_free(void *block)
{
    if (block == nullptr)
        return;
    if (memPartOwns(memSysPartId, block)) {
        memPartFree(memSysPartId, block);
        return;
    }
    HostFree f = hostFree();
    if (f != nullptr)
        f(block);
}

// The firmware's malloc family (renamed inside firmware objects, tools/firmware-symbols.txt):
// the firmware's allocator replaces the host's for the firmware.
void *malloc(size_t size) noexcept { return size > 0xFFFFFFFFu ? nullptr : VANTOR_malloc((uint32_t)size); }

void free(void *block) noexcept { VANTOR_free(block); }

void *calloc(size_t count, size_t size) noexcept
{
    if (size != 0 && count > 0xFFFFFFFFu / size)
        return nullptr;
    uint32_t bytes = (uint32_t)(count * size);
    void *block = VANTOR_malloc(bytes);
    if (block != nullptr)
        memset(block, 0, bytes);
    return block;
}

void *realloc(void *block, size_t size) noexcept
{
    if (block == nullptr)
        return malloc(size);
    if (!memPartOwns(memSysPartId, block)) {
        HostRealloc f = hostRealloc();
        return f == nullptr ? nullptr : f(block, size);
    }
    if (size == 0) {
        memPartFree(memSysPartId, block);
        return nullptr;
    }
    return memPartRealloc(memSysPartId, block, (uint32_t)size);
}

int vslHostStarted;

void *vslNew(size_t size)
{
    if (vslHostStarted)
        return size > 0xFFFFFFFFu ? nullptr : VANTOR_malloc((uint32_t)size);
    HostMalloc f = hostMalloc();
    return f == nullptr ? nullptr : f(size == 0 ? 1 : size);
}

void vslDeleteBlock(void *block, int array)
{
    if (block == nullptr)
        return;
    if (memPartOwns(memSysPartId, block)) {
        memPartFree(memSysPartId, block);
        return;
    }
    if (vslHostStarted) {
        // Inside libZVK: an object the host's operator new made (the C++ library's own).
        static HostFree single, many;
        HostFree d = array ? hostCall(many, "_ZdaPv") : hostCall(single, "_ZdlPv");
        if (d != nullptr)
            d(block);
        return;
    }
    HostFree f = hostFree();
    if (f != nullptr)
        f(block);
}

void *cacheDmaMalloc(uint32_t size) { return memPartAlloc(dma_part_id, size); }

int cacheDmaFree(void *block)
{
    memPartFree(dma_part_id, block);
    return 0;
}

// ---------------------------------------------------------------- statistics objects

static int putWord(void *buffer, uint32_t length, uint32_t value)
{
    if (buffer == nullptr || length < sizeof value)
        return -1;
    memcpy(buffer, &value, sizeof value);
    return 0;
}

static MemPartStats sysStats(void)
{
    MemPartStats s;
    if (memPartInfoGet(memSysPartId, &s) != 0)
        memset(&s, 0, sizeof s);
    return s;
}

int getSuHWSysMem(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return putWord(buffer, length, sysStats().maxWordsAllocated * 2);
}

int getSuCurSysMem(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return putWord(buffer, length, sysStats().curWordsAllocated * 2);
}

int getSuFreeSysMem(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    MemPartStats s = sysStats();
    return putWord(buffer, length, (s.totalWords - s.curWordsAllocated) * 2);
}

// The network driver's receive-buffer cluster pool is not built yet: its counts are 0.
int getSuFpBufsMax(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return putWord(buffer, length, 0); }
int getSuFpBufsUsed(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return putWord(buffer, length, 0); }
int getSuFpBufsInUse(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return putWord(buffer, length, 0); }

int resetHWSys(void) { return 0; }
int resetHWData(void) { return 0; }
void zvMemStatsShow(void) {}

} // extern "C"
