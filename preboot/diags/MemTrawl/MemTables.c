/* The descriptor tables of the three element families, the address-sequence taps and the data
   constants of the random-address tests. */
#include <string.h>

#include "MemElements.h"

/* Supplies the constant data the test elements run from: two fixed tables, register taps, data
   constants and a pattern table computed at run time. In all three tables test t sits at index t -
   1, the same position as its enable byte in the parameter block, so reordering rows would make
   options select other tests. The data constants come from pure functions of an index, which lets
   a write pass and its check obtain the same value independently. The pattern table is built on
   first request and only read afterwards. */
#define ONES 0xFFFFFFFFFFFFFFFFull
#define F0 0xF0F0F0F0F0F0F0F0ull
#define OF 0x0F0F0F0F0F0F0F0Full

const MEM_MARCH_DESCRIPTOR MemMarchTable[MEM_MARCH_TESTS] = {
    {1, ONES, 16, 1, 1}, {2, 0, 16, 2, 1},  {3, 0, 16, 1, 1},  {4, ONES, 16, 2, 1},
    {5, F0, 16, 1, 1},   {6, OF, 16, 1, 1}, {7, F0, 16, 2, 1}, {8, OF, 16, 2, 1},
    {9, ONES, 4, 1, 1},  {10, 0, 4, 1, 1},  {11, F0, 4, 1, 1}, {12, OF, 4, 1, 1},
};

#define R8(t, p)                         \
    {                                    \
        t, 8, p, 0, 1, 1, 2, { 0, 0, 0 } \
    }
#define R16(t, p)                         \
    {                                     \
        t, 16, p, 0, 1, 1, 0, { 0, 0, 0 } \
    }
/* The second argument is counted separately for each width: the 8-byte tests use 1 to 20 and the
   16-byte tests 1 to 10, so no two tests of one width share it. */
const MEM_RANDOM_DESCRIPTOR MemRandomTable[MEM_RANDOM_TESTS] = {
    R8(1, 1),   R8(2, 2),   R8(3, 3),   R8(4, 4),   R8(5, 5),   R8(6, 6),    R8(7, 7),   R8(8, 8),
    R8(9, 9),   R8(10, 10), R16(11, 1), R16(12, 2), R16(13, 3), R16(14, 4),  R16(15, 5), R8(16, 11),
    R8(17, 12), R8(18, 13), R8(19, 14), R8(20, 15), R8(21, 16), R8(22, 17),  R8(23, 18), R8(24, 19),
    R8(25, 20), R16(26, 6), R16(27, 7), R16(28, 8), R16(29, 9), R16(30, 10),
};

/* Maximal-length taps of a right-shifting Galois register of 2 to 39 bits. */
static const UINT64 gTaps[38] = {
    0x3ull,          0x5ull,          0x9ull,          0x1Eull,        0x36ull,        0x5Full,        0xE7ull,
    0x1FDull,        0x3FCull,        0x7F4ull,        0xFE4ull,       0x1FFEull,      0x3FF3ull,      0x7FFEull,
    0xFFF6ull,       0x1FFF7ull,      0x3FFF3ull,      0x7FFE9ull,     0xFFFFCull,     0x1FFFD9ull,    0x3FFFF6ull,
    0x7FFFFEull,     0xFFFFD7ull,     0x1FFFFF8ull,    0x3FFFFF0ull,   0x7FFFFF1ull,   0xFFFFFCAull,   0x1FFFFFF4ull,
    0x3FFFFFC6ull,   0x7FFFFFFBull,   0xFFFFFFEBull,   0x1FFFFFF8Full, 0x3FFFFFFF0ull, 0x7FFFFFFF2ull, 0xFFFFFFFD4ull,
    0x1FFFFFFFFEull, 0x3FFFFFFFF9ull, 0x7FFFFFFFBFull,
};

/* Two bits select the first entry, 39 the last. The 0 for other lengths is a refusal that
   MemRandomSeeded relies on. */
UINT64 MemTaps(UINT32 Bits) { return Bits >= 2 && Bits <= 39 ? gTaps[Bits - 2] : 0; }

/* Data constants: a few fixed ones, the rest from a mixer (any constants do, so long as fill
   and check use the same). */
static UINT64 mix(UINT64 x)
{
    /* The additions and multiplications are meant to wrap at 64 bits. */
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    /* The forced top bit guarantees a constant that is not zero; a zero one would make the carry
       step of the data sequence do nothing. */
    return (x ^ (x >> 31)) | 0x8000000000000000ull;
}

