/*
 * The crypto block behind "/tmp/zvk_Vesk": a model of the ASIC's IPsec block, served in the
 * host process.
 *
 * Contract:
 *  - Control requests (argument: the address of the argument words): 6667 register write
 *    (offset, value), 6668 register read (offset in, value out in word 1), 6669 attach and
 *    6670 detach (word 0 becomes 0 on success, -1 when already so), 6672 and 6673 cache flush
 *    and invalidate (no effect), 6674 address translation (word 0 in, word 1 out; identity: the bus
 *    address is the virtual address), 6675 interrupt enable (word 0), 6676 event wait (blocks until the block
 *    has finished entries since the last wait, word 0 becomes 1; a detach wakes it with 0).
 *    Unknown requests and register offsets outside 0..28 fail with EINVAL.
 *  - Register 4 is the ring's bus address (256 entries of 128 bytes). A write of 1 to
 *    register 16 (the doorbell) has the block's own thread process, in ring order from where it
 *    stopped, every entry whose status bit 0 is set: DES, 3DES, AES-128/192/256 in CBC mode,
 *    MD5, SHA-1 (plain or HMAC with the entry's key) and AES-XCBC-MAC-96. The entry's bit 0 is
 *    cleared last; status bits 1 (padding) and 2 (ICV) report inbound check failures.
 *    An entry with a length or an offset the block cannot process gets both error bits.
 *  - An outbound entry (bit 4) that appends the ICV (bit 16) has the ICV's 12 bytes inside its
 *    length; any other entry that appends it writes it after its length. Cipher codes 5 to 7
 *    mean no cipher. Entries are processed only while attached.
 */
#ifndef ZVKHOST_VESK_H
#define ZVKHOST_VESK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZVK_VESK_PATH "/tmp/zvk_Vesk"

/* Registers the block's node (once; a later call resets the block); 0 or -1. */
int zvkhostVeskRegister(void);
/* Entries the block has processed since it was registered. */
uint32_t zvkhostVeskProcessed(void);
/* Holds the block's processing (1) or lets it go on (0): tests fill the ring while held. */
void zvkhostVeskHold(int hold);

#ifdef __cplusplus
}
#endif
#endif
