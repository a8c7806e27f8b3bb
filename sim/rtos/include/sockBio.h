/*
 * The TLS library's socket I/O object over the network stack's sockets (sockLib.h), as the
 * card firmware creates it on the product:
 *
 *   BIO *BIO_new_socket(int descriptor, int closeFlag)
 *
 * (declared by <openssl/bio.h>; firmware objects reach this one, tools/firmware-symbols.txt).
 * Reads are rtosRecv, writes rtosSend, on the firmware descriptor. A call that would block
 * (RTOS_EWOULDBLOCK, RTOS_EAGAIN) returns -1 with the retry flag of its direction set, so the
 * TLS layer reports "want read" or "want write"; any other failure returns -1 with the
 * calling task's errno left as the socket layer set it; a read of 0 bytes is the peer's end.
 * Controls: BIO_C_SET_NBIO (BIO_set_nbio) turns the socket's non-blocking mode on or off
 * (FIONBIO), BIO_C_GET_FD gives the descriptor, flush succeeds at once.
 * Only BIO_NOCLOSE is taken: the descriptor stays the caller's, who closes it with close();
 * BIO_CLOSE gives null. Null too when the descriptor is negative or memory is short.
 */
#ifndef SOCK_BIO_H
#define SOCK_BIO_H

#include <openssl/bio.h>

#endif
