/* The data-pattern element: a 128-byte block written over the chunk in a direction and access
   width, then read back the same way and compared item by item. */
#include <string.h>

#include "MemAccess.h"

/* The block item an access at Offset uses: counted from the chunk's start when ascending, from
   its end (the last item of each block first) when descending. */
static inline UINT32 itemOf(UINT64 Offset, UINT64 Bytes, UINT32 Width, BOOLEAN Ascending)
{
    if (Ascending)
        return (UINT32)(Offset % 128u) / Width;
    /* For a 64-byte chunk at width 4, offset 0 uses item 0 ascending but item 16 descending:
       fromEnd is 60, and (127 - 60) / 4 is 16. When the chunk is a multiple of 128 bytes both
       directions give the same item. */
    UINT64 fromEnd = Bytes - Offset - Width;
    return (UINT32)(127u - fromEnd % 128u) / Width;
}

/* Counts accesses with k_ instead of testing the offset, because the unsigned offset wraps past
   zero after the last descending step. The function using it must have W, Bytes and asc in scope. */
#define FOR_EACH(off) \
    for (UINT64 k_ = 0, off = asc ? 0 : Bytes - W; k_ < Bytes / W; ++k_, off = asc ? off + W : off - W)

/* Fills the whole chunk before reading any of it back, so a store that disturbs another location
   can show up in the check. The volatile accesses keep the compiler from answering the reads with
   the values just written. It stops at the first mismatch and records that address. */
static UINT32 run4(const MEM_PATTERN_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, const UINT32 *Block, MEM_ERROR_RECORD *E)
{
    const UINT32 W = 4;
    BOOLEAN asc = D->Ascending != 0;
    FOR_EACH(o)
    *(volatile UINT32 *)(Base + o) = Block[itemOf(o, Bytes, W, asc)];
    /* A zero VerifyKind makes this a plain fill. */
    if (!D->VerifyKind)
        return MEM_PASS;
    FOR_EACH(o)
    {
        UINT32 want = Block[itemOf(o, Bytes, W, asc)], got = *(volatile UINT32 *)(Base + o);
        if (got != want) {
            MemRecord(E, MEM_CASE_PATTERN + (UINT32)D->Test, want, 0, got, 0, Base + o);
            return MEM_DATA_FAILURE;
        }
    }
    return MEM_PASS;
}

/* Stores through MMX registers, streamed past the cache when StoreKind is 2, and reads back with
   ordinary 64-bit loads. */
static MEM_MMX_SSE UINT32 run8(const MEM_PATTERN_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, const UINT32 *Block,
                               MEM_ERROR_RECORD *E)
{
    const UINT32 W = 8;
    BOOLEAN asc = D->Ascending != 0, nt = D->StoreKind == 2;
    const __m64 *items = (const __m64 *)Block;
    FOR_EACH(o)
    {
        __m64 v = items[itemOf(o, Bytes, W, asc)];
        if (nt)
            _mm_stream_pi((__m64 *)(Base + o), v);
        else
            *(volatile __m64 *)(Base + o) = v;
    }
    /* MMX registers share their state with the x87 unit, so they must be released before any
       floating-point code runs. The check below therefore uses plain integers. */
    _mm_empty();
    /* Streaming stores are weakly ordered and may linger in write-combining buffers; the fence
       pushes them out before the read-back. */
    if (nt)
        _mm_sfence();
    if (!D->VerifyKind)
        return MEM_PASS;
    const UINT64 *want64 = (const UINT64 *)Block;
    FOR_EACH(o)
    {
        UINT64 want = want64[itemOf(o, Bytes, W, asc)];
        UINT64 got = *(volatile UINT64 *)(Base + o);
        if (got != want) {
            MemRecord(E, MEM_CASE_PATTERN + (UINT32)D->Test, want, 0, got, 0, Base + o);
            return MEM_DATA_FAILURE;
        }
    }
    return MEM_PASS;
}

/* The fill works in whole 128-byte blocks, so Bytes must be a multiple of 128, which
   MemPatternBytes ensures. The check goes item by item in the same direction. */