UINT64 MemPolynomial64(UINT32 Index)
{
    static const UINT64 fixed[] = {0xD8FFFFFFFFFFFFFFull, 0x3DBFFFFFFFFFFFFFull, 0xBADFFFFFFFFFFFFFull};
    /* Index 1 gives the second fixed value, 3 gives mix(3), and 99 starts again at the first. */
    UINT32 i = Index % 99u;
    return i < 3 ? fixed[i] : mix(i);
}

static UINT64 poly128(UINT32 i)
{
    static const UINT64 fixed[] = {0x7FDFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFBDFFFFFFFFFFFFFull};
    /* The mixer inputs begin at 0x1003, well above the 98 that is the highest MemPolynomial64
       feeds it, so the two families do not share inputs. */
    return i < 3 ? fixed[i] : mix(0x1000u + i);
}

VOID MemPolynomial128(UINT32 Index, UINT64 *High, UINT64 *Low)
{
    /* The halves are neighbouring entries, wrapping at the end: index 267 pairs entry 267 with
       entry 0. */
    UINT32 i = Index % 268u;
    *High = poly128(i);
    *Low = poly128((i + 1) % 268u);
}

/* ---- The 366 data patterns ---- */

static MEM_PATTERN_DESCRIPTOR gPatterns[MEM_PATTERN_TESTS];
/* A plain flag without a lock, so the first MemPatternTable call has to finish before other
   processors can ask for the table. */
static BOOLEAN gPatternsBuilt;

/* Stores the least significant word first, matching the byte order of x86 memory. With High 0 and
   Low 1 << 35, the item's second word is 8 and the others are 0. */
static VOID setItem(MEM_PATTERN_DESCRIPTOR *D, UINT32 Item, UINT64 High, UINT64 Low)
{
    D->Block[Item * 4] = (UINT32)Low;
    D->Block[Item * 4 + 1] = (UINT32)(Low >> 32);
    D->Block[Item * 4 + 2] = (UINT32)High;
    D->Block[Item * 4 + 3] = (UINT32)(High >> 32);
}

/* Eight items of 16 bytes fill the whole 128-byte block, so the same value repeats throughout the
   chunk. */
static VOID fill(MEM_PATTERN_DESCRIPTOR *D, UINT64 High, UINT64 Low)
{
    for (UINT32 i = 0; i < 8; ++i)
        setItem(D, i, High, Low);
}

/* A single bit of 128 (0 to 63 in the lower half). */
static VOID bit128(UINT32 Bit, UINT64 *High, UINT64 *Low)
{
    *Low = Bit < 64 ? 1ull << Bit : 0;
    *High = Bit >= 64 ? 1ull << (Bit - 64) : 0;
}

/* Derives each row from its test number. The branches test only upper limits, so they depend on
   standing in rising order. */
