/* The preboot menus' drawing layer (see MenuRender.h). */
#include <string.h>

#include "MenuAccess.h"
#include "MenuFont.h"
#include "MenuImages.h"
#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiGraphics.h"
#include "UefiPlatform.h"

// clang-format off
#define DISPLAY_EXCLUDED_GUID {0x62BDF38A, 0xE3D5, 0x492C, {0x95, 0x0C, 0x23, 0xA7, 0xF6, 0x6E, 0x67, 0x2E}}
#define TOUCH_LAYOUT_GUID {0x5C3A766D, 0xDB82, 0x42D6, {0x9B, 0x9F, 0xE5, 0x79, 0x43, 0x40, 0x31, 0xA9}}
#define VGA_LAYOUT_GUID {0xEF20FE7E, 0xFB63, 0x46C6, {0xA3, 0xBC, 0xF9, 0xA4, 0xBB, 0xC1, 0x2A, 0x80}}
// clang-format on

#define SECTION_RAW 0x19
#define IMAGE_SLOTS 13u
#define PAL_TEXT 7
#define PAL_CELL 1
#define PAL_GREY 9
#define PAL_KEEP 10

static const UINT32 gPalette[12] = {0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000, 0x00FF00FF,
                                    0x00FFFF00, 0x00FFFFFF, 0x00FFFFFF, 0x00A0A0A0, 0x00C0C0C0, 0x000F0C03};

static const EFI_GUID gImageFiles[IMAGE_SLOTS] = {
    {0x5CF1CAC8, 0x0529, 0x4325, {0x83, 0x29, 0x32, 0x81, 0x4B, 0x87, 0x29, 0xA6}},
    {0x52C9A0CE, 0x0811, 0x4343, {0x93, 0xA2, 0xAA, 0x62, 0xCB, 0x54, 0xAF, 0x9F}},
    {0x5CF1CAC8, 0x0529, 0x4325, {0x83, 0x29, 0x32, 0x81, 0x4B, 0x87, 0x29, 0xA6}},
    {0x52C9A0CE, 0x0811, 0x4343, {0x93, 0xA2, 0xAA, 0x62, 0xCB, 0x54, 0xAF, 0x9F}},
    {0xDEBBD43E, 0xAE4F, 0x4B10, {0x84, 0x52, 0x4B, 0x53, 0x1E, 0xBE, 0xEF, 0x79}},
    {0xE0545D22, 0x063C, 0x49A2, {0xB4, 0x9F, 0x0A, 0xD1, 0xCB, 0xD7, 0x22, 0x67}},
    {0x9C5BD109, 0xA546, 0x44C7, {0xA3, 0x40, 0xC3, 0x2C, 0xB8, 0x0F, 0x9A, 0x90}},
    {0x61B9F7CF, 0xDBC9, 0x430F, {0x98, 0x14, 0x3B, 0xF9, 0xD5, 0x87, 0xCD, 0x94}},
    {0x1492AA09, 0x570C, 0x4899, {0x9F, 0x8C, 0x95, 0xCF, 0x64, 0x1C, 0x76, 0x27}},
    {0x9AD413AD, 0xEB4F, 0x4188, {0x92, 0x90, 0x0A, 0x47, 0x5F, 0x58, 0x2B, 0x2B}},
    {0xB690AED8, 0x911D, 0x41E0, {0xA6, 0x2C, 0x6B, 0x50, 0x27, 0xDF, 0x5F, 0xF7}},
    {0xDE649C1C, 0x8C69, 0x4D0A, {0xB6, 0x8F, 0x7E, 0xAF, 0x92, 0x71, 0xC9, 0x4A}},
    {0xEBDF0AD6, 0xC5B6, 0x4DA8, {0xAE, 0x2B, 0xC4, 0x0C, 0x07, 0xCA, 0x19, 0xED}},
};
/* slots holding animation containers */
static BOOLEAN isContainer(UINT32 i) { return (i >= 4 && i <= 7) || i == 9 || i == 10; }

static EFI_GUID gGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static EFI_GUID gExcludedGuid = DISPLAY_EXCLUDED_GUID;
static EFI_GUID gLedGuid = PANEL_LED_PROTOCOL_GUID;
static EFI_GUID gFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static EFI_GUID gCpuIoGuid = EFI_CPU_IO_PROTOCOL_GUID;
static EFI_GUID gTouchLayoutGuid = TOUCH_LAYOUT_GUID;
static EFI_GUID gVgaLayoutGuid = VGA_LAYOUT_GUID;

/* A picture: a bitmap in a file or decoded layout pixels. */
typedef struct {
    UINT32 Width, Height;
    const MENU_BMP *Bmp;
    const UINT32 *Pixels;
} PICTURE;

typedef struct {
    BOOLEAN Loaded;
    UINT8 *File;
    UINTN Size;
    MENU_BMP Bmp;
    MENU_ANIMATION Animation;
} IMAGE_SLOT;

