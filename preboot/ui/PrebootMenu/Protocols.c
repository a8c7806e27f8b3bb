/* The driver's entry, its four protocols and the menu run: the key-or-timer wait, then the
   menus. Of the protocols only the menu run (RunMenus) does its work yet; the other functions
   return success and change nothing. */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "Protocol/BootError.h"
#include "Protocol/BusyAnimation.h"
#include "Protocol/OperationProgress.h"
#include "UefiGraphics.h"

#define WAIT_TIMER 0xBAD1u
#define WAIT_INPUT 0xBAD2u
#define SCAN_ESC 0x17u
#define DEFAULT_TIMEOUT 4u
#define TPL_AFTER_MENUS 6u

EFI_HANDLE gMenuImage;
BOOLEAN gMirrorEnabled = TRUE;
static BOOLEAN gWaited;

static EFI_GUID gBootErrorGuid = BOOT_ERROR_PROTOCOL_GUID;
static EFI_GUID gProgressGuid = OPERATION_PROGRESS_PROTOCOL_GUID;
static EFI_GUID gBusyGuid = BUSY_ANIMATION_PROTOCOL_GUID;
static EFI_GUID gBusy2Guid = BUSY_ANIMATION2_PROTOCOL_GUID;
static EFI_GUID gPointerGuid = EFI_ABSOLUTE_POINTER_PROTOCOL_GUID;

BOOLEAN BootErrorPending(UINT32 *Flags)
{
    *Flags = 0;
    return FALSE; /* no module posts a boot error until SetBootError is built */
}

/* ---- The key-or-timer wait ---- */

static BOOLEAN centreTouch(UINT64 X, UINT64 Y)
{
    if (DisplayWidth() == 480)
        return X > 165 && X < 315 && Y > 60 && Y < 210;
    return X > 200 && X < 600 && Y > 200 && Y < 500;
}

/* Key->ScanCode WAIT_TIMER (Key->UnicodeChar: the 'S' and '6' seen) or WAIT_INPUT. */
static VOID waitForKeyOrTimer(EFI_INPUT_KEY *Key, UINT32 Seconds)
{
    EFI_EVENT timer = NULL;
    Key->ScanCode = WAIT_TIMER;
    Key->UnicodeChar = 0;
    if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &timer)))
        return;
    gBS->SetTimer(timer, TimerRelative, (UINT64)Seconds * 10000000ull);
    EFI_ABSOLUTE_POINTER_PROTOCOL *p = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gPointerGuid, NULL, (VOID **)&p)))
        p = NULL;
    EFI_EVENT events[3] = {timer, gST->ConIn->WaitForKey, p ? p->WaitForInput : NULL};
    UINT16 counted = 0;
    for (;;) {
        UINTN index = 0;
        if (EFI_ERROR(gBS->WaitForEvent(p ? 3 : 2, events, &index)) || index == 0) {
            Key->ScanCode = WAIT_TIMER;
            Key->UnicodeChar = counted;
            break;
        }
        if (index == 1) {
            EFI_INPUT_KEY k;
            if (gST->ConIn->ReadKeyStroke(gST->ConIn, &k) != EFI_SUCCESS)
                continue;
            if (k.ScanCode == SCAN_ESC || k.ScanCode == 0x6E) {
                Key->ScanCode = WAIT_INPUT;
                Key->UnicodeChar = k.ScanCode;
                break;
            }
            if (k.UnicodeChar == 'C' || k.UnicodeChar == 'X') {
                Key->ScanCode = WAIT_INPUT;
                Key->UnicodeChar = k.UnicodeChar;
                break;
            }
            if (k.UnicodeChar == 'S' || k.UnicodeChar == '6')
                ++counted;
            continue;
        }
        if (index == 2) {
            EFI_ABSOLUTE_POINTER_STATE st;
            if (p->GetState(p, &st) == EFI_SUCCESS && (st.ActiveButtons & EFI_ABSP_TOUCH_ACTIVE) &&
                centreTouch(st.CurrentX, st.CurrentY)) {
                Key->ScanCode = WAIT_INPUT;
                Key->UnicodeChar = SCAN_ESC;
                break;
            }
            continue;
        }
        PbPrint("WaitForKeyOrTimer: ERROR Unknown WaitIndex = %d\n", (int)index);
        break;
    }
    gBS->CloseEvent(timer);
}

static UINT32 timeoutSeconds(VOID)
{
    EFI_GUID g;
    PvVendorGuid(PvGlobalVariable, &g);
    UINT16 v = 0;
    UINTN n = sizeof v;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"Timeout", &g, NULL, &n, &v)) || n != sizeof v)
        return DEFAULT_TIMEOUT;
    return v;
}

static VOID led(UINT32 State)
{
    PANEL_LED_PROTOCOL *l = DisplayLed();
    if (l)
        l->SetState(l, State);
}

