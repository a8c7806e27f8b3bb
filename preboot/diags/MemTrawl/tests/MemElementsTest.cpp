// The memory test elements over the stand-in's RAM: intact memory passes, and every family
// finds a flipped bit, a stuck bit and a coupling fault under each of its access kinds and
// reports the test case, the address and both values.
#include <gtest/gtest.h>

#include <string.h>

#include <set>

#include "MemElements.h"
#include "PbTestEnv.h"
#include "UefiSimMemory.h"

using namespace pbtest;

namespace {

// The faults below sit in pages 3, 5, 9 and 11, so a smaller chunk would leave some of them
// outside the tested range.
const UINT64 kChunkPages = 16; // 64 KiB

// One element with its descriptor and a fixed seed (random-address tests).
struct Element {
    const char *name;
    const VOID *descriptor;
    UINT32 testCase;
    UINT32 width;
    // The top byte of testCase picks the function, and that function decides how the untyped
    // descriptor is read, so the two fields must belong to the same family. The random family gets
    // fixed seeds because StuckBitIsFound relies on two runs leaving the same data behind.
    UINT32 run(UINT64 start, UINT64 pages, MEM_ERROR_RECORD *e) const
    {
        if ((testCase & 0xFF000000u) == MEM_CASE_RANDOM)
            return MemRandomSeeded((const MEM_RANDOM_DESCRIPTOR *)descriptor, start, pages, 0x1234567890ABCDEFull,
                                   0x0FEDCBA987654321ull, e, nullptr);
        if ((testCase & 0xFF000000u) == MEM_CASE_MARCH)
            return MemMarchElement(descriptor, start, pages, e);
        return MemPatternElement(descriptor, start, pages, e);
    }
};

// Test numbers count from 1 and table indexes from 0, so MemMarchTable[9] goes with MEM_CASE_MARCH
// + 10. A wrong pairing shows up in expectReported, which compares the test case.
std::vector<Element> accessKinds()
{
    const MEM_PATTERN_DESCRIPTOR *p = MemPatternTable();
    std::vector<Element> v = {
        {"march 16-byte ordinary", &MemMarchTable[0], MEM_CASE_MARCH + 1, 16},
        {"march 16-byte non-temporal", &MemMarchTable[1], MEM_CASE_MARCH + 2, 16},
        {"march 4-byte", &MemMarchTable[9], MEM_CASE_MARCH + 10, 4},
        {"random 8-byte", &MemRandomTable[0], MEM_CASE_RANDOM + 1, 8},
        {"random 16-byte", &MemRandomTable[10], MEM_CASE_RANDOM + 11, 16},
    };
    // the shared pseudo-random block under its ten access kinds
    for (UINT32 t = 37; t <= 46; ++t)
        v.push_back({"pattern", &p[t - 1], MEM_CASE_PATTERN + t, (UINT32)p[t - 1].Width});
    // Index 4 is pattern test 5, which lies outside the group of ten above.
    v.push_back({"pattern 16-byte integer non-temporal", &p[4], MEM_CASE_PATTERN + 5, 16});
    return v;
}

class Elements : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(4ull << 20));
        base = UefiSimArenaBase();
    }
    // Something other than any pattern in the chunk, so that every write changes the cells.
    void scramble(UINT64 start, UINT64 bytes)
    {
        // The multiplier spreads the offset over the whole word: offset 0 gives 0x5A5A5A5A and
        // offset 4 gives 0x78DDE6C4 ^ 0x5A5A5A5A = 0x2287BC9E.
        for (UINT64 o = 0; o < bytes; o += 4)
            *(volatile UINT32 *)(uintptr_t)(start + o) = (UINT32)(o * 2654435761u) ^ 0x5A5A5A5Au;
    }
    UINT8 byteAt(UINT64 a) { return *(volatile UINT8 *)(uintptr_t)a; }
    // The cell is a byte address, while an element reports the address of its whole access. For a
    // cell ending in 0x7A, a 16-byte access is reported at 0x70 with the fault in byte 10, an
    // 8-byte access at 0x78 with the fault in byte 2.
    void expectReported(const Element &el, const MEM_ERROR_RECORD &e, UINT64 cell, UINT8 bit)
    {
        EXPECT_EQ(el.testCase, e.TestCase);
        EXPECT_EQ(cell & ~(UINT64)(el.width - 1), e.Address) << "the address of the failing access";
        // the values differ in that bit of that byte
        UINT8 ex[16], ac[16];
        // Low half first, then high half, puts the bytes in memory order, so that an index into ex
        // or ac is the distance from the reported address.
        memcpy(ex, &e.ExpectedLow, 8);
        memcpy(ex + 8, &e.ExpectedHigh, 8);
        memcpy(ac, &e.ActualLow, 8);
        memcpy(ac + 8, &e.ActualHigh, 8);
        unsigned at = (unsigned)(cell - e.Address);
        // A wrong address could make this distance huge, as the subtraction is unsigned; the
        // assertion stops before it is used as an index.
        ASSERT_LT(at, el.width);
        EXPECT_EQ(1u << bit, (unsigned)(ex[at] ^ ac[at])) << "expected and actual differ in the faulty bit";
        for (unsigned i = 0; i < el.width; ++i)
            if (i != at) {
                EXPECT_EQ(ex[i], ac[i]) << i;
            }
        // Accesses of 4 and 8 bytes fit the low halves, so the high halves must be zero and not
        // left over from something else.
        if (el.width <= 8) {
            EXPECT_EQ(0u, e.ExpectedHigh);
            EXPECT_EQ(0u, e.ActualHigh);
        }
    }
    UINT64 base = 0;
};