typedef struct {
    BOOLEAN Started, Ready, Failed;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop;
    PANEL_LED_PROTOCOL *Led;
    UINT32 Width, Height, Kind;
    UINT32 *Draw, *Out;
    const UINT8 *Font;
    BOOLEAN ImagesLoaded;
    IMAGE_SLOT Slots[IMAGE_SLOTS];
    UINT8 *LayoutFile;
    MENU_LAYOUT Layout;
    BOOLEAN HaveLayout;
    INT32 OriginX, OriginY;
    UINT32 *LayoutPixels[MENU_LAYOUT_IMAGES];
    INT32 PressedKey; /* -1 none */
    UINT32 Frame; /* the animations' shared frame counter */
} DISPLAY;

static DISPLAY gD = {.PressedKey = -1};
/* drawing calls in progress: the animation timer skips a tick rather than draw into them */
static UINT32 gDrawing;

BOOLEAN RenderBusy(VOID) { return gDrawing != 0; }

typedef struct {
    CHAR16 Text[MIRROR_CHARS + 1];
    BOOLEAN Selected, Submenu, Used;
} MIRROR_LINE;

static MIRROR_LINE gMirror[4];
static BOOLEAN gFirstScreen;
static INT32 gDevMode = -1;

/* ---- Buffers ---- */

static UINT32 *target(VOID)
{
    /* small displays get the drawing buffer whole; larger ones the output buffer */
    return gD.Width < 320 || gD.Height < 128 ? gD.Draw : gD.Out;
}

static VOID put(UINT32 *Buf, INT32 X, INT32 Y, UINT32 Value)
{
    if (X < 0 || Y < 0 || (UINT32)X >= gD.Width || (UINT32)Y >= gD.Height)
        return;
    Buf[(UINTN)Y * gD.Width + (UINT32)X] = Value;
}

static VOID fill(UINT32 *Buf, INT32 X, INT32 Y, INT32 W, INT32 H, UINT32 Value)
{
    for (INT32 y = Y; y < Y + H; ++y)
        for (INT32 x = X; x < X + W; ++x)
            put(Buf, x, y, Value);
}

static VOID send(UINT32 *Buf)
{
    EFI_STATUS s = gD.Gop->Blt(gD.Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Buf, EfiBltBufferToVideo, 0, 0, 0, 0, gD.Width,
                               gD.Height, 0);
    if (s == EFI_NO_MEDIA) {
        gD.Failed = TRUE;
        gD.Kind = DISPLAY_OTHER;
    }
}

static VOID flushCanvas(BOOLEAN Forced)
{
    if (!gD.Ready || gD.Failed)
        return;
    if (gD.Width < 320 || gD.Height < 128 || Forced) {
        send(gD.Draw);
        return;
    }
    for (UINT32 r = 0; r <= CANVAS_HEIGHT && r < gD.Height; ++r)
        for (UINT32 c = 0; c <= CANVAS_WIDTH && c < gD.Width; ++c) {
            UINT32 v = gD.Draw[(UINTN)r * gD.Width + c];
            for (UINT32 dy = 1; dy <= 2; ++dy)
                for (UINT32 dx = 1; dx <= 2; ++dx)
                    put(gD.Out, (INT32)(2 * c + dx), (INT32)(2 * r + dy), v);
        }
    send(gD.Out);
}

VOID FlushCanvas(BOOLEAN Forced)
{
    ++gDrawing;
    flushCanvas(Forced);
    --gDrawing;
}

VOID ClearTextRows(UINT32 Y, UINT32 Height)
{
    if (gD.Ready)
        fill(gD.Draw, 0, (INT32)Y, CANVAS_WIDTH, (INT32)Height, gPalette[0]);
}

VOID ClearTextArea(VOID)
{
    if (gD.Ready)
        fill(gD.Draw, 0, 0, CANVAS_WIDTH, CANVAS_HEIGHT, gPalette[0]);
}

/* ---- Display selection ---- */

static UINT32 kindOf(UINT32 W, UINT32 H)
{
    if (W == 160 && H == 64)
        return DISPLAY_SMALL;
    if (W == 800 && H == 300)
        return DISPLAY_WIDE;
    if (W == 800 && H == 600)
        return DISPLAY_VGA;
    if (W == 480 && H == 272)
        return DISPLAY_TOUCH;
    return DISPLAY_OTHER;
}

