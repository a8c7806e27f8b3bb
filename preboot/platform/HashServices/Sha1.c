#include "Sha1.h"

#include <string.h>

typedef struct {
    UINT32 H[5];
    UINT32 W[80];
    UINT8 Block[64];
} SHA1_STATE;

static UINT32 rol(UINT32 v, UINT32 n) { return (v << n) | (v >> (32 - n)); }

static VOID compress(SHA1_STATE *S, const UINT8 *Block)
{
    UINT32 *w = S->W;
    for (UINT32 t = 0; t < 16; ++t)
        w[t] = (UINT32)Block[4 * t] << 24 | (UINT32)Block[4 * t + 1] << 16 | (UINT32)Block[4 * t + 2] << 8 |
               Block[4 * t + 3];
    for (UINT32 t = 16; t < 80; ++t)
        w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    UINT32 a = S->H[0], b = S->H[1], c = S->H[2], d = S->H[3], e = S->H[4];
    for (UINT32 t = 0; t < 80; ++t) {
        UINT32 f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        UINT32 tmp = rol(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = tmp;
    }
    S->H[0] += a;
    S->H[1] += b;
    S->H[2] += c;
    S->H[3] += d;
    S->H[4] += e;
}

/* Clears memory the compiler may not drop. */
static VOID wipe(VOID *P, UINTN N)
{
    volatile UINT8 *p = (volatile UINT8 *)P;
    while (N--)
        *p++ = 0;
}

VOID Sha1Digest(const VOID *Data, UINTN Length, UINT8 Digest[SHA1_DIGEST_SIZE])
{
    static const UINT32 init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    SHA1_STATE s;
    memcpy(s.H, init, sizeof init);
    const UINT8 *p = (const UINT8 *)Data;
    UINTN left = Length;
    for (; left >= 64; left -= 64, p += 64)
        compress(&s, p);
    memset(s.Block, 0, sizeof s.Block);
    if (left)
        memcpy(s.Block, p, left);
    s.Block[left] = 0x80;
    if (left >= 56) {
        compress(&s, s.Block);
        memset(s.Block, 0, sizeof s.Block);
    }
    UINT64 bits = (UINT64)Length * 8u;
    for (UINT32 i = 0; i < 8; ++i)
        s.Block[63 - i] = (UINT8)(bits >> (8 * i));
    compress(&s, s.Block);
    for (UINT32 i = 0; i < 5; ++i) {
        Digest[4 * i] = (UINT8)(s.H[i] >> 24);
        Digest[4 * i + 1] = (UINT8)(s.H[i] >> 16);
        Digest[4 * i + 2] = (UINT8)(s.H[i] >> 8);
        Digest[4 * i + 3] = (UINT8)s.H[i];
    }
    wipe(&s, sizeof s);
}
