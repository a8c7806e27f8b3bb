/* The drawing layer of the preboot menus: the display (the Graphics Output handle with the
   largest vertical resolution), a 160 x 64 canvas sent as it is to small displays and doubled to
   larger ones, the fonts, the four text lines, progress and scroll bars, the boot images from the
   firmware volume, the touch keyboard and the console mirror of the four lines. */
#ifndef MENU_RENDER_H
#define MENU_RENDER_H

#include "Protocol/PanelLed.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Display kinds by resolution. */
#define DISPLAY_SMALL 0u /* 160 x 64 */
#define DISPLAY_WIDE 1u /* 800 x 300 */
#define DISPLAY_VGA 2u /* 800 x 600 */
#define DISPLAY_TOUCH 4u /* 480 x 272 */
#define DISPLAY_OTHER 5u /* any other, or failed */

/* ShowLine flags. */
#define LINE_CLEAR 0x01u
#define LINE_FLUSH 0x02u
#define LINE_DRAW 0x04u
#define LINE_INVERT 0x08u
#define LINE_MIRROR 0x40u
#define LINE_MIRROR_REDRAW 0x80u

#define CANVAS_WIDTH 160u
#define CANVAS_HEIGHT 64u
#define MENU_LINE_CHARS 17u
#define MIRROR_CHARS 19u

/* ShowImage kinds. */
#define IMAGE_LOGO 0u /* 0 to 3: the logo's fill stages */
#define IMAGE_DO_NOT_UNPLUG 4u
#define IMAGE_DISK_ANALYSIS 5u
#define IMAGE_PROGRESS 6u

EFI_STATUS PreBootMenuMain(VOID);
BOOLEAN DisplayReady(VOID);
UINT32 DisplayKind(VOID);
UINT32 DisplayWidth(VOID);
PANEL_LED_PROTOCOL *DisplayLed(VOID);

EFI_STATUS ShowLine(const CHAR16 *Text, UINT32 Line, UINT32 Flags);
EFI_STATUS ShowProgress(UINT32 Percent, UINT32 Line, UINT32 Flags);
EFI_STATUS ShowImage(UINT32 Kind);
VOID FlushCanvas(BOOLEAN Forced);
VOID ClearTextArea(VOID);
/* Rows Y to Y + Height - 1 of the text area in the background colour. */
VOID ClearTextRows(UINT32 Y, UINT32 Height);
/* A drawing call is in progress (a timer notification must not draw now). */
BOOLEAN RenderBusy(VOID);
/* A menu item line (x 10) or a list line: cut to 17 characters, submenu marker, greyed frame,
   inverted when selected. */
VOID RenderMenuLine(const CHAR8 *Text, UINT32 Line, BOOLEAN Submenu, BOOLEAN Selected, BOOLEAN Greyed);
/* A text line at x 0 (the title, list and help lines). */
VOID RenderTextLine(const CHAR8 *Text, UINT32 Line, BOOLEAN Selected);
VOID RenderScrollBar(INT32 Percent);

/* Loads the images and layouts once (missing files leave their slots empty). */
VOID LoadImages(VOID);
VOID ShowHelpHint(VOID);
BOOLEAN KeyboardLoaded(VOID);
/* A touch at (X, Y), Down while touching: *Key gets the key code once the touch is released on a
   key (TRUE); pressing draws the key from the pressed image. */
BOOLEAN TouchKey(UINT32 X, UINT32 Y, BOOLEAN Down, CHAR16 *Key);

/* The console mirror: lines of 19 characters, icons as text ("[x]", "(o)", ...). MenuMode: the
   line starts with a mark, "+" for a submenu item, else a blank. */
VOID MirrorStore(UINT32 Line, const CHAR16 *Text, BOOLEAN Selected, BOOLEAN Submenu, BOOLEAN MenuMode);
VOID MirrorStoreAscii(UINT32 Line, const CHAR8 *Text, BOOLEAN Selected, BOOLEAN Submenu, BOOLEAN MenuMode);
VOID MirrorClear(VOID);
VOID MirrorRedraw(VOID);
/* The next redraw is the first menu screen (it names the Ctrl-F key). */
VOID MirrorFirstScreen(VOID);
/* The mirror's lines as stored (tests and the remote console). */
const CHAR16 *MirrorLine(UINT32 Line);

/* 0x100 | the board straps. */
UINT16 QueryBoardId(VOID);
/* Drives general-purpose output Pin low (configured as an output first). */
VOID GpioOutputLow(UINT32 Pin);

/* Development mode: the DevMode variable can be read (remembered for the boot). */
BOOLEAN DevelopmentMode(VOID);

/* Forgets the display, canvas and images (a new core in tests). */
VOID RenderReset(VOID);

#ifdef __cplusplus
}
#endif

#endif