EFI_STATUS PreBootMenuMain(VOID)
{
    if (gD.Started)
        return gD.Ready ? EFI_SUCCESS : EFI_NOT_READY;
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gGopGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s; /* no display at all: tried again at the next call */
    gD.Started = TRUE;
    EFI_HANDLE best = NULL;
    UINT32 bestHeight = 0;
    for (UINTN i = 0; i < n; ++i) {
        VOID *x = NULL;
        EFI_GRAPHICS_OUTPUT_PROTOCOL *g = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gExcludedGuid, &x)) ||
            EFI_ERROR(gBS->HandleProtocol(hs[i], &gGopGuid, (VOID **)&g)) || !g->Mode || !g->Mode->Info)
            continue;
        if (!best || g->Mode->Info->VerticalResolution > bestHeight) {
            best = hs[i];
            bestHeight = g->Mode->Info->VerticalResolution;
        }
    }
    gBS->FreePool(hs);
    if (best) {
        gBS->HandleProtocol(best, &gGopGuid, (VOID **)&gD.Gop);
        if (EFI_ERROR(gBS->HandleProtocol(best, &gLedGuid, (VOID **)&gD.Led))) {
            PbPrint("PreBootMenuMain: no panel LED on the display\n");
            gD.Led = NULL;
        }
    } else {
        s = gBS->HandleProtocol(gST->ConsoleOutHandle, &gGopGuid, (VOID **)&gD.Gop);
        if (EFI_ERROR(s))
            return s;
    }
    gD.Width = gD.Gop->Mode->Info->HorizontalResolution;
    gD.Height = gD.Gop->Mode->Info->VerticalResolution;
    gD.Kind = kindOf(gD.Width, gD.Height);
    UINTN bytes = (UINTN)gD.Width * gD.Height * 4;
    gD.Draw = PbAlloc(bytes);
    gD.Out = PbAlloc(bytes);
    if (!gD.Draw || !gD.Out)
        return EFI_OUT_OF_RESOURCES;
    gD.Font = gMenuFonts[MENU_FONT_8X13].Data;
    for (UINTN i = 0; i < (UINTN)gD.Width * gD.Height; ++i)
        gD.Draw[i] = gD.Out[i] = gPalette[7];
    gD.Ready = TRUE;
    return EFI_SUCCESS;
}

BOOLEAN DisplayReady(VOID) { return gD.Ready && !gD.Failed; }
UINT32 DisplayKind(VOID) { return gD.Ready ? gD.Kind : DISPLAY_OTHER; }
UINT32 DisplayWidth(VOID) { return gD.Width; }
PANEL_LED_PROTOCOL *DisplayLed(VOID) { return gD.Led; }

/* ---- Text ---- */

static UINT32 glyph(INT32 X, INT32 Y, UINT8 Code, UINT32 Fg, UINT32 Bg)
{
    const UINT8 *f = gD.Font, *e = f + 18 + 3 * Code;
    UINT32 h = f[16], w = e[0], rowBytes = (w + 7) / 8;
    const UINT8 *bits = f + MENU_FONT_GLYPHS + ((UINT32)e[1] << 8 | e[2]);
    for (UINT32 r = 0; r < h; ++r)
        for (UINT32 c = 0; c < w; ++c)
            put(gD.Draw, X + (INT32)c, Y + (INT32)r, bits[r * rowBytes + c / 8] & (0x80 >> (c % 8)) ? Fg : Bg);
    return w;
}

static VOID text(const CHAR8 *Text, INT32 X, INT32 Y, UINT32 Fg)
{
    for (UINTN i = 0; Text[i] && i < MENU_LINE_CHARS; ++i) {
        UINT32 w = gD.Font[18 + 3 * (UINT8)Text[i]];
        if ((UINT32)X + w > gD.Width)
            break; /* a glyph past the right edge ends the line */
        X += (INT32)glyph(X, Y, (UINT8)Text[i], Fg, gPalette[PAL_CELL]);
    }
}

static VOID invert(INT32 X, INT32 Y, INT32 W, INT32 H)
{
    for (INT32 y = Y; y < Y + H; ++y)
        for (INT32 x = X; x < X + W; ++x) {
            if (x < 0 || y < 0 || (UINT32)x >= gD.Width || (UINT32)y >= gD.Height)
                continue;
            UINT32 *p = &gD.Draw[(UINTN)y * gD.Width + (UINT32)x];
            if (*p == gPalette[PAL_TEXT])
                *p = gPalette[PAL_CELL];
            else if (*p == gPalette[PAL_CELL])
                *p = gPalette[PAL_TEXT];
            else if (*p != gPalette[PAL_KEEP])
                *p ^= 0x00FFFFFFu;
        }
}

static VOID cut(const CHAR8 *In, CHAR8 Out[MENU_LINE_CHARS + 1])
{
    UINTN n = PbAsciiLen(In);
    if (n > MENU_LINE_CHARS + 1)
        PbPrint("RenderMenuLine: String to long - Truncating (Max %d)\n", (int)MENU_LINE_CHARS);
    if (n > MENU_LINE_CHARS)
        n = MENU_LINE_CHARS;
    memcpy(Out, In, n);
    Out[n] = 0;
}

VOID RenderTextLine(const CHAR8 *Text, UINT32 Line, BOOLEAN Selected)
{
    if (!gD.Ready)
        return;
    CHAR8 t[MENU_LINE_CHARS + 1];
    cut(Text, t);
    text(t, 0, (INT32)(Line * 16 + 1), gPalette[PAL_TEXT]);
    if (Selected)
        invert(0, (INT32)(Line * 16), 148, 16);
}

