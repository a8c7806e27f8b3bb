// The health flags on boards 0x104 and 0x107: the clock's states as a table (healthy, stopped,
// failed oscillator, a dead one, alarm and battery flags, halted updates, no clock), the marks
// in extended CMOS in the pattern the flags read, the seven variables, and the clock reached
// over the ASIC's I2C bus (its bus driver running) when the SMBus has none.
#include <gtest/gtest.h>

#include <map>

#include "HealthFlags.h"
#include "PbBoard.h"
#include "Protocol/AsicI2c.h"
#include "PrebootVars.h"
#include "UefiSimAsic.h"
#include "UefiSimSmbus.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = PV_PLATFORM_VENDOR_GUID;
const char *kNames[] = {"SysHealth_S5_Flag", "SysHealth_S5_Count", "Rtc_Alarm_Flag",   "Rtc_Ext_Bat_Flag",
                        "Rtc_VR_Bat_Flag",   "Rtc_Init_Flag",      "Rtc_Ext_Halt_Flag"};

// Gives -1 for a variable that is missing, is not one byte long or has other attributes, so a
// plain 0 or 1 also proves the form it was published in.
std::map<std::string, int> flags()
{
    std::map<std::string, int> m;
    for (const char *n : kNames) {
        std::vector<UINT8> d;
        UINT32 attr = 0;
        if (!EFI_ERROR(getVar(n, kVendor, &d, &attr)) && d.size() == 1 && attr == PV_ATTR_BS_RT)
            m[n] = d[0];
        else
            m[n] = -1;
    }
    return m;
}

// Writes the two-byte pattern the driver uses; 0 in both bytes is a cleared mark.
void setMark(UINT8 at, bool on)
{
    UefiSimCmosWrite(1, at, on ? 0x11 : 0);
    UefiSimCmosWrite(1, at + 1, on ? 0x22 : 0);
}

// Not the opposite of markClear: a mark with just one of its bytes written satisfies neither.
bool markSet(UINT8 at) { return UefiSimCmosRead(1, at) == 0x11 && UefiSimCmosRead(1, at + 1) == 0x22; }
bool markClear(UINT8 at) { return UefiSimCmosRead(1, at) == 0 && UefiSimCmosRead(1, at + 1) == 0; }

class HealthFlagsTest : public ::testing::Test {
protected:
    // The simulated CMOS and clock outlive a single boot, so they are reset here. The table test
    // also calls this by hand before each row.
    void SetUp() override
    {
        UefiSimCmosClear();
        for (UINT8 r = 0; r < 32; ++r)
            UefiSimRtcSet(r, 0);
        UefiSimRtcDeadOscillator(false);
        UefiSimSmbusRemoveRtc(false);
        UefiSimRtcOnAsicBus(false);
    }
    void TearDown() override
    {
        // The board is stopped before the straps and the clock are put back.
        board.stop();
        UefiSimBoardSetStraps(0);
        UefiSimRtcDeadOscillator(false);
        UefiSimSmbusRemoveRtc(false);
    }
    BoardBoot board;
};

