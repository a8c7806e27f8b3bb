/* What the driver's files share. */
#ifndef MENU_INTERNAL_H
#define MENU_INTERNAL_H

#include "PrebootMenu.h"
#include "PrebootVars.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's image handle (the EFI shell is loaded from it). */
extern EFI_HANDLE gMenuImage;
/* The menus wait for a key or a touch (tests drive them then). */
extern BOOLEAN gWaitingForInput;
/* Status lines of OperationProgress also go to the console mirror while on. */
extern BOOLEAN gMirrorEnabled;

/* The root menu (id 0), entered in the menu table. */
MENU_NODE *NewRootMenu(VOID);
/* Builds the menu tree anew. */
VOID InitMenuEntries(VOID);
/* The pending boot error (BOOT_ERROR_PROTOCOL's SetBootError). */
typedef struct {
    UINT8 Valid;
    CHAR8 Code[50], Title[50], Text[300];
    UINT32 Flags; /* bit 0 a disk or boot error, bit 2 a fatal one: both block the boot */
} BOOT_ERROR_REPORT;

#define BOOT_ERROR_DISK 0x1u
#define BOOT_ERROR_FATAL 0x4u

/* A boot error is pending (its flags in *Flags). */
BOOLEAN BootErrorPending(UINT32 *Flags);
const BOOT_ERROR_REPORT *BootErrorReport(VOID);
/* The function registered with SetDiskActionCallback, when there is one. */
VOID RunDiskActionCallback(VOID);

/* A variable of exactly Size bytes (another size is EFI_BAD_BUFFER_SIZE); and a write (Size 0
   deletes). */
EFI_STATUS MenuGetVar(const CHAR16 *Name, PV_VENDOR Vendor, VOID *Data, UINTN Size);
EFI_STATUS MenuSetVar(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Attributes, const VOID *Data, UINTN Size);

/* The menu families' items, registered by InitMenuEntries. */
VOID RegisterBootErrorItems(VOID);
VOID RegisterSignInItems(VOID);
VOID RegisterAdminPasswordItems(VOID);
VOID RegisterServicePasswordItems(VOID);
VOID RegisterResetAdminItem(VOID);
VOID RegisterStartupOptions(VOID);
VOID RegisterSubsystemsItem(VOID);
VOID RegisterCopyLogs(VOID);
VOID RegisterDiskItems(VOID);
VOID RegisterDownloadItems(VOID);
VOID RegisterNetexecItem(VOID); /* the Developer Tools menu must exist */
VOID RegisterManageDisk(VOID);
VOID RegisterRemoteAdminItems(VOID);
VOID RegisterLanItems(VOID); /* menu 12 must exist */
VOID RegisterDiagnosticsItem(VOID);
/* The IP entry's digit rules: digit 0 to 11 (hundreds, tens, units of each octet) one up or
   down; FALSE when the step is not taken (below 0, above the digit's limit, above 255). */
BOOLEAN LanDigitStep(UINT8 Octets[4], UINT32 Digit, BOOLEAN Up);
/* One key from the console or the touch keyboard; FALSE when no input can come any more. */
BOOLEAN MenuReadInput(EFI_INPUT_KEY *Key);
/* The whole display in the background colour, sent. */
VOID RepaintBackground(VOID);
VOID MenuEngineReset(VOID);

#ifdef __cplusplus
}
#endif

#endif
