/* Print buffers: a one-word holder of a zero-copy chain that a print server receives from a
 * socket and hands to a job stream without copying.
 *
 * The chain belongs to the holder until a job-stream write takes it; after a successful
 * write the holder is empty (or keeps only the bytes beyond the length written) and the
 * chain belongs to the channel. An empty holder has no chain; the calls that add bytes make
 * one. Offsets are those of the zero-copy library (ZBUF_BEGIN 0x80000001, ZBUF_END
 * 0x7FFFFFFF); the segment argument is passed to it as given (callers pass 0).
 *
 * Statuses are the portability API's: 0x80000004 for a failure. */
#ifndef QV_BUF_H
#define QV_BUF_H

#include "zbufLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvBuffer_t {
    ZBUF_ID zbuf; /* null when empty */
} qvBuffer_t;

#define QV_BUF_FAILED ((int)0x80000004u)

/* Receives one zero-copy chain from the socket resource (*length: in the most to receive,
 * out the length received) and appends it to what the buffer holds. 0 (length 0 when the
 * peer has finished); QV_BUF_FAILED for a null buffer or length, or a failed receive. */
int qvBufSockRecv(void *socket, qvBuffer_t *buffer, int flags, int *length);
/* Hands the first length bytes of the chain (at most all it holds) to the job stream as one
 * zero-copy write. On
 * success the byte count, and the buffer keeps only the bytes beyond length (empty when the
 * chain was no longer); on failure the job stream's status and the buffer keeps its whole
 * chain. QV_BUF_FAILED for a null or empty buffer or a length below 1. */
int qvBufJobStreamWrite(void *jobStream, qvBuffer_t *buffer, int length);
/* Inserts a copy of the bytes at the offset. 0; QV_BUF_FAILED when nothing was inserted
 * (null buffer or bytes, a bad offset, memory short). A length of 0 inserts nothing. */
int qvBufInsertCopy(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, const char *bytes, int length);
/* Copies up to length bytes from the offset on without removing them: the count copied;
 * -1 for a null buffer or destination or a bad offset. */
int qvBufExtractCopy(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, char *destination, int length);
/* The bytes held (0 for a null or empty buffer). */
int qvBufLength(qvBuffer_t *buffer);
/* Removes length bytes from the offset on (-1: everything from the offset on). 1. */
int qvBufCut(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, int length);
/* Deletes the chain and empties the buffer. 0 (also for a null or empty buffer). */
int qvBufDelete(qvBuffer_t *buffer);

#ifdef __cplusplus
}
#endif
#endif
