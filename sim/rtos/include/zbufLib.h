/*
 * Zero-copy buffers of the network stack: a chain of segments over reference-counted
 * buffers. The `_mbuf*` calls are the stack's own names (the backplane uses them); the
 * `zbuf*` calls are the same operations under the names the socket and portability layers
 * use. Both families work on the same chains and may be mixed.
 *
 * Chains and segments
 *  - A chain (ZBUF_ID) is an ordered list of segments; its length is the sum of theirs.
 *    An empty chain (no segments) is valid.
 *  - A segment (ZBUF_SEG) is a window (data pointer, length >= 1) into one buffer. Several
 *    segments, in one chain or in different chains, may share a buffer: a buffer is
 *    reference-counted by the segments that refer to it.
 *  - A buffer is either lent (zbufInsertBuf: the caller's memory and a free routine) or a
 *    cluster of the library's own (zbufInsertCopy: allocated from the heap, freed by the
 *    library).
 *
 * Positions: a position is a segment and an offset.
 *  - offset ZBUF_BEGIN (0x80000001): the beginning of the chain, whatever the segment;
 *    offset ZBUF_END (0x7FFFFFFF): the end of the chain, whatever the segment.
 *  - segment null: the offset counts from the beginning of the chain.
 *  - otherwise the offset counts from the beginning of that segment (which must belong to
 *    the chain) and may run past it into the following segments, or be negative and run back
 *    into the preceding ones.
 *  - A position must lie from 0 to the chain's length (the length itself is the end);
 *    anything else fails with errno 22.
 *
 * Ownership
 *  - A chain belongs to whoever created it until it is handed on: zbufDelete releases it;
 *    a consumer that takes a chain (a zero-copy send, zbufInsert into another chain)
 *    releases it when done. A chain id is invalid once deleted or consumed.
 *  - zbufInsertBuf: on success the chain holds the buffer; the free routine is called
 *    exactly once, with its argument, by the task that releases the last segment that
 *    refers to the buffer (cut, delete, or the delete of a chain split off). On failure the
 *    free routine is not called and the buffer stays the caller's. A null free routine means
 *    the buffer is never given back.
 *  - zbufInsertCopy copies; the caller keeps its bytes.
 *  - zbufInsert moves every segment of the second chain into the first; on success the
 *    second chain is consumed; on failure it stays the caller's unchanged.
 *  - zbufSplit returns a new chain owned by the caller.
 *  - A segment id stays valid while its segment is in a chain. An insert or cut inside a
 *    segment divides it: the id then names the front part. Cut, delete and the move of a
 *    segment into another chain (zbufInsert, zbufSplit) end the id's use with the old chain.
 *
 * Results: calls that return a chain, segment or pointer return null on failure, calls that
 * return a count return -1; errno is 22 for a bad argument or position and 12 when memory is
 * short. A failed call leaves the chain as it was (a cut or insert that ran out of memory
 * part way leaves the same bytes in the same order).
 *
 * Concurrency: one chain is used by one task at a time (its owner). Segments of different
 * chains may share a buffer across tasks: the reference counts are atomic, and the free
 * routine runs in whichever task releases the last reference.
 */
#ifndef ZBUF_LIB_H
#define ZBUF_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RtosZbuf *ZBUF_ID;
typedef struct RtosZbufSeg *ZBUF_SEG;
/* Called once with its argument when the last segment over a lent buffer is released. */
typedef void (*ZBUF_FREE_RTN)(void *argument);

#define ZBUF_BEGIN ((int)0x80000001)
#define ZBUF_END ((int)0x7FFFFFFF)

/* ---- the stack's names */
/* A new empty chain; null when memory is short. */
ZBUF_ID _mbufCreate(void);
/* Releases every segment (free routines of buffers no longer referred to run) and the
 * chain. 0; -1 for an invalid chain. */
int _mbufDelete(ZBUF_ID zbuf);
/* Moves the segments of zbuf2 to the position; zbuf2 is consumed. The first segment moved
 * in; null on failure (zbuf2 empty, invalid, the same chain, or a bad position). */
ZBUF_SEG _mbufInsert(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, ZBUF_ID zbuf2);
/* Inserts length bytes of buf as one segment at the position; the new segment, or null. */
ZBUF_SEG _mbufInsertBuf(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length, ZBUF_FREE_RTN freeRtn,
                        void *freeArg);
/* Inserts a copy of length bytes as one new segment at the position; the new segment, or
 * null. */
ZBUF_SEG _mbufInsertCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, const char *buf, int length);
/* Copies up to length bytes from the position on into buf without removing them; the count
 * copied (less than length when the chain ends first), -1 on failure. */
int _mbufExtractCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length);
/* Removes length bytes from the position on (a negative length, or one past the end: to the
 * end). The segment that now follows the cut; null when the cut reached the end (errno
 * untouched) or failed (errno set). */
ZBUF_SEG _mbufCut(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, int length);
/* Splits the chain at the position: the bytes from the position on go to a new chain, which
 * is returned (empty when the position is the end); null on failure. */
ZBUF_ID _mbufSplit(ZBUF_ID zbuf, ZBUF_SEG seg, int offset);
/* The number of bytes in the chain; -1 for an invalid chain. */
int _mbufLength(ZBUF_ID zbuf);
/* The segment that holds the position, *offset becoming the offset inside it. At the end of
 * the chain: null with *offset 0 (errno untouched); on failure null with errno set. */
ZBUF_SEG _mbufSegFind(ZBUF_ID zbuf, ZBUF_SEG seg, int *offset);
/* The segment after seg (seg null: the first segment); null at the end or on failure. */
ZBUF_SEG _mbufSegNext(ZBUF_ID zbuf, ZBUF_SEG seg);
/* The data and length of seg (seg null: the first segment); null / -1 on failure. */
char *_mbufSegData(ZBUF_ID zbuf, ZBUF_SEG seg);
int _mbufSegLength(ZBUF_ID zbuf, ZBUF_SEG seg);

/* ---- the socket and portability layers' names: the same operations */
ZBUF_ID zbufCreate(void);
int zbufDelete(ZBUF_ID zbuf);
ZBUF_SEG zbufInsert(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, ZBUF_ID zbuf2);
ZBUF_SEG zbufInsertBuf(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length, ZBUF_FREE_RTN freeRtn,
                       void *freeArg);
ZBUF_SEG zbufInsertCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, const char *buf, int length);
int zbufExtractCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length);
ZBUF_SEG zbufCut(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, int length);
ZBUF_ID zbufSplit(ZBUF_ID zbuf, ZBUF_SEG seg, int offset);
int zbufLength(ZBUF_ID zbuf);
ZBUF_SEG zbufSegFind(ZBUF_ID zbuf, ZBUF_SEG seg, int *offset);
ZBUF_SEG zbufSegNext(ZBUF_ID zbuf, ZBUF_SEG seg);
char *zbufSegData(ZBUF_ID zbuf, ZBUF_SEG seg);
int zbufSegLength(ZBUF_ID zbuf, ZBUF_SEG seg);

/* ---- diagnostics: what is alive now, and the free routines called so far */
typedef struct ZbufCounts {
    int32_t chains;
    int32_t segments;
    int32_t buffers;
    uint32_t freeRoutineCalls;
} ZbufCounts;
void zbufCountsGet(ZbufCounts *counts);

#ifdef __cplusplus
}
#endif
#endif
