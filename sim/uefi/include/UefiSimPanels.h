/* Host side of the control panels the formatter can have, on the UEFI stand-in. Modules reach
   them only through the platform: the USB panel through USB I/O, the ASIC's panel through its
   registers (the ASIC is PCI device 0x1127 at bus 1, device 0, function 0; BAR 0 at 0xD0000000;
   the panel window of 0x400 bytes at BAR 0 + 0x171800), the touch display through Graphics
   Output and Absolute Pointer.

   - USB panel: device 0x03EB/0x6119 on the platform's USB bus, one USB I/O handle per
     interface. Interface 0 reports keys on the interrupt IN endpoint 0x81 (8 bytes, polled every
     10 ms of virtual time while a transfer is started; reports wait in a queue); interface 1
     takes display command lines and pixel data on the bulk OUT endpoint 0x02 (endpoint
     descriptor 0; descriptor 1 is the IN endpoint 0x83). Commands: "x y w h v fill",
     "x y w h 32 scrn" followed by w * h * 4 bytes (blue, green, red, reserved), "sx sy dx dy w h
     v2v", "0 backlight", "v led nled"; the display is 800 x Height. Control requests: CDC
     SET_CONTROL_LINE_STATE is recorded, CLEAR_FEATURE(ENDPOINT_HALT) clears a stall. A stall
     armed on endpoint 0x81 fails the next poll with EFI_USB_ERR_STALL and polls stay failed
     until the halt is cleared.
   - ASIC panel: 160 x 64, registers as the console driver uses them: 24 transfer selector
     (writing 40 sends the command word in 44), 32 status (bit 0 done, write 1 to clear; bit 2 key pending, write
     the status back to acknowledge), 36 scan code, 40 identity (1, after 0xF000F000 in 48), 52
     queue count - 1 (writing it sends the queue at 256 + 4n, two words a register, the even
     one in the low half). Words: 0x20rr command, 0x60dd data, 0x90xx LEDs, 0xA000 reset;
     register 0x21 takes the address (x + 2, y + 34), register 0x22 RGB565 pixels.
   - Touch display: 480 x 272 Graphics Output with a real frame buffer and an absolute pointer.

   Every panel keeps its picture in the frame buffer file (64-byte header: "QVPANEL1", width,
   height, a sequence number bumped at every change, backlight, LED bytes; then width x height
   32-bit pixels 0x00RRGGBB), and reads key events appended to the key file ("press C" and
   "release" lines, C one of the panel's keys U D S B H M C X G R 0-9 + - # .) on the virtual
   clock. */
#ifndef UEFI_SIM_PANELS_H
#define UEFI_SIM_PANELS_H

#include <string>
#include <vector>

#include "UefiGraphics.h"
#include "UefiSim.h"

enum UefiSimPanelKind { UefiSimPanelNone, UefiSimPanelAsic, UefiSimPanelUsb, UefiSimPanelTouchDisplay };

struct UefiSimPanelOptions {
    UefiSimPanelKind Kind = UefiSimPanelNone;
    UINT32 UsbHeight = 300; /* 300 or 600 */
    std::string FrameBuffer; /* the frame buffer file; empty: in memory only */
    std::string KeyFile; /* key events appended by a viewer; empty: none */
};

/* Fits a panel to the running core (after UefiSimAttachBoard for the ASIC panel). */
EFI_STATUS UefiSimAttachPanel(const UefiSimPanelOptions &Options);

struct UefiSimPanelPicture {
    UINT32 Width = 0, Height = 0;
    std::vector<UINT32> Pixels; /* 0x00RRGGBB, row by row */
    bool Backlight = false;
    UINT8 Leds[4] = {0, 0, 0, 0}; /* USB panel: the last nled value per LED; ASIC panel: [0] the LED byte */
    UINT32 Sequence = 0;
};
UefiSimPanelPicture UefiSimPanelShot();

/* A panel key (U D S B H M C X G R 0-9 + - # .) pressed or released, as the panel reports it;
   on the touch display a touch at (X, Y) or its release. */
void UefiSimPanelKey(char Key, bool Pressed);
void UefiSimPanelTouch(UINT32 X, UINT32 Y, bool Down);

/* USB panel: a raw key report, a stall of the key endpoint, what was received. */
void UefiSimUsbPanelReport(const std::vector<UINT8> &Report);
void UefiSimUsbPanelStall();
std::vector<std::string> UefiSimUsbPanelLines(); /* command lines, as received */
std::vector<UINT32> UefiSimUsbPanelTransfers(); /* the size of each bulk transfer */
UINT32 UefiSimUsbPanelLineStates(); /* SET_CONTROL_LINE_STATE requests */
UINT32 UefiSimUsbPanelHaltsCleared();
bool UefiSimUsbPanelPolling();
void UefiSimUsbPanelClearLog();

/* ASIC panel: the words it received, in order (set-up, LEDs, queues). */
std::vector<UINT16> UefiSimAsicPanelWords();
void UefiSimAsicPanelClearWords();
/* The panel never sets its done bit. */
void UefiSimAsicPanelStuck(bool On);

#endif
