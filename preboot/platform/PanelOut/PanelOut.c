/* PanelOut ("Glimmet Out Driver"): the display of the USB-attached control panel (interface 1 of
   the device 0x03EB/0x6119) as Graphics Output, by ASCII command lines and pixel data on its bulk
   endpoint, and its LEDs and backlight as PANEL_LED_PROTOCOL. No frame buffer is kept. A Blt
   whose buffer rows are Delta bytes apart sends the rectangle's pixels as the panel expects them,
   row after row. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/PanelLed.h"
#include "UefiGraphics.h"
#include "UefiPlatform.h"

// clang-format off
#define GLIMMET_OUT_PRIVATE_GUID {0x2C1E1F0B, 0x64A1, 0x4C9B, {0x9E, 0x35, 0x7D, 0x41, 0x8A, 0x02, 0xC6, 0x5E}}
// clang-format on
#define SIGNATURE_SPCO 0x6F637073u /* "spco" */
#define PANEL_VENDOR 0x03EB
#define PANEL_PRODUCT 0x6119
// In milliseconds, as the USB transfer calls take it.
#define TRANSFER_TIMEOUT 300u
// Largest single bulk transfer of pixel data: 128 pixels of 4 bytes.
#define CHUNK 512u

// State of one bound display, allocated in bindingStart and freed in bindingStop. Both protocols
// handed out are embedded in it, and CONTAINER leads from them back to it.
typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    EFI_USB_IO_PROTOCOL *Usb;
    EFI_USB_ENDPOINT_DESCRIPTOR Endpoint[2];
    EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
    PANEL_LED_PROTOCOL Led;
} PANEL_OUT;

static EFI_GUID g_privateGuid = GLIMMET_OUT_PRIVATE_GUID;
static EFI_GUID g_usbGuid = EFI_USB_IO_PROTOCOL_GUID;
static EFI_GUID g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_gopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static EFI_GUID g_ledGuid = PANEL_LED_PROTOCOL_GUID;
// These are shared by the whole driver and not kept per PANEL_OUT. While g_gone is set, drawing,
// LED calls and send answer EFI_NO_MEDIA instead of touching the USB protocol.
static BOOLEAN g_gone, g_backlightSent;

// Only pointer arithmetic: nothing is read from the structure, so callers can still test g_gone
// before they use the result.
#define CONTAINER(p, field) ((PANEL_OUT *)((UINT8 *)(p)-offsetof(PANEL_OUT, field)))

static EFI_STATUS send(PANEL_OUT *o, const VOID *data, UINTN size)
{
    if (g_gone)
        return EFI_NO_MEDIA;
    // A copy, because UsbBulkTransfer writes the number of bytes moved back through this pointer.
    UINTN n = size;
    UINT32 status = 0;
    return o->Usb->UsbBulkTransfer(o->Usb, o->Endpoint[0].EndpointAddress, (VOID *)data, &n, TRANSFER_TIMEOUT, &status);
}

// Lets the compiler check the arguments from the fourth on against the format, which is the third.
static EFI_STATUS sendLine(PANEL_OUT *o, UINTN bufferSize, const CHAR8 *format, ...)
    __attribute__((format(printf, 3, 4)));
static EFI_STATUS sendLine(PANEL_OUT *o, UINTN bufferSize, const CHAR8 *format, ...)
{
    CHAR8 line[80];
    va_list ap;
    va_start(ap, format);
    // The limit is the smaller of bufferSize and the 80 bytes of line, so a caller can ask for
    // less room but never for more than there is.
    PbVFormat(line, bufferSize < sizeof line ? bufferSize : sizeof line, format, ap);
    va_end(ap);
    // The terminator is not sent; the newline in each format ends the command.
    return send(o, line, PbAsciiLen(line));
}

/* ---- Graphics Output ---- */

