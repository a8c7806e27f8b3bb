/*
 * Checks and repairs the real-time clock on one board and publishes health flags from extended
 * CMOS as variables. HealthFlagsRun picks the bus the clock answers on, lets checkClock repair the
 * clock and record its findings as two-byte marks, and then calls publish, which reads the marks
 * back from CMOS. CMOS is thus the link between the two halves, and publishing has to come last.
 * On other boards, or with no clock answering, the marks are cleared and the flags are still
 * published.
 */
#include "HealthFlags.h"

#include "PbLib.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/SmbusHc.h"
#include "PvAccess.h"
#include "UefiPlatform.h"

#define STRAP_CHECKED 0x107u
#define CMOS_INDEX 0x72
#define CMOS_DATA 0x73
#define OSC_SETTLE_US 4000000u

/* clock registers */
#define R_SECONDS 0x01
#define R_CONTROL 0x08
#define R_WATCHDOG 0x09
#define R_ALARM_MONTH 0x0A
#define R_HALT 0x0C
#define R_FLAGS 0x0F
#define STOP 0x80
#define HALT_UPDATE 0x40
#define FLAG_OSC_FAIL 0x04
#define FLAG_BATTERY_LOW 0x10
#define FLAG_ALARM 0x40

static EFI_CPU_IO_PROTOCOL *g_io;
static EFI_SMBUS_HC_PROTOCOL *g_smbus;
static ASIC_I2C_PROTOCOL *g_i2c;

/* The marks this driver writes itself. The flags at 0x40, 0x42 and 0x46 below are only read here. */
static const struct {
    UINT32 Mark;
    UINT8 Cmos;
} g_marks[] = {
    {HEALTH_MARK_ALARM, 0x44},
    {HEALTH_MARK_EXT_BATTERY, 0x48},
    {HEALTH_MARK_CLOCK_INIT, 0x4A},
    {HEALTH_MARK_EXT_HALT, 0x4C},
};

static const struct {
    const CHAR16 *Name;
    UINT8 Cmos;
    BOOLEAN Count;
} g_flags[] = {
    {u"SysHealth_S5_Flag", 0x40, FALSE}, {u"SysHealth_S5_Count", 0x42, TRUE}, {u"Rtc_Alarm_Flag", 0x44, FALSE},
    {u"Rtc_Ext_Bat_Flag", 0x48, FALSE},  {u"Rtc_VR_Bat_Flag", 0x46, FALSE},   {u"Rtc_Init_Flag", 0x4A, FALSE},
    {u"Rtc_Ext_Halt_Flag", 0x4C, FALSE},
};

/* Without the CPU I/O protocol this yields 0, which publish turns into a flag value of 0. */
static UINT8 cmosRead(UINT8 index)
{
    UINT8 v = 0;
    if (g_io) {
        /* The index port selects the byte that the data port then reaches, so the index goes
           first. */
        g_io->Io.Write(g_io, EfiCpuIoWidthUint8, CMOS_INDEX, 1, &index);
        g_io->Io.Read(g_io, EfiCpuIoWidthUint8, CMOS_DATA, 1, &v);
    }
    return v;
}

static VOID cmosWrite(UINT8 index, UINT8 v)
{
    if (g_io) {
        g_io->Io.Write(g_io, EfiCpuIoWidthUint8, CMOS_INDEX, 1, &index);
        g_io->Io.Write(g_io, EfiCpuIoWidthUint8, CMOS_DATA, 1, &v);
    }
}

static VOID mark(UINT32 Which, BOOLEAN Set)
{
    for (UINTN i = 0; i < sizeof g_marks / sizeof g_marks[0]; ++i)
        if (g_marks[i].Mark == Which) {
            cmosWrite(g_marks[i].Cmos, Set ? HEALTH_MARK_FIRST : 0);
            cmosWrite((UINT8)(g_marks[i].Cmos + 1), Set ? HEALTH_MARK_SECOND : 0);
        }
}

