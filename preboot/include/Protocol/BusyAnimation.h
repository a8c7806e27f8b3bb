/* BUSY_ANIMATION_PROTOCOL and BUSY_ANIMATION2_PROTOCOL (PrebootMenu): an animated boot image
   while a long operation runs. */
#ifndef PROTOCOL_BUSY_ANIMATION_H
#define PROTOCOL_BUSY_ANIMATION_H

#include "Uefi.h"

// clang-format off
#define BUSY_ANIMATION_PROTOCOL_GUID {0x4D83558E, 0x678A, 0x4DED, {0xB8, 0x27, 0xE1, 0x64, 0x9C, 0xD4, 0xCB, 0x0B}}
#define BUSY_ANIMATION2_PROTOCOL_GUID {0x83191A11, 0xB072, 0x4953, {0x97, 0x89, 0xFD, 0x5A, 0xFB, 0xF6, 0x65, 0x78}}
// clang-format on
#define BUSY_ANIMATION2_REVISION 0x00010000u

typedef struct _BUSY_ANIMATION_PROTOCOL BUSY_ANIMATION_PROTOCOL;
struct _BUSY_ANIMATION_PROTOCOL {
    EFI_STATUS(EFIAPI *AnimationStart)(BUSY_ANIMATION_PROTOCOL *This);
    EFI_STATUS(EFIAPI *AnimationStop)(BUSY_ANIMATION_PROTOCOL *This);
    EFI_STATUS(EFIAPI *AnimationRefresh)(BUSY_ANIMATION_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Reserved)(BUSY_ANIMATION_PROTOCOL *This);
};

typedef struct _BUSY_ANIMATION2_PROTOCOL BUSY_ANIMATION2_PROTOCOL;
struct _BUSY_ANIMATION2_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *AnimationStart)(BUSY_ANIMATION2_PROTOCOL *This);
    EFI_STATUS(EFIAPI *AnimationStop)(BUSY_ANIMATION2_PROTOCOL *This);
    EFI_STATUS(EFIAPI *AnimationRefresh)(BUSY_ANIMATION2_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Reserved)(BUSY_ANIMATION2_PROTOCOL *This);
    /* Mode non-zero: the disk-analysis animation, else the progress one; a top byte above 0
       refreshes every (Mode >> 24) x 0.3 s; StartImage non-zero: Start draws the do-not-unplug
       image. */
    EFI_STATUS(EFIAPI *AnimationConfigure)(BUSY_ANIMATION2_PROTOCOL *This, UINT32 Mode, UINT32 StartImage);
    UINT32 State;
};

#endif
