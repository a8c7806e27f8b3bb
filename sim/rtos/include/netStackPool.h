/*
 * The network stack's own buffer pools over the buffer library (endLib.h): the system pool
 * `_pNetSysPool` (small clusters of 64 to 2048 bytes, for the stack's allocations) and the
 * data pool `_pNetDpool` (clusters of 128, 512 and 2048 bytes, for packets). Both are carved
 * from static areas at the first netStackPoolsInit, which every call below makes itself.
 */
#ifndef NET_STACK_POOL_H
#define NET_STACK_POOL_H

#include "endLib.h"
#include "netLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer blocks in the system pool: as many as it has clusters. */
#define NET_STACK_SYS_BLOCKS 640
/* The largest cluster of the data pool. */
#define NET_STACK_DATA_CLUSTER 2048

extern NET_POOL_ID _pNetSysPool;
extern NET_POOL_ID _pNetDpool;

/* Makes both pools once; 0, or -1 when an area does not fit. */
int netStackPoolsInit(void);
/* A block with a cluster of the data pool (size exactly, or with bestFit the smallest larger
 * cluster); null when none is free. The type is kept nowhere. */
M_BLK_ID m_getclrsz(int canWait, int type, int size, int bestFit);
/* Frees one block and its cluster; the next block of its chain. */
M_BLK_ID m_free(M_BLK_ID block);

#ifdef __cplusplus
}
#endif
#endif