static VOID clearMarks(VOID)
{
    for (UINTN i = 0; i < sizeof g_marks / sizeof g_marks[0]; ++i)
        mark(g_marks[i].Mark, FALSE);
}

static VOID publish(VOID)
{
    EFI_GUID vendor;
    PvVendorGuid(PvPlatformVendor, &vendor);
    for (UINTN i = 0; i < sizeof g_flags / sizeof g_flags[0]; ++i) {
        UINT8 a = cmosRead(g_flags[i].Cmos), b = cmosRead((UINT8)(g_flags[i].Cmos + 1));
        /* A count is accepted when its two bytes OR to 0xFF: 0x05 and 0xFA give 5, while 0x05 and
           0x0A give 0x0F and so 0. The other flags are 1 only for the exact pair 0x11, 0x22. */
        UINT8 v =
            g_flags[i].Count ? ((a | b) == 0xFF ? a : 0) : (a == HEALTH_MARK_FIRST && b == HEALTH_MARK_SECOND ? 1 : 0);
        gRT->SetVariable((CHAR16 *)g_flags[i].Name, &vendor,
                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1, &v);
    }
}

/* ---- the clock, on whichever bus answers ---- */

static EFI_STATUS rtcRead(UINT8 reg, UINT8 *v)
{
    if (g_smbus) {
        EFI_SMBUS_DEVICE_ADDRESS a = {HEALTH_RTC_ADDRESS};
        UINTN n = 1;
        return g_smbus->Execute(g_smbus, a, reg, EfiSmbusReadByte, FALSE, &n, v);
    }
    return g_i2c->ReadByte(g_i2c, HEALTH_RTC_ADDRESS, reg, ASIC_I2C_MODE_REG8, v);
}

static EFI_STATUS rtcWrite(UINT8 reg, UINT8 v)
{
    if (g_smbus) {
        EFI_SMBUS_DEVICE_ADDRESS a = {HEALTH_RTC_ADDRESS};
        UINTN n = 1;
        return g_smbus->Execute(g_smbus, a, reg, EfiSmbusWriteByte, FALSE, &n, &v);
    }
    return g_i2c->WriteByte(g_i2c, HEALTH_RTC_ADDRESS, reg, ASIC_I2C_MODE_REG8, &v);
}

/* A bus counts only if the clock answers a read of register 0 on it, as the protocol may be
   present with no clock behind it. */
static BOOLEAN chooseBus(VOID)
{
    static EFI_GUID smbusGuid = EFI_SMBUS_HC_PROTOCOL_GUID, i2cGuid = ASIC_I2C_PROTOCOL_GUID;
    UINT8 v = 0;
    g_smbus = NULL;
    g_i2c = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&smbusGuid, NULL, (VOID **)&g_smbus)) && !EFI_ERROR(rtcRead(0, &v)))
        return TRUE;
    /* Must be null before the second probe, or rtcRead would go to the SMBus again. */
    g_smbus = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&i2cGuid, NULL, (VOID **)&g_i2c)) && !EFI_ERROR(rtcRead(0, &v)))
        return TRUE;
    g_i2c = NULL;
    return FALSE;
}

/* Returns from the function that uses it, so the steps after a failed access are skipped. */
#define TRY(x)               \
    do {                     \
        EFI_STATUS s_ = (x); \
        if (EFI_ERROR(s_))   \
            return s_;       \
    } while (0)