static MEM_SSE2 UINT32 run16(const MEM_PATTERN_DESCRIPTOR *D, UINT8 *Base, UINT64 Bytes, const UINT32 *Block,
                             MEM_ERROR_RECORD *E)
{
    const UINT32 W = 16;
    BOOLEAN asc = D->Ascending != 0, nt = D->StoreKind == 2, integer = D->IntegerVector != 0;
    __m128i items[8];
    for (UINT32 i = 0; i < 8; ++i)
        items[i] = _mm_loadu_si128((const __m128i *)(Block + 4 * i));
    /* whole blocks: the eight items kept in registers */
    if (asc) {
        for (UINT64 o = 0; o < Bytes; o += 128)
            for (UINT32 i = 0; i < 8; ++i)
                MemStore16(Base + o + i * 16u, items[i], nt, integer);
    } else {
        /* For 256 bytes the first store goes to offset 240 with item 7 and the last to offset 0
           with item 0. If Bytes were not a multiple of 128, o would step over zero and wrap. */
        for (UINT64 o = Bytes; o > 0; o -= 128)
            for (UINT32 i = 8; i-- > 0;)
                MemStore16(Base + o - 128 + i * 16u, items[i], nt, integer);
    }
    if (nt)
        _mm_sfence();
    if (!D->VerifyKind)
        return MEM_PASS;
    FOR_EACH(o)
    {
        UINT32 item = itemOf(o, Bytes, W, asc);
        __m128i got = MemLoad16(Base + o, integer);
        if (!MemSame(got, items[item])) {
            UINT64 el, eh, al, ah;
            MemHalves(items[item], &el, &eh);
            MemHalves(got, &al, &ah);
            MemRecord(E, MEM_CASE_PATTERN + (UINT32)D->Test, el, eh, al, ah, Base + o);
            return MEM_DATA_FAILURE;
        }
    }
    return MEM_PASS;
}
#undef FOR_EACH

/* Writes back and drops each cache line of the chunk. The fence at the end makes later reads wait
   for the flushes. */
static MEM_SSE2 VOID flushCaches(UINT8 *Base, UINT64 Bytes)
{
    for (UINT64 o = 0; o < Bytes; o += 64)
        _mm_clflush(Base + o);
    _mm_mfence();
}

/* Checks the descriptor and the processor, expands the pattern to a full block and picks the
   routine for the width. The width routines do no checking of their own. */
UINT32 MemPatternBytes(const MEM_PATTERN_DESCRIPTOR *D, UINT64 Start, UINT64 Bytes, MEM_ERROR_RECORD *Error)
{
    if (!D || (D->Width != 4 && D->Width != 8 && D->Width != 16))
        return MEM_SOFTWARE_ERROR;
    /* Rounds down, leaving a tail untested: 200 bytes become 128 at width 16 and 192 at the other
       widths. If nothing remains, the result is a pass with no memory touched. */
    Bytes -= Bytes % (D->Width == 16 ? 128u : 64u);
    if (!Bytes)
        return MEM_PASS;
    /* the work block: the words up to the end mark, repeated to 32 */
    UINT32 block[32] __attribute__((aligned(16)));
    UINT32 count = 0;
    while (count < 32 && D->Block[count] != MEM_PATTERN_END)
        ++count;
    if (!count)
        return MEM_SOFTWARE_ERROR;
    /* A pattern of three words repeats as 0, 1, 2, 0 and so on, so the last word, 31, is word 1.
       The modulus needs the zero check above. */
    for (UINT32 i = 0; i < 32; ++i)
        block[i] = D->Block[i % count];
    if (D->StoreKind == 0 || D->StoreKind > 2)
        return MEM_SOFTWARE_ERROR;
    MEM_CPU_FEATURES f;
    MemCpuFeatures(&f);
    if (!f.Cpuid)
        return MEM_SOFTWARE_ERROR;
    /* An instruction the processor lacks would fault, so each set is confirmed before use. Width 8
       needs MMX plus the streaming store and fence, which came with SSE or the extended MMX set. */
    if (D->Width == 16 && (!f.Sse || (D->IntegerVector && !f.Sse2)))
        return MEM_SOFTWARE_ERROR;
    if (D->Width == 8 && (!f.Mmx || !(f.Sse || f.MmxExt)))
        return MEM_SOFTWARE_ERROR;
    if (D->WriteBack && !f.Sse2)
        return MEM_SOFTWARE_ERROR;
    UINT8 *base = MemPointer(Start);
    UINT32 r;
    if (D->Width == 4) {
        r = run4(D, base, Bytes, block, Error);
    } else if (D->Width == 8) {
        r = run8(D, base, Bytes, block, Error);
    } else {
        if (D->WriteBack) {
            /* the fill, the flush, then the check */
            MEM_PATTERN_DESCRIPTOR fillOnly = *D;
            fillOnly.VerifyKind = 0;
            run16(&fillOnly, base, Bytes, block, Error);
            flushCaches(base, Bytes);
        }
        r = run16(D, base, Bytes, block, Error);
    }
    return r;
}

UINT32 MemPatternElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error)
{
    /* At most 0x8000 pages, or 128 MiB, per call. Zero pages is an error here, unlike a byte count
       that rounds down to nothing. */
    if (!Pages || Pages > 0x8000u)
        return MEM_SOFTWARE_ERROR;
    return MemPatternBytes(Descriptor, Start, Pages * 4096u, Error);
}
