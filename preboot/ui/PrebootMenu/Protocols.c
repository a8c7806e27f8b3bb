/* The driver's entry, its four protocols and the menu run: the key-or-timer wait, then the
   menus; the one pending boot error, the status lines and progress of OperationProgress, and the
   busy animations. */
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
#include "UefiShellLib.h"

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

#define ERROR_CODE_CHARS 49u
#define ERROR_TITLE_CHARS 49u
#define ERROR_TEXT_CHARS 299u
#define STATUS_CHARS 99u
#define STATUS_ASCII_CHARS 255u
#define ANIMATION_STEP 3000000u /* 0.3 s in 100 ns */
#define ANIMATION_STATE_DISK 5u
#define ANIMATION_STATE_PROGRESS 6u

static BOOT_ERROR_REPORT gBootError_;
static VOID (*gDiskActionCallback)(VOID);

BOOLEAN BootErrorPending(UINT32 *Flags)
{
    *Flags = gBootError_.Valid ? gBootError_.Flags : 0;
    return gBootError_.Valid != 0;
}

const BOOT_ERROR_REPORT *BootErrorReport(VOID) { return &gBootError_; }

VOID RunDiskActionCallback(VOID)
{
    if (gDiskActionCallback)
        gDiskActionCallback();
}

/* At most Max characters of In (none: empty) into Out of Max + 1. */
static VOID copyCut(CHAR8 *Out, const CHAR8 *In, UINTN Max)
{
    UINTN n = 0;
    while (In && In[n] && n < Max) {
        Out[n] = In[n];
        ++n;
    }
    Out[n] = 0;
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
        gWaitingForInput = TRUE;
        EFI_STATUS w = gBS->WaitForEvent(p ? 3 : 2, events, &index);
        gWaitingForInput = FALSE;
        if (EFI_ERROR(w) || index == 0) {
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

/* Flags all ones clears; otherwise the error is kept only when none is pending: the first one
   stays until it is cleared. */
static EFI_STATUS EFIAPI SetBootError(BOOT_ERROR_PROTOCOL *This, CHAR8 *Code, CHAR8 *Title, CHAR8 *Text, UINT32 Flags)
{
    (VOID) This;
    BOOT_ERROR_REPORT *e = &gBootError_;
    if (Flags == BOOT_ERROR_CLEAR) {
        e->Valid = 0;
        e->Flags = 0;
        copyCut(e->Code, "Error Cleared", ERROR_CODE_CHARS);
        copyCut(e->Title, "Error Cleared", ERROR_TITLE_CHARS);
        copyCut(e->Text, "Error Cleared", ERROR_TEXT_CHARS);
        return EFI_SUCCESS;
    }
    if (e->Valid) {
        PbPrint("SetBootError: BootErrorReport.Valid = %d, the new error is dropped\n", (int)e->Valid);
        return EFI_SUCCESS;
    }
    copyCut(e->Code, Code, ERROR_CODE_CHARS);
    copyCut(e->Title, Title, ERROR_TITLE_CHARS);
    copyCut(e->Text, Text, ERROR_TEXT_CHARS);
    e->Flags = Flags;
    e->Valid = 1;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetDiskActionCallback(BOOT_ERROR_PROTOCOL *This, VOID (*Function)(VOID))
{
    (VOID) This;
    gDiskActionCallback = Function;
    return EFI_SUCCESS;
}

static BOOT_ERROR_PROTOCOL gBootError = {BOOT_ERROR_REVISION, RunMenus,     BeReserved,
                                         BeReserved,          SetBootError, SetDiskActionCallback};

/* ---- OperationProgress ---- */

static UINT32 mirrorFlag(VOID) { return gMirrorEnabled ? LINE_MIRROR : 0; }

/* A wide text on the console followed by a line break. */
static VOID consoleLine(const CHAR16 *Text)
{
    if (!gST || !gST->ConOut)
        return;
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Text);
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u"\r\n");
}

/* A status text on the panel: a first character 0x80 puts the rest on line 1, 0x81 on line 2;
   any other text goes whole to line 1. */
static VOID statusLine(const CHAR16 *Text)
{
    UINT32 line = 1;
    const CHAR16 *t = Text;
    if (t[0] == 0x80)
        ++t;
    else if (t[0] == 0x81) {
        line = 2;
        ++t;
    }
    ShowLine(t, line, mirrorFlag() | LINE_DRAW | LINE_FLUSH);
}

static VOID formatWide(CHAR16 *Out, UINTN OutChars, const CHAR16 *Format, va_list Args)
{
    Out[0] = 0;
    if (Format)
        ShellVSPrint(Out, OutChars, Format, Args);
}

/* An ASCII format (at most 255 characters after formatting), then at most 99 wide characters. */
static VOID formatAscii(CHAR16 *Out, const CHAR8 *Format, va_list Args)
{
    CHAR16 wideFormat[STATUS_ASCII_CHARS + 1];
    CHAR16 full[STATUS_ASCII_CHARS + 1];
    PbAsciiToStr(Format ? Format : "", wideFormat, STATUS_ASCII_CHARS + 1);
    formatWide(full, STATUS_ASCII_CHARS + 1, wideFormat, Args);
    UINTN i = 0;
    for (; full[i] && i < STATUS_CHARS; ++i)
        Out[i] = full[i];
    Out[i] = 0;
}

static EFI_STATUS EFIAPI StatusBegin(OPERATION_PROGRESS_PROTOCOL *This, UINTN Reserved, CHAR16 *Title)
{
    (VOID) This, (VOID)Reserved;
    PreBootMenuMain();
    UINT32 m = mirrorFlag();
    ShowLine(u"                 ", 0, m | LINE_CLEAR | LINE_DRAW);
    if (Title)
        ShowLine(Title, 0, m | LINE_DRAW | LINE_INVERT);
    ShowProgress(0, 3, m | LINE_FLUSH);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StatusProgress(OPERATION_PROGRESS_PROTOCOL *This, UINTN Percent, CHAR16 *Text)
{
    (VOID) This;
    PreBootMenuMain();
    UINT32 m = mirrorFlag();
    if (Text)
        ShowLine(Text, 0, m | LINE_CLEAR | LINE_DRAW | LINE_INVERT);
    ShowProgress((UINT32)(Percent > 100 ? 100 : Percent), 3, m | LINE_FLUSH);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StatusComplete(OPERATION_PROGRESS_PROTOCOL *This)
{
    (VOID) This;
    PreBootMenuMain();
    UINT32 m = mirrorFlag();
    ClearTextRows(CANVAS_HEIGHT * 3 / 4, CANVAS_HEIGHT / 4);
    ShowLine(u"                  ", 2, m | LINE_DRAW);
    ShowLine(u"---->Complete<----", 3, m | LINE_DRAW | LINE_FLUSH);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StatusPrint(OPERATION_PROGRESS_PROTOCOL *This, CHAR16 *Format, ...)
{
    (VOID) This;
    PreBootMenuMain();
    CHAR16 t[STATUS_CHARS + 1];
    va_list a;
    va_start(a, Format);
    formatWide(t, STATUS_CHARS + 1, Format, a);
    va_end(a);
    statusLine(t);
    consoleLine(t); /* the whole text, its prefix included */
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StatusPrintAscii(OPERATION_PROGRESS_PROTOCOL *This, CHAR8 *Format, ...)
{
    (VOID) This;
    PreBootMenuMain();
    CHAR16 t[STATUS_CHARS + 1];
    va_list a;
    va_start(a, Format);
    formatAscii(t, Format, a);
    va_end(a);
    statusLine(t);
    if (!gMirrorEnabled && !MenuAccess()->RemoteAdminActive)
        consoleLine(t[0] == 0x80 || t[0] == 0x81 ? t + 1 : t);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleWrite(OPERATION_PROGRESS_PROTOCOL *This, CHAR16 *Format, ...)
{
    (VOID) This;
    CHAR16 t[STATUS_CHARS + 1];
    va_list a;
    va_start(a, Format);
    formatWide(t, STATUS_CHARS + 1, Format, a);
    va_end(a);
    consoleLine(t);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ConsoleWriteAscii(OPERATION_PROGRESS_PROTOCOL *This, CHAR8 *Format, ...)
{
    (VOID) This;
    CHAR16 t[STATUS_CHARS + 1];
    va_list a;
    va_start(a, Format);
    formatAscii(t, Format, a);
    va_end(a);
    consoleLine(t);
    return EFI_SUCCESS;
}

static OPERATION_PROGRESS_PROTOCOL gProgress = {StatusBegin,      StatusProgress, StatusComplete,   StatusPrint,
                                                StatusPrintAscii, ConsoleWrite,   ConsoleWriteAscii};

/* ---- The busy animations ---- */

static struct {
    UINT32 Period; /* 100 ns; 0: no periodic refresh */
    BOOLEAN StartImage; /* Start draws the do-not-unplug image */
    EFI_EVENT Timer;
} gAnim;

static BUSY_ANIMATION2_PROTOCOL gBusy2;

/* The timer's notification (callback level): the next image, unless the caller is drawing. */
static VOID EFIAPI animationTick(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event, (VOID)Context;
    if (RenderBusy())
        return;
    ShowImage(gBusy2.State);
}

static EFI_STATUS animationStart(VOID)
{
    ShowImage(gAnim.StartImage ? IMAGE_DO_NOT_UNPLUG : IMAGE_LOGO);
    if (gAnim.Period >= ANIMATION_STEP) {
        if (!gAnim.Timer &&
            EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, animationTick, NULL, &gAnim.Timer)))
            gAnim.Timer = NULL;
        if (gAnim.Timer)
            gBS->SetTimer(gAnim.Timer, TimerPeriodic, gAnim.Period);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS animationStop(VOID)
{
    if (gAnim.Timer) {
        gBS->CloseEvent(gAnim.Timer);
        gAnim.Timer = NULL;
    }
    ShowImage(1);
    gBusy2.State = ANIMATION_STATE_PROGRESS;
    gAnim.Period = 0;
    return EFI_SUCCESS;
}

static EFI_STATUS animationRefresh(VOID)
{
    ShowImage(gBusy2.State);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Busy1Start(BUSY_ANIMATION_PROTOCOL *This) { return (VOID)This, animationStart(); }
static EFI_STATUS EFIAPI Busy1Stop(BUSY_ANIMATION_PROTOCOL *This) { return (VOID)This, animationStop(); }
static EFI_STATUS EFIAPI Busy1Refresh(BUSY_ANIMATION_PROTOCOL *This) { return (VOID)This, animationRefresh(); }
static EFI_STATUS EFIAPI Busy1Reserved(BUSY_ANIMATION_PROTOCOL *This) { return (VOID)This, EFI_SUCCESS; }
static EFI_STATUS EFIAPI Busy2Start(BUSY_ANIMATION2_PROTOCOL *This) { return (VOID)This, animationStart(); }
static EFI_STATUS EFIAPI Busy2Stop(BUSY_ANIMATION2_PROTOCOL *This) { return (VOID)This, animationStop(); }
static EFI_STATUS EFIAPI Busy2Refresh(BUSY_ANIMATION2_PROTOCOL *This) { return (VOID)This, animationRefresh(); }
static EFI_STATUS EFIAPI Busy2Reserved(BUSY_ANIMATION2_PROTOCOL *This) { return (VOID)This, EFI_SUCCESS; }

static EFI_STATUS EFIAPI Busy2Configure(BUSY_ANIMATION2_PROTOCOL *This, UINT32 Mode, UINT32 StartImage)
{
    (VOID) This;
    if (!EFI_ERROR(PreBootMenuMain()))
        LoadImages();
    gBusy2.State = Mode ? ANIMATION_STATE_DISK : ANIMATION_STATE_PROGRESS;
    if (Mode > 0x00FFFFFFu)
        gAnim.Period = (Mode >> 24) * ANIMATION_STEP;
    gAnim.StartImage = (StartImage & 0xFF) != 0;
    return EFI_SUCCESS;
}

static BUSY_ANIMATION_PROTOCOL gBusy = {Busy1Start, Busy1Stop, Busy1Refresh, Busy1Reserved};
static BUSY_ANIMATION2_PROTOCOL gBusy2 = {
    BUSY_ANIMATION2_REVISION, Busy2Start, Busy2Stop, Busy2Refresh, Busy2Reserved, Busy2Configure,
    ANIMATION_STATE_PROGRESS};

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
    memset(&gBootError_, 0, sizeof gBootError_);
    gDiskActionCallback = NULL;
    if (gAnim.Timer && gBS)
        gBS->CloseEvent(gAnim.Timer);
    memset(&gAnim, 0, sizeof gAnim);
    gBusy2.State = ANIMATION_STATE_PROGRESS;
    MenuEngineReset();
    RenderReset();
    MenuAccessReset();
}
