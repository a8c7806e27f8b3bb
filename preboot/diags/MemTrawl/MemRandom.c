/* The random-address element: a maximal-length address sequence over the chunk's slots, each
   written with the next value of a data sequence, then both replayed from the seed and checked. */
#include "MemAccess.h"

/* Walks the chunk in a scrambled order from a shift register and derives the data from a second
   register, so nothing has to be stored for the check. The write pass and the verify pass run
   through the same function from the same seed, and any step taken in one but not the other would
   show up as false errors. The entry point takes a seed from the time-stamp counter, and the
   seeded variant validates the descriptor, sizes the register and runs the passes. The two halves
   here hold one data value; 8-byte tests use only Lo. */
typedef struct {
    UINT64 Hi, Lo;
} V128;

/* The number of bits needed to count Bytes, rounded up: 4096 gives 12 and 12288 gives 14. Bytes
   must not be zero, or the search for the top bit would run below bit 0. */
static UINT32 bitsFor(UINT64 Bytes)
{
    UINT32 top = 63;
    while (!(Bytes >> top))
        --top;
    return top + ((Bytes & (Bytes - 1)) ? 1u : 0u);
}

/* Rounds down, which is exact here because the stride has been checked to be a power of two. */
static UINT32 log2Of(UINT64 V)
{
    UINT32 n = 0;
    while (V > 1) {
        V >>= 1;
        ++n;
    }
    return n;
}

/* One step of the data sequence: shift left across the value, the constant on a carry. */
static inline VOID nextData(V128 *V, const V128 *Poly, UINT32 Width)
{
    if (Width == 8) {
        UINT64 carry = V->Lo >> 63;
        V->Lo <<= 1;
        if (carry)
            V->Lo ^= Poly->Lo;
        return;
    }
    UINT64 carry = V->Hi >> 63;
    /* The upper half takes the top bit of Lo, so it must be shifted before Lo is. */
    V->Hi = V->Hi << 1 | V->Lo >> 63;
    V->Lo <<= 1;
    if (carry) {
        V->Hi ^= Poly->Hi;
        V->Lo ^= Poly->Lo;
    }
}

/* Three pages with a stride of 8 give N = 11: 2047 states for 1536 slots. States 1 to 1535 are
   accessed and the larger ones skipped. The state is never zero, so slot 0 is not accessed. */
static MEM_SSE2 UINT32 pass(const MEM_RANDOM_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, UINT64 Stride, UINT32 N,
                            V128 Seed, const V128 *Poly, BOOLEAN Write, MEM_ERROR_RECORD *E, UINT64 *Visited)
{
    UINT64 taps = MemTaps(N), mask = N >= 64 ? ~0ull : (1ull << N) - 1;
    UINT64 state = Seed.Lo & mask;
    /* Zero would shift to zero forever, so it is replaced by 1. */
    if (!state)
        state = 1;
    UINT64 last = Bytes - Stride, count = 0;
    V128 data = Seed;
    UINT32 tc = MEM_CASE_RANDOM + D->Test;
    /* One full period of the register. With 3 bits and taps 5 the states from 1 run 5, 7, 6, 3, 4,
       2 and back to 1, each once. */
    for (UINT64 k = (1ull << N) - 1; k > 0; --k) {
        UINT64 out = state & 1;
        state >>= 1;
        if (out)
            state ^= taps;
        UINT64 offset = state * Stride;
        /* Skipped before the data register moves on, so data values are spent only on slots inside
           the chunk, in both passes alike. */
        if (offset > last)
            continue;
        ++count;
        nextData(&data, Poly, D->Width);
        UINT8 *at = Base + (UINTN)offset;
        if (D->Width == 8) {
            if (Write) {
                _mm_storel_epi64((__m128i *)at, _mm_loadl_epi64((const __m128i *)&data.Lo));
            } else {
                UINT64 got;
                _mm_storel_epi64((__m128i *)&got, _mm_loadl_epi64((const __m128i *)(const volatile VOID *)at));
                if (got != data.Lo) {
                    MemRecord(E, tc, data.Lo, 0, got, 0, at);
                    return MEM_DATA_FAILURE;
                }
            }
        } else {
            __m128i want = MemVector(data.Hi, data.Lo);
            if (Write) {
                MemStore16(at, want, FALSE, TRUE);
            } else {
                __m128i got = MemLoad16(at, TRUE);
                if (!MemSame(got, want)) {
                    UINT64 al, ah;
                    MemHalves(got, &al, &ah);
                    MemRecord(E, tc, data.Lo, data.Hi, al, ah, at);
                    return MEM_DATA_FAILURE;
                }
            }
        }
    }
    /* Reached only by a complete pass; after a mismatch Visited keeps its old value. */
    if (Visited)
        *Visited = count;
    return MEM_PASS;
}

UINT32 MemRandomSeeded(const MEM_RANDOM_DESCRIPTOR *D, UINT64 Start, UINT64 Pages, UINT64 SeedHigh, UINT64 SeedLow,
                       MEM_ERROR_RECORD *Error, UINT64 *Visited)
{
    if (!D || (D->Width != 8 && D->Width != 16) || !Pages || Pages > 0x8000u)
        return MEM_SOFTWARE_ERROR;
    UINT64 bytes = Pages * 4096u, stride = D->Stride ? D->Stride : D->Width;
    /* A stride below the width would let neighbouring slots overlap, and one that is no power of
       two would break the shift arithmetic below. */
    if (stride < D->Width || bytes < stride || (stride & (stride - 1)))
        return MEM_SOFTWARE_ERROR;
    MEM_CPU_FEATURES f;
    MemCpuFeatures(&f);
    if (!f.Sse2)
        return MEM_SOFTWARE_ERROR;
    UINT32 bits = bitsFor(bytes), shift = log2Of(stride);
    /* Tested before the subtraction below is used, since unsigned bits would wrap. MemTaps returns
       0 for a register length it has no taps for. */
    if (bits <= shift || !MemTaps(bits - shift))
        return MEM_SOFTWARE_ERROR;
    UINT32 n = bits - shift;
    V128 seed = {D->Width == 16 ? SeedHigh : 0, SeedLow}, poly;
    if (D->Width == 8) {
        poly.Hi = 0;
        poly.Lo = MemPolynomial64(D->Polynomial);
    } else {
        MemPolynomial128(D->Polynomial, &poly.Hi, &poly.Lo);
    }
    UINT8 *base = MemPointer(Start);
    if (D->Write == 1 || D->Write == 2) {
        UINT32 r = pass(D, base, bytes, stride, n, seed, &poly, TRUE, Error, Visited);
        if (r != MEM_PASS)
            return r;
    }
    /* With Write at 0 this checks what an earlier call left, which works only with the same seed
       and descriptor settings. */
    if (D->Verify)
        return pass(D, base, bytes, stride, n, seed, &poly, FALSE, Error, Visited);
    return MEM_PASS;
}

UINT32 MemRandomElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error)
{
    const MEM_RANDOM_DESCRIPTOR *d = Descriptor;
    if (!d)
        return MEM_SOFTWARE_ERROR;
    UINT64 seed[2] = {0, 0};
    UINT8 *bytes = (UINT8 *)seed;
    /* The low byte of the counter changes fastest, so each seed byte takes a fresh reading. At
       width 8 the upper half stays zero. */
    for (UINT32 i = 0; i < (d->Width == 16 ? 16u : 8u); ++i)
        bytes[i] = (UINT8)__builtin_ia32_rdtsc();
    return MemRandomSeeded(d, Start, Pages, seed[1], seed[0], Error, NULL);
}
