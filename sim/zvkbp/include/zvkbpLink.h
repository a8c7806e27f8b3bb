/*
 * The backplane link as both ends see it: one shared region holding the card register block,
 * the identification register block, the two interrupt lines and the peripheral's memory
 * (its queues and buffers). The zvkbp driver serves the card's side; the formatter stand-in
 * the printer's. The region is a shared memory file, so either side could live in a process
 * of its own.
 */
#ifndef ZVKBP_LINK_H
#define ZVKBP_LINK_H

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Word numbers of the card register block (16 words, little-endian). */
enum {
    kCrbCardStatus = 0,
    kCrbHeartBeat = 1,
    kCrbCardError = 2,
    kCrbCardTask = 3,
    kCrbCardProducerIndex = 4,
    kCrbCardConsumerIndex = 5,
    kCrbPeripheralError = 6,
    kCrbPeripheralConsumerIndex = 8,
    kCrbPeripheralProducerIndex = 9,
    kCrbP2CQueueBase = 10,
    kCrbC2PQueueBase = 11,
    kCrbQueueSetup = 12, /* bits 0-7 positions, bits 8-15 position size */
    kCrbInterruptPolicy = 13,
    kCrbOffsetRegister = 15,
    kCrbWords = 16
};

/* Identification register block: written by the driver at transport initialisation; the
 * peripheral clears word 0 once it has set up the queues. */
enum { kIdentCardId = 0, kIdentQueueSetup = 1, kIdentCardType = 2, kIdentWords = 8 };

#define ZVKBP_CARD_ID 0x5A564B31u /* identification word the card presents */
#define ZVKBP_OFFSET_SIGNATURE 0x40004440u
#define ZVKBP_PERIPH_BASE 0x20000000u /* peripheral address of the first byte of its memory */
#define ZVKBP_PERIPH_SIZE (4u << 20)

typedef struct ZvkbpRegion {
    volatile uint32_t crb[kCrbWords];
    volatile uint32_t ident[kIdentWords];
    sem_t toCard; /* the backplane interrupt line into the card (and its pending semaphore) */
    sem_t toPeripheral; /* the peripheral's interrupt line */
    volatile uint32_t cardInterrupts; /* interrupts raised to the peripheral so far */
    volatile uint32_t stopped; /* the peripheral side is going away */
    uint8_t pad[4096 - 4 * ((int)kCrbWords + (int)kIdentWords) - 2 * sizeof(sem_t) - 8];
    uint8_t memory[ZVKBP_PERIPH_SIZE];
} ZvkbpRegion;
#ifdef __cplusplus
static_assert(offsetof(ZvkbpRegion, memory) == 4096, "peripheral memory starts on the second page");
#endif

/* Creates the region (a shared memory file) once for the process; returns it, or null. */
ZvkbpRegion *zvkbpRegion(void);
/* The region's shared memory file (for a peripheral in another process). */
int zvkbpRegionFd(void);
/* Resets every register and line of the region. */
void zvkbpRegionReset(ZvkbpRegion *region);
/* The bytes at a peripheral address, or null when [address, address + length) is not
 * peripheral memory. */
uint8_t *zvkbpPeripheralBytes(ZvkbpRegion *region, uint32_t address, uint32_t length);
/* Raises the interrupt into the card (the driver gives the backplane semaphore). */
void zvkbpInterruptCard(ZvkbpRegion *region);

/* Registers the driver "/tmp/zvkbp" with the host. onOpen runs at every open of the node
 * (the host starts the peripheral's side there). */
int zvkbpRegister(void (*onOpen)(ZvkbpRegion *region, void *context), void *context);

#ifdef __cplusplus
}
#endif
#endif
