/* Clock, voltage, suspend and performance commands: vltcfg, clkcfg, suspend, perf. */
#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UefiPlatformControl.h"

static EFI_GUID gVoltageGuid = VOLTAGE_CONTROL_PROTOCOL_GUID;
static EFI_GUID gClockGuid = CLOCK_CONTROL_PROTOCOL_GUID;
static EFI_GUID gSuspendGuid = SUSPEND_ENTRY_TABLE_GUID;
static EFI_GUID gReadyToBootGroup = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
static EFI_GUID gPerfDisplayGroup = PERF_DISPLAY_EVENT_GROUP;
static EFI_GUID gPerfResetGroup = PERF_RESET_EVENT_GROUP;

#define MHZ 1000000u
#define VOLT_MIN_ABOVE 850u /* mV */
#define VOLT_MAX_BELOW 1200u

static VOID EFIAPI noNotify(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
}

/* Signals an event group through an event of its own. */
static VOID signalGroup(EFI_GUID *Group)
{
    EFI_EVENT e = NULL;
    if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, noNotify, NULL, Group, &e)))
        return;
    gBS->SignalEvent(e);
    gBS->CloseEvent(e);
}

/* ---- vltcfg ---- */

static const CHAR16 *const gVltUsage[] = {
    u"%s <show | set>\n",
    u"   show - show current voltage configuration\n",
    u"   set <avs | mvs | bvs> [-save]\n",
    u"        sets new voltage configuration, does not require reset\n",
    u"      avs [<min> <max>]\n",
    u"          automatic voltage scaling for fast skew parts\n",
    u"            min - minimum voltage in mV, must be greater than 850\n",
    u"            max - maximum voltage in mV, must be less than 1200\n",
    u"            if min and max are ommitted, the previous values will be used\n",
    u"      mvs [<min> <max>]\n",
    u"          manual voltage setting\n",
    u"            min - minimum voltage in mV, must be greater than 850\n",
    u"            max - maximum voltage in mV, must be less than 1200\n",
    u"            if min and max are ommitted, the previous values will be used\n",
    u"      bvs\n",
    u"          board voltage settings\n",
    u"      -save - store this value in non-volitale storage to make it persistant\n",
};

static EFI_STATUS vltUsage(const CHAR16 *Name)
{
    ShellCmdPrintLines(gVltUsage, sizeof gVltUsage / sizeof gVltUsage[0], Name);
    return EFI_SUCCESS;
}

static EFI_STATUS vltShow(VOID)
{
    VOLTAGE_CONTROL_PROTOCOL *v = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gVoltageGuid, NULL, (VOID **)&v);
    if (EFI_ERROR(s))
        return s;
    UINT8 mode = 0;
    UINT32 min = 0, max = 0;
    s = v->Get(&mode, &min, &max);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Mode: ");
    ShellPrint(mode == VOLTAGE_MODE_AVS ? u"AVS   " : mode == VOLTAGE_MODE_MVS ? u"MVS   " : u"BVS   ");
    ShellPrint(u"Min: %dmV   ", min ? min : 960);
    ShellPrint(u"Max: %dmV\n", max ? max : 1000);
    return s;
}

static EFI_STATUS vltSet(UINTN Argc, CHAR16 **Argv)
{
    if (Argc < 3)
        return vltUsage(Argv[0]);
    BOOLEAN save = ShellCmdSame(Argv[Argc - 1], u"-save");
    UINTN n = save ? Argc - 1 : Argc;
    UINT8 mode;
    UINT32 min = 0, max = 0;
    if (ShellCmdSame(Argv[2], u"avs") || ShellCmdSame(Argv[2], u"mvs")) {
        mode = Argv[2][0] == u'a' ? VOLTAGE_MODE_AVS : VOLTAGE_MODE_MVS;
        if (n == 5) {
            min = ShellCmdDecimal(Argv[3]);
            max = ShellCmdDecimal(Argv[4]);
            /* the limits the usage names */
            if (min <= VOLT_MIN_ABOVE || max >= VOLT_MAX_BELOW || min > max) {
                vltUsage(Argv[0]);
                return EFI_INVALID_PARAMETER;
            }
        } else if (n != 3) {
            return vltUsage(Argv[0]);
        }
    } else if (ShellCmdSame(Argv[2], u"bvs")) {
        mode = VOLTAGE_MODE_BVS;
    } else {
        return vltUsage(Argv[0]);
    }
    VOLTAGE_CONTROL_PROTOCOL *v = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gVoltageGuid, NULL, (VOID **)&v);
    if (EFI_ERROR(s))
        return s;
    s = v->Set(mode, min, max);
    if (EFI_ERROR(s))
        return s;
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    if (!save) {
        gRT->SetVariable((CHAR16 *)u"CoreVoltageSettings", &g, 0, 0, NULL);
        return s;
    }
    UINT8 record[12];
    memset(record, 0, sizeof record);
    record[0] = mode;
    memcpy(record + 4, &min, 4);
    memcpy(record + 8, &max, 4);
    return gRT->SetVariable((CHAR16 *)u"CoreVoltageSettings", &g, 7, sizeof record, record);
}

