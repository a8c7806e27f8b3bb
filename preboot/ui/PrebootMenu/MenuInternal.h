/* What the driver's files share. */
#ifndef MENU_INTERNAL_H
#define MENU_INTERNAL_H

#include "PrebootMenu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's image handle (the EFI shell is loaded from it). */
extern EFI_HANDLE gMenuImage;
/* Status lines of OperationProgress also go to the console mirror while on. */
extern BOOLEAN gMirrorEnabled;

/* The root menu (id 0), entered in the menu table. */
MENU_NODE *NewRootMenu(VOID);
/* Builds the menu tree anew. */
VOID InitMenuEntries(VOID);
/* A boot error is pending (its flags in *Flags). */
BOOLEAN BootErrorPending(UINT32 *Flags);
/* The whole display in the background colour, sent. */
VOID RepaintBackground(VOID);
VOID MenuEngineReset(VOID);

#ifdef __cplusplus
}
#endif

#endif
