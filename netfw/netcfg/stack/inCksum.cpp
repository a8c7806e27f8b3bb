// The software Internet checksum over a buffer chain: a byte left at the end of one block is
// paired with the first byte of the next, whatever the blocks' lengths and alignment.
#include <stdint.h>
#include <stdio.h>

#include "inCksum.h"

extern "C" int pravsum_soft_in_cksum(const M_BLK *chain, int length)
{
    uint64_t sum = 0;
    bool odd = false; // a high byte is waiting for its low byte
    int left = length;
    const M_BLK *m = chain;
    for (; m != nullptr && left > 0; m = m->mNext) {
        const uint8_t *p = (const uint8_t *)m->mData;
        int n = m->mLen < left ? m->mLen : left;
        if (p == nullptr || n <= 0)
            continue;
        left -= n;
        if (odd) {
            sum += *p++;
            n--;
            odd = false;
        }
        for (; n >= 2; n -= 2, p += 2)
            sum += (uint32_t)p[0] << 8 | p[1];
        if (n == 1) {
            sum += (uint32_t)p[0] << 8;
            odd = true;
        }
    }
    if (left > 0)
        printf("cksum: out of data\n");
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (int)(~sum & 0xFFFF);
}