static EFI_STATUS EFIAPI gopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
{
    PANEL_OUT *o = CONTAINER(This, Gop);
    // MaxMode is 1, so only mode 0 passes.
    if (!SizeOfInfo || !Info || ModeNumber >= o->Mode.MaxMode)
        return EFI_INVALID_PARAMETER;
    *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)PbAlloc(sizeof **Info);
    if (!*Info)
        return EFI_OUT_OF_RESOURCES;
    // The caller gets a copy of its own and can change or free it without touching o->Info.
    memcpy(*Info, &o->Info, sizeof **Info);
    *SizeOfInfo = sizeof **Info;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI gopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber)
{
    PANEL_OUT *o = CONTAINER(This, Gop);
    if (ModeNumber >= o->Mode.MaxMode)
        return EFI_UNSUPPORTED;
    // Selecting the current mode again does nothing. bindingStart first stores a number that is no
    // valid mode, so that its own call gets past this test.
    if (ModeNumber == o->Mode.Mode)
        return EFI_SUCCESS;
    o->Mode.Mode = ModeNumber;
    o->Mode.Info = &o->Info;
    o->Mode.SizeOfInfo = sizeof o->Info;
    return EFI_SUCCESS;
}

// Sends the pixel data that follows a scrn command, w * h * 4 bytes in pieces of at most CHUNK. It
// stops at the first piece that fails, since the rest would no longer line up with the rectangle.
static VOID sendPixels(PANEL_OUT *o, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer, UINTN sx, UINTN sy, UINTN w, UINTN h,
                       UINTN delta)
{
    // Delta is in bytes and stride in pixels: a Delta of 12 gives 3. A Delta of 0 means rows
    // packed at the rectangle's own width.
    UINTN stride = delta ? delta / sizeof *buffer : w;
    UINT64 total = (UINT64)w * h * sizeof *buffer;
    if (stride == w) {
        /* one run straight from the caller's buffer */
        const UINT8 *p = (const UINT8 *)&buffer[sy * w + sx];
        for (UINT64 done = 0; done < total;) {
            // 200 x 2 pixels are 1600 bytes and go out as 512, 512, 512 and 64.
            UINT64 n = total - done > CHUNK ? CHUNK : total - done;
            if (EFI_ERROR(send(o, p + done, (UINTN)n)))
                return;
            done += n;
        }
        return;
    }
    /* rows apart in the buffer: gathered, then sent the same way */
    UINT8 chunk[CHUNK];
    // Carries over from row to row, so pieces do not end at row ends. With 100 pixels a row, row 0
    // puts in 400 bytes, the first 112 of row 1 complete a piece of 512, and 288 are left.
    UINTN fill = 0;
    for (UINTN row = 0; row < h; ++row) {
        // Rows are stride pixels apart, but only w of them are copied, so the gap between rows is
        // never sent.
        const UINT8 *p = (const UINT8 *)&buffer[(sy + row) * stride + sx];
        for (UINTN i = 0; i < w * sizeof *buffer; ++i) {
            chunk[fill++] = p[i];
            if (fill == CHUNK) {
                if (EFI_ERROR(send(o, chunk, fill)))
                    return;
                fill = 0;
            }
        }
    }
    // The last piece is usually short; when the total is a multiple of 512 there is none.
    if (fill)
        send(o, chunk, fill);
}