/* The oscillator restarted when it had stopped or failed. */
static EFI_STATUS oscillatorCheck(VOID)
{
    UINT8 flags = 0, seconds = 0, halt = 0;
    TRY(rtcRead(R_FLAGS, &flags));
    TRY(rtcRead(R_SECONDS, &seconds));
    /* A failed oscillator is stopped on purpose, so that it joins the path of a clock found
       stopped: seconds 0x59 become 0xD9 and then 0x59 again. */
    if (flags & FLAG_OSC_FAIL) {
        seconds |= STOP;
        TRY(rtcWrite(R_SECONDS, seconds));
    }
    BOOLEAN restarted = (seconds & STOP) != 0;
    if (restarted) {
        TRY(rtcWrite(R_SECONDS, (UINT8)(seconds & ~STOP)));
        /* Four seconds for the oscillator to settle before the fail flag is cleared; if the flag
           then reads back set, the restart failed. */
        gBS->Stall(OSC_SETTLE_US);
        TRY(rtcWrite(R_FLAGS, (UINT8)(flags & ~FLAG_OSC_FAIL)));
        TRY(rtcRead(R_FLAGS, &flags));
        if (flags & FLAG_OSC_FAIL) {
            mark(HEALTH_MARK_CLOCK_INIT, FALSE); /* the clock could not be initialised */
            return EFI_DEVICE_ERROR;
        }
    }
    TRY(rtcRead(R_HALT, &halt));
    if (halt & HALT_UPDATE) {
        halt &= (UINT8)~HALT_UPDATE;
        TRY(rtcWrite(R_HALT, halt));
    }
    if (!restarted) {
        mark(HEALTH_MARK_CLOCK_INIT, FALSE);
        return EFI_SUCCESS;
    }
    mark(HEALTH_MARK_CLOCK_INIT, TRUE);
    static const UINT8 start[8] = {0, 0, 0, 0, 1, 1, 1, 0};
    /* Updates are halted while registers 0 to 7 get their start values, then released. The zero in
       register 1 also keeps STOP clear. */
    TRY(rtcWrite(R_HALT, (UINT8)(halt | HALT_UPDATE)));
    for (UINT8 r = 0; r < 8; ++r)
        TRY(rtcWrite(r, start[r]));
    return rtcWrite(R_HALT, (UINT8)(halt & ~HALT_UPDATE));
}

static EFI_STATUS checkClock(VOID)
{
    UINT8 v = 0, flags = 0;
    /* Read before oscillatorCheck, which clears this bit. The mark is only set here, so one left
       from an earlier start survives a clock that is not halted. */
    TRY(rtcRead(R_HALT, &v));
    if (v & HALT_UPDATE)
        mark(HEALTH_MARK_EXT_HALT, TRUE);
    TRY(oscillatorCheck());
    TRY(rtcRead(R_FLAGS, &flags));
    if (flags & FLAG_ALARM) {
        TRY(rtcRead(R_ALARM_MONTH, &v));
        /* Clears bits 7 and 5; bit 6 goes below for every clock. With an alarm 0xFF ends as 0x1F,
           without one as 0xBF. */
        TRY(rtcWrite(R_ALARM_MONTH, (UINT8)(v & ~0xA0)));
    }
    mark(HEALTH_MARK_ALARM, (flags & FLAG_ALARM) != 0);
    mark(HEALTH_MARK_EXT_BATTERY, (flags & FLAG_BATTERY_LOW) != 0);
    TRY(rtcRead(R_ALARM_MONTH, &v));
    TRY(rtcWrite(R_ALARM_MONTH, (UINT8)(v & ~0x40)));
    TRY(rtcWrite(R_WATCHDOG, 0));
    TRY(rtcRead(R_CONTROL, &v));
    return rtcWrite(R_CONTROL, (UINT8)((v & ~0x40) | 0x80));
}

EFI_STATUS HealthFlagsRun(VOID)
{
    static EFI_GUID cpuGuid = EFI_CPU_IO_PROTOCOL_GUID;
    if (EFI_ERROR(gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&g_io)))
        g_io = NULL;
    /* On other boards the test ends at the board id, and neither bus is touched. */
    if (PbBoardId() != STRAP_CHECKED || !chooseBus()) {
        clearMarks();
        publish();
        return EFI_SUCCESS;
    }
    /* a clock that stops answering, or an oscillator that does not start, still leaves the
       flags published */
    EFI_STATUS s = checkClock();
    publish();
    return s;
}
