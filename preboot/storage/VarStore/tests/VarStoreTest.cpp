// VarStore on the board's flash: variables kept from boot to boot, the ones in memory, the move
// to the flash, the runtime rules, the lock, a failed bring-up, and the runtime-only start.
#include <gtest/gtest.h>

#include <algorithm>

#include "PbBoard.h"
#include "PrebootVars.h"
#include "UefiPlatform.h"

using namespace pbtest;

namespace {

// Drives the variable services through gRT on a simulated board and checks the status, data and
// attributes that come back. The board object keeps its flash between calls of board.boot, so a
// second boot inside a test shows what was really written and what lived in memory only. Most of
// the rules are tried with attribute sums: 1 is non-volatile, 2 boot service access, 4 runtime
// access, so 7 goes to the flash and 6 stays in memory. Two tests start the simulator without a
// board boot, and for them the order of start, attach and stop calls matters.
const EFI_GUID kVendor = {0x2468ACE0, 0x1357, 0x9BDF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const EFI_GUID kStore = PV_VAR_STORE_VENDOR_GUID;
// Not const, because LocateHandle takes a plain EFI_GUID pointer.
EFI_GUID kArch = EFI_VARIABLE_ARCH_PROTOCOL_GUID;

// gtest builds a new fixture for each test, so each one starts with its own BoardBoot and no
// variables left by another test.
class VarStore : public ::testing::Test {
protected:
    // Laid over the bytes of the NvCounters variable, so the order and width of the fields must
    // follow that variable: six UINT32, 24 bytes.
    struct NV_COUNTERS_T {
        UINT32 header, free, used, deleted, dead, capacity;
    };
    // An ASSERT in a helper leaves only the helper: the test is marked failed, but the caller's
    // next line still runs. entries[0] is the entry status of the first module in the list.
    void boot()
    {
        board.boot({VARSTORE_MODULE});
        ASSERT_EQ(EFI_SUCCESS, board.entries[0]);
    }
    // Reads the counters afresh at each call, so two calls around a write show its effect. A
    // variable larger than the 24 bytes would come back as EFI_BUFFER_TOO_SMALL and fail the
    // expectation.
    NV_COUNTERS_T counters()
    {
        NV_COUNTERS_T c = {};
        UINTN size = sizeof c;
        EXPECT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)u"NvCounters", (EFI_GUID *)&kStore, nullptr, &size, &c));
        return c;
    }
    BoardBoot board;
};

TEST_F(VarStore, VariablesStayFromBootToBoot)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, setVar("Kept", kVendor, 7, {1, 2, 3}));
    ASSERT_EQ(EFI_SUCCESS, setVar("Memory", kVendor, 6, {4, 5}));
    std::vector<UINT8> v;
    UINT32 attr = 0;
    ASSERT_EQ(EFI_SUCCESS, getVar("Memory", kVendor, &v, &attr));
    EXPECT_EQ(6u, attr) << "no non-volatile bit for a variable in memory";
    // The second boot is the proof: only what reached the flash is there afterwards.
    board.boot({VARSTORE_MODULE});
    ASSERT_EQ(EFI_SUCCESS, getVar("Kept", kVendor, &v, &attr));
    EXPECT_EQ((std::vector<UINT8>{1, 2, 3}), v);
    EXPECT_EQ(7u, attr);
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Memory", kVendor, &v));
    // the table's checksum covers the installed services
    UINT32 crc = gRT->Hdr.CRC32, again = 0;
    // The checksum is computed with its own field at zero, so the field is cleared for the
    // calculation and then put back.
    gRT->Hdr.CRC32 = 0;
    gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &again);
    gRT->Hdr.CRC32 = crc;
    EXPECT_EQ(crc, again);
    UINTN n = 0;
    // With room for no handle, EFI_BUFFER_TOO_SMALL means that at least one handle carries the
    // protocol; with none the answer would be EFI_NOT_FOUND.
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, gBS->LocateHandle(ByProtocol, &kArch, nullptr, &n, nullptr));
}

TEST_F(VarStore, AVariableMovesToTheFlashAndStaysThere)
{
    boot();
    UINT32 used = counters().used;
    ASSERT_EQ(EFI_SUCCESS, setVar("Mover", kVendor, 6, {1}));
    EXPECT_EQ(used, counters().used) << "in memory only";
    ASSERT_EQ(EFI_SUCCESS, setVar("Mover", kVendor, 7, {2}));
    EXPECT_GT(counters().used, used);
    std::vector<UINT8> v;
    UINT32 attr = 0;
    ASSERT_EQ(EFI_SUCCESS, getVar("Mover", kVendor, &v, &attr));
    EXPECT_EQ(7u, attr);
    auto names = varNames();
    // The name must be listed once: after the move to the flash no copy in memory may show up
    // beside it.
    EXPECT_EQ(1, std::count_if(names.begin(), names.end(), [](auto &p) { return p.first == "Mover"; }));
    // set later without the non-volatile bit, it is still written to the flash
    ASSERT_EQ(EFI_SUCCESS, setVar("Mover", kVendor, 6, {3}));
    board.boot({VARSTORE_MODULE});
    ASSERT_EQ(EFI_SUCCESS, getVar("Mover", kVendor, &v, &attr));
    EXPECT_EQ(std::vector<UINT8>{3}, v);
    EXPECT_EQ(7u, attr) << "the attribute byte as written, with the non-volatile bit";
}

