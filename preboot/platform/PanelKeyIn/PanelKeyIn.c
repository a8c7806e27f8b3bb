/* PanelKeyIn ("Glimmet KeyIn Driver"): the keys of the USB-attached control panel (interface 0
   of the device 0x03EB/0x6119) as Simple Text Input, from the reports of its interrupt endpoint;
   marks the controller with PANEL_PRESENT_PROTOCOL. After a failed report (a stall is cleared
   first) the recovery timer starts the interrupt transfer again 200 ms later. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/PanelLed.h"
#include "UefiGraphics.h"

// clang-format off
#define GLIMMET_IN_PRIVATE_GUID {0x6E0C9A41, 0x1D2B, 0x4F7E, {0x8B, 0x16, 0x3C, 0x52, 0x97, 0xA0, 0x4D, 0x2F}}
// clang-format on
#define SIGNATURE_SPCI 0x69637073u /* "spci" */
#define PANEL_VENDOR 0x03EB
#define PANEL_PRODUCT 0x6119
// One slot stays empty to tell a full ring from an empty one, so 33 slots hold 32 entries.
#define SLOTS 33u
// Timer units are 100 ns: 2,000,000 of them are 200 ms.
#define RECOVERY (200u * 10000u)

// State of one bound controller, allocated in bindingStart and freed in bindingStop. The event and
// transfer callbacks get it as their context, so they have to be stopped before it is freed.
typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    EFI_USB_IO_PROTOCOL *Usb;
    EFI_USB_ENDPOINT_DESCRIPTOR Endpoint;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
    UINT8 Slots[SLOTS][2]; /* kind (1 press, 0 release), character */
    // Head is the next slot to read and Tail the next to write; equal values mean an empty queue.
    UINT8 Head, Tail;
    // 0 means that no key is held. A release report does not name its key, so the character is
    // remembered here.
    CHAR16 Pending; /* the key held down */
    // A press already taken out of the queue but not yet read by the caller; 0 means none.
    CHAR16 ReadAhead;
    EFI_EVENT Recovery;
    UINT32 FoodReports; /* reports 0x80 0x0BADF00D */
    // TRUE only after the interrupt transfer was accepted; recover looks at it to decide whether
    // to start again.
    BOOLEAN Polling;
} PANEL_IN;

static EFI_GUID g_privateGuid = GLIMMET_IN_PRIVATE_GUID;
static EFI_GUID g_usbGuid = EFI_USB_IO_PROTOCOL_GUID;
static EFI_GUID g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_textInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
static EFI_GUID g_tagGuid = CONSOLE_TAG_PROTOCOL_GUID;
static EFI_GUID g_presentGuid = PANEL_PRESENT_PROTOCOL_GUID;

// Steps back from a member to the PANEL_IN around it, so it holds only for protocol structures
// embedded in one.
#define CONTAINER(p, field) ((PANEL_IN *)((UINT8 *)(p)-offsetof(PANEL_IN, field)))

// Codes without an entry become a blank and never 0, because 0 stands for "no key" in Pending and
// ReadAhead.
static CHAR16 keyChar(UINT8 code)
{
    switch (code) {
    case 32:
    case 129: return 'G';
    case 130: return 'X';
    case 131: return 'R';
    case 132: return 'C';
    case 152: return 'S';
    case 160: return '+';
    case 161: return '-';
    case 163: return '#';
    case 170: return '.';
    // The ten codes from 176 map onto the digits: 177 gives '0' + 1 = '1'.
    default: return code >= 176 && code <= 185 ? (CHAR16)('0' + code - 176) : ' ';
    }
}

static VOID push(PANEL_IN *p, UINT8 kind, CHAR16 ch)
{
    // With Head 0 and Tail 32, (32 + 1) % 33 is 0, so the queue is full: Head moves to 1 and the
    // new entry goes into slot 32. Without this step Tail would catch up with Head and 32 entries
    // would look like none.
    if ((p->Tail + 1) % SLOTS == p->Head)
        p->Head = (UINT8)((p->Head + 1) % SLOTS); /* full: the oldest goes */
    p->Slots[p->Tail][0] = kind;
    // The characters from keyChar are plain ASCII, so one byte is enough.
    p->Slots[p->Tail][1] = (UINT8)ch;
    p->Tail = (UINT8)((p->Tail + 1) % SLOTS);
}

static EFI_STATUS EFIAPI report(VOID *Data, UINTN Length, VOID *Context, UINT32 Result);

static EFI_STATUS startPolling(PANEL_IN *p)
{
    // Hands report to the USB stack as the callback for this endpoint, with p as its context. From
    // here on reports can arrive at any time until the transfer is cancelled.
    EFI_STATUS s = p->Usb->UsbAsyncInterruptTransfer(p->Usb, p->Endpoint.EndpointAddress, TRUE, p->Endpoint.Interval,
                                                     p->Endpoint.MaxPacketSize, report, p);
    p->Polling = !EFI_ERROR(s);
    return s;
}

