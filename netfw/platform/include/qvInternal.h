/* Shared inside the portability API. */
#ifndef QV_INTERNAL_H
#define QV_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the bank record of a descriptor-family resource just opened: 0, or -1 when the
 * descriptor lies above 499 or the bank is full (the caller closes the descriptor and
 * reports errno 12). */
int qvNgResourceOpened(int descriptor, uint32_t kind);

#ifdef __cplusplus
}
#endif
#endif
