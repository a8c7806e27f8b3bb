/* The preboot menu engine as the menu families use it: nodes and their registration, the panel
   interface handed to every item action, the key reader, the standard dialogs and lists, the
   help viewer; and the driver's entry and menu run.

   Nodes are allocated from boot-services pool and never freed. A submenu's children array has 32
   slots: slot 0 is the submenu itself (its title), slots 1 to 31 its items in registration
   order; the first empty slot ends the list. */
#ifndef PREBOOT_MENU_H
#define PREBOOT_MENU_H

#include "MenuAccess.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MENU_NODE_SIGNATURE 0xA9B67CEFu
#define SUB_EXE_NODE_SIGNATURE 0x9102812Au
#define MENU_SUBMENU 1u
#define SUB_EXE_NODE 2u
#define MENU_SLOTS 32u
#define MENU_IDS 32u
#define MENU_TEXT_CHARS 28u
#define MENU_HELP_CHARS 560u
#define MENU_FIRST_ACTION_ID 100u
#define MENU_MARK_ACTION 24u /* RegisterNewMenuItem's MenuId for an ordinary action */
#define MENU_MARK_HEADING 20u /* an action whose first line cannot be selected */

/* Access flags. */
#define MENU_NEEDS_ADMIN 0x04u
#define MENU_NEEDS_SERVICE 0x08u
#define MENU_NOT_REMOTE 0x20u

/* Item-action events. */
#define MEC_STATUS 2u
#define MEC_INIT 3u
#define MEC_SELECT 4u
#define MEC_LATE_INIT 5u
#define MEC_BACK_LATE 6u

/* GetMenuKey's action codes. */
#define MK_UP 0u
#define MK_DOWN 1u
#define MK_SELECT 2u
#define MK_BACK 3u
#define MK_HELP 4u
#define MK_MENU 5u
#define MK_CANCEL 6u
#define MK_QUIT 8u
#define MK_REDRAW 11u

typedef struct {
    CHAR8 MenuText[MENU_TEXT_CHARS + 1];
    CHAR8 HelpText[MENU_HELP_CHARS + 1];
} MENU_STRINGS;

typedef struct {
    EFI_STATUS (*ShowProgress)(UINT32 Percent, UINT32 Line, UINT32 Flags);
    EFI_STATUS (*ShowLine)(const CHAR16 *Text, UINT32 Line, UINT32 Flags);
    EFI_STATUS (*ShowImage)(UINT32 Kind);
} PANEL_API;

typedef EFI_STATUS (*MENU_ACTION)(const PANEL_API *Panel, VOID *Context, UINT32 Event);

/* An action's context starts with its node's strings (set at registration). */
typedef struct {
    MENU_STRINGS *Strings;
} MENU_CONTEXT;

typedef struct MENU_NODE MENU_NODE;
struct MENU_NODE {
    UINT32 Signature;
    UINT8 Type;
    MENU_NODE **Children; /* submenus only */
    UINT32 AccessFlags;
    UINT32 Id; /* a submenu's menu id, an action's running number */
    UINT32 ParentId;
    MENU_STRINGS *Strings;
    UINT32 Greyed, GreyedText;
    UINT8 FirstLineNotSelectable;
    MENU_ACTION Function;
    VOID *Context;
};

typedef struct {
    UINT32 Selected, First; /* Selected: passed in as the start index */
    BOOLEAN HelpRequested;
} LIST_STATE;

extern const PANEL_API gPanelApi;

MENU_NODE *RegisterNewMenuItem(UINT32 ParentMenuId, UINT32 MenuId, UINT32 Type, UINT32 AccessFlags);
/* 1 for a missing node or a wrong signature, else 0. Texts are cut at 28 and 560 characters. */
UINTN SetNodeStrings(MENU_NODE *Node, UINT32 Value, const CHAR8 *MenuText, const CHAR8 *HelpText);
/* Stores the action; Event non-zero calls it at once. A missing node, or a missing function with
   an event, stops the menus (MenuStopped). */
VOID RegisterExeToNode(MENU_NODE *Node, VOID *Context, UINT32 Event, MENU_ACTION Function);
VOID RefreshMenuStatus(UINT32 MenuId);
VOID RunLateInit(UINT32 MenuId);
VOID RunBackLate(UINT32 MenuId);
MENU_NODE *MenuById(UINT32 MenuId);

UINT32 GetMenuKey(VOID);

EFI_STATUS ConfirmDialog(const CHAR16 *Title, const CHAR16 *Text, BOOLEAN StartOnCancel);
VOID MessageDialog(const CHAR16 *Line1, const CHAR16 *Line2);
VOID Message3Dialog(const CHAR16 *Line0, const CHAR16 *Line1, const CHAR16 *Line2);
VOID ErrorDialog(const CHAR16 *Line0, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR8 *HelpText);
/* Help: NULL or empty shows "There is no help available for the item"; Item: a menu item's help
   (a text of four lines or fewer gets the "Help" heading). */
VOID ShowHelp(const CHAR8 *Text, BOOLEAN Item);
/* Word-wraps Text as the help viewer does (lines of at most 17 characters, ending at the last
   blank); the number of lines, at most MaxLines. */
UINT32 WrapLines(const CHAR8 *Text, CHAR8 (*Lines)[18], UINT32 MaxLines);

EFI_STATUS ListScreen(MENU_NODE **Nodes, LIST_STATE *State, UINT32 Count);
MENU_NODE *NewListNode(VOID);
VOID MakeListNodes(const CHAR8 *Texts, UINT32 Count, MENU_NODE **Nodes);
VOID ListRefresh(VOID);
VOID ListSelectNode(MENU_NODE *Node);

/* The firmware-download items' error screen ("99.02." and the status's code byte), with an
   event-log entry. */
VOID ShowDownloadError(EFI_STATUS Status);
/* One event-log entry in the next of "Log00" to "Log31" (nothing once the log is full or for a
   text of 1023 characters or more). Text: none or ASCII. */
VOID WriteEventLog(UINT8 Area, UINT8 Sub, UINT8 Code, UINT8 Extra, const CHAR8 *Text);

/* The menus from menu 0 (the tree is built first); EFI_ABORTED when the user left at the root. */
EFI_STATUS RunMenuTree(VOID);
/* TRUE once a "stop" was met: a wrong build of the tree. The message was printed; the menu run
   ends. */
BOOLEAN MenuStopped(VOID);

/* The driver's entry point: installs the four protocols on a new handle. */
EFI_STATUS EFIAPI PrebootMenuEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/* Forgets every state of the driver (tests start a new core). */
VOID PrebootMenuReset(VOID);

#ifdef __cplusplus
}
#endif

#endif