SHELL_CMD(CmdVltcfg)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2)
        return vltUsage(argv[0]);
    if (ShellCmdSame(argv[1], u"show"))
        return vltShow();
    if (ShellCmdSame(argv[1], u"set"))
        return vltSet(argc, argv);
    ShellPrint(u"command error\n");
    return vltUsage(argv[0]);
}

/* ---- clkcfg ---- */

static const CHAR16 *const gClkUsage[] = {
    u"%s <show | cpu | set>\n",
    u"   show - show current clock configuration\n",
    u"   cpu <bus mult> - set CPU clock rate (no reset required)\n",
    u"        bus mult - multiplier of system bus clock rate for cpu (1-N)\n",
    u"   set <pll> <bus div> <cpu mult> [-ssm <percent>] [-save]\n",
    u"        sets new clock configuration, requiring reset\n",
    u"            pll - pll rate in MHz\n",
    u"        bus div - integral divisor of pll rate for bus (1-N)\n",
    u"       cpu mult - mult multiplier of system bus clock rate for cpu (1-N)\n",
    u"           -ssm - specify spread spectrum mode (ssm off if not specified)\n",
    u"                   percent - percent of pll clock to modulate, e.g. '1.52'\n",
    u"                   note: with ssm active <pll> is maximum pll rate value\n",
    u"           -save - store this value in non-volitale storage to make it persistant\n",
};

static EFI_STATUS clkUsage(const CHAR16 *Name)
{
    ShellCmdPrintLines(gClkUsage, sizeof gClkUsage / sizeof gClkUsage[0], Name);
    return EFI_SUCCESS;
}

/* A rate in Hz as whole MHz and hundredths. */
static UINT32 mhz(UINT64 Rate) { return (UINT32)(Rate / MHZ); }
static UINT32 hundredths(UINT64 Rate) { return (UINT32)(Rate % MHZ / 10000); }

static EFI_STATUS clkShow(CLOCK_CONTROL_PROTOCOL *C)
{
    UINT32 pll = 0, max = 0, div = 0, mult = 0, low = 0, high = 0;
    EFI_STATUS s = C->GetConfig(C, &pll, &max, &div, &mult);
    if (!EFI_ERROR(s))
        s = C->GetCpuMultRange(C, &low, &high);
    if (EFI_ERROR(s))
        return s;
    if (div == 0)
        return EFI_DEVICE_ERROR;
    UINT64 bus = pll / div, cpu = bus * mult;
    ShellPrint(u"Current clock configuration:\n");
    ShellPrint(u"PLL Speed: %d MHz\n", mhz(pll));
    if (max > pll) {
        UINT32 mod = max / 10000 ? (max - pll) / (max / 10000) : 0;
        UINT64 min = 2ull * pll - max;
        ShellPrint(u"Spread Spectrum: %d.%02d%%\n", mod / 100, mod % 100);
        ShellPrint(u"  Min: %d.%02d MHz\n", mhz(min), hundredths(min));
        ShellPrint(u"  Avg: %d.%02d MHz\n", mhz(pll), hundredths(pll));
        ShellPrint(u"  Max: %d.%02d MHz\n", mhz(max), hundredths(max));
    } else {
        ShellPrint(u"Spread Spectrum: disabled\n");
    }
    ShellPrint(u"Bus Speed: %d.%02d MHz ( pll / %d )\n", mhz(bus), hundredths(bus), div);
    ShellPrint(u"CPU Speed: %d.%02d MHz ( bus x %d )\n", mhz(cpu), hundredths(cpu), mult);
    ShellPrint(u"\n");
    ShellPrint(u"Minimum CPU multiple: %d\n", low);
    ShellPrint(u"Maximum CPU multiple: %d\n", high);
    return EFI_SUCCESS;
}