TEST_F(Elements, IntactMemoryPasses)
{
    MEM_ERROR_RECORD e = {};
    for (const Element &el : accessKinds()) {
        SCOPED_TRACE(el.name);
        // Each element leaves its own data behind; scrambling again keeps an element from passing
        // on what the one before it wrote.
        scramble(base, kChunkPages * 4096);
        EXPECT_EQ(MEM_PASS, el.run(base, kChunkPages, &e));
    }
    // march 10 over one page: 1024 words, all six steps
    EXPECT_EQ(MEM_PASS, MemMarchElement(&MemMarchTable[9], base, 1, &e));
    // 4092 is the offset of the last of the 1024 words, 1023 x 4.
    EXPECT_EQ(0xFFFFFFFFu, *(volatile UINT32 *)(uintptr_t)(base + 4092)) << "ends with the complement of 0";
}

TEST_F(Elements, FlippedBitIsFound)
{
    UINT64 cell = base + 5 * 4096 + 0x123;
    for (const Element &el : accessKinds()) {
        SCOPED_TRACE(el.name);
        scramble(base, kChunkPages * 4096);
        // Injected after the scramble, so that the element's own accesses are the first to meet
        // the fault.
        ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, cell, 5}));
        MEM_ERROR_RECORD e = {};
        EXPECT_EQ(MEM_DATA_FAILURE, el.run(base, kChunkPages, &e));
        expectReported(el, e, cell, 5);
        // Without this the next element would scramble and run over two faults.
        UefiSimClearFaults();
    }
}

TEST_F(Elements, StuckBitIsFound)
{
    UINT64 cell = base + 9 * 4096 + 0x7A;
    for (const Element &el : accessKinds()) {
        SCOPED_TRACE(el.name);
        // stuck at the opposite of what the element leaves there
        scramble(base, kChunkPages * 4096);
        MEM_ERROR_RECORD e = {};
        // A first run on intact memory shows what the element leaves in the cell; a bit stuck at
        // that same value could go unseen.
        ASSERT_EQ(MEM_PASS, el.run(base, kChunkPages, &e));
        // If bit 2 ends as 1, value is false and the bit is then stuck at 0. The elements' data
        // differ, so this is worked out for each of them.
        bool value = !((byteAt(cell) >> 2) & 1);
        scramble(base, kChunkPages * 4096);
        ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, cell, 2, value}));
        EXPECT_EQ(MEM_DATA_FAILURE, el.run(base, kChunkPages, &e));
        expectReported(el, e, cell, 2);
        // Read before the faults are cleared: the cell still shows the stuck value whatever the
        // element wrote last.
        EXPECT_EQ(value, (bool)((byteAt(cell) >> 2) & 1));
        UefiSimClearFaults();
    }
}