static EFI_STATUS runMenus(VOID)
{
    UINT32 flags = 0;
    BOOLEAN direct = BootErrorPending(&flags) && (flags & 0x5);
    EFI_STATUS s = PreBootMenuMain();
    if (EFI_ERROR(s))
        return s;
    LoadImages();
    ShowImage(IMAGE_LOGO);
    FlushCanvas(FALSE);
    if (!gWaited && !direct) {
        gWaited = TRUE;
        led(PANEL_LED_WAITING);
        PbPrint("\n\n\n\n");
        PbPrint("Press ESC to stop boot and enter PreBoot menus.\n");
        PbPrint("Continue\n");
        EFI_INPUT_KEY key;
        waitForKeyOrTimer(&key, timeoutSeconds());
        led(PANEL_LED_IDLE);
        if (key.ScanCode == WAIT_TIMER) {
            if (key.UnicodeChar > 3)
                PbPrint("PreBootMenuMain: SelectLanguage NVRAM var needs to be set\n");
            return EFI_SUCCESS;
        }
    }
    if ((QueryBoardId() & 0xFF) == 7)
        GpioOutputLow(9);
    MirrorClear();
    return RunMenuTree();
}

/* ---- BOOT_ERROR_PROTOCOL ---- */

static EFI_STATUS EFIAPI RunMenus(BOOT_ERROR_PROTOCOL *This)
{
    (VOID) This;
    gBS->RestoreTPL(TPL_APPLICATION);
    runMenus();
    gBS->RaiseTPL(TPL_AFTER_MENUS);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI BeReserved(BOOT_ERROR_PROTOCOL *This)
{
    (VOID) This;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetBootError(BOOT_ERROR_PROTOCOL *This, CHAR8 *Code, CHAR8 *Title, CHAR8 *Text, UINT32 Flags)
{
    (VOID) This, (VOID)Code, (VOID)Title, (VOID)Text, (VOID)Flags;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetDiskActionCallback(BOOT_ERROR_PROTOCOL *This, VOID (*Function)(VOID))
{
    (VOID) This, (VOID)Function;
    return EFI_SUCCESS;
}

static BOOT_ERROR_PROTOCOL gBootError = {BOOT_ERROR_REVISION, RunMenus,     BeReserved,
                                         BeReserved,          SetBootError, SetDiskActionCallback};

/* ---- OperationProgress ---- */

static EFI_STATUS EFIAPI StatusBegin(OPERATION_PROGRESS_PROTOCOL *This, UINTN Reserved, CHAR16 *Title)
{
    (VOID) This, (VOID)Reserved, (VOID)Title;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI StatusProgress(OPERATION_PROGRESS_PROTOCOL *This, UINTN Percent, CHAR16 *Text)
{
    (VOID) This, (VOID)Percent, (VOID)Text;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI StatusComplete(OPERATION_PROGRESS_PROTOCOL *This)
{
    (VOID) This;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI StatusPrint(OPERATION_PROGRESS_PROTOCOL *This, CHAR16 *Format, ...)
{
    (VOID) This, (VOID)Format;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI StatusPrintAscii(OPERATION_PROGRESS_PROTOCOL *This, CHAR8 *Format, ...)
{
    (VOID) This, (VOID)Format;
    return EFI_SUCCESS;
}

static OPERATION_PROGRESS_PROTOCOL gProgress = {StatusBegin,      StatusProgress, StatusComplete,  StatusPrint,
                                                StatusPrintAscii, StatusPrint,    StatusPrintAscii};

/* ---- The busy animations ---- */

static EFI_STATUS EFIAPI Busy1(BUSY_ANIMATION_PROTOCOL *This)
{
    (VOID) This;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI Busy2(BUSY_ANIMATION2_PROTOCOL *This)
{
    (VOID) This;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI Busy2Configure(BUSY_ANIMATION2_PROTOCOL *This, UINT32 Mode, UINT32 StartImage)
{
    (VOID) This, (VOID)Mode, (VOID)StartImage;
    return EFI_SUCCESS;
}

static BUSY_ANIMATION_PROTOCOL gBusy = {Busy1, Busy1, Busy1, Busy1};
static BUSY_ANIMATION2_PROTOCOL gBusy2 = {BUSY_ANIMATION2_REVISION, Busy2, Busy2, Busy2, Busy2, Busy2Configure, 6};

/* ---- Entry ---- */

EFI_STATUS EFIAPI PrebootMenuEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    gMenuImage = ImageHandle;
    EFI_HANDLE h = NULL;
    gBS->InstallMultipleProtocolInterfaces(&h, &gBootErrorGuid, &gBootError, &gProgressGuid, &gProgress, &gBusyGuid,
                                           &gBusy, &gBusy2Guid, &gBusy2, NULL);
    return EFI_SUCCESS;
}

VOID PrebootMenuReset(VOID)
{
    gMenuImage = NULL;
    gMirrorEnabled = TRUE;
    gWaited = FALSE;
    MenuEngineReset();
    RenderReset();
    MenuAccessReset();
}