static EFI_STATUS clkCpu(CLOCK_CONTROL_PROTOCOL *C, const CHAR16 *Mult)
{
    UINT32 pll = 0, max = 0, div = 0, mult = 0;
    EFI_STATUS s = C->GetConfig(C, &pll, &max, &div, &mult);
    if (EFI_ERROR(s))
        return s;
    UINT32 now = ShellCmdDecimal(Mult);
    s = C->SetCpuMult(C, now);
    if (EFI_ERROR(s))
        return s;
    UINT64 bus = div ? pll / div : 0;
    ShellPrint(u"Changed CPU speed from %d Mhz to %d Mhz\n", mhz(bus * mult), mhz(bus * now));
    return EFI_SUCCESS;
}

static EFI_STATUS clkSet(UINTN Argc, CHAR16 **Argv)
{
    BOOLEAN ssm = Argc >= 7 && ShellCmdSame(Argv[5], u"-ssm");
    BOOLEAN save =
        (Argc == 6 && ShellCmdSame(Argv[5], u"-save")) || (Argc == 8 && ssm && ShellCmdSame(Argv[7], u"-save"));
    if (!(Argc == 5 || (Argc == 6 && save) || (Argc == 7 && ssm) || (Argc == 8 && ssm && save)))
        return clkUsage(Argv[0]);
    UINT32 pll = ShellCmdDecimal(Argv[2]), div = ShellCmdDecimal(Argv[3]), mult = ShellCmdDecimal(Argv[4]);
    if (div == 0 || pll == 0 || pll > 0xFFFFFFFFu / MHZ) {
        clkUsage(Argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    UINT32 mod = ssm ? ShellCmdPercent(Argv[6]) / 2 : 0;
    if (mod > 10000)
        return EFI_INVALID_PARAMETER;
    CLOCK_CONTROL_PROTOCOL *c = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gClockGuid, NULL, (VOID **)&c);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Setting clock config to PLL %d Mhz, %d bus div, %d cpu mult\n", pll, div, mult);
    UINT32 max = pll * MHZ, avg = max - mod * (max / 10000);
    if (ssm)
        ShellPrint(u"Enabling spread spectrum %d.%02d%% (avg %d.%02d MHz, max %d.%02d MHz)\n", mod / 100, mod % 100,
                   mhz(avg), hundredths(avg), mhz(max), hundredths(max));
    s = c->SetConfig(c, avg, max, div, mult, save);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Clock config changed, no reset required\n\n");
    clkShow(c);
    return s;
}

SHELL_CMD(CmdClkcfg)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc >= 2 && ShellCmdSame(argv[1], u"set"))
        return clkSet(argc, argv);
    BOOLEAN show = argc >= 2 && ShellCmdSame(argv[1], u"show"), cpu = argc == 3 && ShellCmdSame(argv[1], u"cpu");
    if (!show && !cpu)
        return clkUsage(argv[0]);
    CLOCK_CONTROL_PROTOCOL *c = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gClockGuid, NULL, (VOID **)&c);
    if (EFI_ERROR(s))
        return s;
    return show ? clkShow(c) : clkCpu(c, argv[2]);
}

/* ---- suspend ---- */

SHELL_CMD(CmdSuspend)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    SUSPEND_ENTRY *entry = NULL;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &gSuspendGuid))
            entry = gST->ConfigurationTable[i].VendorTable;
    if (!entry || !entry->Suspend) {
        ShellPrint(u"Suspend config table entry not found\n");
        return EFI_NOT_FOUND;
    }
    signalGroup(&gReadyToBootGroup);
    return entry->Suspend(entry);
}

/* ---- perf ---- */

SHELL_CMD(CmdPerf)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc >= 2 && (ShellCmdSame(argv[1], u"d") || ShellCmdSame(argv[1], u"r"))) {
        signalGroup(argv[1][0] == u'd' ? &gPerfDisplayGroup : &gPerfResetGroup);
        return EFI_SUCCESS;
    }
    ShellPrint(u"%s [cmd]\n", argv[0]);
    ShellPrint(u"  cmd - one of the following command switches:\n");
    ShellPrint(u"   d - display current perf counters\n");
    ShellPrint(u"   r - reset pref counters\n");
    return EFI_SUCCESS;
}
