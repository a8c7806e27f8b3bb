/* PanelConsoleIn ("TlviConsole Driver"): the ASIC-attached control panel (the "tlvi" child) as
   Simple Text Input for its seven keys, Graphics Output for its 160 x 64 display (drawn from an
   800 x 600 shadow buffer) and PANEL_LED_PROTOCOL for its LEDs. Every wait for the panel's
   done bit is bounded: a panel that never answers fails the operation with EFI_DEVICE_ERROR. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/ChipletIo.h"
#include "Protocol/PanelLed.h"
#include "UefiGraphics.h"

// clang-format off
#define TLVI_CONSOLE_PRIVATE_GUID {0x5AC7C987, 0xABA2, 0x4386, {0x84, 0x0D, 0x79, 0xF0, 0x26, 0x46, 0x09, 0xBF}}
// clang-format on
#define SIGNATURE_TLVI 0x69766C74u /* "tlvi" */
#define SHADOW_W 800u
#define SHADOW_H 600u
#define PANEL_W 160u
#define PANEL_H 64u
#define KEY_SLOTS 9u
#define DONE_POLLS 100000u /* 10 us apart: a second */

#define REG_SELECT 24u
#define REG_STATUS 32u
#define REG_SCAN 36u
#define REG_IDENTITY 40u
#define REG_COMMAND 44u
#define REG_ID_REQUEST 48u
#define REG_QUEUE_COUNT 52u
#define REG_QUEUE 256u

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller, Display;
    CHIPLET_IO_PROTOCOL *Io;
    EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Shadow;
    UINT32 Queued;
    UINT8 Keys[KEY_SLOTS][2]; /* pressed flag, character */
    UINT8 Head, Tail;
    CHAR16 Pressed, Pending;
    EFI_EVENT KeyTimer;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
    PANEL_LED_PROTOCOL Led;
} TLVI;

static EFI_GUID g_privateGuid = TLVI_CONSOLE_PRIVATE_GUID;
static EFI_GUID g_chipletGuid = CHIPLET_IO_PROTOCOL_GUID;
static EFI_GUID g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_textInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
static EFI_GUID g_gopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static EFI_GUID g_ledGuid = PANEL_LED_PROTOCOL_GUID;
static EFI_GUID g_presentGuid = PANEL_PRESENT_PROTOCOL_GUID;
static EFI_GUID g_tagGuid = CONSOLE_TAG_PROTOCOL_GUID;

#define CONTAINER(p, field) ((TLVI *)((UINT8 *)(p)-offsetof(TLVI, field)))

/* ---- Registers ---- */

static UINT32 rd(CHIPLET_IO_PROTOCOL *io, UINT32 reg)
{
    UINT32 v = 0;
    io->MemRead(io, CHIPLET_WIDTH_32, reg, 1, &v);
    return v;
}

static VOID wr(CHIPLET_IO_PROTOCOL *io, UINT32 reg, UINT32 v) { io->MemWrite(io, CHIPLET_WIDTH_32, reg, 1, &v); }