TEST_F(Elements, CouplingFaultIsFound)
{
    // a victim is found when its aggressor is written after it: in one of the two orders
    UINT64 a = base + 3 * 4096 + 0x40, b = base + 11 * 4096 + 0x84;
    for (const Element &el : accessKinds()) {
        SCOPED_TRACE(el.name);
        bool found = false;
        for (int order = 0; order < 2 && !found; ++order) {
            // Order 0 has the aggressor in page 3 and the victim at offset 0x85 of page 11; order
            // 1 has the aggressor in page 11 and the victim at offset 0x41 of page 3. The added 1
            // makes the victim a different byte from either a or b.
            UINT64 aggressor = order ? b : a, victim = (order ? a : b) + 1;
            scramble(base, kChunkPages * 4096);
            ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::Coupling, aggressor, 0, false, victim, 3}));
            MEM_ERROR_RECORD e = {};
            UINT32 r = el.run(base, kChunkPages, &e);
            // Cleared before the result is looked at, so that both branches leave intact memory
            // for the next order.
            UefiSimClearFaults();
            if (r == MEM_DATA_FAILURE) {
                found = true;
                expectReported(el, e, victim, 3);
            } else {
                // Missing the fault in one order is allowed, but only as a clean pass; a software
                // error would fail here.
                EXPECT_EQ(MEM_PASS, r);
            }
        }
        EXPECT_TRUE(found);
        // The loop stops at the first order that finds the fault, so the second order may not have
        // been tried yet.
        if ((el.testCase & 0xFF000000u) == MEM_CASE_MARCH) {
            // a march test finds it in either order
            scramble(base, kChunkPages * 4096);
            ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::Coupling, b, 0, false, a + 1, 3}));
            MEM_ERROR_RECORD e = {};
            EXPECT_EQ(MEM_DATA_FAILURE, el.run(base, kChunkPages, &e));
            UefiSimClearFaults();
        }
    }
}

TEST_F(Elements, RandomAddressVisitsEverySlotButTheFirst)
{
    UefiSimStop();
    UefiSimStart();
    ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(16ull << 20));
    base = UefiSimArenaBase();
    // slot 0 keeps its mark, every other 8-byte slot is written
    const UINT64 slots = (16ull << 20) / 8;
    for (UINT64 i = 0; i < slots; ++i)
        ((volatile UINT64 *)(uintptr_t)base)[i] = 0x5EED5EED5EED5EEDull;
    MEM_ERROR_RECORD e = {};
    UINT64 visited = 0;
    // 4096 pages are 16 MiB, or 2097152 slots of 8 bytes, so visited must come out as 2097151.
    ASSERT_EQ(MEM_PASS, MemRandomSeeded(&MemRandomTable[0], base, 4096, 0, 77, &e, &visited));
    EXPECT_EQ(slots - 1, visited) << "a 21-bit sequence over 2^21 slots";
    EXPECT_EQ(0x5EED5EED5EED5EEDull, *(volatile UINT64 *)(uintptr_t)base);
    UINT64 untouched = 0;
    // The count starts at slot 1, as slot 0 is meant to keep the mark.
    for (UINT64 i = 1; i < slots; ++i)
        untouched += ((volatile UINT64 *)(uintptr_t)base)[i] == 0x5EED5EED5EED5EEDull;
    EXPECT_LT(untouched, 4u) << "data values may repeat the mark only by chance";
}