static EFI_STATUS EFIAPI gopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                                EFI_GRAPHICS_OUTPUT_BLT_OPERATION Op, UINTN Sx, UINTN Sy, UINTN Dx, UINTN Dy, UINTN W,
                                UINTN H, UINTN Delta)
{
    PANEL_OUT *o = CONTAINER(This, Gop);
    if (g_gone)
        return EFI_NO_MEDIA;
    // Only these two operations read from Buffer; a video to video copy may pass NULL.
    if ((Op == EfiBltVideoFill || Op == EfiBltBufferToVideo) && !Buffer)
        return EFI_INVALID_PARAMETER;
    // A command line and its pixels must reach the panel back to back. At TPL_NOTIFY no event
    // callback of that level or below can slip a command of its own in between.
    EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
    if (Op == EfiBltVideoFill) {
        UINT32 px;
        // The pixel's four bytes are taken as one number: blue 0x10, green 0x20, red 0xF8 and
        // reserved 0 become 0x00F82010, sent in decimal as 16261136.
        memcpy(&px, Buffer, 4);
        // Needs the full 80 bytes: five numbers of up to 11 characters, their spaces, "fill", the
        // newline and the terminator come to 66, more than the 64 used for shorter commands.
        sendLine(o, 80, "%d %d %d %d %d fill\n", (INT32)Dx, (INT32)Dy, (INT32)W, (INT32)H, (INT32)px);
    } else if (Op == EfiBltBufferToVideo) {
        // The pixels follow only if the command went out; otherwise the panel would get raw data
        // with no command to explain it.
        if (!EFI_ERROR(sendLine(o, 64, "%d %d %d %d 32 scrn\n", (INT32)Dx, (INT32)Dy, (INT32)W, (INT32)H)))
            sendPixels(o, Buffer, Sx, Sy, W, H, Delta);
    } else if (Op == EfiBltVideoToVideo) {
        // The longest command: six numbers of up to 11 characters bring it to 77 bytes with the
        // terminator.
        sendLine(o, 80, "%d %d %d %d %d %d v2v\n", (INT32)Sx, (INT32)Sy, (INT32)Dx, (INT32)Dy, (INT32)W, (INT32)H);
    }
    gBS->RestoreTPL(old);
    return EFI_SUCCESS;
}

/* ---- LEDs and backlight ---- */

static EFI_STATUS EFIAPI ledSetState(PANEL_LED_PROTOCOL *This, UINT32 State)
{
    PANEL_OUT *o = CONTAINER(This, Led);
    if (g_gone)
        return EFI_NO_MEDIA;
    // The backlight command goes out once, ahead of the first LED command, whatever state is asked
    // for.
    if (!g_backlightSent) {
        sendLine(o, 64, "0 backlight\n");
        g_backlightSent = TRUE;
    }
    // For each state, the number pairs of its nled commands in sending order. State 0 sends "1 3
    // nled", "1 0 nled" and "1 2 nled"; states 1 and 4 are the same.
    static const UINT8 lines[6][3][2] = {
        {{1, 3}, {1, 0}, {1, 2}}, {{0, 3}}, {{0, 2}}, {{0, 3}, {0, 0}, {0, 2}}, {{0, 3}}, {{0, 0}},
    };
    // Shorter rows of the table are filled up with zeros, and {0, 0} is also a real entry, so the
    // number of pairs in use has to be kept apart.
    static const UINT8 counts[6] = {3, 1, 1, 3, 1, 1};
    // Must come before the tables are indexed. An unknown state counts as success and sends no LED
    // command.
    if (State >= 6)
        return EFI_SUCCESS;
    for (UINT8 i = 0; i < counts[State]; ++i)
        if (EFI_ERROR(sendLine(o, 64, "%d %d nled\n", lines[State][i][0], lines[State][i][1])))
            break;
    return EFI_SUCCESS;
}

