/*
 * The host's Ethernet MAC driver "/tmp/zvk_umac" and the MAC behind it, served in the host
 * process (zvkhost). The card's driver reaches it by control requests on its descriptor
 * (ezvIoctlExternal); the argument is the address of a record of 32-bit words.
 *
 *   5558 {offset, value}  writes one MAC register; 5559 {offset, value} reads one into the
 *        second word. Offsets are byte offsets of the 36-word window (0 to 140, multiples of
 *        4); any other offset is refused (-1).
 *   5560 {result}  installs the interrupt service (result 0; -1 when injected to fail).
 *   5561 {0}       removes it; a waiter in 5567 returns 0 at once.
 *   5566 {enable}  1 lets interrupts through to 5567, 0 holds them.
 *   5567           blocks until an interrupt is pending with the service installed and
 *                  interrupts enabled, or until 5561 or the close: the status word (bit 31 link
 *                  change, 30 transmit complete, 29 receive, 28 receive without a free
 *                  descriptor, bits 27..0 the link word: bit 1 link down, bit 3 monitoring),
 *                  0 when woken without one.
 *   5569 {word}    the link-control word: bit 3 set turns link monitoring on; a link change
 *                  while monitoring is off is reported once it is on again.
 *   5578, 5579, 5583  receive pass begins, ends; link change handled: 0.
 *
 * The MAC (registers as the card's driver uses them): register 0 control (0x800 receive and
 * 0x1000 transmit enable, 0x8000 promiscuous, 0x1 full duplex); 8 poll demand (a write walks
 * the transmit ring and fills the receive ring); 16 feature (once written with 0x100 set it
 * reads back with the low byte 26, the checksum start offset); 20 ring sizes
 * ((n - 1) / 4 per ring: receive bits 23..16, transmit 31..24); 24, 28, 32 station address;
 * 36, 40 multicast hash; 44 DMA status (0x8000 receive stopped, 0x10000 transmit stopped,
 * read only); 48 interrupt enable; 76, 80 ring addresses (physical); 128 and 132 MII.
 *
 * Descriptors (16 bytes, little-endian) are read and written in physical memory through the
 * host (zvkhostPhysRead/Write); a descriptor or buffer outside it is skipped with the error
 * bit. Transmit: a descriptor owned by the MAC (status bit 15) with length 14 to 1536 leaves
 * as one frame; the descriptor is handed back with its status (collision bits as injected).
 * Receive: a frame the address filter takes (station address, broadcast, a multicast hash
 * bit, everything in promiscuous mode) goes into the next descriptor owned by the MAC with a
 * 4-byte FCS (IEEE CRC-32), its class (0 unicast, 5 multicast, 6 broadcast) in status bits
 * 10..8, its length with the FCS and, in bytes 8 to 11, the 16-bit ones' complement sum of
 * its bytes from the checksum start offset to its end (FCS included). A frame that does not
 * fit the buffer gets the length-error bit; one that finds no descriptor waits (at most 512;
 * then the oldest is dropped) and raises bit 28.
 *
 * The PHY: one register file at an address (default 1), its identifier registers by family
 * (below). Register 0 bit 0x8000 (reset) reads back clear; bit 0x4000 (loopback) turns every
 * transmitted frame back into the receive side. Reads at another address give 0xFFFF. The
 * registers the card reads for the resolved link (17, 24, 25, 26, 28) are set by the test.
 *
 * Wires: the in-memory wire (tests: frames are injected and taken, as they are) or AF_PACKET
 * on a host device of the process's namespace (zvkhost --netdev --umac; the device in
 * promiscuous mode, frames below 60 bytes padded with zeros as a sender's MAC pads them, the
 * segmentation-offload super-frames a peer's kernel hands over cut into the wire's frames).
 */
#ifndef UMAC_HOST_H
#define UMAC_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UMAC_PATH "/tmp/zvk_umac"

enum {
    UMAC_REG_WRITE = 5558,
    UMAC_REG_READ = 5559,
    UMAC_ISR_INSTALL = 5560,
    UMAC_ISR_REMOVE = 5561,
    UMAC_INT_ENABLE = 5566,
    UMAC_INT_WAIT = 5567,
    UMAC_LINK_CONTROL = 5569,
    UMAC_RX_BEGIN = 5578,
    UMAC_RX_END = 5579,
    UMAC_LINK_DONE = 5583
};