static VOID buildPatterns(VOID)
{
    static const UINT32 bitsA[8] = {0, 9, 18, 27, 35, 42, 49, 56}, bitsB[8] = {4, 13, 22, 31, 35, 42, 49, 56};
    static const struct {
        UINT32 Width, Store, Integer, Ascending;
    } shared[10] = {{4, 1, 1, 1},  {4, 1, 1, 0}, {8, 1, 1, 1},  {16, 1, 0, 1}, {8, 1, 1, 0},
                    {16, 1, 0, 0}, {8, 2, 1, 1}, {16, 2, 0, 1}, {8, 2, 1, 0},  {16, 2, 0, 0}};
    /* The start value is fixed, so the block is the same on every boot and a failure can be
       reproduced. It must not be zero, since the shifts and XORs would then yield only zeros. */
    UINT32 random[32], x = 0x2545F491u;
    for (UINT32 i = 0; i < 32; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        random[i] = x;
    }
    for (UINT32 t = 1; t <= MEM_PATTERN_TESTS; ++t) {
        MEM_PATTERN_DESCRIPTOR *d = &gPatterns[t - 1];
        /* Fields not set below, WriteBack among them, stay zero. The settings that follow are the
           common case, and the branches change only what differs. */
        memset(d, 0, sizeof *d);
        d->Test = t;
        d->VerifyKind = 1;
        d->StoreKind = 2;
        d->Width = 16;
        d->IntegerVector = 1;
        d->WordCount = 32;
        d->Ascending = 1;
        UINT64 hi = 0, lo = 0;
        if (t == 1) {
            fill(d, 0, 0);
        } else if (t == 2) {
            fill(d, 0, 0);
            /* One odd item in a block of zeros: bytes 64 to 79 hold the value 0x10. */
            setItem(d, 4, 0, 1ull << 4);
            d->Ascending = 0;
        } else if (t <= 4) {
            fill(d, ONES, ONES);
            d->Ascending = t == 3;
        } else if (t <= 20) {
            /* Test 6 sets bit 9 of the lower half from bitsA, and test 13 sets bit 4 from bitsB,
               with the upper half all ones. */
            fill(d, ONES, 1ull << (t <= 12 ? bitsA[t - 5] : bitsB[t - 13]));
            d->Ascending = t <= 12;
        } else if (t <= 36) {
            UINT32 k = (t - 21) % 8;
            fill(d, 0, ~(1ull << (t <= 28 ? bitsA[k] : bitsB[k])));
            d->Ascending = t <= 28;
        } else if (t <= 46) {
            /* Tests 37 to 46 share one block and differ only in how it is accessed. Test 43 takes
               shared[6]: 8-byte streaming stores, ascending. */
            memcpy(d->Block, random, sizeof random);
            d->Width = shared[t - 37].Width;
            d->StoreKind = shared[t - 37].Store;
            d->IntegerVector = shared[t - 37].Integer;
            d->Ascending = shared[t - 37].Ascending;
        } else if (t <= 54) {
            lo = 1ull << bitsA[t - 47];
            fill(d, ~lo, lo);
        } else if (t <= 62) {
            for (UINT32 i = 0; i < 8; ++i) {
                /* In test 57 the bit starts at 8 and moves on by 9 for each item: 8, 17, 26, up to
                   71 % 64 = 7 in the last. Test 55 is handled apart because t - 56 would wrap
                   below zero. */
                UINT32 b = t == 55 ? 0 : ((t - 56) * 8 + i * 9) % 64;
                setItem(d, i, 1ull << b, ~(1ull << b));
            }
        } else if (t <= 64) {
            fill(d, t == 63 ? 0x00FF00FF00FF00FFull : 0xFF00FF00FF00FF00ull, 0);
        } else {
            /* The remainder of j by 4 picks the kind and step the position within it. Test 83 has
               j = 18 and step = 4, so it is a byte-lane test on byte 4, descending. */
            UINT32 j = t - 65, step = j / 4;
            /* This ties direction to kind: the walking one and walking zero ascend, and the other
               two kinds descend. */
            d->Ascending = (j / 2) % 2 == 0;
            switch (j % 4) {
            case 0: /* walking one */
                bit128(step % 128, &hi, &lo);
                fill(d, hi, lo);
                break;
            case 1: /* walking zero */
                bit128(step % 128, &hi, &lo);
                fill(d, ~hi, ~lo);
                break;
            case 2: /* one byte lane */
                /* Step 9 lands in the upper half, with hi = 0xFF00 and lo = 0. */
                lo = (step % 16) < 8 ? 0xFFull << ((step % 8) * 8) : 0;
                hi = (step % 16) >= 8 ? 0xFFull << ((step % 8) * 8) : 0;
                fill(d, hi, lo);
                break;
            default: /* a bit walking from item to item (every eighth such test) or a lane pair */
                /* At step 3, item 0 has bit 3 set, item 1 bit 19 and item 7 bit 115. */
                if (step % 3 == 0) {
                    for (UINT32 i = 0; i < 8; ++i) {
                        bit128((step + i * 16) % 128, &hi, &lo);
                        setItem(d, i, hi, lo);
                    }
                } else {
                    /* The halves shift in opposite directions. At step 4 the upper one is
                       0x0FFFF0000FFFF000 and the lower one 0x000FFFF0000FFFF0. */
                    fill(d, 0xFFFF0000FFFF0000ull >> (step % 16), 0x0000FFFF0000FFFFull << (step % 16));
                }
                break;
            }
        }
    }
    /* Set only when all rows are complete, because a set flag makes MemPatternTable hand out the
       array as it is. */
    gPatternsBuilt = TRUE;
}

/* Returns the shared array itself, not a copy. */
const MEM_PATTERN_DESCRIPTOR *MemPatternTable(VOID)
{
    if (!gPatternsBuilt)
        buildPatterns();
    return gPatterns;
}
