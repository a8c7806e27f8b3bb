// The memory test's platform: the arena in the memory map and the MP services' contract.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "UefiMp.h"
#include "UefiSim.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"

namespace {

// Checks the simulated platform from the caller's side: how arena pages appear in the memory map,
// how injected faults change what memory reads back, and how the MP services start work on other
// processors. The fixture starts the core for each test and fetches the map and the MP protocol.
// The MP test hands its callbacks their state through globals, and its running total g_ran carries
// over from step to step, so the order of the steps matters.
EFI_BOOT_SERVICES *bs;

class Platform : public ::testing::Test {
protected:
    void SetUp() override { bs = UefiSimStart()->BootServices; }
    void TearDown() override { UefiSimStop(); }
    std::vector<EFI_MEMORY_DESCRIPTOR> map()
    {
        UINTN size = 0, key = 0, dsize = 0;
        UINT32 version = 0;
        // Asking with size 0 fails on purpose and returns the size needed. EXPECT is used since a
        // fatal assertion cannot return from a method that yields a value.
        EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->GetMemoryMap(&size, nullptr, &key, &dsize, &version));
        std::vector<EFI_MEMORY_DESCRIPTOR> v(size / sizeof(EFI_MEMORY_DESCRIPTOR));
        EXPECT_EQ(EFI_SUCCESS, bs->GetMemoryMap(&size, v.data(), &key, &dsize, &version));
        return v;
    }
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *mp()
    {
        EFI_GUID g = FRAMEWORK_EFI_MP_SERVICES_PROTOCOL_GUID;
        FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *p = nullptr;
        EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&g, nullptr, (VOID **)&p));
        return p;
    }
};

TEST_F(Platform, ArenaPagesInTheMap)
{
    ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(1 << 20));
    UINT64 base = UefiSimArenaBase();
    std::vector<EFI_MEMORY_DESCRIPTOR> v = map();
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ((UINT32)EfiConventionalMemory, v[0].Type);
    EXPECT_EQ(base, v[0].PhysicalStart);
    // 1 MiB in 4 KiB pages.
    EXPECT_EQ(256u, v[0].NumberOfPages);
    // Page 16 of the arena. Taking 4 pages there splits the free range in three: 16 free, 4
    // allocated, 236 free.
    EFI_PHYSICAL_ADDRESS at = base + 0x10000;
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAddress, EfiLoaderData, 4, &at));
    EXPECT_EQ(EFI_NOT_FOUND, bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at)) << "taken";
    v = map();
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ((UINT32)EfiLoaderData, v[1].Type);
    EXPECT_EQ(4u, v[1].NumberOfPages);
    EXPECT_EQ(EFI_SUCCESS, bs->FreePages(at, 4));
    // The freed pages join their neighbours again, so the map is back to one descriptor.
    EXPECT_EQ(1u, map().size());
    // One byte below the arena, so the address is out of range.
    EXPECT_EQ(EFI_INVALID_PARAMETER, UefiSimInjectFault({UefiSimFaultKind::StuckBit, base - 1, 0}));
    EXPECT_EQ(EFI_INVALID_PARAMETER, UefiSimInjectFault({UefiSimFaultKind::Coupling, base, 0, false, base + 8, 0}))
        << "aggressor and victim on one page";
}

TEST_F(Platform, FaultsOnWritesOfAnyWidth)
{
    ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(1 << 20));
    UINT64 base = UefiSimArenaBase();
    // volatile forces real loads and stores; otherwise the compiler could check the value it just
    // wrote without reading memory.
    volatile UINT8 *b = (volatile UINT8 *)(uintptr_t)base;
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, base + 5, 2}));
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, base + 9, 0, true}));
    b[5] = 0;
    // 0 with bit 2 inverted reads 4.
    EXPECT_EQ(4, b[5]);
    *(volatile UINT32 *)(b + 4) = 0xFFFFFFFFu;
    // The 32-bit write covers bytes 4 to 7, and 0xFF with bit 2 inverted is 0xFB.
    EXPECT_EQ(0xFB, b[5]);
    b[6] = 0x11; // beside the cell: it keeps what it holds
    EXPECT_EQ(0xFB, b[5]);
    *(volatile UINT64 *)(b + 8) = 0;
    // Byte 9 lies inside the 64-bit write at 8. Its bit 0 is stuck at 1, while byte 8 takes the
    // zero.
    EXPECT_EQ(1, b[9]);
    EXPECT_EQ(0, b[8]);
    UefiSimClearFaults();
    b[9] = 0;
    EXPECT_EQ(0, b[9]);
}