TEST_F(HealthFlagsTest, ClockStatesAsATable)
{
    // Each row gives the clock's registers before the driver runs and what must hold after it.
    // Straps 4 and 7 select boards 0x104 and 0x107. In the healthy row Rtc_Ext_Halt_Flag is 1
    // because the mark set beforehand is not cleared on the path that checks the clock.
    struct {
        const char *what;
        UINT32 straps;
        // Register and value pairs laid over a clock whose registers are all 0.
        std::vector<std::pair<UINT8, UINT8>> rtc;
        // dead keeps the oscillator from starting; gone takes the clock off the SMBus.
        bool dead, gone;
        EFI_STATUS status;
        // Marks not named in either list are not checked for that row.
        std::vector<UINT8> set, clear; // marks (first CMOS byte)
        std::map<std::string, int> published;
        std::vector<std::pair<UINT8, UINT8>> after; // clock registers afterwards
        // In units of 100 ns: 40000000 is the four seconds the driver waits after restarting the
        // oscillator. Rows with 0 set no lower bound.
        UINT64 atLeast100ns;
    } cases[] = {
        {"board 0x104: marks cleared",
         4,
         {{0x0F, 0x54}},
         false,
         false,
         EFI_SUCCESS,
         {},
         {0x44, 0x48, 0x4A, 0x4C},
         {{"Rtc_Alarm_Flag", 0}, {"Rtc_Init_Flag", 0}},
         {{0x0F, 0x54}},
         0},
        {"healthy",
         7,
         {{0x08, 0x40}, {0x09, 0x33}, {0x0A, 0xFF}},
         false,
         false,
         EFI_SUCCESS,
         {},
         {0x44, 0x48, 0x4A},
         {{"Rtc_Alarm_Flag", 0}, {"Rtc_Init_Flag", 0}, {"Rtc_Ext_Halt_Flag", 1}},
         {{0x08, 0x80}, {0x09, 0x00}, {0x0A, 0xBF}},
         0},
        {"failed oscillator",
         7,
         {{0x0F, 0x04}, {0x00, 0x59}, {0x05, 0x12}},
         false,
         false,
         EFI_SUCCESS,
         {0x4A},
         {},
         {{"Rtc_Init_Flag", 1}},
         {{0x0F, 0x00}, {0x01, 0x00}, {0x00, 0}, {0x03, 0}, {0x04, 1}, {0x05, 1}, {0x06, 1}, {0x07, 0}, {0x0C, 0}},
         40000000},
        {"stopped",
         7,
         {{0x01, 0x80 | 0x15}},
         false,
         false,
         EFI_SUCCESS,
         {0x4A},
         {},
         {{"Rtc_Init_Flag", 1}},
         {{0x01, 0x00}},
         40000000},
        {"dead oscillator",
         7,
         {{0x0F, 0x04}},
         true,
         false,
         EFI_DEVICE_ERROR,
         {},
         {0x4A},
         {{"Rtc_Init_Flag", 0}},
         {{0x0F, 0x04}},
         40000000},
        {"alarm and battery",
         7,
         {{0x0F, 0x50}, {0x0A, 0xFF}},
         false,
         false,
         EFI_SUCCESS,
         {0x44, 0x48},
         {0x4A},
         {{"Rtc_Alarm_Flag", 1}, {"Rtc_Ext_Bat_Flag", 1}},
         {{0x0A, 0x1F}},
         0},
        {"halted updates",
         7,
         {{0x0C, 0x40}},
         false,
         false,
         EFI_SUCCESS,
         {0x4C},
         {0x44, 0x48, 0x4A},
         {{"Rtc_Ext_Halt_Flag", 1}},
         {{0x0C, 0x00}},
         0},
        {"no clock",
         7,
         {},
         false,
         true,
         EFI_SUCCESS,
         {},
         {0x44, 0x48, 0x4A, 0x4C},
         {{"Rtc_Alarm_Flag", 0}, {"Rtc_Ext_Halt_Flag", 0}},
         {},
         0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // All four marks start out set, so a mark expected clear shows that the driver wrote it.
        for (UINT8 at : {0x44, 0x48, 0x4A, 0x4C})
            setMark(at, true); // from an earlier start
        for (auto &r : c.rtc)
            UefiSimRtcSet(r.first, r.second);
        UefiSimRtcDeadOscillator(c.dead);
        UefiSimSmbusRemoveRtc(c.gone);
        UefiSimBoardSetStraps(c.straps);
        // The driver under test is not in this list; it is loaded on its own below, so that its
        // time and its entry status can be taken separately.
        board.boot({METRONOME_MODULE, SMBUSHOST_MODULE});
        UINT64 t0 = UefiSimNow();
        EFI_STATUS entry = EFI_NOT_STARTED;
        // The load has to succeed even where the entry fails; the entry's own status is compared
        // in the next check.
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(HEALTHFLAGS_MODULE, TRUE, nullptr, &entry));
        EXPECT_EQ(c.status, entry);
        EXPECT_GE(UefiSimNow() - t0, c.atLeast100ns);
        for (UINT8 at : c.set)
            EXPECT_TRUE(markSet(at)) << std::hex << (int)at;
        for (UINT8 at : c.clear)
            EXPECT_TRUE(markClear(at)) << std::hex << (int)at;
        std::map<std::string, int> got = flags();
        // Holds for the dead oscillator too, where the entry returns an error: the flags are
        // published regardless.
        for (const char *n : kNames)
            EXPECT_NE(-1, got[n]) << n << " published";
        for (auto &p : c.published)
            EXPECT_EQ(p.second, got[p.first]) << p.first;
        std::vector<UINT8> regs = UefiSimRtcRegisters();
        for (auto &r : c.after)
            EXPECT_EQ(r.second, regs[r.first]) << "register " << std::hex << (int)r.first;
        board.stop();
    }
}