static EFI_STATUS waitDone(CHIPLET_IO_PROTOCOL *io)
{
    for (UINT32 i = 0; !(rd(io, REG_STATUS) & 1); ++i) {
        if (i >= DONE_POLLS)
            return EFI_DEVICE_ERROR;
        gBS->Stall(10);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS sendWord(TLVI *t, UINT16 word)
{
    wr(t->Io, REG_COMMAND, word);
    wr(t->Io, REG_SELECT, 40);
    EFI_STATUS s = waitDone(t->Io);
    wr(t->Io, REG_STATUS, 1);
    return s;
}

static EFI_STATUS flush(TLVI *t)
{
    if (!t->Queued)
        return EFI_SUCCESS;
    wr(t->Io, REG_STATUS, 1);
    wr(t->Io, REG_QUEUE_COUNT, t->Queued - 1);
    EFI_STATUS s = waitDone(t->Io);
    t->Queued = 0;
    return s;
}

static EFI_STATUS queueWord(TLVI *t, UINT16 word)
{
    UINT32 reg = REG_QUEUE + 4 * (t->Queued / 2);
    UINT32 v = rd(t->Io, reg);
    v = (t->Queued & 1) ? (v & 0x0000FFFFu) | ((UINT32)word << 16) : (v & 0xFFFF0000u) | word;
    wr(t->Io, reg, v);
    if (++t->Queued == 40)
        return flush(t);
    return EFI_SUCCESS;
}

/* ---- Graphics Output ---- */

static EFI_STATUS EFIAPI gopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
{
    TLVI *t = CONTAINER(This, Gop);
    if (ModeNumber != 0 || !SizeOfInfo || !Info)
        return EFI_INVALID_PARAMETER;
    *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)PbAlloc(sizeof **Info);
    if (!*Info)
        return EFI_OUT_OF_RESOURCES;
    memcpy(*Info, t->Info, sizeof **Info);
    *SizeOfInfo = sizeof **Info;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI gopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber)
{
    TLVI *t = CONTAINER(This, Gop);
    if (ModeNumber != 0)
        return EFI_UNSUPPORTED;
    t->Mode.Mode = 0;
    return EFI_SUCCESS;
}

/* The rows of the destination rectangle, as far as they reach the panel. */
static EFI_STATUS sendRect(TLVI *t, UINTN x, UINTN y, UINTN w, UINTN h)
{
    for (UINTN row = y; row < y + h; ++row) {
        if (x >= PANEL_W || row >= PANEL_H)
            continue;
        UINTN n = w > PANEL_W - x ? PANEL_W - x : w;
        UINT16 head[6] = {0x2000, 0x2021, (UINT16)(0x6000 | ((x + 2) & 0xFF)), (UINT16)(0x6000 | ((row + 34) & 0xFF)),
                          0x2000, 0x2022};
        EFI_STATUS s = EFI_SUCCESS;
        for (int i = 0; i < 6 && !EFI_ERROR(s); ++i)
            s = queueWord(t, head[i]);
        for (UINTN i = 0; i < n && !EFI_ERROR(s); ++i) {
            EFI_GRAPHICS_OUTPUT_BLT_PIXEL *p = &t->Shadow[row * SHADOW_W + x + i];
            UINT16 c = (UINT16)(((p->Red >> 3) << 11) | ((p->Green >> 2) << 5) | (p->Blue >> 3));
            s = queueWord(t, (UINT16)(0x6000 | (c >> 8)));
            if (!EFI_ERROR(s))
                s = queueWord(t, (UINT16)(0x6000 | (c & 0xFF)));
        }
        if (!EFI_ERROR(s))
            s = flush(t);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

static BOOLEAN inShadow(UINTN x, UINTN y, UINTN w, UINTN h)
{
    return (UINT64)x + w <= SHADOW_W && (UINT64)y + h <= SHADOW_H;
}

static EFI_STATUS EFIAPI gopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                                EFI_GRAPHICS_OUTPUT_BLT_OPERATION Op, UINTN Sx, UINTN Sy, UINTN Dx, UINTN Dy, UINTN W,
                                UINTN H, UINTN Delta)
{
    TLVI *t = CONTAINER(This, Gop);
    if (Op != EfiBltVideoFill && Op != EfiBltBufferToVideo && Op != EfiBltVideoToVideo)
        return EFI_SUCCESS; /* reading the display back is not provided */
    if (!inShadow(Dx, Dy, W, H) || (Op == EfiBltVideoToVideo && !inShadow(Sx, Sy, W, H)) ||
        (Op != EfiBltVideoToVideo && !Buffer))
        return EFI_INVALID_PARAMETER;
    EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
    UINTN stride = Delta ? Delta / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) : W;
    if (Op == EfiBltVideoFill) {
        for (UINTN y = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x)
                t->Shadow[(Dy + y) * SHADOW_W + Dx + x] = Buffer[0];
    } else if (Op == EfiBltBufferToVideo) {
        for (UINTN y = 0; y < H; ++y)
            memcpy(&t->Shadow[(Dy + y) * SHADOW_W + Dx], &Buffer[(Sy + y) * stride + Sx], W * sizeof *Buffer);
    } else if (Sy < Dy) {
        for (UINTN y = H; y-- > 0;)
            memmove(&t->Shadow[(Dy + y) * SHADOW_W + Dx], &t->Shadow[(Sy + y) * SHADOW_W + Sx], W * sizeof *Buffer);
    } else {
        for (UINTN y = 0; y < H; ++y)
            memmove(&t->Shadow[(Dy + y) * SHADOW_W + Dx], &t->Shadow[(Sy + y) * SHADOW_W + Sx], W * sizeof *Buffer);
    }
    EFI_STATUS s = sendRect(t, Dx, Dy, W, H);
    gBS->RestoreTPL(old);
    return s;
}

/* ---- LEDs ---- */

static EFI_STATUS EFIAPI ledSetState(PANEL_LED_PROTOCOL *This, UINT32 State)
{
    TLVI *t = CONTAINER(This, Led);
    static const UINT16 words[] = {0x9008, 0x9048, 0x9028, 0x9078, 0x9048, 0x9018};
    if (State >= sizeof words / sizeof words[0])
        return EFI_SUCCESS;
    sendWord(t, words[State]);
    return EFI_SUCCESS;
}

/* ---- Keys ---- */

static VOID keyPush(TLVI *t, UINT8 pressed, UINT8 ch)
{
    if ((t->Tail + 1) % KEY_SLOTS == t->Head)
        t->Head = (UINT8)((t->Head + 1) % KEY_SLOTS); /* full: the oldest goes */
    t->Keys[t->Tail][0] = pressed;
    t->Keys[t->Tail][1] = ch;
    t->Tail = (UINT8)((t->Tail + 1) % KEY_SLOTS);
}

static CHAR16 keyOf(UINT32 scan)
{
    switch (scan & 0xFFF) {
    case 0x87F: return 'M';
    case 0x8BF: return 'C';
    case 0x8DF: return 'B';
    case 0x9EF: return 'U';
    case 0x9FB: return 'D';
    case 0x9FD: return 'S';
    case 0x9FE: return 'H';
    default: return 0;
    }
}

static VOID EFIAPI keyPoll(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    TLVI *t = (TLVI *)Context;
    UINT32 status = rd(t->Io, REG_STATUS);
    if (!(status & 4))
        return;
    wr(t->Io, REG_STATUS, status);
    CHAR16 k = keyOf(rd(t->Io, REG_SCAN));
    if (k) {
        t->Pressed = k;
        keyPush(t, 1, (UINT8)k);
    } else if (t->Pressed) {
        keyPush(t, 0, (UINT8)t->Pressed);
        t->Pressed = 0;
    }
}

static VOID fetch(TLVI *t)
{
    while (!t->Pending && t->Head != t->Tail) {
        UINT8 *slot = t->Keys[t->Head];
        t->Head = (UINT8)((t->Head + 1) % KEY_SLOTS);
        if (slot[0])
            t->Pending = slot[1];
    }
}

static EFI_STATUS EFIAPI textReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended)
{
    (void)Extended;
    TLVI *t = CONTAINER(This, TextIn);
    t->Pending = 0;
    t->Head = t->Tail = 0;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI textRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
    TLVI *t = CONTAINER(This, TextIn);
    if (!Key)
        return EFI_INVALID_PARAMETER;
    fetch(t);
    if (!t->Pending)
        return EFI_NOT_READY;
    Key->ScanCode = 0;
    Key->UnicodeChar = t->Pending;
    t->Pending = 0;
    return EFI_SUCCESS;
}