VOID RenderMenuLine(const CHAR8 *Text, UINT32 Line, BOOLEAN Submenu, BOOLEAN Selected, BOOLEAN Greyed)
{
    if (!gD.Ready)
        return;
    INT32 y = (INT32)(Line * 16);
    CHAR8 t[MENU_LINE_CHARS + 1];
    cut(Text, t);
    if (Greyed) {
        /* a hatched frame around the item */
        UINT32 g = gPalette[PAL_GREY];
        for (INT32 x = 0; x < 148; ++x) {
            put(gD.Draw, x, y - 1, g);
            put(gD.Draw, x, y + 14, g);
        }
        for (INT32 k = 0; k < 148 + 16; k += 8)
            for (INT32 d = 0; d < 16; ++d)
                if (k - d >= 0 && k - d < 148)
                    put(gD.Draw, k - d, y - 1 + d, g);
    }
    text(t, 10, y + 1, Greyed ? gPalette[PAL_KEEP] : gPalette[PAL_TEXT]);
    if (Submenu) /* the submenu marker: a 7 x 7 arrow */
        for (INT32 r = 0; r < 7; ++r)
            for (INT32 c = 0; c <= (r < 4 ? r : 6 - r); ++c)
                put(gD.Draw, 1 + c, y + 4 + r, gPalette[PAL_TEXT]);
    if (Selected)
        invert(0, y, 148, 16);
}

VOID RenderScrollBar(INT32 Percent)
{
    if (!gD.Ready)
        return;
    if (Percent > 99)
        Percent = 99;
    UINT32 c = gPalette[PAL_TEXT];
    fill(gD.Draw, 149, 0, 11, 64, gPalette[0]);
    for (INT32 r = 0; r < 6; ++r)
        for (INT32 x = 154 - r; x <= 154 + r; ++x) {
            put(gD.Draw, x, r, c); /* up */
            put(gD.Draw, x, 63 - r, c); /* down */
        }
    fill(gD.Draw, 149, Percent * 38 / 100 + 8, 11, 10, c);
}

static VOID toAscii(const CHAR16 *In, CHAR8 *Out, UINTN Size)
{
    UINTN i = 0;
    for (; In && In[i] && i + 1 < Size; ++i)
        Out[i] = In[i] < 0x100 ? (CHAR8)In[i] : '?';
    Out[i] = 0;
}

static EFI_STATUS showLine(const CHAR16 *Text, UINT32 Line, UINT32 Flags)
{
    if (Line > 4)
        return EFI_INVALID_PARAMETER;
    CHAR8 a[128];
    toAscii(Text, a, sizeof a);
    if (Flags & LINE_CLEAR) {
        ClearTextArea();
        MirrorClear();
    }
    if (Flags & LINE_DRAW)
        RenderTextLine(a, Line, (Flags & LINE_INVERT) ? TRUE : FALSE);
    if (Flags & LINE_MIRROR)
        MirrorStore(Line, Text, (Flags & LINE_INVERT) ? TRUE : FALSE, FALSE, FALSE);
    if (!(Flags & (LINE_MIRROR | LINE_DRAW)) && Text)
        PbPrint("%s\n", a);
    if (Flags & (LINE_FLUSH | LINE_MIRROR_REDRAW))
        MirrorRedraw();
    if (Flags & LINE_FLUSH)
        FlushCanvas(FALSE);
    return EFI_SUCCESS;
}

static EFI_STATUS showProgress(UINT32 Percent, UINT32 Line, UINT32 Flags)
{
    if (Line > 4)
        return EFI_INVALID_PARAMETER;
    if (Percent > 99)
        Percent = 99;
    CHAR8 t[8];
    PbFormat(t, sizeof t, " %2d%%", (int)Percent);
    if (gD.Ready) {
        RenderTextLine(t, Line, FALSE);
        INT32 y = (INT32)(Line * 16 + 3);
        fill(gD.Draw, 36, y, 114, 9, gPalette[0]);
        fill(gD.Draw, 36, y, (INT32)((Percent * 114 + 50) / 100), 9, gPalette[PAL_TEXT]);
        for (INT32 x = 36; x < 36 + 114; ++x) {
            put(gD.Draw, x, y, gPalette[PAL_TEXT]);
            put(gD.Draw, x, y + 8, gPalette[PAL_TEXT]);
        }
        for (INT32 k = 0; k < 9; ++k) {
            put(gD.Draw, 36, y + k, gPalette[PAL_TEXT]);
            put(gD.Draw, 36 + 113, y + k, gPalette[PAL_TEXT]);
        }
    }
    if (Flags & LINE_MIRROR) {
        CHAR16 w[8];
        PbAsciiToStr(t, w, 8);
        MirrorStore(3, w, FALSE, FALSE, FALSE);
        MirrorRedraw();
    }
    if (Flags & LINE_FLUSH)
        FlushCanvas(FALSE);
    return EFI_SUCCESS;
}

EFI_STATUS ShowLine(const CHAR16 *Text, UINT32 Line, UINT32 Flags)
{
    ++gDrawing;
    EFI_STATUS s = showLine(Text, Line, Flags);
    --gDrawing;
    return s;
}

EFI_STATUS ShowProgress(UINT32 Percent, UINT32 Line, UINT32 Flags)
{
    ++gDrawing;
    EFI_STATUS s = showProgress(Percent, Line, Flags);
    --gDrawing;
    return s;
}