// The two kinds are set in turn, yet the list must give the five in memory first and then the five
// in the flash.
TEST_F(VarStore, EnumerationRunsFromMemoryIntoTheFlash)
{
    boot();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(EFI_SUCCESS, setVar("Mem" + std::to_string(i), kVendor, 6, {1}));
        ASSERT_EQ(EFI_SUCCESS, setVar("Nv" + std::to_string(i), kVendor, 7, {1}));
    }
    std::vector<std::pair<std::string, EFI_GUID>> names = varNames();
    // Exactly the ten set here: NvCounters can be read by name but is not enumerated.
    ASSERT_EQ(10u, names.size());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ("Mem", names[i].first.substr(0, 3)) << i;
    for (int i = 5; i < 10; ++i)
        EXPECT_EQ("Nv", names[i].first.substr(0, 2)) << i;
    // An empty name starts the enumeration from the beginning. The buffer holds 4 bytes, while a
    // name such as "Mem0" needs (4 + 1) x 2 = 10, and the call must report that size.
    CHAR16 small[2] = {0};
    EFI_GUID g = {};
    UINTN size = sizeof small;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, gRT->GetNextVariableName(&size, small, &g));
    EXPECT_EQ(10u, size) << "\"MemN\" with its terminator";
    EXPECT_EQ(EFI_INVALID_PARAMETER, gRT->GetNextVariableName(nullptr, small, &g));
}

TEST_F(VarStore, QueryVariableInfo)
{
    boot();
    UINT64 max = 0, left = 0, var = 0;
    // Non-volatile alone names no access at all and is unsupported; 0x05 asks for runtime without
    // boot service access, which is an invalid combination.
    EXPECT_EQ(EFI_UNSUPPORTED, gRT->QueryVariableInfo(0x01, &max, &left, &var));
    EXPECT_EQ(EFI_INVALID_PARAMETER, gRT->QueryVariableInfo(0x05, &max, &left, &var));
    ASSERT_EQ(EFI_SUCCESS, gRT->QueryVariableInfo(0x07, &max, &left, &var));
    EXPECT_EQ((UINT64)counters().capacity, max);
    // Half of what a 64 KiB block leaves after 16 bytes: 65520 / 2 = 32760.
    EXPECT_EQ((0x10000u - 16) / 2, var);
    ASSERT_EQ(EFI_SUCCESS, setVar("M", kVendor, 6, {1, 2}));
    ASSERT_EQ(EFI_SUCCESS, gRT->QueryVariableInfo(0x06, &max, &left, &var));
    // The maximum for memory grows with what is in use, while the room left stays at 0x10000. "M"
    // with its terminator takes 4 bytes and the data 2; with 46 more that makes 52, so 65588 in
    // total.
    EXPECT_EQ(0x10000u + 4 + 2 + 46, max);
    EXPECT_EQ(0x10000u, left);
    EXPECT_EQ(1024u, var);
}

