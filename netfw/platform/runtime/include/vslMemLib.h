/*
 * Memory of the card firmware: the heap of 0xd00000 bytes (the system partition behind
 * VANTOR_malloc, VANTOR_free and calloc) and the uncached DMA pool of 0x600000 bytes, both
 * from the host memory driver. The last 64 bytes of the heap region hold the task-lock words.
 * Exhaustion returns null to the caller.
 */
#ifndef VSL_MEM_LIB_H
#define VSL_MEM_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "memLib.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_image_size;
extern uint32_t g_heap_size;
extern char *g_mPtr;
extern PART_ID dma_part_id;

int zvklibMemInit(void);
int zvklibMemShow(void);

void *VANTOR_malloc(uint32_t size);
/* A block of the heap goes back to it; one the host's C library made goes back to the host. */
void VANTOR_free(void *block);
/* malloc, calloc, realloc and free are the firmware's too (renamed inside firmware objects,
 * tools/firmware-symbols.txt): heap blocks, with the same hand-back of host blocks. */
/* 1 once the host has started the firmware (ezvStartup, inside libZVK); 0 in a program that
 * links the firmware statically, such as a test.
 * The firmware's operator new and delete: started by the host, new takes the heap; in a
 * program that links the firmware statically, where these operators are every code's, it
 * takes host memory. Delete gives a heap block back to the heap and any other block back to
 * the host. */
extern int vslHostStarted;
void *vslNew(size_t size);
void vslDeleteBlock(void *block, int array);

void *cacheDmaMalloc(uint32_t size);
int cacheDmaFree(void *block);

/* Get routines of the memory statistics objects (context, buffer, key, length, index). */
int getSuHWSysMem(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int getSuCurSysMem(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int getSuFreeSysMem(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int getSuFpBufsMax(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int getSuFpBufsUsed(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int getSuFpBufsInUse(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int createSuMemObjects(void);
int resetHWSys(void);
int resetHWData(void);
void zvMemStatsShow(void);

#ifdef __cplusplus
}
#endif
#endif
