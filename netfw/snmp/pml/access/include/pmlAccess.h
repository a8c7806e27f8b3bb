/*
 * The SNMP agent's access to the printer's management objects (PML) over the backplane: one
 * blocking get, get-next or set per call. Object identifiers are arrays of 32-bit arcs (at most
 * 64); the time-out is in microseconds; callers pass the channel flag 0.
 *
 * Integer values (type 8) travel as one 32-bit word in host order; strings (type 16) as their
 * raw bytes with the two-octet symbol-set prefix; no terminator is added.
 */
#ifndef PML_ACCESS_H
#define PML_ACCESS_H

#include <stdint.h>

#include "pmlCodec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Waits until the descriptor is writable (forWrite non-zero) or readable, at most us
 * microseconds: 1 ready, 0 timed out, -1 failed. */
int pmlWaitChannel(int fd, int forWrite, uint32_t us);
/* One get: the value length (above 0); -2 when the value does not fit the buffer; -1 on
 * failure (errno -3 when the printer does not know the object, else -1). */
int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag);

/* One get-next: on success the identifier (room for PML_MAX_ARCS arcs), its count and the type
 * become those of the next object and the value length is returned; -2 when the value does not
 * fit (the identifier is already replaced); -1 on failure (errno -3 at the end of a subtree). */
int pmlAccessNext(uint32_t *components, int *count, int *type, void *buffer, int size, uint32_t timeout, int flag);

/* One set: 0, or -1 (errno -3 for an unknown object). */
int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length, uint32_t timeout,
                 int flag);

#ifdef __cplusplus
}
#endif
#endif
