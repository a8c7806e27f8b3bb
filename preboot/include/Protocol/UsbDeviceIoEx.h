/* UsbDeviceIoEx (UsbDevicePort): the byte stream a USB host prints to the formatter's
   printer-class device port, on the "usbd" controller handle. */
#ifndef PROTOCOL_USB_DEVICE_IO_EX_H
#define PROTOCOL_USB_DEVICE_IO_EX_H

#include "Uefi.h"

// clang-format off
#define USB_DEVICE_IO_EX_PROTOCOL_GUID {0x76F8F656, 0x044F, 0x4C3E, {0x80, 0x34, 0x51, 0x75, 0x5C, 0x06, 0xAB, 0x8E}}
// clang-format on

#define USB_DEVICE_IO_EX_REVISION 0x00010001u

typedef struct _USB_DEVICE_IO_EX_PROTOCOL USB_DEVICE_IO_EX_PROTOCOL;

/* Called at the end of every Receive with the bytes it delivered; EFI_ABORTED ends the Receive
   with EFI_ABORTED. */
typedef EFI_STATUS(EFIAPI *USB_DEVICE_PROGRESS)(UINT32 Bytes, VOID *Context);

struct _USB_DEVICE_IO_EX_PROTOCOL {
    UINT32 Revision;
    /* Up to *Length bytes of bulk OUT data. Timeout in 100 ns (0: none, 1: no wait). Success
       only when the buffer is full; a pause of the host of 20 ms or the end of the timeout:
       EFI_TIMEOUT with the bytes so far in *Length; no host or not configured: EFI_NO_MEDIA. */
    EFI_STATUS(EFIAPI *Receive)(USB_DEVICE_IO_EX_PROTOCOL *This, UINT64 Timeout, UINT32 *Length, VOID *Buffer);
    /* Drops the data received that no Receive has taken. */
    EFI_STATUS(EFIAPI *Flush)(USB_DEVICE_IO_EX_PROTOCOL *This);
    EFI_STATUS(EFIAPI *SetProgressCallback)
    (USB_DEVICE_IO_EX_PROTOCOL *This, USB_DEVICE_PROGRESS Function, VOID *Context);
};

#endif