// Board 0x104 skips the clock and clears only the driver's own four marks, so the bytes written at
// 0x40, 0x42 and 0x46 reach publish unchanged.
TEST_F(HealthFlagsTest, FlagsReadFromCmos)
{
    // Covers the pattern, a wrong pattern and the pattern with its bytes swapped, and a count with
    // and without a matching second byte: 0x05 with 0xFA gives 5, with 0x0A gives 0.
    struct {
        UINT8 at, first, second;
        const char *name;
        int value;
    } cases[] = {
        {0x40, 0x11, 0x22, "SysHealth_S5_Flag", 1},  {0x40, 0xAA, 0x55, "SysHealth_S5_Flag", 0},
        {0x42, 0x05, 0xFA, "SysHealth_S5_Count", 5}, {0x42, 0x05, 0x0A, "SysHealth_S5_Count", 0},
        {0x46, 0x11, 0x22, "Rtc_VR_Bat_Flag", 1},    {0x46, 0x22, 0x11, "Rtc_VR_Bat_Flag", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        UefiSimCmosClear();
        UefiSimCmosWrite(1, c.at, c.first);
        UefiSimCmosWrite(1, c.at + 1, c.second);
        UefiSimBoardSetStraps(4);
        board.boot({HEALTHFLAGS_MODULE});
        EXPECT_EQ(EFI_SUCCESS, board.entries[0]);
        EXPECT_EQ(c.value, flags()[c.name]);
        board.stop();
    }
}

TEST_F(HealthFlagsTest, ClockOverTheAsicBusWhenTheSmbusHasNone)
{
    UefiSimRtcOnAsicBus(true);
    // 0x44 is the alarm bit 0x40 together with the oscillator fail bit 0x04, so both the repair
    // and the alarm path run.
    UefiSimRtcSet(0x0F, 0x44); // alarm and a failed oscillator
    // 0xE0 loses bits 7 and 5 in the alarm step (0x40) and bit 6 afterwards (0x00).
    UefiSimRtcSet(0x0A, 0xE0);
    UefiSimBoardSetStraps(7);
    board.boot({METRONOME_MODULE, SMBUSHOST_MODULE, ASICBUS_MODULE});
    connectAll(); // the ASIC's bus driver: its I2C controller
    EFI_GUID i2c = ASIC_I2C_PROTOCOL_GUID;
    // The I2C protocol must be there before the driver loads, as the driver looks for it once, in
    // its entry, and would otherwise find no clock.
    ASSERT_EQ(1u, handlesWith(i2c));
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(HEALTHFLAGS_MODULE, TRUE, nullptr, &entry));
    UefiSimRtcOnAsicBus(false);
    EXPECT_EQ(EFI_SUCCESS, entry);
    std::map<std::string, int> got = flags();
    EXPECT_EQ(1, got["Rtc_Alarm_Flag"]);
    EXPECT_EQ(1, got["Rtc_Init_Flag"]);
    std::vector<UINT8> regs = UefiSimRtcRegisters();
    EXPECT_EQ(0x00, regs[0x0A]) << "alarm month bits 5, 7 and 6 cleared";
    EXPECT_EQ(0x80, regs[0x08]);
    // Only the fail bit is cleared from 0x44; the alarm bit stays in the register.
    EXPECT_EQ(0x40, regs[0x0F]) << "the oscillator runs again";
    // One of the start values written after a restart, where registers 4 to 6 get 1.
    EXPECT_EQ(1, regs[0x04]);
    // Counts the transfers to the clock's address. The restart alone writes eight registers over
    // this bus, so a working path exceeds ten, while a lone probe would not.
    size_t overAsic = 0;
    for (auto &t : UefiSimI2cTransfers())
        overAsic += t.Device == 0x68;
    EXPECT_GT(overAsic, 10u) << "the clock was reached over the ASIC's bus";
}

} // namespace