// Looks the endpoint up among the interface's descriptors first and sends the request only for an
// address found there; otherwise the result is EFI_NOT_FOUND.
static EFI_STATUS clearHalt(PANEL_IN *p, UINT8 endpoint)
{
    EFI_USB_INTERFACE_DESCRIPTOR itf;
    EFI_STATUS s = p->Usb->UsbGetInterfaceDescriptor(p->Usb, &itf);
    if (EFI_ERROR(s))
        return s;
    for (UINT8 i = 0; i < itf.NumEndpoints; ++i) {
        EFI_USB_ENDPOINT_DESCRIPTOR e;
        if (!EFI_ERROR(p->Usb->UsbGetEndpointDescriptor(p->Usb, i, &e)) && e.EndpointAddress == endpoint) {
            // The standard USB request to clear a feature, addressed to an endpoint: value 0
            // selects the halt condition and the index field carries the endpoint address.
            EFI_USB_DEVICE_REQUEST clear = {0x02, 0x01, 0, endpoint, 0};
            UINT32 status = 0;
            return p->Usb->UsbControlTransfer(p->Usb, &clear, EfiUsbNoData, 3000, NULL, 0, &status);
        }
    }
    return EFI_NOT_FOUND;
}

// Turns one report into at most one queue entry. It runs as the callback of the interrupt
// transfer, so it only queues and leaves the reading to fetch.
static EFI_STATUS EFIAPI report(VOID *Data, UINTN Length, VOID *Context, UINT32 Result)
{
    PANEL_IN *p = (PANEL_IN *)Context;
    if (Result != EFI_USB_NOERROR) {
        // The halt is cleared before the transfer is restarted, because a stalled endpoint keeps
        // refusing until then.
        if (Result & EFI_USB_ERR_STALL)
            clearHalt(p, p->Endpoint.EndpointAddress);
        // FALSE removes the failed transfer. Together with Polling = FALSE this lets recover
        // submit a new one when the timer runs out.
        p->Usb->UsbAsyncInterruptTransfer(p->Usb, p->Endpoint.EndpointAddress, FALSE, 0, 0, NULL, NULL);
        p->Polling = FALSE;
        gBS->SetTimer(p->Recovery, TimerRelative, RECOVERY);
        return EFI_DEVICE_ERROR;
    }
    const UINT8 *r = (const UINT8 *)Data;
    if (!r || !Length)
        return EFI_SUCCESS;
    // Bytes 1 to 4 are little-endian: 0D F0 AD 0B gives 0x0BADF00D. A shorter report gives 0 and
    // so never matches.
    UINT32 word = Length >= 5 ? (UINT32)r[1] | (UINT32)r[2] << 8 | (UINT32)r[3] << 16 | (UINT32)r[4] << 24 : 0;
    if (r[0] == 0x80) {
        if (word == 0x0BADF00Du)
            p->FoodReports++;
    } else if (r[0] == 1 && Length >= 2) {
        // Code 0 is the release. It is queued only while a key is pending, so repeated releases
        // add nothing.
        if (r[1] == 0) {
            if (p->Pending) {
                push(p, 0, p->Pending);
                p->Pending = 0;
            }
        } else {
            // A second press without a release between replaces Pending, yet both presses are in
            // the queue.
            p->Pending = keyChar(r[1]);
            push(p, 1, p->Pending);
        }
    }
    return EFI_SUCCESS;
}

/* The recovery after a failed report: polling again. */
static VOID EFIAPI recover(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    PANEL_IN *p = (PANEL_IN *)Context;
    // Leaves a transfer that is already running alone.
    if (!p->Polling)
        startPolling(p);
}

// Moves the queue on to its next press and parks that in ReadAhead, dropping releases on the way:
// a release followed by a press of '5' ends with '5' in ReadAhead and both slots gone. textRead
// and waitForKey both go through here and so agree on whether a key is ready.
static VOID fetch(PANEL_IN *p)
{
    // Stops while a character is still unread, since another turn would overwrite it.
    while (!p->ReadAhead && p->Head != p->Tail) {
        UINT8 *slot = p->Slots[p->Head];
        p->Head = (UINT8)((p->Head + 1) % SLOTS);
        if (slot[0])
            p->ReadAhead = slot[1];
    }
}

// Pending is kept, so a key held across the reset still queues its release later, which fetch then
// drops.
static EFI_STATUS EFIAPI textReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended)
{
    PANEL_IN *p = CONTAINER(This, TextIn);
    p->ReadAhead = 0;
    p->Head = p->Tail = 0;
    memset(p->Slots, 0, sizeof p->Slots);
    // The extended reset also makes the recovery timer anew. bindingStart counts on this branch to
    // create it the first time, when Recovery is still NULL.
    if (Extended) {
        if (p->Recovery)
            gBS->CloseEvent(p->Recovery);
        // If CreateEvent fails, bindingStop must not find the handle of the event just closed.
        p->Recovery = NULL;
        if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, recover, p, &p->Recovery)))
            return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI textRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
    PANEL_IN *p = CONTAINER(This, TextIn);
    if (!Key)
        return EFI_INVALID_PARAMETER;
    fetch(p);
    if (!p->ReadAhead)
        return EFI_NOT_READY;
    // The panel yields characters only, so there is never a scan code.
    Key->ScanCode = 0;
    Key->UnicodeChar = p->ReadAhead;
    p->ReadAhead = 0;
    return EFI_SUCCESS;
}

