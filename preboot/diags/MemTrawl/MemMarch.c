/* The march element: six steps over the chunk with a pattern and its complement. */
#include "MemAccess.h"

/* Checks a chunk by writing a pattern and its complement in falling and rising address order,
   reading each cell back before it is overwritten once the first step has filled it.
   MemMarchElement validates the size and picks march4 for 4-byte or march16 for 16-byte accesses;
   both stop at the first mismatch and record the expected value, the value read and its address. */
static UINT32 march4(const MEM_MARCH_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, MEM_ERROR_RECORD *E)
{
    volatile UINT32 *w = (volatile UINT32 *)Base;
    UINT32 n = (UINT32)(Bytes / 4), p = (UINT32)D->Pattern, q = ~p;
    UINT32 tc = MEM_CASE_MARCH + (UINT32)D->Test;
#define EXPECT4(i, want)                                \
    do {                                                \
        UINT32 got = w[i];                              \
        if (got != (want)) {                            \
            MemRecord(E, tc, (want), 0, got, 0, &w[i]); \
            return MEM_DATA_FAILURE;                    \
        }                                               \
    } while (0)
    for (UINT32 i = n; i-- > 0;) /* M0 */
        w[i] = q;
    /* Going down, each word must still hold q when reached; a write to a higher word that
       disturbed a lower one shows up here. */
    for (UINT32 i = n; i-- > 0;) { /* M1 */
        EXPECT4(i, q);
        w[i] = p;
    }
    for (UINT32 i = 0; i < n; ++i) { /* M2 */
        EXPECT4(i, p);
        w[i] = p;
    }
    for (UINT32 i = 0; i < n; ++i) { /* M3 */
        EXPECT4(i, p);
        w[i] = q;
    }
    for (UINT32 i = 0; i < n; ++i) { /* M4 */
        EXPECT4(i, q);
        w[i] = q;
    }
    for (UINT32 i = 0; i < n; ++i) /* M5 */
        EXPECT4(i, q);
#undef EXPECT4
    return MEM_PASS;
}

/* Repeats the 64-bit pattern in both halves of a 16-byte value. Unlike march4, M2 and M4 write the
   opposite value, read it back and restore the first, so each cell flips twice per visit. */
static MEM_SSE2 UINT32 march16(const MEM_MARCH_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, MEM_ERROR_RECORD *E)
{
    UINT32 n = (UINT32)(Bytes / 16), tc = MEM_CASE_MARCH + (UINT32)D->Test;
    BOOLEAN nt = D->StoreKind == 2;
    __m128i p = MemVector(D->Pattern, D->Pattern), q = MemVector(~D->Pattern, ~D->Pattern);
#define AT(i) (Base + (UINTN)(i)*16u)
#define EXPECT16(i, want)                            \
    do {                                             \
        __m128i got = MemLoad16(AT(i), TRUE);        \
        if (!MemSame(got, want)) {                   \
            UINT64 el, eh, al, ah;                   \
            MemHalves(want, &el, &eh);               \
            MemHalves(got, &al, &ah);                \
            MemRecord(E, tc, el, eh, al, ah, AT(i)); \
            return MEM_DATA_FAILURE;                 \
        }                                            \
    } while (0)
/* Non-temporal stores are weakly ordered and may wait in write-combining buffers; the fence pushes
   them out before the next step. Ordinary stores need none. */
#define FENCE()           \
    do {                  \
        if (nt)           \
            _mm_sfence(); \
    } while (0)
    for (UINT32 i = n; i-- > 0;) /* M0 */
        MemStore16(AT(i), q, nt, TRUE);
    FENCE();
    for (UINT32 i = n; i-- > 0;) { /* M1 */
        EXPECT16(i, q);
        MemStore16(AT(i), p, nt, TRUE);
    }
    FENCE();
    for (UINT32 i = 0; i < n; ++i) { /* M2 */
        EXPECT16(i, p);
        MemStore16(AT(i), q, nt, TRUE);
        /* Placed between the store and its read-back, within the same cell's visit. */
        FENCE();
        EXPECT16(i, q);
        MemStore16(AT(i), p, nt, TRUE);
    }
    FENCE();
    for (UINT32 i = 0; i < n; ++i) { /* M3 */
        EXPECT16(i, p);
        MemStore16(AT(i), q, nt, TRUE);
    }
    FENCE();
    for (UINT32 i = 0; i < n; ++i) { /* M4 */
        EXPECT16(i, q);
        MemStore16(AT(i), p, nt, TRUE);
        FENCE();
        EXPECT16(i, p);
        MemStore16(AT(i), q, nt, TRUE);
    }
    FENCE();
    for (UINT32 i = 0; i < n; ++i) /* M5 */
        EXPECT16(i, q);
#undef EXPECT16
#undef FENCE
#undef AT
    return MEM_PASS;
}

UINT32 MemMarchElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error)
{
    const MEM_MARCH_DESCRIPTOR *d = Descriptor;
    UINT64 bytes = Pages * 4096u;
    /* The limit of 0x8000 pages is 128 MiB, which keeps the 32-bit cell counts in range. */
    if (!d || !Pages || Pages > 0x8000u)
        return MEM_SOFTWARE_ERROR;
    if (d->Width == 4)
        return march4(d, MemPointer(Start), bytes, Error);
    if (d->Width == 16) {
        MEM_CPU_FEATURES f;
        MemCpuFeatures(&f);
        /* march16 uses SSE2 instructions, which would fault on a processor without them. */
        if (!f.Sse2)
            return MEM_SOFTWARE_ERROR;
        return march16(d, MemPointer(Start), bytes, Error);
    }
    return MEM_SOFTWARE_ERROR;
}