// At runtime the OS sees only runtime variables and cannot change the store's own ones.
TEST_F(VarStore, RuntimeRules)
{
    boot();
    // One variable for each pair of storage and access: 3 and 2 lack the runtime bit, 6 and 7 have
    // it.
    ASSERT_EQ(EFI_SUCCESS, setVar("BootOnlyNv", kVendor, 3, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("BootOnlyMem", kVendor, 2, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("SharedMem", kVendor, 6, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("SharedNv", kVendor, 7, {1}));
    // The address map can only be set once boot services are gone, so the order of these two calls
    // is fixed.
    ASSERT_EQ(EFI_SUCCESS, UefiSimExitBootServices());
    ASSERT_EQ(EFI_SUCCESS, UefiSimSetVirtualAddressMap());
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("BootOnlyNv", kVendor, &v));
    EXPECT_EQ(EFI_NOT_FOUND, getVar("BootOnlyMem", kVendor, &v));
    EXPECT_EQ(EFI_SUCCESS, getVar("SharedMem", kVendor, &v));
    std::vector<std::string> names;
    for (auto &n : varNames())
        names.push_back(n.first);
    EXPECT_EQ((std::vector<std::string>{"SharedMem", "SharedNv"}), names);
    EXPECT_EQ(EFI_WRITE_PROTECTED, setVar("SharedMem", kVendor, 6, {2})) << "memory is the boot's";
    EXPECT_EQ(EFI_WRITE_PROTECTED, setVar("NewMem", kVendor, 6, {2}));
    // A hidden variable still guards its name: a write is refused, while the delete below answers
    // EFI_NOT_FOUND just as a read does.
    EXPECT_EQ(EFI_WRITE_PROTECTED, setVar("BootOnlyNv", kVendor, 7, {2}));
    EXPECT_EQ(EFI_NOT_FOUND, setVar("BootOnlyNv", kVendor, 0, {}));
    // Attributes without the runtime bit are invalid for a new variable at this stage.
    EXPECT_EQ(EFI_INVALID_PARAMETER, setVar("NewNv", kVendor, 3, {2}));
    EXPECT_EQ(EFI_SUCCESS, setVar("SharedNv", kVendor, 7, {2}));
    EXPECT_EQ(EFI_WRITE_PROTECTED, setVar("NvInit", kStore, 1, {0}));
    EXPECT_EQ(EFI_WRITE_PROTECTED, setVar("SoftBoardID", kStore, 1, u32(0x105)));
    // left starts at 1 so that the 0 expected below must have been written by the call.
    UINT64 max = 0, left = 1, var = 0;
    ASSERT_EQ(EFI_SUCCESS, gRT->QueryVariableInfo(0x06, &max, &left, &var));
    EXPECT_EQ(0u, left);
    // The refused NvInit must not have reset the machine either.
    EXPECT_EQ(-1, UefiSimLastReset());
    board.boot({VARSTORE_MODULE});
    EXPECT_EQ(EFI_SUCCESS, getVar("BootOnlyNv", kVendor, &v));
    EXPECT_EQ(std::vector<UINT8>{1}, v) << "kept untouched";
    EXPECT_EQ(EFI_SUCCESS, getVar("SharedNv", kVendor, &v));
    EXPECT_EQ(std::vector<UINT8>{2}, v);
}

// A call that comes while another holds the store (a notification at a higher priority during a
// flash write) is refused and changes nothing.
EFI_STATUS g_nested = EFI_SUCCESS;
// Counts the notifications, so the test can tell a refused call from one that never came.
int g_nestedCalls;
// Runs on top of the outer SetVariable and keeps the status in a global, since a notification has
// no return value.
VOID EFIAPI nested(EFI_EVENT, VOID *)
{
    ++g_nestedCalls;
    g_nested = setVar("Nested", kVendor, 7, {9});
}

TEST_F(VarStore, AReenteredCallIsRefused)
{
    boot();
    EFI_EVENT e;
    // The level lies just below TPL_HIGH_LEVEL, so the notification can interrupt code running at
    // the lower levels.
    ASSERT_EQ(EFI_SUCCESS, gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL - 1, nested, nullptr, &e));
    // Relative time counts in units of 100 ns, so the timer is due almost at once and fires while
    // the outer write is under way.
    ASSERT_EQ(EFI_SUCCESS, gBS->SetTimer(e, TimerRelative, 1));
    g_nestedCalls = 0;
    ASSERT_EQ(EFI_SUCCESS, setVar("Outer", kVendor, 7, std::vector<UINT8>(100, 1)));
    // Exactly one call: without it the status checked next would say nothing about re-entry.
    ASSERT_EQ(1, g_nestedCalls);
    EXPECT_EQ(EFI_ACCESS_DENIED, g_nested);
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Nested", kVendor, &v));
    board.boot({VARSTORE_MODULE});
    EXPECT_EQ(EFI_SUCCESS, getVar("Outer", kVendor, &v));
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Nested", kVendor, &v));
}

TEST_F(VarStore, WithoutItsVolumeTheEntryFailsAndLeavesTheServices)
{
    UefiSimFirmware fw;
    // The firmware must be built and written before the board is attached, since the module looks
    // for its volume when its entry runs.
    fw.Regions.erase(fw.Regions.begin() + 1); // no NVRAM region: no store volume
    board.writeFlash(UefiSimBuildFirmware(fw));
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
    // Taken before the module loads, to show afterwards that the service pointer was not replaced.
    auto before = gRT->GetVariable;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(board.flash()));
    EFI_STATUS entry = EFI_SUCCESS;
    // Counted after the board is attached, so that only the module's own allocations can make a
    // difference.
    size_t pools = UefiSimPoolBlocks();
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(VARSTORE_MODULE, TRUE, nullptr, &entry));
    EXPECT_EQ(EFI_NOT_FOUND, entry);
    EXPECT_EQ(before, gRT->GetVariable);
    EXPECT_EQ(pools, UefiSimPoolBlocks()) << "everything it took is given back";
    UINTN n = 0;
    EXPECT_EQ(EFI_NOT_FOUND, gBS->LocateHandle(ByProtocol, &kArch, nullptr, &n, nullptr));
    // the core's own variables keep working
    EXPECT_EQ(EFI_SUCCESS, setVar("X", kVendor, 7, {1}));
    // This test started the simulator by itself, so it also stops it and clears the library's
    // table pointers.
    UefiSimStop();
    PbLibInit(nullptr, nullptr);
}

