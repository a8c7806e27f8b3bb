/* Accesses of the test elements: 4-byte plain, 8-byte MMX, 16-byte SSE (integer or floating
   point, ordinary or non-temporal), and the error record of a mismatch. Only the functions
   marked with their instruction set use it; callers check the processor first. */
#ifndef MEM_ACCESS_H
#define MEM_ACCESS_H

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include "MemElements.h"

#define MEM_SSE2 __attribute__((target("sse2")))
#define MEM_MMX_SSE __attribute__((target("mmx,sse")))

static inline UINT8 *MemPointer(UINT64 Address) { return (UINT8 *)(UINTN)Address; }

static inline VOID MemRecord(MEM_ERROR_RECORD *E, UINT32 TestCase, UINT64 ExpLow, UINT64 ExpHigh, UINT64 ActLow,
                             UINT64 ActHigh, const volatile VOID *At)
{
    E->TestCase = TestCase;
    E->Reserved = 0;
    E->ExpectedLow = ExpLow;
    E->ExpectedHigh = ExpHigh;
    E->ActualLow = ActLow;
    E->ActualHigh = ActHigh;
    E->Address = (UINT64)(UINTN)At;
}

static inline MEM_SSE2 __m128i MemVector(UINT64 High, UINT64 Low)
{
    return _mm_set_epi64x((long long)High, (long long)Low);
}

static inline MEM_SSE2 VOID MemHalves(__m128i V, UINT64 *Low, UINT64 *High)
{
    UINT64 h[2];
    _mm_storeu_si128((__m128i *)h, V);
    *Low = h[0];
    *High = h[1];
}

static inline MEM_SSE2 BOOLEAN MemSame(__m128i A, __m128i B)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(A, B)) == 0xFFFF;
}

static inline MEM_SSE2 VOID MemStore16(UINT8 *P, __m128i V, BOOLEAN NonTemporal, BOOLEAN Integer)
{
    if (Integer) {
        if (NonTemporal)
            _mm_stream_si128((__m128i *)P, V);
        else
            _mm_store_si128((__m128i *)P, V);
    } else {
        if (NonTemporal)
            _mm_stream_ps((float *)P, _mm_castsi128_ps(V));
        else
            _mm_store_ps((float *)P, _mm_castsi128_ps(V));
    }
}

static inline MEM_SSE2 __m128i MemLoad16(const UINT8 *P, BOOLEAN Integer)
{
    if (Integer)
        return _mm_load_si128((const __m128i *)(const volatile VOID *)P);
    return _mm_castps_si128(_mm_load_ps((const float *)(const volatile VOID *)P));
}

#endif
