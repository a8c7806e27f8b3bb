/* The firmware's running 32-bit checksum over buffers and files. It is not the standard
 * CRC-32: table entry 0 is replaced and the register shifts the other way. */
#ifndef MIRL_CRC_H
#define MIRL_CRC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adds length bytes to a computation; one starts when *value and *count are both 0.
 * Returns 1 (nothing done) for length 0, otherwise 0. Only one computation at a time. */
int crcbuf(const void *buffer, uint32_t length, uint32_t *value, uint32_t *count);
/* Checksum and length of everything a descriptor reads to its end: 0, or 1 when a read
 * fails (nothing stored then). */
int crc(int descriptor, uint32_t *value, uint32_t *length);

#ifdef __cplusplus
}
#endif
#endif
