// DiskTrawl loaded as a driver on the stand-in with ATA drives behind the pass-through: discovery
// and the Block I/O link, estimates, the SMART check, the self-tests on the virtual clock, the raw
// read with an injected read error, refused options and empty selections.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "PbTestEnv.h"
#include "Protocol/Udm.h"
#include "UefiSimAta.h"

using namespace pbtest;

namespace {

std::string g_log;
std::vector<UINT32> g_percents;
int g_cancelAfter = -1; // progress reports before the manager asks for a cancel

std::string narrow(const CHAR16 *s)
{
    std::string o;
    for (; s && *s; ++s)
        o += (char)*s;
    return o;
}
EFI_STATUS EFIAPI mgrProgress(UINT32 Percent, UINT32, UINT32 *Action)
{
    g_percents.push_back(Percent);
    *Action = g_cancelAfter >= 0 && (int)g_percents.size() > g_cancelAfter ? UDM_ACTION_CANCEL : UDM_ACTION_CONTINUE;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrValue(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI mgrLog(const CHAR16 *Text)
{
    g_log += narrow(Text);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrFormatted(const CHAR8 *Format, va_list Args)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, Format, Args);
    g_log += buf;
    return EFI_SUCCESS;
}
UDM_MANAGER_PROTOCOL g_manager = {mgrProgress, mgrValue, mgrLog, mgrFormatted};

const UefiSimAtaSlot kSlots[] = {UefiSimAtaPrimaryMaster, UefiSimAtaPrimarySlave, UefiSimAtaSecondaryMaster,
                                 UefiSimAtaAddInMaster};

class DiskTrawl : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        g_log.clear();
        g_percents.clear();
        g_cancelAfter = -1;
    }
    // Drives at the first slots, each of Bytes (the same size for all, so that only the device
    // path tells their Block I/O apart).
    void drives(std::vector<UefiSimAtaSetup> setups, UINT64 bytes = 1 << 20)
    {
        for (size_t i = 0; i < setups.size(); ++i) {
            std::string image = makeImage(tmp, "disk" + std::to_string(i) + ".img", bytes);
            EFI_HANDLE h = nullptr;
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, kSlots[i], setups[i], &h, nullptr));
            disks.push_back(h);
        }
    }
    void load()
    {
        EFI_HANDLE h = nullptr;
        EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr));
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKTRAWL_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        EFI_GUID t = UDM_TEST_MODULE_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&t, nullptr, (VOID **)&mod));
    }
    // Runs a request: its result and error code as "result/0xcode".
    std::string run(const std::u16string &options)
    {
        g_log.clear();
        g_percents.clear();
        UINT32 result = 0, error = 0;
        EXPECT_EQ(EFI_SUCCESS, mod->UdmExecuteTest(0, (CHAR16 *)options.c_str(), &result, &error));
        char t[32];
        snprintf(t, sizeof t, "%u/0x%x", result, error);
        return t;
    }
    UINT32 estimate(const std::u16string &options)
    {
        UINT32 s = 0xDEAD;
        EXPECT_EQ(EFI_SUCCESS, mod->UdmGetTestRunTime(0, (CHAR16 *)options.c_str(), &s));
        return s;
    }
    bool logHas(const std::string &text) { return g_log.find(text) != std::string::npos; }
    size_t count(UINT8 op, size_t disk)
    {
        std::vector<UINT8> c = UefiSimAtaCommands(disks[disk]);
        return (size_t)std::count(c.begin(), c.end(), op);
    }
    UDM_TEST_MODULE_PROTOCOL *mod = nullptr;
    std::vector<EFI_HANDLE> disks;
};

TEST_F(DiskTrawl, DiscoveryLinksEachDriveToItsOwnBlockIo)
{
    UefiSimAtaSetup a, b, c;
    a.Model = "First Disk";
    b.Serial = "SN-B";
    drives({a, b, c});
    load();
    EXPECT_EQ("1/0x0", run(u"-test=smart -drives=-1"));
    EXPECT_TRUE(count(0xB0, 0) && count(0xB0, 1) && count(0xB0, 2));
    mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=smart", nullptr); // discovery ran once
    g_log.clear();
    UefiSimAtaReadErrorAt(disks[1], 5);
    // three drives of one size: each read goes to its own disk
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=1"));
    EXPECT_EQ("3/0x3f2", run(u"-test=raw -drives=2"));
    EXPECT_TRUE(logHas("ReadBlocks() Failed on Drive(1). (CurrentLBA = 0,")) << g_log;
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=3"));
}