#define UMAC_WINDOW_WORDS 36

/* PHY families of the register file: their identifier registers 2 and 3. */
typedef enum UmacPhyFamily {
    UMAC_PHY_A_10_100 = 0, /* identifier 0x1018 */
    UMAC_PHY_B_GIGABIT = 1, /* 0x0818 */
    UMAC_PHY_C = 2, /* 0x50EF */
    UMAC_PHY_D = 3 /* 0x5043 */
} UmacPhyFamily;

/* Registers the driver "/tmp/zvk_umac" with the host (once; later calls reset the model to its
 * first state and the in-memory wire). 0 or -1. */
int umacModelRegister(void);
/* AF_PACKET on the host device (0, or -1 with errno); null goes back to the in-memory wire. */
int umacModelUsePacketWire(const char *device);
/* The firmware's calls that open and close a section in which its task is not stopped or
 * ended (they nest): the model's lock is then held in one, without a host call, rather than
 * with the thread's stop and wake-up signals held. Given before a task calls the driver;
 * null for either goes back to the signals. */
void umacModelSections(void (*enter)(void), void (*leave)(void));

/* ---- in-memory wire */
/* A frame arrives from the wire (14 to 1532 bytes without FCS): 0, -1 refused. */
int umacWireInject(const void *frame, int length);
/* A packet as the packet wire's socket reads it (the kernel's 10-byte offload header in host
 * byte order: flags, segmentation kind, header length, segment size, checksum start and
 * offset; then the bytes), taken as that wire takes it: a segmentation-offload super-frame
 * (TCP or UDP over IPv4 or IPv6) cut into the frames a sender's NIC would send, a checksum
 * left to the device completed. The number of frames that arrived (0: it was no frame). */
int umacWirePacket(const void *packet, int length);
/* Packets of the packet wire that were no frame (too long, or a super-frame that cannot be
 * cut), since the register. */
uint32_t umacModelWireDropped(void);
/* The oldest frame that left (taken): its length, or -1 when none. */
int umacWireTake(void *frame, int size);
int umacWireQueued(void);

/* ---- the PHY and the link */
void umacModelPhySet(UmacPhyFamily family, int part, int revision, int address);
uint16_t umacModelPhyRegister(int reg);
void umacModelPhyRegisterSet(int reg, uint16_t value);
/* The PHY register writes since the last call: (reg << 16 | value) each; the count. */
int umacModelPhyWrites(uint32_t *writes, int max);
/* The link goes up or down: the link word's bit 1 and a link change interrupt. */
void umacModelLink(int up);
/* MII operations stay busy for ever (a stuck PHY) while on. */
void umacModelMiiStuck(int on);

/* ---- the MAC */
uint32_t umacModelRegisterValue(int offset);
/* The writes of the station address, multicast filter and address-filter control registers
 * (24 to 40 and 68) since the last call, as (offset, value) pairs into writes (max words);
 * the count of pairs. */
int umacModelAddressWrites(uint32_t *writes, int max);
/* The number of 5567 calls blocked now; whether every interrupt was taken and every arrived
 * frame placed (or filtered) with a waiter back in 5567. */
int umacModelWaiters(void);
int umacModelIdle(void);
/* Whether the service is installed, interrupts enabled, and how many descriptors are open. */
int umacModelServiceInstalled(void);
int umacModelOpen(void);
/* Faults: the next 5560 answers -1; the next received frames get these status bits (CRC
 * 0x2000, overrun 0x0800) for count frames; the next transmitted frames get these transmit
 * status bits for count frames. */
void umacModelFailInstall(void);
void umacModelReceiveFault(uint16_t bits, int count);
void umacModelTransmitFault(uint16_t bits, int count);
/* Changes one 32-bit word of every looped-back frame at byte offset (-1: none). */
void umacModelLoopbackCorrupt(int offset);
/* Loopback frames are swallowed (no frame comes back) while on. */
void umacModelLoopbackSilent(int on);
/* Holds transmit descriptors (the MAC does not walk the ring) while on. */
void umacModelTransmitHold(int on);
/* Frames that left, and frames that arrived and went through the address filter (taken or
 * not), since the register. */
uint32_t umacModelFramesSent(void);
uint32_t umacModelFramesReceived(void);

#ifdef __cplusplus
}
#endif
#endif