/* ---- Driver binding ---- */

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    EFI_USB_IO_PROTOCOL *usb = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_usbGuid, (VOID **)&usb, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    EFI_USB_DEVICE_DESCRIPTOR dev;
    EFI_USB_INTERFACE_DESCRIPTOR itf;
    // The interface number is what sets this driver apart from the one for the keys, which takes
    // interface 0 of the same device.
    if (EFI_ERROR(usb->UsbGetDeviceDescriptor(usb, &dev)) || dev.IdVendor != PANEL_VENDOR ||
        dev.IdProduct != PANEL_PRODUCT || EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &itf)) ||
        itf.InterfaceNumber != 1)
        s = EFI_UNSUPPORTED;
    // Closed whatever the outcome, because bindingStart opens it again BY_DRIVER.
    gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
    return s;
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    PANEL_OUT *o = (PANEL_OUT *)PbAllocZero(sizeof *o);
    if (!o)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_usbGuid, (VOID **)&o->Usb, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&o->Path, This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s)) {
        gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
        PbFree(o);
        g_gone = TRUE;
        return s;
    }
    o->Signature = SIGNATURE_SPCO;
    o->Controller = Controller;
    o->Info.Version = 0;
    o->Info.HorizontalResolution = 800;
    // The height depends on the board: 600 lines for id 0x105 and 300 for the others, both 800
    // pixels wide.
    o->Info.VerticalResolution = PbBoardId() == 0x105 ? 600 : 300;
    o->Info.PixelFormat = PixelRedGreenBlueReserved8BitPerColor;
    o->Info.PixelInformation.RedMask = o->Info.PixelInformation.GreenMask = o->Info.PixelInformation.BlueMask = 255;
    o->Info.PixelsPerScanLine = 800;
    // The frame buffer fields of Mode keep the zeros of PbAllocZero, so clients have to draw
    // through Blt.
    o->Mode.MaxMode = 1;
    // Any number other than 0 will do: the gopSetMode call below would otherwise return early as
    // "already set".
    o->Mode.Mode = 99;
    o->Mode.Info = &o->Info;
    o->Mode.SizeOfInfo = sizeof o->Info;
    o->Gop.QueryMode = gopQueryMode;
    o->Gop.SetMode = gopSetMode;
    o->Gop.Blt = gopBlt;
    o->Gop.Mode = &o->Mode;
    gopSetMode(&o->Gop, 0);
    o->Led.Revision = PANEL_LED_REVISION;
    o->Led.SetState = ledSetState;
    // send uses the address in this descriptor for its transfers, so it has to be read before the
    // protocols are installed and a client can draw.
    o->Usb->UsbGetEndpointDescriptor(o->Usb, 0, &o->Endpoint[0]);
    o->Usb->UsbGetEndpointDescriptor(o->Usb, 1, &o->Endpoint[1]);
    // The private GUID carries o itself, which is how bindingStop gets from the controller back to
    // it.
    gBS->InstallMultipleProtocolInterfaces(&Controller, &g_privateGuid, o, &g_gopGuid, &o->Gop, &g_ledGuid, &o->Led,
                                           NULL);
    EFI_USB_DEVICE_REQUEST line = {0x21, 0x22, 3, 0, 0};
    UINT32 status = 0;
    o->Usb->UsbControlTransfer(o->Usb, &line, EfiUsbNoData, TRANSFER_TIMEOUT, NULL, 0, &status);
    // 50 ms, as Stall counts in microseconds.
    gBS->Stall(50000);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)Children;
    (void)ChildHandles;
    // Set before anything is taken down, so that a drawing or LED call arriving meanwhile is
    // turned away.
    g_gone = TRUE;
    PANEL_OUT *o = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_privateGuid, (VOID **)&o, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
    // Takes the protocols off the handle before the memory they live in is freed.
    gBS->UninstallMultipleProtocolInterfaces(Controller, &g_privateGuid, o, &g_gopGuid, &o->Gop, &g_ledGuid, &o->Led,
                                             NULL);
    PbFree(o);
    return s;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"Glimmet Out Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_STATUS EFIAPI getControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    (void)Controller;
    static CHAR16 name[] = u"Glimmet Out Interface";
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = NULL;
    if (!Language || !Name)
        return EFI_INVALID_PARAMETER;
    // The order matters: QueryMode is compared first, because CONTAINER leads to a PANEL_OUT only
    // for a protocol of this driver. On another driver's protocol the Signature read would land
    // outside its structure.
    if (!Child || memcmp(Language, "eng", 4) != 0 || EFI_ERROR(gBS->HandleProtocol(Child, &g_gopGuid, (VOID **)&gop)) ||
        gop->QueryMode != gopQueryMode || CONTAINER(gop, Gop)->Signature != SIGNATURE_SPCO)
        return EFI_UNSUPPORTED;
    *Name = name;
    return EFI_SUCCESS;
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, getControllerName, (CHAR8 *)"eng"};

static EFI_STATUS PanelOutEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}

PB_MODULE_ENTRY(PanelOutEntry, PB_SUBSYSTEM_BOOT_DRIVER)