/* ---- Images ---- */

static EFI_STATUS readRaw(const EFI_GUID *Name, UINT8 **Data, UINTN *Size)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gFv2Guid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && EFI_ERROR(s); ++i) {
        EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = NULL;
        UINT32 auth = 0;
        *Data = NULL;
        *Size = 0;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gFv2Guid, (VOID **)&fv)))
            s = fv->ReadSection(fv, Name, SECTION_RAW, 0, (VOID **)Data, Size, &auth);
    }
    gBS->FreePool(hs);
    return s;
}

static VOID loadLayout(VOID)
{
    const EFI_GUID *name = gD.Kind == DISPLAY_TOUCH ? &gTouchLayoutGuid
                           : gD.Kind == DISPLAY_VGA ? &gVgaLayoutGuid
                                                    : NULL;
    if (!name)
        return;
    UINTN size = 0;
    EFI_STATUS s = readRaw(name, &gD.LayoutFile, &size);
    if (!EFI_ERROR(s))
        s = MenuLayoutParse(gD.LayoutFile, size, &gD.Layout);
    for (UINT32 i = 0; !EFI_ERROR(s) && i < gD.Layout.ImageCount; ++i) {
        const MENU_LAYOUT_IMAGE *im = &gD.Layout.Images[i];
        gD.LayoutPixels[i] = PbAlloc((UINTN)im->Width * im->Height * 4);
        s = gD.LayoutPixels[i] ? MenuLayoutDecode(im, gD.LayoutPixels[i]) : EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(s)) {
        PbPrint("Could not load virtual keyboard.\n");
        for (UINT32 i = 0; i < MENU_LAYOUT_IMAGES; ++i) {
            PbFree(gD.LayoutPixels[i]);
            gD.LayoutPixels[i] = NULL;
        }
        return;
    }
    gD.HaveLayout = TRUE;
    if (gD.Kind == DISPLAY_TOUCH) {
        gD.OriginX = gD.OriginY = 1;
    } else {
        gD.OriginX = gD.OriginY = (INT32)(gD.Width / 2 + 20);
    }
}

VOID LoadImages(VOID)
{
    if (!gD.Ready || gD.ImagesLoaded)
        return;
    gD.ImagesLoaded = TRUE;
    for (UINT32 i = 0; i < IMAGE_SLOTS; ++i) {
        IMAGE_SLOT *slot = &gD.Slots[i];
        EFI_STATUS s = readRaw(&gImageFiles[i], &slot->File, &slot->Size);
        if (!EFI_ERROR(s))
            s = isContainer(i) ? MenuAnimationParse(slot->File, slot->Size, &slot->Animation)
                               : MenuBmpParse(slot->File, slot->Size, &slot->Bmp);
        if (EFI_ERROR(s)) {
            PbPrint("GetBmpFromFV: Could not load Index %d : Status = %s\n", (int)i, PbStatusName(s));
            continue;
        }
        slot->Loaded = TRUE;
    }
    loadLayout();
}

BOOLEAN KeyboardLoaded(VOID) { return gD.HaveLayout; }

static UINT32 pictureAt(const PICTURE *P, UINT32 X, UINT32 Y)
{
    return P->Bmp ? MenuBmpPixel(P->Bmp, X, Y) : P->Pixels[(UINTN)Y * P->Width + X];
}

static EFI_STATUS drawPicture(UINT32 *Buf, const PICTURE *P, INT32 X, INT32 Y)
{
    if (!P->Width)
        return EFI_INVALID_PARAMETER; /* an empty slot */
    if (X > 800 || Y > 600)
        return EFI_INVALID_PARAMETER;
    for (UINT32 y = 0; y < P->Height; ++y)
        for (UINT32 x = 0; x < P->Width; ++x)
            put(Buf, X + (INT32)x, Y + (INT32)y, pictureAt(P, x, y));
    return EFI_SUCCESS;
}

static PICTURE single(UINT32 Slot)
{
    PICTURE p = {0, 0, NULL, NULL};
    if (gD.Slots[Slot].Loaded && !isContainer(Slot)) {
        p.Bmp = &gD.Slots[Slot].Bmp;
        p.Width = p.Bmp->Width;
        p.Height = p.Bmp->Height;
    }
    return p;
}

static PICTURE frameOf(UINT32 Slot, UINT32 Frame)
{
    PICTURE p = {0, 0, NULL, NULL};
    const IMAGE_SLOT *s = &gD.Slots[Slot];
    if (s->Loaded && isContainer(Slot) && Frame < s->Animation.Count) {
        p.Bmp = &s->Animation.Frames[Frame];
        p.Width = p.Bmp->Width;
        p.Height = p.Bmp->Height;
    }
    return p;
}

static PICTURE layoutPicture(UINT32 Id)
{
    PICTURE p = {0, 0, NULL, NULL};
    for (UINT32 i = 0; gD.HaveLayout && i < gD.Layout.ImageCount; ++i)
        if (gD.Layout.Images[i].Id == Id) {
            p.Width = gD.Layout.Images[i].Width;
            p.Height = gD.Layout.Images[i].Height;
            p.Pixels = gD.LayoutPixels[i];
        }
    return p;
}

