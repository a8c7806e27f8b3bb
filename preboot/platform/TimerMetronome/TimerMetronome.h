/* TimerMetronome: the metronome on the chipset's power-management timer (24 bits, 3,579,545 Hz,
   at the PM I/O base + 8); at load it also sets the interval timer's counter 1. */
#ifndef TIMER_METRONOME_H
#define TIMER_METRONOME_H

#include "Protocol/Metronome.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_TIMER_HZ 3579545ull
#define PM_TIMER_MASK 0xFFFFFFu

EFI_STATUS TimerMetronomeInstall(VOID);
extern EFI_METRONOME_ARCH_PROTOCOL gTimerMetronome;
/* The end count of a wait from Start: how many wraps of the 24-bit timer and the count after
   them. */
VOID MetronomeTarget(UINT32 Start, UINT32 TickNumber, UINT32 *Wraps, UINT32 *Target);

#ifdef __cplusplus
}
#endif

#endif