TEST_F(DiskTrawl, DiscoveryLines)
{
    UefiSimAtaSetup a;
    a.Model = "  Padded Model ";
    drives({a, a});
    UefiSimAtaSetup noSmart;
    noSmart.SmartSelfTest = false;
    std::string image = makeImage(tmp, "add.img", 1 << 20);
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaAddInMaster, noSmart, nullptr, nullptr));
    load();
    run(u"-test=smart -drives=3");
    // discovery reports to the log of the first request
    EXPECT_TRUE(logHas("Found 2 handles supporting EFI_ATA_PASS_THRU_PROTOCOL.")) << g_log;
    EXPECT_TRUE(logHas("ATA device is present at Port 0 PortMultiplierPort 1.")) << g_log;
    EXPECT_TRUE(logHas("Drive 0 Model Padded Model\n")) << g_log;
    EXPECT_TRUE(logHas("Drive 1 LastLBA 2047")) << g_log;
    EXPECT_TRUE(logHas("Drive 2 SMART Not Supported")) << g_log;
    EXPECT_TRUE(logHas("SMART is not supported on drive 2")) << g_log;
}

TEST_F(DiskTrawl, Estimates)
{
    UefiSimAtaSetup two, big;
    two.ShortSelfTestMinutes = 2;
    two.ExtendedSelfTestMinutes = 20;
    big.ShortSelfTestMinutes = 1;
    big.ExtendedSelfTestMinutes = 300; // beyond byte 373: 0xFF there, the minutes in 375 and 376
    drives({two, big});
    load();
    EXPECT_EQ(0u, estimate(u"-test=smart -drives=-1"));
    EXPECT_EQ(121u, estimate(u"-test=short -drives=1"));
    EXPECT_EQ(121u, estimate(u"-test=short -drives=-1"));
    EXPECT_EQ(1201u, estimate(u"-test=long -drives=1"));
    EXPECT_EQ(18001u, estimate(u"-test=long -drives=-1"));
    EXPECT_EQ(18001u, estimate(u"-test=raw -drives=2"));
    EXPECT_EQ(0u, estimate(u"-test=short -drives=0"));
    EXPECT_EQ(0xDEADu, estimate(u"-version"));
    UINT32 s = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=nosuch", &s));
}

TEST_F(DiskTrawl, ShortSelfTestPollsOnTheVirtualClock)
{
    drives({UefiSimAtaSetup()});
    load();
    UINT64 before = UefiSimNow();
    EXPECT_EQ("1/0x0", run(u"-test=short -drives=1"));
    UINT64 spent = (UefiSimNow() - before) / 10000000ull;
    EXPECT_GE(spent, 120u);
    EXPECT_LE(spent, 140u); // polled every 12 s
    EXPECT_TRUE(logHas("Drive 0 Returned Short DST Status 15 Percentage")) << g_log;
    ASSERT_FALSE(g_percents.empty());
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_GT(g_percents.back(), 50u);
    // the smart data is read at most once per poll interval, not on every 5 s round
    EXPECT_LE(count(0xB0, 0), 1 + 1 + 11 + 1u);
}

TEST_F(DiskTrawl, SelfTestFailuresAndCancel)
{
    UefiSimAtaSetup good, readFail, aborted;
    readFail.SelfTestOutcome = 7;
    aborted.SelfTestOutcome = 2;
    drives({good, readFail, aborted});
    load();
    EXPECT_EQ("3/0x304", run(u"-test=short -drives=1,2"));
    EXPECT_TRUE(logHas("Drive 1 DST Description: The previous self-test completed having the read element of the "
                       "test failed"))
        << g_log;
    EXPECT_EQ("8/0x0", run(u"-test=short -drives=3"));
    // a long test over a drive with a read error fails its read element
    UefiSimAtaReadErrorAt(disks[0], 100);
    EXPECT_EQ("3/0x305", run(u"-test=long -drives=1"));

    g_cancelAfter = 2;
    EXPECT_EQ("2/0x0", run(u"-test=short -drives=1"));
    // the cancel aborted the drive's test: a new one starts at once
    g_cancelAfter = -1;
    EXPECT_EQ("1/0x0", run(u"-test=short -drives=1"));
}