std::atomic<int> g_ran;
std::atomic<UINTN> g_who[8];
FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *g_mp;
// Runs on several processors at once, hence the atomics. Each run adds the caller's int, here 1,
// so g_ran counts runs.
void EFIAPI work(VOID *Arg)
{
    UINTN me = 99;
    g_mp->WhoAmI(g_mp, &me);
    g_who[me] = me;
    g_ran += *(int *)Arg;
}
bool g_signalled;
void EFIAPI onDone(EFI_EVENT, VOID *) { g_signalled = true; }

TEST_F(Platform, MpServices)
{
    ASSERT_EQ(EFI_SUCCESS, UefiSimInstallMp(4));
    g_mp = mp();
    UINTN n = 0, enabled = 0;
    ASSERT_EQ(EFI_SUCCESS, g_mp->GetGeneralMPInfo(g_mp, &n, nullptr, &enabled, nullptr, nullptr));
    EXPECT_EQ(4u, n);
    // Starts at 7 so that the 0 below must have been written by the call.
    UINTN me = 7;
    ASSERT_EQ(EFI_SUCCESS, g_mp->WhoAmI(g_mp, &me));
    EXPECT_EQ(0u, me);
    int one = 1;
    g_ran = 0;
    ASSERT_EQ(EFI_SUCCESS, g_mp->StartupAllAPs(g_mp, work, FALSE, nullptr, 0, &one, nullptr));
    EXPECT_EQ(3, g_ran.load()) << "blocking: all three done";
    for (UINTN i = 1; i < 4; ++i)
        EXPECT_EQ(i, g_who[i].load());
    // Processor 0 is the one running the test, so it cannot be started as an application
    // processor.
    EXPECT_EQ(EFI_INVALID_PARAMETER, g_mp->StartupThisAP(g_mp, work, 0, nullptr, 0, &one));
    ASSERT_EQ(EFI_SUCCESS, g_mp->StartupThisAP(g_mp, work, 2, nullptr, 0, &one));
    EXPECT_EQ(4, g_ran.load());

    // with an event: at once, signalled from the tick when all are done
    EFI_EVENT ev = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, onDone, nullptr, &ev));
    g_signalled = false;
    ASSERT_EQ(EFI_SUCCESS, g_mp->StartupAllAPs(g_mp, work, FALSE, ev, 500000, &one, nullptr));
    // Stall moves the virtual clock so the tick can signal; the bound keeps a lost signal from
    // hanging the test.
    for (int i = 0; i < 1000 && !g_signalled; ++i)
        bs->Stall(10000);
    EXPECT_TRUE(g_signalled);
    // 4 runs so far plus 3 from this start.
    EXPECT_EQ(7, g_ran.load());

    // a hung processor: a blocking start times out on the core's clock, the others still run
    UefiSimMpHang(3);
    ASSERT_EQ(EFI_TIMEOUT, g_mp->StartupAllAPs(g_mp, work, FALSE, nullptr, 100000, &one, nullptr));
    // Processor 3 hangs, so two more runs join the 7.
    EXPECT_EQ(9, g_ran.load());
    EXPECT_EQ(EFI_NOT_STARTED, g_mp->StartupThisAP(g_mp, work, 3, nullptr, 0, &one)) << "still busy";
    bs->CloseEvent(ev);
    // the end of the boot releases it without running the work
}

} // namespace