/* Logo frame F (0 to 3 the fill stages, 4 the energy label, 5 the do-not-unplug image). */
static PICTURE logoFrame(UINT32 F)
{
    static const UINT32 touchIds[6] = {5, 6, 7, 8, 2, 3};
    switch (gD.Kind) {
    case DISPLAY_SMALL: return frameOf(9, F);
    case DISPLAY_WIDE: return frameOf(10, F);
    case DISPLAY_VGA: {
        PICTURE p = frameOf(10, F);
        return p.Width || F != 0 ? p : single(12);
    }
    case DISPLAY_TOUCH: return layoutPicture(touchIds[F]);
    default: {
        PICTURE none = {0, 0, NULL, NULL};
        return none;
    }
    }
}

static UINT32 energyVariant(VOID)
{
    EFI_GUID logo;
    PvVendorGuid(PvLogoVendor, &logo);
    UINT32 v = 0;
    UINTN n = sizeof v;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"CREngyLogo", &logo, NULL, &n, &v)) || n != sizeof v)
        return 0;
    return v > 2 ? 1 : v;
}

static EFI_STATUS drawLogo(UINT32 Kind)
{
    UINT32 *buf = target();
    BOOLEAN panel = gD.Kind != DISPLAY_VGA;
    if (panel)
        fill(buf, 0, 0, (INT32)gD.Width, (INT32)gD.Height, gPalette[7]);
    EFI_STATUS s;
    if (Kind == IMAGE_DO_NOT_UNPLUG) {
        PICTURE unplug = logoFrame(5), logo = logoFrame(0);
        s = drawPicture(buf, &unplug, 0, panel ? 0 : 150);
        INT32 ly = panel ? 0 : (INT32)(600 - logo.Height) / 3;
        if (!EFI_ERROR(s))
            s = drawPicture(buf, &logo, (INT32)(gD.Width / 2) - (INT32)(logo.Width / 2), ly);
    } else {
        PICTURE logo = logoFrame(Kind);
        UINT32 variant = energyVariant();
        INT32 centre = (INT32)(variant && panel ? gD.Width / 4 : gD.Width / 2);
        INT32 y = panel ? 0 : (INT32)(600 - logo.Height) / 3;
        s = drawPicture(buf, &logo, centre - (INT32)(logo.Width / 2), y);
        if (!EFI_ERROR(s) && variant) {
            PICTURE label = logoFrame(4);
            s = drawPicture(buf, &label, (INT32)gD.Width - (INT32)label.Width, y);
        }
    }
    send(buf); /* the logo goes out as it is, never doubled */
    return s;
}

static EFI_STATUS drawAnimation(UINT32 Kind)
{
    BOOLEAN small = gD.Kind == DISPLAY_SMALL;
    UINT32 slot = Kind == IMAGE_DISK_ANALYSIS ? (small ? 4 : 5) : (small ? 6 : 7);
    INT32 x, y;
    if (Kind == IMAGE_DISK_ANALYSIS) {
        static const INT32 pos[5][2] = {{120, 10}, {600, 125}, {600, 275}, {0, 0}, {372, 111}};
        x = pos[gD.Kind][0];
        y = pos[gD.Kind][1];
    } else {
        static const INT32 pos[5][2] = {{40, 46}, {190, 247}, {190, 397}, {0, 0}, {30, 200}};
        x = pos[gD.Kind][0];
        y = pos[gD.Kind][1];
    }
    const IMAGE_SLOT *s = &gD.Slots[slot];
    if (!s->Loaded)
        return EFI_INVALID_PARAMETER;
    gD.Frame = (gD.Frame + 1) % s->Animation.Count;
    PICTURE p = frameOf(slot, gD.Frame);
    EFI_STATUS st = drawPicture(target(), &p, x, y);
    if (target() == gD.Out)
        send(gD.Out);
    else
        FlushCanvas(FALSE);
    return st;
}

static EFI_STATUS showImage(UINT32 Kind)
{
    if (!gD.Ready || gD.Failed || gD.Kind == DISPLAY_OTHER)
        return EFI_INVALID_PARAMETER;
    LoadImages();
    if (Kind <= IMAGE_DO_NOT_UNPLUG)
        return drawLogo(Kind);
    if (Kind == IMAGE_DISK_ANALYSIS || Kind == IMAGE_PROGRESS)
        return drawAnimation(Kind);
    /* the plain logo */
    PICTURE p = gD.Kind == DISPLAY_TOUCH ? layoutPicture(4) : single(gD.Kind == DISPLAY_SMALL ? 0 : 1);
    drawPicture(target(), &p, 0, gD.Kind == DISPLAY_VGA ? 150 : 0);
    send(target());
    return EFI_INVALID_PARAMETER;
}

EFI_STATUS ShowImage(UINT32 Kind)
{
    ++gDrawing;
    EFI_STATUS s = showImage(Kind);
    --gDrawing;
    return s;
}