TEST_F(Elements, PatternChunkOfWholeBlocksOnly)
{
    // 200 bytes: only the first 128 are written and checked
    MEM_PATTERN_DESCRIPTOR d = MemPatternTable()[0];
    // d is a copy, so the shared table keeps its own block. The word has four equal bytes, which
    // lets the loop below check byte by byte.
    d.Block[0] = 0xA5A5A5A5u;
    d.Block[1] = MEM_PATTERN_END; // one word, repeated
    memset((void *)(uintptr_t)base, 0x11, 256);
    MEM_ERROR_RECORD e = {};
    ASSERT_EQ(MEM_PASS, MemPatternBytes(&d, base, 200, &e));
    for (unsigned i = 0; i < 128; ++i)
        EXPECT_EQ(0xA5, byteAt(base + i)) << i;
    // The 72 bytes left after the first 128 do not fill a second block, so they keep the 0x11 of
    // the memset.
    for (unsigned i = 128; i < 200; ++i)
        EXPECT_EQ(0x11, byteAt(base + i)) << i;
    // a fault past the first block is not looked at
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, base + 150, 0, true}));
    EXPECT_EQ(MEM_PASS, MemPatternBytes(&d, base, 200, &e));
    UefiSimClearFaults();
}

// Each case copies a valid descriptor and spoils one field, so that the refusal can only come from
// that field.
TEST_F(Elements, DescriptorsTheyCannotHandle)
{
    MEM_ERROR_RECORD e = {};
    MEM_PATTERN_DESCRIPTOR p = MemPatternTable()[0];
    p.StoreKind = 0;
    EXPECT_EQ(MEM_SOFTWARE_ERROR, MemPatternElement(&p, base, 1, &e));
    MEM_MARCH_DESCRIPTOR m = MemMarchTable[0];
    m.Width = 8;
    EXPECT_EQ(MEM_SOFTWARE_ERROR, MemMarchElement(&m, base, 1, &e));
    MEM_RANDOM_DESCRIPTOR r = MemRandomTable[0];
    r.Width = 4;
    EXPECT_EQ(MEM_SOFTWARE_ERROR, MemRandomElement(&r, base, 1, &e));
    // Taken from the table again, since the width was spoiled for the case before.
    r = MemRandomTable[0];
    r.Stride = 4; // below the width
    EXPECT_EQ(MEM_SOFTWARE_ERROR, MemRandomElement(&r, base, 1, &e));
    // 0x8001 pages are 128 MiB and one page more. The arena has only 4 MiB, so the refusal has to
    // come before memory is touched.
    EXPECT_EQ(MEM_SOFTWARE_ERROR, MemMarchElement(&MemMarchTable[0], base, 0x8001, &e)) << "above 128 MiB";
}

TEST(MemTables, Shapes)
{
    const MEM_PATTERN_DESCRIPTOR *p = MemPatternTable();
    for (UINT32 t = 1; t <= MEM_PATTERN_TESTS; ++t) {
        EXPECT_EQ(t, p[t - 1].Test);
        // Tests 37 to 46 are the ones that vary the access kind; all the others must share one
        // width, store kind and vector type.
        if (t < 37 || t > 46) {
            EXPECT_EQ(16u, p[t - 1].Width) << t;
            EXPECT_EQ(2u, p[t - 1].StoreKind) << t;
            EXPECT_EQ(1u, p[t - 1].IntegerVector) << t;
        }
    }
    EXPECT_EQ(0u, p[1].Ascending);
    // An item is four words here, so word 16 begins item 4 counted from 0, and its value is 1 << 4
    // = 16.
    EXPECT_EQ(1u << 4, p[1].Block[16]) << "bit 4 of the fifth item";
    EXPECT_EQ(0xFFFFFFFFu, p[4].Block[2]);
    EXPECT_EQ(1u, p[4].Block[0]);
    for (UINT32 t = 1; t <= MEM_MARCH_TESTS; ++t)
        EXPECT_EQ(t, MemMarchTable[t - 1].Test);
    for (UINT32 t = 1; t <= MEM_RANDOM_TESTS; ++t)
        EXPECT_EQ(t, MemRandomTable[t - 1].Test);
    EXPECT_EQ(0x7FFFFFFFBFull, MemTaps(39));
    EXPECT_EQ(0u, MemTaps(40));
}

} // namespace
