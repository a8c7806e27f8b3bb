/* The memory test elements: march tests, random-address tests and data-pattern tests, their
   descriptor tables and the error record a failing element leaves. An element works on one
   chunk of at most 128 MiB, uses no firmware services and keeps its state on its stack, so
   several processors run elements at once over disjoint chunks. */
#ifndef MEM_ELEMENTS_H
#define MEM_ELEMENTS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEM_MARCH_TESTS 12u
#define MEM_RANDOM_TESTS 30u
#define MEM_PATTERN_TESTS 366u

#define MEM_CASE_PATTERN 0x01000000u
#define MEM_CASE_MARCH 0x02000000u
#define MEM_CASE_RANDOM 0x03000000u

/* Element results. */
#define MEM_PASS 1u
#define MEM_DATA_FAILURE 3u
#define MEM_SOFTWARE_ERROR 8u

#pragma pack(push, 1)
typedef struct {
    UINT32 TestCase; /* family tag plus test number */
    UINT32 Reserved;
    UINT64 ExpectedLow, ExpectedHigh; /* the first 8 bytes in memory, then the next */
    UINT64 ActualLow, ActualHigh;
    UINT64 Address; /* physical address of the failing access */
} MEM_ERROR_RECORD;

typedef struct {
    UINT64 Test;
    UINT64 Pattern;
    UINT64 Width; /* 4 or 16 */
    UINT64 StoreKind; /* 1 ordinary, 2 non-temporal */
    UINT64 One;
} MEM_MARCH_DESCRIPTOR;

typedef struct {
    UINT32 Test;
    UINT32 Width; /* 8 or 16 */
    UINT32 Polynomial; /* index into the constant tables */
    UINT32 Stride; /* 0: the width */
    UINT32 Verify;
    UINT32 Write; /* 1 or 2: write */
    UINT32 DataMode;
    UINT32 Reserved[3];
} MEM_RANDOM_DESCRIPTOR;

typedef struct {
    UINT64 Test;
    UINT64 VerifyKind; /* 1 compare, 0 fill only */
    UINT64 StoreKind; /* 1 ordinary, 2 non-temporal */
    UINT64 Width; /* 4, 8 or 16 */
    UINT64 WriteBack; /* non-zero: flush the caches between fill and check */
    UINT32 Ascending; /* 1 ascending, 0 descending */
    UINT32 Block[32]; /* a word MEM_PATTERN_END ends it early */
    UINT32 WordCount;
    UINT32 IntegerVector; /* 16-byte access: 1 integer vector moves, 0 floating-point */
    UINT32 Reserved;
} MEM_PATTERN_DESCRIPTOR;
#pragma pack(pop)

#ifdef __cplusplus
#define MEM_STATIC_ASSERT static_assert
#else
#define MEM_STATIC_ASSERT _Static_assert
#endif
MEM_STATIC_ASSERT(sizeof(MEM_ERROR_RECORD) == 48, "error record");
MEM_STATIC_ASSERT(sizeof(MEM_MARCH_DESCRIPTOR) == 40, "march descriptor");
MEM_STATIC_ASSERT(sizeof(MEM_RANDOM_DESCRIPTOR) == 40, "random-address descriptor");
MEM_STATIC_ASSERT(sizeof(MEM_PATTERN_DESCRIPTOR) == 184, "data-pattern descriptor");

#define MEM_PATTERN_END 0x0BADF00Du

extern const MEM_MARCH_DESCRIPTOR MemMarchTable[MEM_MARCH_TESTS];
extern const MEM_RANDOM_DESCRIPTOR MemRandomTable[MEM_RANDOM_TESTS];
/* The pattern table is built once, on the boot processor, before elements run. */
const MEM_PATTERN_DESCRIPTOR *MemPatternTable(VOID);
/* Maximal-length Galois taps for 2 to 39 bits (0 outside). */
UINT64 MemTaps(UINT32 Bits);
UINT64 MemPolynomial64(UINT32 Index);
VOID MemPolynomial128(UINT32 Index, UINT64 *High, UINT64 *Low);

/* The element functions: MEM_PASS, MEM_DATA_FAILURE (Error filled) or MEM_SOFTWARE_ERROR. */
typedef UINT32 (*MEM_ELEMENT_FUNCTION)(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error);
UINT32 MemMarchElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error);
UINT32 MemRandomElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error);
UINT32 MemPatternElement(const VOID *Descriptor, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error);
/* The data-pattern element over a byte count (the size is rounded down to whole blocks). */
UINT32 MemPatternBytes(const MEM_PATTERN_DESCRIPTOR *D, UINT64 Start, UINT64 Bytes, MEM_ERROR_RECORD *Error);
/* The random-address element with a given seed (the element takes it from the time-stamp
   counter); *Visited counts the slots of one pass. */
UINT32 MemRandomSeeded(const MEM_RANDOM_DESCRIPTOR *D, UINT64 Start, UINT64 Pages, UINT64 SeedHigh, UINT64 SeedLow,
                       MEM_ERROR_RECORD *Error, UINT64 *Visited);

/* What the processor offers (CPUID leaf 1 and 0x80000001). */
typedef struct {
    BOOLEAN Cpuid, Mmx, Sse, Sse2, MmxExt;
} MEM_CPU_FEATURES;
VOID MemCpuFeatures(MEM_CPU_FEATURES *Features);

#ifdef __cplusplus
}
#endif

#endif