// Called while someone waits on or checks the event. A press found here stays in ReadAhead for the
// textRead that follows; releases alone do not signal.
static VOID EFIAPI waitForKey(EFI_EVENT Event, VOID *Context)
{
    PANEL_IN *p = (PANEL_IN *)Context;
    fetch(p);
    if (p->ReadAhead)
        gBS->SignalEvent(Event);
}

/* ---- Driver binding ---- */

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    EFI_USB_IO_PROTOCOL *usb = NULL;
    // Opening BY_DRIVER makes the probe fail on a controller that another driver already holds.
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_usbGuid, (VOID **)&usb, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    EFI_USB_DEVICE_DESCRIPTOR dev;
    EFI_USB_INTERFACE_DESCRIPTOR itf;
    // The tests run left to right, so dev is looked at only after its descriptor was read, and the
    // interface is asked for only on the right device.
    if (EFI_ERROR(usb->UsbGetDeviceDescriptor(usb, &dev)) || dev.IdVendor != PANEL_VENDOR ||
        dev.IdProduct != PANEL_PRODUCT || EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &itf)) ||
        itf.InterfaceNumber != 0)
        s = EFI_UNSUPPORTED;
    // The probe must leave nothing open: bindingStart opens the same protocol again.
    gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
    return s;
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    PANEL_IN *p = (PANEL_IN *)PbAllocZero(sizeof *p);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_usbGuid, (VOID **)&p->Usb, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&p->Path, This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s)) {
        gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
        PbFree(p);
        return s;
    }
    p->Signature = SIGNATURE_SPCI;
    p->Controller = Controller;
    p->TextIn.Reset = textReset;
    p->TextIn.ReadKeyStroke = textRead;
    p->Usb->UsbGetEndpointDescriptor(p->Usb, 0, &p->Endpoint);
    gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, waitForKey, p, &p->TextIn.WaitForKey);
    // Installing p under the private GUID is what lets bindingStop find it again from the
    // controller handle alone.
    gBS->InstallMultipleProtocolInterfaces(&Controller, &g_privateGuid, p, &g_textInGuid, &p->TextIn, &g_tagGuid, NULL,
                                           NULL);
    // Has to come before startPolling: a report that fails sets the Recovery timer, which this
    // call creates.
    textReset(&p->TextIn, TRUE);
    EFI_USB_DEVICE_REQUEST line = {0x21, 0x22, 3, 0, 0};
    UINT32 status = 0;
    p->Usb->UsbControlTransfer(p->Usb, &line, EfiUsbNoData, 300, NULL, 0, &status);
    // Stall counts in microseconds: 50 ms pass between the control request and the first poll.
    gBS->Stall(50000);
    startPolling(p);
    // The marker has no interface; only its presence on the handle says anything.
    gBS->InstallProtocolInterface(&Controller, &g_presentGuid, EFI_NATIVE_INTERFACE, NULL);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)Children;
    (void)ChildHandles;
    PANEL_IN *p = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_privateGuid, (VOID **)&p, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return s;
    // Ends the callbacks into report before p, their context, is freed.
    p->Usb->UsbAsyncInterruptTransfer(p->Usb, p->Endpoint.EndpointAddress, FALSE, 0, 0, NULL, NULL);
    gBS->CloseProtocol(Controller, &g_usbGuid, This->DriverBindingHandle, Controller);
    s = gBS->UninstallMultipleProtocolInterfaces(Controller, &g_privateGuid, p, &g_textInGuid, &p->TextIn, &g_tagGuid,
                                                 NULL, NULL);
    // Both events carry p as context too, so they go before PbFree. Recovery can be NULL after an
    // extended reset that failed.
    gBS->CloseEvent(p->TextIn.WaitForKey);
    if (p->Recovery)
        gBS->CloseEvent(p->Recovery);
    PbFree(p);
    return s;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"Glimmet KeyIn Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_STATUS EFIAPI getControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    (void)Controller;
    static CHAR16 name[] = u"Glimmet In Interface";
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = NULL;
    if (!Language || !Name)
        return EFI_INVALID_PARAMETER;
    // Comparing 4 bytes takes in the terminator, so only exactly "eng" matches. The ReadKeyStroke
    // pointer shows whether the child's text input belongs to this driver.
    if (!Child || memcmp(Language, "eng", 4) != 0 ||
        EFI_ERROR(gBS->HandleProtocol(Child, &g_textInGuid, (VOID **)&in)) || in->ReadKeyStroke != textRead)
        return EFI_UNSUPPORTED;
    *Name = name;
    return EFI_SUCCESS;
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, getControllerName, (CHAR8 *)"eng"};

static EFI_STATUS PanelKeyInEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}

PB_MODULE_ENTRY(PanelKeyInEntry, PB_SUBSYSTEM_BOOT_DRIVER)
