// The platform's voltage and clock control, the suspend entry and the performance monitor's
// event groups, recording what they are asked.
#include "UefiPlatformControl.h"
#include "UefiSimBoard.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

UefiSimVoltage g_voltage;
UefiSimClocks g_clocks;
UefiSimPlatformLog g_log;
VOLTAGE_CONTROL_PROTOCOL g_vcp;
CLOCK_CONTROL_PROTOCOL g_ccp;
SUSPEND_ENTRY g_suspend;
EFI_HANDLE g_handle = nullptr;

EFI_STATUS EFIAPI vSet(UINT8 Mode, UINT32 Min, UINT32 Max)
{
    if (Mode != VOLTAGE_MODE_BVS && Mode != VOLTAGE_MODE_MVS && Mode != VOLTAGE_MODE_AVS)
        return EFI_INVALID_PARAMETER;
    g_voltage.Mode = Mode;
    if (Min)
        g_voltage.Min = Min;
    if (Max)
        g_voltage.Max = Max;
    ++g_log.VoltageSets;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI vGet(UINT8 *Mode, UINT32 *Min, UINT32 *Max)
{
    if (!Mode || !Min || !Max)
        return EFI_INVALID_PARAMETER;
    *Mode = g_voltage.Mode;
    *Min = g_voltage.Min;
    *Max = g_voltage.Max;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cGet(CLOCK_CONTROL_PROTOCOL *This, UINT32 *Pll, UINT32 *MaxPll, UINT32 *Div, UINT32 *Mult)
{
    if (This != &g_ccp || !Pll || !MaxPll || !Div || !Mult)
        return EFI_INVALID_PARAMETER;
    *Pll = g_clocks.PllRate;
    *MaxPll = g_clocks.MaxPllRate;
    *Div = g_clocks.BusDivisor;
    *Mult = g_clocks.CpuMultiplier;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cSet(CLOCK_CONTROL_PROTOCOL *This, UINT32 Pll, UINT32 MaxPll, UINT32 Div, UINT32 Mult, BOOLEAN Save)
{
    if (This != &g_ccp || !Div || !Pll || MaxPll < Pll || Mult < g_clocks.MinMultiplier ||
        Mult > g_clocks.MaxMultiplier)
        return EFI_INVALID_PARAMETER;
    g_clocks.PllRate = Pll;
    g_clocks.MaxPllRate = MaxPll;
    g_clocks.BusDivisor = Div;
    g_clocks.CpuMultiplier = Mult;
    g_clocks.Saved = Save != FALSE;
    ++g_log.ClockSets;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cRange(CLOCK_CONTROL_PROTOCOL *This, UINT32 *Min, UINT32 *Max)
{
    if (This != &g_ccp || !Min || !Max)
        return EFI_INVALID_PARAMETER;
    *Min = g_clocks.MinMultiplier;
    *Max = g_clocks.MaxMultiplier;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cMult(CLOCK_CONTROL_PROTOCOL *This, UINT32 Mult)
{
    if (This != &g_ccp || Mult < g_clocks.MinMultiplier || Mult > g_clocks.MaxMultiplier)
        return EFI_INVALID_PARAMETER;
    g_clocks.CpuMultiplier = Mult;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI suspendNow(SUSPEND_ENTRY *Entry)
{
    if (Entry != &g_suspend)
        return EFI_INVALID_PARAMETER;
    ++g_log.Suspends;
    g_log.ReadyToBootBeforeSuspend = g_log.ReadyToBoot;
    return EFI_SUCCESS;
}

VOID EFIAPI counted(EFI_EVENT, VOID *Context) { ++*static_cast<UINT32 *>(Context); }

void listen(const EFI_GUID &Group, UINT32 *Counter)
{
    EFI_EVENT e = nullptr;
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, counted, Counter, &Group, &e);
}

} // namespace

void platformControlInit()
{
    g_log = UefiSimPlatformLog();
    g_vcp = {};
    g_vcp.Set = vSet;
    g_vcp.Get = vGet;
    g_ccp = {};
    g_ccp.GetConfig = cGet;
    g_ccp.SetConfig = cSet;
    g_ccp.GetCpuMultRange = cRange;
    g_ccp.SetCpuMult = cMult;
    g_suspend.Suspend = suspendNow;
    g_handle = nullptr;
    EFI_GUID v = VOLTAGE_CONTROL_PROTOCOL_GUID, c = CLOCK_CONTROL_PROTOCOL_GUID, t = SUSPEND_ENTRY_TABLE_GUID;
    gBS->InstallProtocolInterface(&g_handle, &v, EFI_NATIVE_INTERFACE, &g_vcp);
    gBS->InstallProtocolInterface(&g_handle, &c, EFI_NATIVE_INTERFACE, &g_ccp);
    gBS->InstallConfigurationTable(&t, &g_suspend);
    const EFI_GUID display = PERF_DISPLAY_EVENT_GROUP, reset = PERF_RESET_EVENT_GROUP,
                   ready = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
    listen(display, &g_log.PerfDisplay);
    listen(reset, &g_log.PerfReset);
    listen(ready, &g_log.ReadyToBoot);
}

} // namespace uefisim

using namespace uefisim;

void UefiSimPlatformConfigure(const UefiSimVoltage &Voltage, const UefiSimClocks &Clocks)
{
    g_voltage = Voltage;
    g_clocks = Clocks;
}
UefiSimVoltage UefiSimVoltageState() { return g_voltage; }
UefiSimClocks UefiSimClockState() { return g_clocks; }
UefiSimPlatformLog UefiSimPlatformCalls() { return g_log; }
