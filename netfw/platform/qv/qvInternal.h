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

/* Frees a handle-family record that an open could not finish (whatever its descriptor). */
struct vantor_resource_t;
void qvResourceDiscard(struct vantor_resource_t *r);

/* The local (peer 0) or peer address of a socket resource into the caller's area. */
struct sockaddr;
#ifdef __cplusplus
uint32_t qvNetNameOf(struct vantor_resource_t *r, struct sockaddr *address, int *length, bool peer);
#endif

#ifdef __cplusplus
}
#endif
#endif
