/* The metronome architectural protocol: WaitForTick busy-waits TickNumber ticks of TickPeriod
   (100 ns units) and always succeeds. */
#ifndef METRONOME_H
#define METRONOME_H

#include "Uefi.h"

// clang-format off
#define EFI_METRONOME_ARCH_PROTOCOL_GUID {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}
// clang-format on

typedef struct _EFI_METRONOME_ARCH_PROTOCOL EFI_METRONOME_ARCH_PROTOCOL;
struct _EFI_METRONOME_ARCH_PROTOCOL {
    EFI_STATUS(EFIAPI *WaitForTick)(EFI_METRONOME_ARCH_PROTOCOL *This, UINT32 TickNumber);
    UINT32 TickPeriod;
};

#endif
