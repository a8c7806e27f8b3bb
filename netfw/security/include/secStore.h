/* The secure storage "/sfs/security/storage": one fixed 64 KiB flash image holding the card's
 * key pairs and certificates, encrypted, with a decrypted copy in memory. Its format (every
 * number little-endian):
 *   0  13 bytes  tag "SECSTORE_1.1" and its zero
 *  13   4        checksum over bytes 17 to the end, as stored (secStoreCrc)
 *  17  64        seed of the storage key, plain
 *  81  65440     AES-256-CBC (zero IV, PKCS#7) of the first 65439 bytes of the record area
 * The records (4-byte tag, 4-byte length, data) stand in the order 1, 2, 3, 4, 5 and one free
 * record of tag 0 whose zero data fill the rest; an absent item is one zero byte. Each rewrite
 * goes to the spare sector first, so a cut rewrite leaves the old or the new store. */
#ifndef SEC_STORE_H
#define SEC_STORE_H

#include <stdint.h>

#include "secStoreImage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tags 1 to 5: pending new key pair, pending new certificate, key pair, identity
 * certificate, trusted CA certificate. */
int getSecStoreTagFromDMKey(uint32_t key);
/* The record of the tag (0: the free record): its data inside the copy and its length (0 for
 * an absent item); -1 and a null pointer without a store or when a record is out of place. */
int getSecStoreDataObject(int tag, unsigned char **data);
/* The largest length the record of the tag can take; -1 without a store. */
int getSecStoreLenLeft(int tag);
/* Replaces the record and writes the store; 0, or -1 (full: nothing changes). An empty value
 * (shorter than 2 bytes or starting with a zero) is the absent item. */
int setSecStoreDataObject(int tag, int length, unsigned char *data);
/* Reads, restores, converts or builds the store at start; 0, or -1 (the file is left). */
int createSecStorage1_1(void);
/* 1 while the store is up. */
int secStoreIsInited(void);
/* Drops the copy (the next createSecStorage1_1 reads the medium again). */
void secStoreForget(void);

#ifdef __cplusplus
}
#endif
#endif