TEST_F(DiskTrawl, SelfTestStartRefusals)
{
    UefiSimAtaSetup off, noTest;
    off.SmartEnabled = false;
    noTest.SmartSelfTest = false;
    drives({off, noTest});
    load();
    EXPECT_EQ("7/0x0", run(u"-test=short -drives=1"));
    EXPECT_TRUE(logHas("Warning: Failed to start DST, SMART is disabled on drive 0")) << g_log;
    EXPECT_EQ("5/0x0", run(u"-test=long -drives=2"));
}

TEST_F(DiskTrawl, SmartCheckNarrowsTheKeptMask)
{
    UefiSimAtaSetup ok, bad, worn;
    bad.SmartThresholdExceeded = true;
    worn.Smart.push_back({5, 0x33, 10, 10, {0}, 36}); // at its threshold
    drives({bad, ok, ok, worn});
    load();
    EXPECT_EQ("3/0x301", run(u"-test=smart -drives=-1"));
    EXPECT_EQ("3/0x30a", run(u"-test=smart -drives=2-4"));
    EXPECT_EQ("1/0x0", run(u"-test=smart -drives=2-3"));
    // -test=Long names the long test but runs the SMART check; the kept mask is drive index 3
    size_t before = count(0xB0, 3);
    EXPECT_EQ("3/0x30a", run(u"-test=smart -drives=4"));
    EXPECT_EQ("3/0x30a", run(u"-test=Long"));
    EXPECT_EQ(before + 2, count(0xB0, 3));
}

TEST_F(DiskTrawl, RawReadAndItsErrors)
{
    drives({UefiSimAtaSetup(), UefiSimAtaSetup()}, 3 << 20);
    load();
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=-1"));
    EXPECT_TRUE(logHas("Running RawIo DST on drives 0x00000003")) << g_log;
    UefiSimAtaReadErrorAt(disks[0], 1000);
    EXPECT_EQ("3/0x3f1", run(u"-test=raw -drives=-1"));
    EXPECT_TRUE(logHas("ReadBlocks() Failed on Drive(0). (CurrentLBA = 768,")) << g_log;
    g_cancelAfter = 0;
    EXPECT_EQ("2/0x0", run(u"-test=raw -drives=2"));
}

TEST_F(DiskTrawl, RefusalsAndEmptySelections)
{
    drives({UefiSimAtaSetup()});
    load();
    EXPECT_EQ("8/0x0", run(u"-debug=1"));
    EXPECT_EQ("4/0x0", run(u"-version"));
    EXPECT_EQ("8/0x0", run(u"-test=smart -bogus"));
    EXPECT_EQ("8/0x0", run(u"-test=nosuch"));
    EXPECT_EQ("8/0x0", run(u"-test=smart -drives=65"));
    EXPECT_TRUE(logHas("Invalid Test Index")) << g_log;
    EXPECT_EQ("8/0x0", run(u"-test=raw -drives=33"));
    EXPECT_EQ("3/0x0", run(u"-test=smart -drives=0"));
    EXPECT_EQ("5/0x0", run(u"-test=short -drives="));
    EXPECT_EQ("5/0x0", run(u"-test=long -drives=2"));
    EXPECT_EQ("5/0x0", run(u"-test=raw -drives=0"));
    EXPECT_TRUE(logHas("No drive is selected.")) << g_log;
    EXPECT_EQ(0u, count(0xD4, 0)) << "no self-test was started";
}

TEST_F(DiskTrawl, NoDrives)
{
    load();
    EXPECT_EQ("5/0x0", run(u"-test=smart"));
    EXPECT_EQ(0u, estimate(u"-test=short"));
}

} // namespace
