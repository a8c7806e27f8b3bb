/* The secure storage's image below the data manager: its layout, the record walk, the
 * checksum, the sealing and reading of the image, the seed and the storage key. */
#ifndef SEC_STORE_IMAGE_H
#define SEC_STORE_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SEC_STORE_LENGTH = 65536,
    SEC_STORE_CRC_AT = 13,
    SEC_STORE_SEED_AT = 17,
    SEC_STORE_SEED_SIZE = 64,
    SEC_STORE_BODY_AT = 81,
    SEC_STORE_PLAIN = SEC_STORE_LENGTH - 97, /* record bytes encrypted */
    SEC_STORE_CIPHER = SEC_STORE_PLAIN + 1, /* 65440 after padding */
    SEC_STORE_SPARE = 0x30000, /* flash address of the spare copy */
};

/* Whether the 65439 record bytes walk: tags 1 to 5 and 0 in order, each length within the
 * area, the free record ending the area with zero data. 1 yes, 0 no. */
int secStoreRecordsWalk(const unsigned char *records, int length);
/* The offset of the record of tag in a record area of 65439 bytes, or -1 when a record on the
 * way is out of place. */
int secStoreFindRecord(const unsigned char *area, int tag);

/* The store's checksum: the running checksum of the module framework from CRC 0 and count 0,
 * with a step counter of this computation's own. */
uint32_t secStoreCrc(const unsigned char *bytes, uint32_t length);
/* Encrypts the record area of image (L bytes; the copy's first 81 bytes are taken as they
 * are) into out, and sets the checksum; 0, or -1. */
int secStoreSeal(const unsigned char *image, unsigned char *out);
/* 1 when the L bytes carry "SECSTORE_1.1" and a matching checksum. */
int secStoreImageIntact(const unsigned char *image);
/* Reads the store (which 0) or its spare (1), L bytes; 0, or -1. */
int secStoreReadImage(int which, unsigned char *image);
/* A new 64-byte seed: digests of the hardware address, stirred through the random pool six
 * times, plus the device counters and a call counter at bytes 40 to 43; 0, or -1. */
int secUtils_initSeedKey(unsigned char *seed, uint32_t counters);
/* Derives the current (mode 1) or previous (mode 0) storage key from a seed; 0, or -1. */
int secUtils_generateAesKey(const unsigned char *seed, int mode);
/* SHA-256 of fewer than 65536 bytes; 0, or -1. */
int secUtils_SHA256(const unsigned char *input, int length, unsigned char *out);

#ifdef __cplusplus
}
#endif
#endif