static VOID EFIAPI waitForKey(EFI_EVENT Event, VOID *Context)
{
    TLVI *t = (TLVI *)Context;
    fetch(t);
    if (t->Pending)
        gBS->SignalEvent(Event);
}

/* ---- Driver binding ---- */

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    VOID *p = NULL;
    if (!EFI_ERROR(gBS->OpenProtocol(Controller, &g_privateGuid, &p, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
        return EFI_ALREADY_STARTED;
    CHIPLET_IO_PROTOCOL *io = NULL;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&path, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(s)) {
        s = EFI_UNSUPPORTED;
        if (PbIsChipletChild(path, "tlvi")) {
            wr(io, REG_ID_REQUEST, 0xF000F000u);
            if (!EFI_ERROR(waitDone(io))) {
                wr(io, REG_STATUS, 1);
                if ((rd(io, REG_IDENTITY) & 0xFF) == 1)
                    s = EFI_SUCCESS;
            }
        }
        gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
    }
    gBS->CloseProtocol(Controller, &g_chipletGuid, This->DriverBindingHandle, Controller);
    return s;
}

static const UINT16 g_setUp[] = {
    0xA000, 0x2000, 0x2007, 0x6000, 0x6000, 0x2000, 0x2000, 0x6000, 0x6001, 0x2000, 0x2002, 0x6004,
    0x6000, 0x2000, 0x2001, 0x6000, 0x6014, 0x2000, 0x2002, 0x6003, 0x6008, 0x2000, 0x200C, 0x6000,
    0x6011, 0x2000, 0x2003, 0x606C, 0x604C, 0x2000, 0x2004, 0x6004, 0x6040, 0x2000, 0x2005, 0x6000,
    0x603A, 0x2000, 0x2006, 0x6000, 0x6000, 0x2000, 0x200B, 0x6050, 0x6005, 0x2000, 0x2016, 0x6061,
    0x6022, 0x2000, 0x2017, 0x60A1, 0x6002, 0x2000, 0x2007, 0x6000, 0x6003, 0x9018,
};

static UINT32 pauseAfter(UINT32 word)
{
    switch (word) {
    case 1:
    case 5: return 100;
    case 9: return 25;
    case 13: return 50;
    case 29: return 75;
    case 41: return 250;
    default: return 0;
    }
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    TLVI *t = (TLVI *)PbAllocZero(sizeof *t);
    if (!t)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&t->Io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) {
        PbFree(t);
        return s;
    }
    t->Signature = SIGNATURE_TLVI;
    t->Controller = Controller;
    t->Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)PbAllocZero(sizeof *t->Info);
    t->Shadow = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)PbAllocZero(SHADOW_W * SHADOW_H * sizeof *t->Shadow);
    if (!t->Info || !t->Shadow) {
        s = EFI_OUT_OF_RESOURCES;
        goto fail;
    }
    t->Info->HorizontalResolution = PANEL_W;
    t->Info->VerticalResolution = PANEL_H;
    t->Info->PixelFormat = PixelRedGreenBlueReserved8BitPerColor;
    t->Info->PixelInformation.RedMask = t->Info->PixelInformation.GreenMask = t->Info->PixelInformation.BlueMask = 255;
    t->Info->PixelsPerScanLine = PANEL_W;
    t->Mode.MaxMode = 1;
    t->Mode.Mode = 0;
    t->Mode.Info = t->Info;
    t->Mode.SizeOfInfo = sizeof *t->Info;
    t->Gop.QueryMode = gopQueryMode;
    t->Gop.SetMode = gopSetMode;
    t->Gop.Blt = gopBlt;
    t->Gop.Mode = &t->Mode;
    t->Led.Revision = PANEL_LED_REVISION;
    t->Led.SetState = ledSetState;

    wr(t->Io, 0, 18);
    wr(t->Io, 20, 5);
    wr(t->Io, 8, 3030302);
    wr(t->Io, REG_SELECT, 16);
    wr(t->Io, 16, 0x804FA100u);
    wr(t->Io, REG_STATUS, 7);
    for (UINT32 i = 0; i < sizeof g_setUp / sizeof g_setUp[0]; ++i) {
        s = sendWord(t, g_setUp[i]);
        if (EFI_ERROR(s))
            goto fail;
        if (pauseAfter(i + 1))
            gBS->Stall(pauseAfter(i + 1) * 1000);
    }

    t->TextIn.Reset = textReset;
    t->TextIn.ReadKeyStroke = textRead;
    textReset(&t->TextIn, TRUE);
    s = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, waitForKey, t, &t->TextIn.WaitForKey);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, keyPoll, t, &t->KeyTimer);
    if (!EFI_ERROR(s))
        s = gBS->SetTimer(t->KeyTimer, TimerPeriodic, 10000);
    if (EFI_ERROR(s))
        goto fail;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {0xFF, 0xFF, 0xFF, 0};
    s = gopBlt(&t->Gop, &white, EfiBltVideoFill, 0, 0, 0, 0, PANEL_W, PANEL_H, 0);
    if (!EFI_ERROR(s))
        s = gBS->InstallMultipleProtocolInterfaces(&Controller, &g_privateGuid, t, &g_textInGuid, &t->TextIn,
                                                   &g_tagGuid, NULL, NULL);
    if (!EFI_ERROR(s)) {
        s = gBS->InstallMultipleProtocolInterfaces(&t->Display, &g_gopGuid, &t->Gop, &g_ledGuid, &t->Led, NULL);
        if (EFI_ERROR(s))
            gBS->UninstallMultipleProtocolInterfaces(Controller, &g_privateGuid, t, &g_textInGuid, &t->TextIn,
                                                     &g_tagGuid, NULL, NULL);
    }
    if (!EFI_ERROR(s))
        s = gBS->InstallProtocolInterface(&Controller, &g_presentGuid, EFI_NATIVE_INTERFACE, NULL);
    if (!EFI_ERROR(s))
        return EFI_SUCCESS;
