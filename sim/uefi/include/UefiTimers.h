/* Two timer protocols of the platform, both on the core's virtual clock:
   - EFI_CPU_ARCH_PROTOCOL, of which the stand-in serves GetTimerValue: timer 0 only (else
     EFI_INVALID_PARAMETER), the virtual time in units of 100 ns, period 100000000 fs; the other
     functions answer EFI_UNSUPPORTED.
   - PLATFORM_TIMESTAMP_PROTOCOL: GetCount gives the virtual time in microseconds. */
#ifndef UEFI_TIMERS_H
#define UEFI_TIMERS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EFI_CPU_ARCH_PROTOCOL_GUID                                                     \
    {                                                                                  \
        0x26BACCB1, 0x6F42, 0x11D4, { 0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } \
    }
#define PLATFORM_TIMESTAMP_PROTOCOL_GUID                                               \
    {                                                                                  \
        0xD4C45A3A, 0xFE93, 0x4729, { 0xBE, 0x5D, 0xAA, 0x71, 0x36, 0x71, 0x13, 0x44 } \
    }

typedef struct _EFI_CPU_ARCH_PROTOCOL EFI_CPU_ARCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_CPU_UNSERVED)(EFI_CPU_ARCH_PROTOCOL *This);
struct _EFI_CPU_ARCH_PROTOCOL {
    EFI_CPU_UNSERVED FlushDataCache;
    EFI_CPU_UNSERVED EnableInterrupt;
    EFI_CPU_UNSERVED DisableInterrupt;
    EFI_CPU_UNSERVED GetInterruptState;
    EFI_CPU_UNSERVED Init;
    EFI_CPU_UNSERVED RegisterInterruptHandler;
    EFI_STATUS(EFIAPI *GetTimerValue)
    (EFI_CPU_ARCH_PROTOCOL *This, UINT32 TimerIndex, UINT64 *TimerValue, UINT64 *TimerPeriod);
    EFI_CPU_UNSERVED SetMemoryAttributes;
    UINT32 NumberOfTimers;
    UINT32 DmaBufferAlignment;
};

typedef struct _PLATFORM_TIMESTAMP_PROTOCOL PLATFORM_TIMESTAMP_PROTOCOL;
struct _PLATFORM_TIMESTAMP_PROTOCOL {
    EFI_STATUS(EFIAPI *GetFrequency)(PLATFORM_TIMESTAMP_PROTOCOL *This, UINT64 *Hz);
    EFI_STATUS(EFIAPI *Reset)(PLATFORM_TIMESTAMP_PROTOCOL *This);
    EFI_STATUS(EFIAPI *GetCount)(PLATFORM_TIMESTAMP_PROTOCOL *This, UINT64 *Count);
};

#ifdef __cplusplus
}
#endif

#endif
