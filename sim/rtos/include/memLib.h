/*
 * Memory partitions of the RTOS support libraries: a partition hands out blocks of one
 * contiguous pool. memInit makes the system partition (memSysPartId). Allocation never
 * stops the caller: an exhausted partition returns null.
 *
 * Counts are kept in 2-byte units, as the platform's partitions report them. A block's
 * count includes its bookkeeping.
 */
#ifndef MEM_LIB_H
#define MEM_LIB_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEM_PART_BINS 80

typedef struct MemFreeBlock MemFreeBlock;

typedef struct MemPart {
    pthread_mutex_t lock;
    char *pool; /* first byte of the pool as given */
    char *first; /* first block */
    char *end; /* the closing block */
    uint32_t totalWords; /* the pool's usable size */
    uint32_t curWordsAllocated;
    uint32_t maxWordsAllocated;
    uint32_t curBlocksAllocated;
    uint32_t cumBlocksAllocated;
    uint32_t cumWordsAllocated;
    uint32_t failedAllocs;
    uint32_t badFrees;
    uint32_t binMap[(MEM_PART_BINS + 31) / 32];
    MemFreeBlock *bins[MEM_PART_BINS];
    int ready;
} MemPart;

typedef MemPart *PART_ID;

typedef struct MemPartStats {
    uint32_t totalWords;
    uint32_t curWordsAllocated;
    uint32_t maxWordsAllocated;
    uint32_t curBlocksAllocated;
    uint32_t cumBlocksAllocated;
    uint32_t cumWordsAllocated;
    uint32_t curWordsFree;
    uint32_t curBlocksFree;
    uint32_t maxWordsFreeBlock;
    uint32_t failedAllocs;
    uint32_t badFrees;
} MemPartStats;

/* The system partition, set by memInit; null before. */
extern PART_ID memSysPartId;

/* 0, or -1 for a pool too small to hold one block. */
int memInit(char *pool, uint32_t size);
int memPartInit(PART_ID part, char *pool, uint32_t size);
/* A block aligned to 16 bytes, or null (no partition, no room, size 0 gives a minimal block). */
void *memPartAlloc(PART_ID part, uint32_t size);
/* alignment: a power of two; null otherwise. */
void *memPartAlignedAlloc(PART_ID part, uint32_t size, uint32_t alignment);
/* 0; -1 for a block that is not an allocated block of the partition (it is left alone).
 * A null block is 0. */
int memPartFree(PART_ID part, void *block);
/* A block of the new size with the old block's bytes (as many as fit); the old block is freed.
 * A null block is an allocation. Null when there is no room (the old block stays) or the block
 * is not an allocated block of the partition. */
void *memPartRealloc(PART_ID part, void *block, uint32_t size);
/* The bytes a caller may use in an allocated block; 0 for a foreign block. */
uint32_t memPartBlockSize(PART_ID part, const void *block);
/* 1 when the address lies in the partition's pool. */
int memPartOwns(PART_ID part, const void *address);
int memPartInfoGet(PART_ID part, MemPartStats *stats);
/* Prints the partition's counts; type 1 also lists its free blocks. */
int memPartShow(PART_ID part, int type);
/* memPartShow of the system partition. */
int memShow(int type);

#ifdef __cplusplus
}
#endif
#endif
