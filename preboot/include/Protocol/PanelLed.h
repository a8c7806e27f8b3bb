/* The control panel drivers' protocols: the LEDs (PANEL_LED_PROTOCOL, on the display handle) and
   two markers without interfaces: PANEL_PRESENT_PROTOCOL (a panel is attached) and
   CONSOLE_TAG_PROTOCOL (the Simple Text Input on this handle belongs to the console). */
#ifndef PROTOCOL_PANEL_LED_H
#define PROTOCOL_PANEL_LED_H

#include "Uefi.h"

// clang-format off
#define PANEL_LED_PROTOCOL_GUID {0x1E91D0AA, 0xEB51, 0x4154, {0x86, 0x36, 0x15, 0x23, 0x66, 0xD5, 0x1E, 0xA3}}
#define PANEL_PRESENT_PROTOCOL_GUID {0x7148A96F, 0xCFCD, 0x4AB1, {0xB5, 0x50, 0xBC, 0xE9, 0x9B, 0x6C, 0x82, 0xDB}}
#define CONSOLE_TAG_PROTOCOL_GUID {0x220AC432, 0x1D43, 0x49E5, {0xA7, 0x4F, 0x4C, 0x9D, 0xA6, 0x7A, 0xD2, 0x3B}}
// clang-format on
#define PANEL_LED_REVISION 0x00010000u

/* States: 0 idle, 3 waiting for the user's key (the menus); 1, 2, 4 and 5 the others. */
#define PANEL_LED_IDLE 0u
#define PANEL_LED_WAITING 3u

typedef struct _PANEL_LED_PROTOCOL PANEL_LED_PROTOCOL;
struct _PANEL_LED_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *SetState)(PANEL_LED_PROTOCOL *This, UINT32 State);
};

#endif
