// vltcfg, clkcfg, suspend and perf on the platform services of the board: what each was asked,
// what was printed, and the saved voltage record.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "PrebootVars.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const EFI_GUID kPlatform = PV_PLATFORM_VENDOR_GUID;

// Gives each test a freshly booted board with default voltage and clock settings, the extension's
// commands registered and a shell ready for lines.
class ClockCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults go in before the boot, so a test starts from the same state whatever an
        // earlier one left in the simulated platform.
        UefiSimPlatformConfigure(UefiSimVoltage(), UefiSimClocks());
        board.boot({});
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        // Drops the start-up text, which would otherwise wait in the console for the first reader.
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        board.stop();
        // Puts the defaults back, because the platform settings live outside the fixture and would
        // outlast it.
        UefiSimPlatformConfigure(UefiSimVoltage(), UefiSimClocks());
    }
    // Runs one line and hands back its status. The console is emptied before and read after, so
    // out holds only what this line printed.
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    // Returns the raw bytes of the saved voltage variable. An empty vector stands for a variable
    // that can't be read, which is what {} means in the table's saved column.
    std::vector<UINT8> record()
    {
        std::vector<UINT8> d;
        if (EFI_ERROR(getVar("CoreVoltageSettings", kPlatform, &d)))
            return {};
        return d;
    }
    BoardBoot board;
};

// Builds the expected 12-byte record: the mode in byte 0, three zero bytes, then min at offset 4
// and max at offset 8. On a little-endian host rec(128, 900, 1100) is 80 00 00 00 84 03 00 00 4C
// 04 00 00.
std::vector<UINT8> rec(UINT8 mode, UINT32 min, UINT32 max)
{
    std::vector<UINT8> r(12, 0);
    r[0] = mode;
    memcpy(&r[4], &min, 4);
    memcpy(&r[8], &max, 4);
    return r;
}

TEST_F(ClockCmd, VltcfgTable)
{
    // The rows run in order on one board, and mode, min, max and saved give the state after the
    // line, so a row depends on those above it. A set without -save removes the record: "set mvs"
    // leaves {} where rec(128, 900, 1100) had been. A set without voltages keeps 900 and 1100 in
    // the platform, but with -save it records them as 0.
    struct {
        const char *line;
        EFI_STATUS want;
        const char *text; // "" for nothing printed
        UINT8 mode;
        UINT32 min, max;
        std::vector<UINT8> saved;
    } steps[] = {
        {"vltcfg show", EFI_SUCCESS, "Mode: BVS   Min: 960mV   Max: 1000mV\n", 0, 0, 0, {}},
        {"vltcfg set avs 900 1100 -save", EFI_SUCCESS, "", 128, 900, 1100, rec(128, 900, 1100)},
        {"vltcfg show", EFI_SUCCESS, "Mode: AVS   Min: 900mV   Max: 1100mV\n", 128, 900, 1100, rec(128, 900, 1100)},
        {"vltcfg set mvs", EFI_SUCCESS, "", 64, 900, 1100, {}},
        {"vltcfg set avs -save", EFI_SUCCESS, "", 128, 900, 1100, rec(128, 0, 0)},
        {"vltcfg set avs", EFI_SUCCESS, "", 128, 900, 1100, {}},
        {"vltcfg set mvs 900", EFI_SUCCESS, "   set <avs | mvs | bvs> [-save]\n", 128, 900, 1100, {}},
        {"vltcfg set bvs 1 2", EFI_SUCCESS, "", 0, 900, 1100, {}},
        {"vltcfg set xyz", EFI_SUCCESS, "      bvs\n", 0, 900, 1100, {}},
        {"vltcfg list", EFI_SUCCESS, "command error\nvltcfg <show | set>\n", 0, 900, 1100, {}},
        {"vltcfg", EFI_SUCCESS, "persistant\n", 0, 900, 1100, {}},
        // the limits the usage names are held to
        {"vltcfg set avs 800 1100", EFI_INVALID_PARAMETER, "must be greater than 850", 0, 900, 1100, {}},
        {"vltcfg set mvs 900 1250 -save", EFI_INVALID_PARAMETER, "must be less than 1200", 0, 900, 1100, {}},
        {"vltcfg set mvs 1100 900", EFI_INVALID_PARAMETER, "vltcfg <show | set>", 0, 900, 1100, {}},
    };
    UINT32 sets = 0;
    for (const auto &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        // A row with text needs only that fragment in the output, so one line is enough to
        // recognise the usage. An empty text demands silence.
        if (*s.text)
            EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
        else
            EXPECT_EQ("", out) << s.line;
        UefiSimVoltage v = UefiSimVoltageState();
        EXPECT_EQ(s.mode, v.Mode) << s.line;
        EXPECT_EQ(s.min, v.Min) << s.line;
        EXPECT_EQ(s.max, v.Max) << s.line;
        EXPECT_EQ(s.saved, record()) << s.line;
        // Overwritten on each pass, so after the loop it holds the total for the whole table.
        sets = UefiSimPlatformCalls().VoltageSets;
    }
    // The five are the accepted set lines: avs with voltages, mvs, avs with -save, plain avs and
    // bvs. Show, usage and out-of-range rows add nothing.
    EXPECT_EQ(5u, sets) << "refused settings reach nothing";
}