VOID ShowHelpHint(VOID)
{
    if (!DisplayReady())
        return;
    LoadImages();
    PICTURE p = {0, 0, NULL, NULL};
    if (gD.Kind == DISPLAY_WIDE)
        p = single(8);
    else if ((gD.Kind == DISPLAY_VGA || gD.Kind == DISPLAY_TOUCH) && !gD.HaveLayout)
        p = single(11);
    if (p.Width)
        drawPicture(target(), &p, (INT32)gD.Width - (INT32)p.Width + 3, (INT32)gD.Height - (INT32)p.Height - 1);
}

/* ---- Touch ---- */

static INT32 keyAt(INT32 X, INT32 Y)
{
    for (UINT32 i = 0; i < gD.Layout.KeyCount; ++i) {
        const MENU_KEY_RECT *k = &gD.Layout.Keys[i];
        if (X >= k->Left && X < k->Right && Y >= k->Top && Y < k->Bottom)
            return (INT32)i;
    }
    return -1;
}

/* Draws key K's rectangle from the keyboard's normal (0) or pressed (1) image. */
static VOID drawKey(INT32 K, UINT32 Image)
{
    PICTURE p = layoutPicture(Image);
    if (K < 0 || !p.Width)
        return;
    const MENU_KEY_RECT *k = &gD.Layout.Keys[K];
    UINT32 *buf = target();
    for (INT32 y = k->Top; y < k->Bottom; ++y)
        for (INT32 x = k->Left; x < k->Right; ++x)
            if (x >= 0 && y >= 0 && (UINT32)x < p.Width && (UINT32)y < p.Height)
                put(buf, gD.OriginX + x, gD.OriginY + y, pictureAt(&p, (UINT32)x, (UINT32)y));
    send(buf);
}

BOOLEAN TouchKey(UINT32 X, UINT32 Y, BOOLEAN Down, CHAR16 *Key)
{
    if (!gD.HaveLayout)
        return FALSE;
    INT32 k = keyAt((INT32)X - gD.OriginX, (INT32)Y - gD.OriginY);
    if (Down) {
        if (k != gD.PressedKey) {
            drawKey(gD.PressedKey, 0);
            drawKey(k, 1);
            gD.PressedKey = k;
        }
        return FALSE;
    }
    INT32 was = gD.PressedKey;
    drawKey(was, 0);
    gD.PressedKey = -1;
    if (was < 0 || k != was)
        return FALSE;
    *Key = gD.Layout.Keys[was].Code;
    return TRUE;
}

/* ---- The console mirror ---- */

static UINTN iconText(CHAR16 C, CHAR16 *Out)
{
    static const struct {
        CHAR16 code;
        const CHAR16 *text;
    } icons[] = {{1, u"[ ]"}, {2, u"[x]"}, {12, u"( )"}, {13, u"(o)"}, {3, u"P"}, {4, u"F"},
                 {5, u"W"},   {6, u"U"},   {7, u"D"},    {8, u">"},    {9, u"v"}};
    for (UINTN i = 0; i < sizeof icons / sizeof icons[0]; ++i)
        if (icons[i].code == C) {
            UINTN n = PbStrLen(icons[i].text);
            memcpy(Out, icons[i].text, n * sizeof(CHAR16));
            return n;
        }
    Out[0] = C;
    return 1;
}

VOID MirrorStore(UINT32 Line, const CHAR16 *Text, BOOLEAN Selected, BOOLEAN Submenu, BOOLEAN MenuMode)
{
    if (Line > 3)
        return;
    MIRROR_LINE *m = &gMirror[Line];
    CHAR16 buf[4];
    UINTN at = 0;
    if (MenuMode) /* the item's mark comes first: "+" for a submenu */
        m->Text[at++] = Submenu ? u'+' : u' ';
    for (UINTN i = 0; Text && Text[i] && at < MIRROR_CHARS; ++i) {
        UINTN n = iconText(Text[i], buf);
        for (UINTN k = 0; k < n && at < MIRROR_CHARS; ++k)
            m->Text[at++] = buf[k];
    }
    while (at < MIRROR_CHARS)
        m->Text[at++] = u' ';
    m->Text[MIRROR_CHARS] = 0;
    m->Selected = Selected;
    m->Submenu = Submenu;
    m->Used = TRUE;
}

VOID MirrorStoreAscii(UINT32 Line, const CHAR8 *Text, BOOLEAN Selected, BOOLEAN Submenu, BOOLEAN MenuMode)
{
    CHAR16 w[MIRROR_CHARS * 2 + 2];
    PbAsciiToStr(Text, w, sizeof w / sizeof w[0]);
    MirrorStore(Line, w, Selected, Submenu, MenuMode);
}

VOID MirrorClear(VOID) { memset(gMirror, 0, sizeof gMirror); }

VOID MirrorFirstScreen(VOID) { gFirstScreen = TRUE; }

const CHAR16 *MirrorLine(UINT32 Line) { return Line < 4 && gMirror[Line].Used ? gMirror[Line].Text : NULL; }

