/* ClockDither: the board's clock generator (SMBus 0x69) set up once at load: spread-spectrum
   dithering on unless `clkditherdisable` says off, and the outputs the board variant and the
   boot-flash type do not need switched off. */
#ifndef CLOCK_DITHER_H
#define CLOCK_DITHER_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLOCK_PART_ADDRESS 0x69
#define CLOCK_BLOCK_READ 9u
#define CLOCK_BLOCK_WRITE 8u

EFI_STATUS ClockDitherRun(VOID);
/* The block as it is written back, from the 9 bytes read. */
VOID ClockDitherBlock(UINT8 *Block, UINT32 Strap, BOOLEAN DitherOff, BOOLEAN LpcFlash);

#ifdef __cplusplus
}
#endif

#endif
