/* The platform's random number generator (EFI_RNG_PROTOCOL), installed on a handle of its own
   when the core starts. GetInfo lists the one algorithm, the raw source; GetRNG with no algorithm
   or that one fills the buffer from the host's random source (EFI_DEVICE_ERROR when the host
   gives none; EFI_UNSUPPORTED for another algorithm). */
#ifndef UEFI_RNG_H
#define UEFI_RNG_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_RNG_PROTOCOL_GUID {0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}}
#define EFI_RNG_ALGORITHM_RAW {0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}}
// clang-format on

typedef EFI_GUID EFI_RNG_ALGORITHM;

typedef struct _EFI_RNG_PROTOCOL EFI_RNG_PROTOCOL;
struct _EFI_RNG_PROTOCOL {
    EFI_STATUS(EFIAPI *GetInfo)
    (EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize, EFI_RNG_ALGORITHM *RNGAlgorithmList);
    EFI_STATUS(EFIAPI *GetRNG)
    (EFI_RNG_PROTOCOL *This, EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength, UINT8 *RNGValue);
};

#ifdef __cplusplus
}
#endif

#endif
