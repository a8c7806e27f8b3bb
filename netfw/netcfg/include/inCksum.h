/* The software Internet checksum (RFC 1071) over a chain of network buffers. */
#ifndef IN_CKSUM_H
#define IN_CKSUM_H

#include "endLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one's-complement checksum of the first length bytes of the chain, its bytes taken as
 * big-endian 16-bit words across the blocks (a block of odd length pairs its last byte with the
 * next block's first): the value to write in network order into a header (htons). A chain that
 * ends first prints "cksum: out of data" and gives the checksum of what it held. */
int pravsum_soft_in_cksum(const M_BLK *chain, int length);

#ifdef __cplusplus
}
#endif
#endif
