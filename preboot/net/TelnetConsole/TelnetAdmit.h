/* The PIN check of remote administration: a telnet client's console becomes the console's only
   once the client typed the PIN. The starter (the menus' remote administration, the shell's
   "telnet -start") draws the PIN, shows it locally, and steps the check from its wait loop. */
#ifndef TELNET_ADMIT_H
#define TELNET_ADMIT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELNET_ADMIT_TRIES 5
#define TELNET_PIN_MIN 1000u
#define TELNET_PIN_MAX 9999u

/* What the check shows on the local side (the panel's lines 1 to 3); may be null. */
typedef VOID (*TELNET_ADMIT_SHOW)(VOID *Context, UINTN Line, const CHAR8 *Text);

typedef struct {
    UINT32 Pin;
    UINT32 Wrong; /* wrong entries since the offer began (over every connection) */
    UINT32 Entered; /* the digits typed so far */
    UINT8 Digits;
    EFI_HANDLE Console; /* the client being checked, or null */
    TELNET_ADMIT_SHOW Show;
    VOID *ShowContext;
} TELNET_ADMIT;

/* A PIN from 1000 to 9999, uniform, from the platform's random number generator. */
EFI_STATUS TelnetDrawPin(UINT32 *Pin);

VOID TelnetAdmitInit(TELNET_ADMIT *A, UINT32 Pin, TELNET_ADMIT_SHOW Show, VOID *ShowContext);
/* One step, never waiting: EFI_NOT_READY while no client or no whole entry is there;
   EFI_SUCCESS when the client typed the PIN (its console now is the console's); EFI_ACCESS_DENIED
   after the fifth wrong entry (the client was told; the caller stops the server). */
EFI_STATUS TelnetAdmitStep(TELNET_ADMIT *A);
/* The event a wait loop can add to its own: a pending client's key, or null. */
EFI_EVENT TelnetAdmitWaitEvent(const TELNET_ADMIT *A);

#ifdef __cplusplus
}
#endif

#endif
