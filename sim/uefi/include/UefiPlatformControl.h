/* The platform's clock, voltage, suspend and performance services as the shell's engineering
   commands use them.
   - VOLTAGE_CONTROL_PROTOCOL: Set applies a mode (0 board settings, 64 manual, 128 automatic
     scaling) with a minimum and a maximum in mV (0: the previous value) at once; Get gives what
     is applied. An unknown mode is EFI_INVALID_PARAMETER.
   - CLOCK_CONTROL_PROTOCOL (rates in Hz): GetConfig gives the PLL rate (the average when
     modulated), the maximum PLL rate (above the PLL rate: spread-spectrum modulation), the bus
     divisor and the CPU multiplier; SetConfig takes the same and whether to keep them
     (EFI_INVALID_PARAMETER for a divisor or multiplier of 0, a maximum below the rate or a
     multiplier outside the range); GetCpuMultRange gives the multipliers allowed; SetCpuMult
     changes the multiplier alone.
   - The suspend entry: the configuration table entry SUSPEND_ENTRY_TABLE_GUID points to a
     record whose first word is a function that takes the record and performs the S3 suspend
     (on the stand-in it returns EFI_SUCCESS when the system "resumes").
   - The performance monitor listens on the display and reset event groups.
   Calls complete at once. */
#ifndef UEFI_PLATFORM_CONTROL_H
#define UEFI_PLATFORM_CONTROL_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define VOLTAGE_CONTROL_PROTOCOL_GUID {0xB67DA6B1, 0xBBED, 0x460A, {0x83, 0xF7, 0xBF, 0xA0, 0x23, 0x73, 0x78, 0x98}}
#define CLOCK_CONTROL_PROTOCOL_GUID {0xABFF4987, 0x0B72, 0x42BC, {0x9B, 0x34, 0x0B, 0x80, 0x08, 0x8B, 0xC1, 0x65}}
#define SUSPEND_ENTRY_TABLE_GUID {0x4A6B53BE, 0x06C9, 0x4437, {0xA1, 0x6D, 0x34, 0x0F, 0x7C, 0xF9, 0xD5, 0xFC}}
#define PERF_DISPLAY_EVENT_GROUP {0x65275D8A, 0x78E7, 0x4174, {0xBA, 0x26, 0x57, 0x88, 0x50, 0x8D, 0x07, 0x11}}
#define PERF_RESET_EVENT_GROUP {0xB4F9E7C8, 0xA753, 0x405D, {0x8F, 0x06, 0x2E, 0x42, 0x4C, 0xEE, 0xF5, 0x7E}}
// clang-format on

#define VOLTAGE_MODE_BVS 0u
#define VOLTAGE_MODE_MVS 64u
#define VOLTAGE_MODE_AVS 128u

typedef struct {
    VOID *Reserved[4];
    EFI_STATUS(EFIAPI *Set)(UINT8 Mode, UINT32 MinimumMv, UINT32 MaximumMv);
    EFI_STATUS(EFIAPI *Get)(UINT8 *Mode, UINT32 *MinimumMv, UINT32 *MaximumMv);
} VOLTAGE_CONTROL_PROTOCOL;

typedef struct _CLOCK_CONTROL_PROTOCOL CLOCK_CONTROL_PROTOCOL;
struct _CLOCK_CONTROL_PROTOCOL {
    VOID *Reserved1;
    EFI_STATUS(EFIAPI *GetConfig)
    (CLOCK_CONTROL_PROTOCOL *This, UINT32 *PllRate, UINT32 *MaxPllRate, UINT32 *BusDivisor, UINT32 *CpuMultiplier);
    VOID *Reserved3;
    EFI_STATUS(EFIAPI *SetConfig)
    (CLOCK_CONTROL_PROTOCOL *This, UINT32 PllRate, UINT32 MaxPllRate, UINT32 BusDivisor, UINT32 CpuMultiplier,
     BOOLEAN Save);
    EFI_STATUS(EFIAPI *GetCpuMultRange)(CLOCK_CONTROL_PROTOCOL *This, UINT32 *Minimum, UINT32 *Maximum);
    EFI_STATUS(EFIAPI *SetCpuMult)(CLOCK_CONTROL_PROTOCOL *This, UINT32 Multiplier);
};

typedef struct _SUSPEND_ENTRY SUSPEND_ENTRY;
struct _SUSPEND_ENTRY {
    EFI_STATUS(EFIAPI *Suspend)(SUSPEND_ENTRY *Entry);
};

#ifdef __cplusplus
}
#endif

#endif