TEST_F(ClockCmd, ClkcfgFigures)
{
    std::string out;
    UefiSimClocks c;
    // An average of 396 MHz under a peak of 400 MHz gives a spread of 4 / 400 = 1.00% and a low
    // end of 396 - 4 = 392 MHz. The bus then runs at 396 / 4 = 99 MHz and the CPU at 99 x 2 = 198
    // MHz.
    c.PllRate = 396000000;
    c.MaxPllRate = 400000000;
    UefiSimPlatformConfigure(UefiSimVoltage(), c);
    ASSERT_EQ(EFI_SUCCESS, sh("clkcfg show", &out));
    EXPECT_EQ(
        "Current clock configuration:\nPLL Speed: 396 MHz\nSpread Spectrum: 1.00%\n  Min: 392.00 MHz\n"
        "  Avg: 396.00 MHz\n  Max: 400.00 MHz\nBus Speed: 99.00 MHz ( pll / 4 )\n"
        "CPU Speed: 198.00 MHz ( bus x 2 )\n\nMinimum CPU multiple: 1\nMaximum CPU multiple: 8\n",
        out);
    // The PLL figure typed is the peak: with -ssm 2 the average settles 1% lower, at 396 MHz,
    // while the maximum stays 400 MHz.
    ASSERT_EQ(EFI_SUCCESS, sh("clkcfg set 400 4 2 -ssm 2", &out));
    EXPECT_NE(std::string::npos, out.find("Setting clock config to PLL 400 Mhz, 4 bus div, 2 cpu mult\n"
                                          "Enabling spread spectrum 1.00% (avg 396.00 MHz, max 400.00 MHz)\n"
                                          "Clock config changed, no reset required\n\nCurrent clock configuration:\n"))
        << out;
    UefiSimClocks now = UefiSimClockState();
    EXPECT_EQ(396000000u, now.PllRate);
    EXPECT_EQ(400000000u, now.MaxPllRate);
    EXPECT_FALSE(now.Saved);
    // Without -ssm the average and maximum rates are equal, which show reports as a disabled
    // spread. The bus is 300 / 3 = 100 MHz and the CPU 100 x 4 = 400 MHz.
    ASSERT_EQ(EFI_SUCCESS, sh("clkcfg set 300 3 4 -save", &out));
    now = UefiSimClockState();
    EXPECT_EQ(300000000u, now.PllRate);
    EXPECT_EQ(300000000u, now.MaxPllRate);
    EXPECT_EQ(3u, now.BusDivisor);
    EXPECT_EQ(4u, now.CpuMultiplier);
    EXPECT_TRUE(now.Saved);
    EXPECT_NE(std::string::npos, out.find("Spread Spectrum: disabled\nBus Speed: 100.00 MHz ( pll / 3 )\n"
                                          "CPU Speed: 400.00 MHz ( bus x 4 )\n"))
        << out;
    // Taken before the refused lines and compared after them, so a single stray call to the
    // platform would show.
    UINT32 sets = UefiSimPlatformCalls().ClockSets;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("clkcfg set 400 4 2 -ssm 250", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("clkcfg set 400 0 2", &out)) << "a bus divisor of 0";
    EXPECT_NE(std::string::npos, out.find("bus div - integral divisor")) << out;
    // Incomplete or unknown lines print the usage and still return EFI_SUCCESS, unlike a complete
    // line with a bad value.
    for (const char *line : {"clkcfg", "clkcfg set 400 4", "clkcfg set 400 4 2 -ssm", "clkcfg set 400 4 2 -x",
                             "clkcfg cpu", "clkcfg frob"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_NE(std::string::npos, out.find("clkcfg <show | cpu | set>\n")) << line << out;
    }
    EXPECT_EQ(sets, UefiSimPlatformCalls().ClockSets) << "nothing refused reached the platform";
    // Only the multiplier changes here: the bus stays at 100 MHz from the last accepted set, so 4
    // to 3 means 400 to 300 MHz.
    ASSERT_EQ(EFI_SUCCESS, sh("clkcfg cpu 3", &out));
    EXPECT_EQ("Changed CPU speed from 400 Mhz to 300 Mhz\n", out);
    EXPECT_EQ(3u, UefiSimClockState().CpuMultiplier);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("clkcfg cpu 9", &out)) << "outside the platform's range";
    EXPECT_EQ("", out);
}

TEST_F(ClockCmd, SuspendAndPerf)
{
    std::string out;
    // Later counts are compared with this snapshot, so the checks don't rely on the counters
    // starting at zero.
    UefiSimPlatformLog before = UefiSimPlatformCalls();
    ASSERT_EQ(EFI_SUCCESS, sh("suspend", &out));
    UefiSimPlatformLog after = UefiSimPlatformCalls();
    EXPECT_EQ(before.Suspends + 1, after.Suspends);
    EXPECT_EQ(before.ReadyToBoot + 1, after.ReadyToBootBeforeSuspend) << "ready to boot is signalled first";
    // The display and reset figures are running totals above the snapshot. A row that repeats the
    // figures of the one before shows that its line called neither service.
    struct {
        const char *line;
        UINT32 display, reset;
        const char *text;
    } steps[] = {
        {"perf d", 1, 0, ""},
        {"perf r", 1, 1, ""},
        {"perf x", 1, 1, "perf [cmd]\n"},
        {"perf", 1, 1, "   r - reset pref counters\n"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(EFI_SUCCESS, sh(s.line, &out)) << s.line;
        if (*s.text)
            EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << out;
        else
            EXPECT_EQ("", out);
        EXPECT_EQ(before.PerfDisplay + s.display, UefiSimPlatformCalls().PerfDisplay) << s.line;
        EXPECT_EQ(before.PerfReset + s.reset, UefiSimPlatformCalls().PerfReset) << s.line;
    }
}

} // namespace
