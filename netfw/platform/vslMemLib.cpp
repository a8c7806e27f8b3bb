// Memory start-up: the heap and the DMA pool from the host memory driver, the firmware's
// allocation calls over them, and the memory statistics objects.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vslMemLib.h"
#include "vslPending.h"
#include "vslPlatform.h"

extern "C" {

uint32_t g_image_size;
uint32_t g_heap_size;
char *g_mPtr;
static MemPart dmaPart;
PART_ID dma_part_id = &dmaPart;

static bool regionOk(void *rv) { return rv != nullptr && rv != (void *)-1; }

int zvklibMemInit(void)
{
    static int done;
    if (done)
        return zvklibMemShow();
    done = 1;
    g_image_size = 0x1200000;
    g_heap_size = 0xd00000;
    void *rv = ezvMemoryAllocate(g_heap_size, 1);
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
        printf("DMA mem size: %d bytes start ptr: %p, part id: 0x%x \n", 6291456, pool,
               (unsigned)(uintptr_t)dma_part_id);
    }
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

void *VANTOR_malloc(uint32_t size) { return memPartAlloc(memSysPartId, size); }

void VANTOR_free(void *block)
{
    if (block != nullptr)
        memPartFree(memSysPartId, block);
}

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

void *cacheDmaMalloc(uint32_t size) { return memPartAlloc(dma_part_id, size); }

int cacheDmaFree(void *block)
{
    memPartFree(dma_part_id, block);
    return 0;
}

// ---------------------------------------------------------------- statistics objects

static int putWord(void *buffer, int length, uint32_t value)
{
    if (buffer == nullptr || length < (int)sizeof value)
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

int getSuHWSysMem(void *, void *buffer, uint32_t, int length, int)
{
    return putWord(buffer, length, sysStats().maxWordsAllocated * 2);
}

int getSuCurSysMem(void *, void *buffer, uint32_t, int length, int)
{
    return putWord(buffer, length, sysStats().curWordsAllocated * 2);
}

int getSuFreeSysMem(void *, void *buffer, uint32_t, int length, int)
{
    MemPartStats s = sysStats();
    return putWord(buffer, length, (s.totalWords - s.curWordsAllocated) * 2);
}

// The network driver's receive-buffer cluster pool is not built yet: its counts are 0.
int getSuFpBufsMax(void *, void *buffer, uint32_t, int length, int) { return putWord(buffer, length, 0); }
int getSuFpBufsUsed(void *, void *buffer, uint32_t, int length, int) { return putWord(buffer, length, 0); }
int getSuFpBufsInUse(void *, void *buffer, uint32_t, int length, int) { return putWord(buffer, length, 0); }

int createSuMemObjects(void)
{
    int rc = 0;
    rc |= dmCreateUint32(SU_KEY_HW_SYS_MEM, getSuHWSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(SU_KEY_CUR_SYS_MEM, getSuCurSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(SU_KEY_FREE_SYS_MEM, getSuFreeSysMem, nullptr, nullptr, 0, nullptr, 1);
    return rc == 0 ? 0 : -1;
}

int resetHWSys(void) { return 0; }
int resetHWData(void) { return 0; }
void zvMemStatsShow(void) {}

}  // extern "C"
