/*
 * The crypto block driver: the ring of 256 entries of 128 bytes, the block's registers through
 * "/tmp/zvk_Vesk", its completion task "TVeskWorker".
 *
 * Threads: entries are written (VeskAsicDrvWrite) from one task at a time; finished entries are
 * handed to the completion function in jobs of the network task (tNetTask), in ring order.
 * Word 31 of an entry is the writer's own (the block leaves it alone).
 */
#ifndef VESK_ASIC_DRV_H
#define VESK_ASIC_DRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_RING_ENTRIES 256
#define VESK_ENTRY_WORDS 32

typedef void (*VeskCompletion)(const uint32_t *entry);

typedef struct VeskConfig {
    VeskCompletion completion;
} VeskConfig;

/* Starts the driver once: 0, or -1 (already started, no node, no ring memory, no block). */
int VeskAsicDrvInit(const VeskConfig *config);
int VeskAsicDrvModuleInit(void);
int VeskAsicDrvModuleUnInit(void);
int VeskAsicDrvGbUnInit(void);
/* Queues one entry of 32 words: 0, or -1 when the next ring entry is still the block's (the
 * next write takes the same entry again: no hole in the ring). */
int VeskAsicDrvWrite(const uint32_t *entry);
int VeskAsicDrvIsrTop(void);
void VeskAsicDrvIsrBottom(void);
uint32_t Vesk_reg_read(uint32_t offset);
void Vesk_reg_write(uint32_t offset, uint32_t value);
int cache_flush(uint32_t length, uint32_t address);
int cache_inv(uint32_t length, uint32_t address);
void VeskModTestInit(int handle);
/* Writes a decoded dump of the entry at the next-to-complete index to standard error. */
void VeskModTest(void);
void VeskDriverTest(void);
/* The ring's entry at index (tests). */
const uint32_t *VeskAsicDrvEntry(uint32_t index);

#ifdef __cplusplus
}
#endif
#endif
