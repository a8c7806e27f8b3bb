// The web server's network buffers: one 20-byte descriptor per buffer over a pool of fixed
// blocks that get their memory on first use and keep it, and big buffers of their own heap
// block, a few of which are kept for the next big buffer (a connection that receives a
// document takes one for each receive). Only "VoraWebT" uses them, so nothing is locked.
#include <string.h>

#include "ewaNet.h"
#include "qvApi.h"

static_assert(sizeof(EwaNetBuffer_s) == 20, "a buffer descriptor is five 32-bit words");

namespace {

struct Block {
    int32_t nextFree; // -1: end of the list, or in use
    uint8_t *memory;
};

EwaNetBuffer_s *g_descriptors;
EwaNetBuffer_s *g_freeDescriptors;
Block *g_blocks;
int32_t g_freeBlocks = -1;
uint32_t g_blocksMade;
uint32_t g_count;
uint32_t g_size;
// Memory of freed big buffers, for the next ones: one being filled and one on its way.
const int kKeptBig = 2;
uint8_t *g_keptBig[kKeptBig];
int g_keptBigCount;

uint8_t *takeBigMemory()
{
    if (g_keptBigCount > 0)
        return g_keptBig[--g_keptBigCount];
    return (uint8_t *)qvOSMalloc(EWA_BIG_BUFFER_SIZE);
}

void putBigMemory(uint8_t *memory)
{
    if (g_keptBigCount < kKeptBig)
        g_keptBig[g_keptBigCount++] = memory;
    else
        qvOSFree(memory);
}

EwaNetBuffer_s *takeDescriptor()
{
    EwaNetBuffer_s *d = g_freeDescriptors;
    if (d == nullptr)
        return nullptr;
    g_freeDescriptors = d->next;
    d->next = nullptr;
    d->block = EWA_BUFFER_NONE;
    d->bigMemory = nullptr;
    d->data = nullptr;
    d->length = 0;
    return d;
}

void putDescriptor(EwaNetBuffer_s *d)
{
    d->block = EWA_BUFFER_NONE;
    d->bigMemory = nullptr;
    d->data = nullptr;
    d->length = 0;
    d->next = g_freeDescriptors;
    g_freeDescriptors = d;
}

// A block for a descriptor: the most recently freed one, else a new one while the pool has
// fewer blocks than buffers; -1 when none can be had.
int32_t takeBlock()
{
    if (g_freeBlocks >= 0) {
        int32_t b = g_freeBlocks;
        g_freeBlocks = g_blocks[b].nextFree;
        g_blocks[b].nextFree = -1;
        return b;
    }
    if (g_blocksMade >= g_count)
        return -1;
    uint8_t *memory = (uint8_t *)qvOSMalloc(g_size);
    if (memory == nullptr)
        return -1;
    int32_t b = (int32_t)g_blocksMade++;
    g_blocks[b].memory = memory;
    g_blocks[b].nextFree = -1;
    return b;
}

void freeOne(EwaNetBuffer_s *d)
{
    if (d->block == EWA_BUFFER_BIG) {
        putBigMemory(d->bigMemory);
    } else if (d->block >= 0 && (uint32_t)d->block < g_count) {
        g_blocks[d->block].nextFree = g_freeBlocks;
        g_freeBlocks = d->block;
    }
    putDescriptor(d);
}

void freeChainFromLast(EwaNetBuffer_s *d)
{
    EwaNetBuffer_s *reversed = nullptr;
    while (d != nullptr) {
        EwaNetBuffer_s *next = d->next;
        d->next = reversed;
        reversed = d;
        d = next;
    }
    while (reversed != nullptr) {
        EwaNetBuffer_s *next = reversed->next;
        freeOne(reversed);
        reversed = next;
    }
}

} // namespace

extern "C" {

int ewaNetBufferPoolInit(uint32_t count, uint32_t size)
{
    // A new pool (the task's start): whatever an earlier one held goes back to the heap.
    if (g_blocks != nullptr) {
        for (uint32_t b = 0; b < g_blocksMade; b++)
            qvOSFree(g_blocks[b].memory);
        qvOSFree(g_blocks);
        g_blocks = nullptr;
    }
    while (g_keptBigCount > 0)
        qvOSFree(g_keptBig[--g_keptBigCount]);
    qvOSFree(g_descriptors);
    g_descriptors = g_freeDescriptors = nullptr;
    g_freeBlocks = -1;
    g_blocksMade = 0;
    g_count = count;
    g_size = size;
    g_descriptors = (EwaNetBuffer_s *)qvOSMalloc(count * sizeof(EwaNetBuffer_s));
    if (g_descriptors == nullptr)
        return 1;
    memset(g_descriptors, 0, count * sizeof(EwaNetBuffer_s));
    for (uint32_t i = count; i-- > 0;)
        putDescriptor(&g_descriptors[i]);
    g_blocks = (Block *)qvOSMalloc(count * sizeof(Block));
    if (g_blocks == nullptr) {
        qvOSFree(g_descriptors);
        g_descriptors = g_freeDescriptors = nullptr;
        return 2;
    }
    for (uint32_t i = 0; i < count; i++) {
        g_blocks[i].nextFree = -1;
        g_blocks[i].memory = nullptr;
    }
    return 0;
}

EwaNetBuffer_s *ewaNetBufferAlloc(void)
{
    EwaNetBuffer_s *d = takeDescriptor();
    if (d == nullptr)
        return nullptr;
    int32_t b = takeBlock();
    if (b < 0) {
        putDescriptor(d);
        return nullptr;
    }
    d->block = b;
    d->data = g_blocks[b].memory;
    d->length = g_size;
    return d;
}

uint32_t ewaNetBufferCapacity(const EwaNetBuffer_s *buffer)
{
    if (buffer == nullptr)
        return 0;
    return buffer->block == EWA_BUFFER_BIG ? EWA_BIG_BUFFER_SIZE : g_size;
}

EwaNetBuffer_s *ewaNetBufferAllocBig(void)
{
    EwaNetBuffer_s *d = takeDescriptor();
    if (d == nullptr)
        return nullptr;
    uint8_t *memory = takeBigMemory();
    if (memory == nullptr) {
        putDescriptor(d);
        return ewaNetBufferAlloc();
    }
    d->block = EWA_BUFFER_BIG;
    d->bigMemory = d->data = memory;
    d->length = EWA_BIG_BUFFER_SIZE;
    return d;
}

void ewaNetBufferFree(EwaNetBuffer_s *chain) { freeChainFromLast(chain); }

void ewaNetBufferCounts(uint32_t *descriptorsFree, uint32_t *blocksMade, uint32_t *blocksFree)
{
    uint32_t n = 0;
    for (EwaNetBuffer_s *d = g_freeDescriptors; d != nullptr; d = d->next)
        n++;
    uint32_t f = 0;
    for (int32_t b = g_freeBlocks; b >= 0; b = g_blocks[b].nextFree)
        f++;
    if (descriptorsFree != nullptr)
        *descriptorsFree = n;
    if (blocksMade != nullptr)
        *blocksMade = g_blocksMade;
    if (blocksFree != nullptr)
        *blocksFree = f;
}

} // extern "C"