BOOLEAN DevelopmentMode(VOID)
{
    if (gDevMode < 0) {
        EFI_GUID g;
        PvVendorGuid(PvDriveLockVendor, &g);
        UINT8 b = 0;
        UINTN n = 0;
        EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"DevMode", &g, NULL, &n, &b);
        gDevMode = s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL;
    }
    return gDevMode ? TRUE : FALSE;
}

VOID MirrorRedraw(VOID)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o = gST->ConOut;
    if (!o)
        return;
    BOOLEAN remote = MenuAccess()->RemoteAdminActive;
    if (!DevelopmentMode())
        o->ClearScreen(o);
    if (gFirstScreen && !remote) {
        o->SetCursorPosition(o, 0, 4);
        o->OutputString(o, (CHAR16 *)u"Press Ctrl-F to break into EFI Shell");
    }
    gFirstScreen = FALSE;
    UINTN cols = 80, rows = 25;
    for (UINT32 m = 0; o->Mode && m < (UINT32)o->Mode->MaxMode; ++m) {
        UINTN c = 0, r = 0;
        if (!EFI_ERROR(o->QueryMode(o, m, &c, &r))) {
            cols = c;
            rows = r;
        }
    }
    if (!remote)
        o->SetCursorPosition(o, 0, rows - 1);
    for (UINT32 i = 0; i < 4; ++i) {
        MIRROR_LINE *m = &gMirror[i];
        if (!m->Used) {
            for (UINTN k = 0; k < MIRROR_CHARS; ++k)
                m->Text[k] = u' ';
            m->Text[MIRROR_CHARS] = 0;
            m->Selected = FALSE;
        }
        if (remote)
            o->SetCursorPosition(o, (cols - MIRROR_CHARS) / 2, rows / 2 - 2 + i);
        o->SetAttribute(o, m->Selected ? 0x79 : 0x1F);
        o->OutputString(o, m->Text);
        o->SetAttribute(o, 0x0E);
        if (!remote)
            o->OutputString(o, (CHAR16 *)u"\r\n");
    }
    if (remote) {
        o->SetAttribute(o, 0x0E);
        o->SetCursorPosition(o, (cols - MIRROR_CHARS) / 2, 0);
        o->OutputString(o, (CHAR16 *)u"   QV Remote Admin");
        o->SetCursorPosition(o, 0, rows - 1);
        o->OutputString(o, (CHAR16 *)u"       h:help     c:cancel     <-:back     UP     DOWN     ENTER");
    }
    o->SetCursorPosition(o, 0, rows - 1);
}

/* ---- The board ---- */

static EFI_CPU_IO_PROTOCOL *cpuIo(VOID)
{
    EFI_CPU_IO_PROTOCOL *io = NULL;
    return EFI_ERROR(gBS->LocateProtocol(&gCpuIoGuid, NULL, (VOID **)&io)) ? NULL : io;
}

static UINT32 gpioBase(EFI_CPU_IO_PROTOCOL *io)
{
    UINT32 base = 0;
    io->Mem.Read(io, EfiCpuIoWidthUint32, 0xE0000000ull + (31u << 15) + 0x48, 1, &base);
    return base & ~1u;
}

UINT16 QueryBoardId(VOID)
{
    EFI_CPU_IO_PROTOCOL *io = cpuIo();
    if (!io)
        return 0x100;
    UINT32 level = 0;
    io->Io.Read(io, EfiCpuIoWidthUint32, gpioBase(io) + 0x0C, 1, &level);
    return (UINT16)(0x100 | ((level >> 2) & 0x0F));
}

VOID GpioOutputLow(UINT32 Pin)
{
    EFI_CPU_IO_PROTOCOL *io = cpuIo();
    if (!io)
        return;
    UINT32 base = gpioBase(io), v = 0;
    /* use select (0x00) on, I/O select (0x04) output, level (0x0C) low */
    io->Io.Read(io, EfiCpuIoWidthUint32, base, 1, &v);
    v |= 1u << Pin;
    io->Io.Write(io, EfiCpuIoWidthUint32, base, 1, &v);
    io->Io.Read(io, EfiCpuIoWidthUint32, base + 0x04, 1, &v);
    v &= ~(1u << Pin);
    io->Io.Write(io, EfiCpuIoWidthUint32, base + 0x04, 1, &v);
    io->Io.Read(io, EfiCpuIoWidthUint32, base + 0x0C, 1, &v);
    v &= ~(1u << Pin);
    io->Io.Write(io, EfiCpuIoWidthUint32, base + 0x0C, 1, &v);
}

VOID RenderReset(VOID)
{
    memset(&gD, 0, sizeof gD);
    gD.PressedKey = -1;
    MirrorClear();
    gFirstScreen = FALSE;
    gDevMode = -1;
    gDrawing = 0;
}

VOID RepaintBackground(VOID)
{
    if (!DisplayReady())
        return;
    fill(gD.Draw, 0, 0, (INT32)gD.Width, (INT32)gD.Height, gPalette[0]);
    fill(gD.Out, 0, 0, (INT32)gD.Width, (INT32)gD.Height, gPalette[0]);
    FlushCanvas(TRUE);
}