int g_resets;
// Adds 1 for a cold reset and 0 for any other type.
VOID onReset(EFI_RESET_TYPE type, EFI_STATUS) { g_resets += type == EfiResetCold; }

TEST_F(VarStore, NvInitWipesTheStoreAtTheNextBoot)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, setVar("Doomed", kVendor, 7, {1}));
    // The counter is a global and is set to zero before the callback is installed.
    g_resets = 0;
    UefiSimOnReset(onReset);
    // Here the simulated reset comes back to its caller, so the call can still return EFI_SUCCESS;
    // the wipe shows only after the next boot.
    EXPECT_EQ(EFI_SUCCESS, setVar("NvInit", kStore, 1, {0}));
    EXPECT_EQ(1, g_resets);
    board.boot({VARSTORE_MODULE});
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Doomed", kVendor, &v));
    EXPECT_EQ(EFI_SUCCESS, setVar("Fresh", kVendor, 7, {1}));
}

TEST_F(VarStore, TheCatalogueVariablesUnderTheStoreVendorAreOrdinary)
{
    boot();
    std::vector<UINT8> logo(5000);
    // The pattern repeats every 256 bytes (logo[257] is 1), so a piece that is lost or shifted by
    // another distance shows in the comparison.
    for (size_t i = 0; i < logo.size(); ++i)
        logo[i] = (UINT8)i;
    logo[0] = 'B';
    logo[1] = 'M';
    ASSERT_EQ(EFI_SUCCESS, setVar("CustomLogoLarge", kStore, 7, logo));
    // Under the store's own vendor GUID an unknown name is refused, even with valid attributes.
    EXPECT_EQ(EFI_UNSUPPORTED, setVar("SomethingElse", kStore, 7, {1}));
    // The board gives up its flash file first, because the runtime start opens the same directory.
    board.stop();
    EFI_RUNTIME_SERVICES *rt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(board.dir(), {VARSTORE_MODULE}, &rt));
    // the OS learns the size with a 4-byte buffer
    UINT8 four[4];
    UINTN size = 4;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL,
              rt->GetVariable((CHAR16 *)u"CustomLogoLarge", (EFI_GUID *)&kStore, nullptr, &size, four));
    // The failed read leaves the needed size in the variable, which then sizes the buffer and
    // serves as its capacity in the second call.
    EXPECT_EQ(5000u, size);
    std::vector<UINT8> got(size);
    ASSERT_EQ(EFI_SUCCESS,
              rt->GetVariable((CHAR16 *)u"CustomLogoLarge", (EFI_GUID *)&kStore, nullptr, &size, got.data()));
    EXPECT_EQ(logo, got);
    UefiSimRuntimeStop();
}

// The OS side's start: the store in RUN/preboot/spiflash.bin, boot services gone, addresses
// virtual; the file is locked meanwhile.
TEST_F(VarStore, RuntimeOnlyStart)
{
    std::string run = board.dir() + "/run";
    EFI_RUNTIME_SERVICES *rt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(run, {VARSTORE_MODULE}, &rt));
    ASSERT_NE(nullptr, rt);
    EXPECT_TRUE(UefiSimAtRuntime());
    UINT32 v = 42;
    EXPECT_EQ(EFI_SUCCESS, rt->SetVariable((CHAR16 *)u"FromOs", (EFI_GUID *)&kVendor, 7, 4, &v));
    // Same name and data as above, but non-volatile alone lacks the access bits needed at runtime.
    EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable((CHAR16 *)u"FromOs", (EFI_GUID *)&kVendor, 1, 4, &v));
    UefiSimRuntimeStop();
    // a preboot boot finds it, and holds the file
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(run, {VARSTORE_MODULE}, &rt));
    UINT32 out = 0;
    UINTN size = 4;
    EXPECT_EQ(EFI_SUCCESS, rt->GetVariable((CHAR16 *)u"FromOs", (EFI_GUID *)&kVendor, nullptr, &size, &out));
    EXPECT_EQ(42u, out);
    UefiSimRuntimeStop();
    EXPECT_EQ(EFI_NOT_FOUND, UefiSimRuntimeStart(run, {}, &rt)) << "no module installed the services";
    // rt still held the pointer of the start before, so a null here shows that the failed start
    // cleared it.
    EXPECT_EQ(nullptr, rt);
}

} // namespace