fail:
    if (t->KeyTimer)
        gBS->CloseEvent(t->KeyTimer);
    if (t->TextIn.WaitForKey)
        gBS->CloseEvent(t->TextIn.WaitForKey);
    gBS->CloseProtocol(Controller, &g_chipletGuid, This->DriverBindingHandle, Controller);
    PbFree(t->Shadow);
    PbFree(t->Info);
    PbFree(t);
    return s;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)Children;
    (void)ChildHandles;
    TLVI *t = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_privateGuid, (VOID **)&t, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseEvent(t->KeyTimer);
    gBS->UninstallMultipleProtocolInterfaces(Controller, &g_privateGuid, t, &g_textInGuid, &t->TextIn, &g_tagGuid, NULL,
                                             NULL);
    gBS->UninstallMultipleProtocolInterfaces(t->Display, &g_gopGuid, &t->Gop, &g_ledGuid, &t->Led, NULL);
    gBS->CloseEvent(t->TextIn.WaitForKey);
    gBS->CloseProtocol(Controller, &g_chipletGuid, This->DriverBindingHandle, Controller);
    PbFree(t->Shadow);
    PbFree(t->Info);
    PbFree(t);
    return s;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"TlviConsole Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

static EFI_STATUS PanelConsoleInEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}

PB_MODULE_ENTRY(PanelConsoleInEntry, PB_SUBSYSTEM_BOOT_DRIVER)
